// Message building: fills the "{}" placeholders of a fixed text, words counts, joins parts with a separator.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Placeholders beyond the given values stay as written; inserted values are not scanned again.
inline std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 64);
    auto next = values.begin();
    std::size_t i = 0;
    while (i < text.size()) {
        if (next != values.end() && text.compare(i, 2, "{}") == 0) {
            out += *next++;
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// A noun's two forms, for counts: "1 tool", "2 tools", "0 tools".
struct Noun {
    std::string_view one;
    std::string_view many;
};

// The count followed by the noun in the form that agrees with it.
inline std::string count(std::uint64_t n, Noun noun) {
    return std::to_string(n) + " " + std::string(n == 1 ? noun.one : noun.many);
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace kit
