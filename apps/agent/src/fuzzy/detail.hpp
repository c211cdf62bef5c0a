// Small text helpers shared by the matcher's source files (not part of its interface).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kit/utf8.hpp"

namespace fuzzy::detail {

// The LF-separated lines of text (CR kept; a text ending in LF ends with an empty line).
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

inline bool is_blank(std::string_view text) { return kit::utf8::trim(text).empty(); }

inline bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// Non-overlapping occurrences, left to right.
inline std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    if (piece.empty()) return 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

inline std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// An upper bound of ratio(a, b) from character counts alone, computed the same way as the ratio.
double ratio_bound(std::string_view a, std::string_view b);

}  // namespace fuzzy::detail
