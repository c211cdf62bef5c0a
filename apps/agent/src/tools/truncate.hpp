// The one rule for shortening a long text before it reaches the model: keep its head and its tail
// around a marker that says how much was cut.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

// `text` unchanged when it has at most `limit` bytes; otherwise its first 2*limit/3 and last limit/3
// characters around "\n... [<n> chars cut] ...\n". Never splits a character.
std::string truncate(std::string_view text, std::size_t limit);

}  // namespace tools
