// Memory files (MEMORY.md, USER.md) and the skill store (skills/<name>/SKILL.md).
#include <algorithm>
#include <system_error>

#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/errors.hpp"
#include "store/home.hpp"

namespace store {

// ---- memory files -------------------------------------------------------------------------------

kit::Result<stdfs::path> Home::memory_path(std::string_view name) const {
    // Only these two names map to a file, so a caller-supplied name never becomes part of the
    // path. Both files sit directly under root.
    if (name == "memory") return root / "MEMORY.md";
    if (name == "user") return root / "USER.md";
    return kit::err(errors::unknown_memory(name));
}

// An unknown name and text that is not valid UTF-8 both give an empty string, so a caller cannot
// tell either from an empty file. Use memory_path where the error matters.
std::string Home::memory(std::string_view name) const {
    auto path = memory_path(name);
    if (!path) return {};
    std::string text = kit::fs::read_or_empty(*path);
    return kit::utf8::valid(text) ? text : std::string();
}

// ---- skills -------------------------------------------------------------------------------------

namespace {

// Accepts 1 to 64 bytes. Since '/', '.' and non-ASCII bytes are refused, a name that passes is one
// path component and can be joined below skills/ as it is.
bool valid_skill_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The "description:" line of the front matter between a leading "---" and the next "\n---".
std::string description_of(std::string_view text) {
    // For "---\nname: x\ndescription: y\n---\n", front becomes "\nname: x\ndescription: y". The
    // loop passes an empty first line, then the name line, and returns "y". Without a closing
    // "\n---" nothing is searched, so body text is not taken for front matter.
    if (text.substr(0, 3) != "---") return {};
    std::string_view rest = text.substr(3);
    std::size_t close = rest.find("\n---");
    if (close == std::string_view::npos) return {};
    std::string_view front = rest.substr(0, close);
    constexpr std::string_view key = "description:";
    while (true) {
        std::size_t nl = front.find('\n');
        std::string_view line = front.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, key.size()) == key) return std::string(kit::utf8::trim(line.substr(key.size())));
        if (nl == std::string_view::npos) return {};
        front.remove_prefix(nl + 1);
    }
}

}  // namespace

std::vector<SkillEntry> Home::skills() const {
    std::vector<SkillEntry> out;
    std::error_code ec;
    // A missing or unreadable skills folder sets ec, which skips the loop and gives an empty list
    // instead of an exception.
    stdfs::directory_iterator it(root / "skills", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Dot-names are not skills: an install's temporary folder, an editor's or a file manager's.
        if (it->path().filename().string().starts_with('.')) continue;
        auto text = kit::fs::read(it->path() / "SKILL.md");
        if (!text || !kit::utf8::valid(*text)) continue;
        // Both go into every system prompt and every listing: one line each, so a skill cannot start a
        // section of its own, and a description of bounded length.
        out.emplace_back(kit::utf8::one_line(it->path().filename().string()),
                         kit::utf8::one_line(description_of(*text), SKILL_DESCRIPTION_MAX));
    }
    // Directory iteration has no defined order; sorting keeps the listing independent of it.
    std::sort(out.begin(), out.end());
    return out;
}

kit::Result<std::string> Home::skill(std::string_view name) const {
    // The check must come before the path is built, because the name goes into it directly.
    if (!valid_skill_name(name)) return kit::err(errors::bad_skill_name(name));
    auto text = kit::fs::read(root / "skills" / std::string(name) / "SKILL.md");
    if (!text || !kit::utf8::valid(*text)) return kit::err(errors::no_skill(name));
    return std::move(*text);
}

kit::Result<stdfs::path> Home::write_skill(std::string_view name, std::string_view description,
                                           std::string_view body) const {
    if (!valid_skill_name(name)) return kit::err(errors::bad_skill_name(name));
    stdfs::path dir = root / "skills" / std::string(name);
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return kit::err(ec.message());
    std::string desc(description);
    // A newline here would end the description line early, and a following "---" would close the
    // front matter. "a\nb" is stored as "a b".
    std::replace(desc.begin(), desc.end(), '\n', ' ');
    std::string file = "---\nname: ";
    file.append(name).append("\ndescription: ").append(desc).append("\n---\n\n");
    // Trimming first means the file ends in one newline however the body ended.
    file.append(kit::utf8::trim(body)).append("\n");
    stdfs::path path = dir / "SKILL.md";
    if (auto st = kit::state_file::save(path, file); !st) return kit::err(st.error());
    return path;
}

}  // namespace store
