/*
 * Answers a file search by name: walk filters the files under the requested path by the pattern,
 * and the paths it returns are joined one per line, in its order.
 */
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/search.hpp"
#include "tools/walk.hpp"

namespace tools {

Outcome glob(const kit::json& input, const ToolCtx& ctx) {
    try {
        const std::string pattern = kit::str_or(input, "pattern", "");
        auto files = walk(ctx.cwd, kit::str_or(input, "path", ""), &pattern);
        if (!files.ok()) return kit::err(files.error());
        if (files->empty()) return std::string(texts::kNoFilesMatched);
        std::string out;
        const std::size_t shown = std::min<std::size_t>(files->size(), kGlobLimit);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i) out += '\n';
            out += kit::utf8::make_valid((*files)[i]);
        }
        if (files->size() > kGlobLimit) out += texts::more_files(files->size() - kGlobLimit);
        return out;
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
