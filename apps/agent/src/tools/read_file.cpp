/*
 * Reads one file for the model, refuses text that is not valid UTF-8, and returns a window of
 * numbered lines. A successful read is entered in the read map, which later lets a write of the
 * same path pass its freshness check.
 */
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

namespace tools {


Outcome read_file(const kit::json& input, const ToolCtx& ctx) {
    try {
        const std::string path = resolve(ctx, kit::str_or(input, "path", ""));
        auto text = kit::fs::read(path);
        if (!text.ok()) return kit::err(path + ": " + text.error());
        if (!kit::utf8::valid(*text)) return kit::err(path + ": " + std::string(texts::kNotUtf8));
        // Recorded only after the read and the UTF-8 check succeed, so a refused file does not
        // count as seen.
        note_read(ctx, path);

        std::size_t first = non_negative(input, "offset").value_or(1);
        if (first == 0) first = 1;
        const std::size_t limit = non_negative(input, "limit").value_or(2000);
        const std::size_t total = kit::utf8::lines(*text).size();
        auto rows = numbered(*text, first, limit);
        if (rows.empty()) return texts::no_lines(total) + backup_note(path);

        std::string out;
        for (auto& r : rows) {
            if (!out.empty()) out += '\n';
            out += r;
        }
        // Lines count from 1: offset 11 with 5 rows gives last = 15.
        const std::size_t last = first + rows.size() - 1;
        if (first > 1 || last < total) out += texts::read_footer(first, last, total);
        return out + backup_note(path);
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
