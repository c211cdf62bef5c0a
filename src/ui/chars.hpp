// Counting the characters of UTF-8 text quickly: long fields and answers are counted often.
#pragma once
#include <cstddef>
#include <string_view>

namespace ui {

// Unicode characters (every byte but a continuation byte starts one).
size_t count_chars(std::string_view text);

}  // namespace ui
