// Reading session files line by line, shared by loading and searching.
#pragma once
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace store {

// Calls fn(line, ended) for each line of text, split at "\n" with a "\r" before it dropped; `ended`
// is false for a last line that has no "\n" after it. Stops when fn returns false.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        if (!nl) {
            fn(text.substr(pos), false);
            return;
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!fn(line, true)) return;
        pos = end + 1;
    }
}

// Reads a file through a small buffer and calls fn(line, ended) for each line as for_each_line does,
// without holding the whole file in memory. Stops early when fn returns false. The error is the
// system's text.
kit::Status scan_lines(const std::filesystem::path& path,
                       const std::function<bool(std::string_view line, bool ended)>& fn);

// Reads a whole file into buf, reusing its memory (buf only grows); returns the length read.
kit::Result<std::size_t> read_into(const std::filesystem::path& path, std::string& buf);

// One line as a JSON value, or the JSON reader's error text.
kit::Result<kit::json> parse_line(std::string_view line);

}  // namespace store
