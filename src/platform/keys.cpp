// Shortcut labels: the neutral form is written everywhere; the macOS build turns it into key signs.
#include "platform/keys.hpp"

namespace platform {

namespace {

#ifdef __APPLE__
constexpr bool MAC_BUILD = true;
#else
constexpr bool MAC_BUILD = false;
#endif

// Searching resumes after the inserted text, so a `to` that contains `from` is not replaced again.
// `from` must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

bool mac() {
    return MAC_BUILD;
}

std::string keys(std::string_view label) {
    return mac() ? mac_keys(label) : std::string(label);
}

std::string mac_keys(std::string_view label) {
    // Whole labels that differ from the general rule come first; the replacements below would turn
    // "Ctrl+Space" into "⌘Space".
    if (label == "Ctrl+Space" || label == "Alt+Space") return "\u2325 Space";
    if (label.starts_with("Ctrl+Tab")) return "\u2303Tab" + std::string(label.substr(8));
    std::string out(label);
    // "Ctrl+Shift+K" becomes "⌘⇧K".
    replace_all(out, "Ctrl+", "\u2318");
    replace_all(out, "Ctrl ", "\u2318");
    replace_all(out, "Shift+", "\u21E7");
    replace_all(out, "Alt+", "\u2325");
    return out;
}

}  // namespace platform
