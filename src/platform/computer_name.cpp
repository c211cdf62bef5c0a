// The computer's display name on Linux: the pretty host name a user may have set, then the host name.
#include "platform/computer_name.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace platform {

namespace {

// Chooses a display name by trying sources in turn: the pretty host name, the system's host name,
// two environment variables and a fixed name. computer_name() reads the first two and name_from()
// picks, so the choice can be made from given values. Either of those two counts as missing when
// nothing is left of it after its UTF-8 is repaired and trimmed.
std::optional<std::string> non_blank(std::string_view raw) {
    std::string text(kit::utf8::trim(kit::utf8::make_valid(raw)));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // Invalid UTF-8 counts as unset here; it is not repaired.
    if (!v || !kit::utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

// One value of an environment-style file, with the shell quoting such files use.
std::string unquote(std::string_view v) {
    // Example: "Lab \"A\"" with its outer quotes gives Lab "A". Within single quotes a backslash
    // is an ordinary character, and an unclosed quote runs to the end.
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < v.size()) {
            // Takes the next character as it is, even a quote. A backslash at the very end has
            // none to take and is kept.
            out += v[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> host_name() {
    // Zeroed, with the last byte withheld from the call, so the text is terminated even if a long
    // name is cut.
    char buf[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::optional<std::string> pretty_host_name(const std::filesystem::path& machine_info) {
    std::string text = kit::fs::read_or_empty(machine_info);
    std::optional<std::string> found;
    std::string_view rest = text;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = kit::utf8::trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // The key must start the trimmed line, so a line commented out with # does not match.
        if (line.starts_with(key)) found = unquote(line.substr(key.size()));  // the last one counts
    }
    return found ? non_blank(*found) : std::nullopt;
}

std::string name_from(const std::optional<std::string>& pretty, const std::optional<std::string>& host) {
    // A blank pretty name falls through to the host name.
    if (pretty)
        if (auto name = non_blank(*pretty)) return *name;
    if (host)
        if (auto name = non_blank(*host)) return *name;
    if (auto v = env_text("COMPUTERNAME")) return *v;
    if (auto v = env_text("HOSTNAME")) return *v;
    return UNNAMED_COMPUTER;
}

std::string computer_name() {
    return name_from(pretty_host_name(MACHINE_INFO), host_name());
}

}  // namespace platform
