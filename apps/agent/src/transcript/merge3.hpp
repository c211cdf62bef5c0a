// Three-way merge of line-per-entry texts (the memory files) that never reports a conflict.
#pragma once
#include <string>
#include <string_view>

namespace transcript {

// Theirs' lines in their order without the lines ours deleted from base, then ours' new lines that
// the result lacks. Lines end at "\n" (a "\r" before it dropped); the result ends with "\n" unless empty.
std::string merge3(std::string_view base, std::string_view ours, std::string_view theirs);

}  // namespace transcript
