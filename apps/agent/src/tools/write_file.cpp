/*
 * Creates or replaces one file with the given content. The freshness check has to pass before
 * anything on disk is touched, parent folders included; then the checked write runs, and its
 * success is reported with the line count and lint output.
 */
#include <filesystem>
#include <system_error>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

namespace tools {

Outcome write_file(const kit::json& input, const ToolCtx& ctx) {
    try {
        const std::string path = resolve(ctx, kit::str_or(input, "path", ""));
        if (auto fresh = check_fresh(ctx.state, path); !fresh.ok()) return kit::err(fresh.error());

        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return kit::err(ec.message());
        }
        const std::string content = kit::str_or(input, "content", "");
        // The backup note is added on failure as well as on success.
        if (auto st = write_checked(ctx, path, content, true); !st.ok()) return kit::err(st.error() + backup_note(path));
        return texts::wrote(path, kit::utf8::lines(content).size()) + lint(path) + backup_note(path);
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
