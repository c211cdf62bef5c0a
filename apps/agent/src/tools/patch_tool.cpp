#include "patch/patch.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

namespace tools {

// The patch checks every file against its own view before writing, so it needs no prior read; the
// files it wrote count as read afterwards.
Outcome patch_tool(const kit::json& input, const ToolCtx& ctx) {
    try {
        auto applied = patch::apply(kit::str_or(input, "patch", ""), ctx.cwd, ctx.stop);
        if (!applied.ok()) return kit::err(applied.error());
        std::string out = applied->text;
        for (std::size_t i = 0; i < applied->written.size(); ++i) {
            const auto& written = applied->written[i];
            note_written(ctx, written.string(), applied->status[i]);
            out += lint(written.string()) + backup_note(written.string());
        }
        return out;
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
