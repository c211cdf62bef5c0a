// Counting the characters of UTF-8 text, and comparing two versions of a text, quickly: long fields and
// answers are counted and compared often.
#pragma once
#include <cstddef>
#include <string_view>

namespace ui {

// Unicode characters (every byte but a continuation byte starts one).
size_t count_chars(std::string_view text);

// Bytes `a` and `b` begin with alike.
size_t common_prefix(std::string_view a, std::string_view b);
// Bytes `a` and `b` end with alike, at most `limit`.
size_t common_suffix(std::string_view a, std::string_view b, size_t limit);

}  // namespace ui
