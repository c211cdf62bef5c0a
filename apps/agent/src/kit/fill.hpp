// Fills the "{}" placeholders of a fixed message text with values, left to right.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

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

}  // namespace kit
