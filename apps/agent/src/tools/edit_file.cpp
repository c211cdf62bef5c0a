#include <algorithm>

#include "fuzzy/fuzzy.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

namespace tools {

namespace {

bool approximate(std::string_view strategy) { return strategy == "block_anchor" || strategy == "context_aware"; }

// The new text around an approximate match: two lines above it to two lines below it.
std::string excerpt(const fuzzy::Replaced& r) {
    std::string_view text = r.text;
    const std::size_t start = std::min(r.span.first, text.size());
    const std::size_t end = std::min(std::max(r.span.second, start), text.size());
    const std::size_t before = static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    const std::size_t inside = static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + end, '\n'));
    std::string out;
    for (const auto& row : numbered(text, std::max<std::size_t>(before > 0 ? before - 1 : 0, 1), inside + 5)) {
        if (!out.empty()) out += '\n';
        out += row;
    }
    return out;
}

}  // namespace

Outcome edit_file(const kit::json& input, const ToolCtx& ctx) {
    try {
        const std::string path = resolve(ctx, kit::str_or(input, "path", ""));
        if (auto fresh = check_fresh(ctx.state, path); !fresh.ok()) return kit::err(fresh.error());
        // From the read to the write no other writer, here or in another copy, changes the file; one
        // that did so since this agent's read is caught by the check made again under the turn.
        auto turn = kit::fs::Turn::take(path, ctx.stop);
        if (!turn.ok()) return kit::err(path + ": " + turn.error());
        if (auto fresh = check_fresh(ctx.state, path, *turn); !fresh.ok()) return kit::err(fresh.error());
        auto file = turn->read();
        if (!file.ok()) return kit::err(path + ": " + file.error());
        if (!kit::utf8::valid(*file)) return kit::err(path + ": " + std::string(texts::kNotUtf8));

        const std::string old_text = kit::str_or(input, "old_string", "");
        const std::string new_text = kit::str_or(input, "new_string", "");
        const bool replace_all = kit::get_bool(input, "replace_all").value_or(false);

        auto r = fuzzy::replace(*file, old_text, new_text, replace_all);
        if (!r.ok()) {
            if (fuzzy::is_already_applied(*file, old_text, new_text)) return std::string(texts::kAlreadyApplied);
            return kit::err(r.error());
        }
        if (approximate(r->strategy) && fuzzy::is_already_applied(*file, old_text, new_text))
            return std::string(texts::kAlreadyApplied);

        {
            // The turn ends with the write: the syntax check below may take seconds.
            kit::fs::Turn held = std::move(*turn);
            if (auto st = write_turn(ctx, held, path, r->text, false); !st.ok())
                return kit::err(st.error() + backup_note(path));
        }

        std::string out = "edited " + path + " (" + std::to_string(r->count) + " replacement" +
                          (r->count == 1 ? "" : "s");
        if (r->strategy != "exact") out += ", matched by " + r->strategy;
        out += ")";
        for (const auto& note : r->notes) out += "\n" + note;
        if (approximate(r->strategy)) out += "\n" + excerpt(*r);
        return out + lint(path) + backup_note(path);
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
