// The memory tool: adds, replaces or removes one entry of MEMORY.md or USER.md, keeping each file within
// its budget when adding.
#include <string>
#include <string_view>
#include <vector>

#include "kit/fs.hpp"
#include "kit/fill.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/read_map.hpp"
#include "tools/texts.hpp"

namespace tools {

namespace {

constexpr std::size_t kBudget = store::MEMORY_BUDGET;

// Every line is an entry, blank ones too; a final line break adds none. A line ending in CR keeps it, so
// an entry this call does not touch is written back with the bytes it had.
std::vector<std::string> split_entries(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        entries.emplace_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return entries;
}

// The one entry that contains `old`.
kit::Result<std::size_t> find_entry(const std::vector<std::string>& entries, std::string_view old) {
    if (old.empty()) return kit::err(std::string(texts::kOldRequired));
    std::size_t found = 0, count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].find(old) == std::string::npos) continue;
        found = i;
        ++count;
    }
    if (count == 0) return kit::err(std::string(texts::kNoEntry));
    if (count > 1) return kit::err(texts::many_entries(count));
    return found;
}

// One change of the entries as read; gives the text to write, or the call's error.
kit::Result<std::string> change(const kit::json& input, const std::string& file_name, const std::string& current,
                                std::size_t& count) {
    // Entries are kept as their bytes, invalid ones too: an entry this call does not touch is written
    // back exactly as it was.
    std::vector<std::string> entries = split_entries(current);

    std::string text = kit::str_or(input, "text");
    for (char& c : text)
        if (c == '\n') c = ' ';
    const std::string entry = "- " + std::string(kit::utf8::trim(text));
    const std::string old = kit::str_or(input, "old");
    const std::string action = kit::str_or(input, "action");

    if (action == "add") {
        if (kit::utf8::trim(text).empty()) return kit::err(std::string(texts::kTextRequired));
        entries.push_back(entry);
    } else if (action == "replace" || action == "remove") {
        auto at = find_entry(entries, old);
        if (!at) return kit::err(at.error());
        if (action == "replace")
            entries[*at] = entry;
        else
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
    } else {
        return kit::err(texts::unknown_action(action));
    }

    const std::string joined = kit::join(entries, "\n");
    if (action == "add" && joined.size() >= kBudget)
        return kit::err(texts::over_budget(file_name, kBudget, kit::utf8::make_valid(current)));
    count = entries.size();
    return joined + "\n";
}

}  // namespace

Outcome memory(const kit::json& input, const ToolCtx& ctx) {
    auto path = ctx.home.memory_path(kit::str_or(input, "file"));
    if (!path) return kit::err(path.error());
    const std::string file_name = path->filename().string();
    // What a write cut short earlier left beside the file is told with every answer about it.
    auto told = [&](std::string text) { return text + backup_note(path->string()); };

    // The file's turn, from the read to the write, as every writer of it takes: an agent's file tool,
    // the desktop's memory sync, another running copy. A program that replaces the file without taking
    // it is met at the write, and the change is made again on what it left.
    for (int tries = 0; tries < 3; ++tries) {
        auto turn = kit::fs::Turn::take(*path, ctx.stop);
        // A file that exists but cannot be read (a folder, a pipe, no permission) is never replaced by
        // the rewrite below: its entries would be lost.
        if (!turn) return kit::err(told(kit::state_file::unreadable(file_name, turn.error())));
        std::string current;
        if (turn->exists()) {
            auto read = turn->read();
            if (!read) return kit::err(told(kit::state_file::unreadable(file_name, read.error())));
            current = std::move(*read);
        }
        std::size_t count = 0;
        auto changed = change(input, file_name, current, count);
        if (!changed) return kit::err(told(changed.error()));
        // Through a link to the user's own file, keeping its mode.
        kit::Status st = kit::fs::write_file(*turn, *changed, kit::fs::WriteMode{0644, true, true});
        if (st) return told(texts::memory_saved(file_name, count));
        if (st.error() != kit::fs::CHANGED) return kit::err(told(st.error()));
    }
    return kit::err(told(texts::memory_changed(file_name)));
}

}  // namespace tools
