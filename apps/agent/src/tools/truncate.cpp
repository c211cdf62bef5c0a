// Head-and-tail truncation for texts sent to the model.
#include "tools/truncate.hpp"

#include "kit/utf8.hpp"

namespace tools {

namespace {

// Start of the last n characters of s.
std::size_t tail_start(std::string_view s, std::size_t n) {
    std::size_t i = s.size();
    for (std::size_t k = 0; k < n && i > 0; ++k) i = kit::utf8::floor_boundary(s, i - 1);
    return i;
}

}  // namespace

std::string truncate(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t head_end = kit::utf8::first_chars(text, limit * 2 / 3).size();
    std::size_t tail_from = tail_start(text, limit / 3);
    std::size_t cut = text.size() - limit;
    if (head_end >= tail_from) {
        // Many multi-byte characters just over the limit: counted in characters, head and tail would
        // meet or overlap. Count them in bytes instead so nothing repeats and the marker tells the truth.
        head_end = kit::utf8::floor_boundary(text, limit * 2 / 3);
        tail_from = kit::utf8::ceil_boundary(text, text.size() - limit / 3);
        cut = tail_from - head_end;
    }
    std::string out;
    std::string count = std::to_string(cut);
    out.reserve(head_end + (text.size() - tail_from) + count.size() + 20);
    out.append(text.substr(0, head_end));
    out.append("\n... [").append(count).append(" chars cut] ...\n");
    out.append(text.substr(tail_from));
    return out;
}

}  // namespace tools
