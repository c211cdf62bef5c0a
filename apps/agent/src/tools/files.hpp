// What the file tools share: the numbered line view, the lines of a text, in-place writes and the
// syntax check that follows every write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace tools {

// An input member holding a non-negative integer, however the JSON number is stored.
std::optional<std::uint64_t> non_negative(const kit::json& input, std::string_view name);

// Lines from `first` (1-based), at most `limit` of them, as "N|line"; lines over 2000 bytes are cut on a
// character boundary and marked "... [truncated]".
std::vector<std::string> numbered(std::string_view text, std::size_t first, std::size_t limit);

// Runs `program args... path` with no input; its stdout followed by its stderr when it exits non-zero.
// Nothing when it cannot be started, succeeds, or outlives `limit` seconds (its group is then killed).
std::optional<std::string> run_checker(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& path, double limit = 30);

// The syntax check of a written file as text to append to the write's result; often empty.
std::string lint(const std::string& path);

namespace texts {
inline constexpr std::string_view kLintHeading = "\n\nLint errors after this write (fix them):\n";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline std::string no_lines(std::size_t total) {
    return "(no lines in that range; the file has " + std::to_string(total) + " lines)";
}
inline std::string read_footer(std::size_t first, std::size_t last, std::size_t total) {
    return "\n(lines " + std::to_string(first) + "-" + std::to_string(last) + " of " + std::to_string(total) +
           "; use offset to read more)";
}
inline std::string wrote(std::string_view path, std::size_t lines) {
    return "wrote " + std::string(path) + " (" + std::to_string(lines) + " lines)";
}
inline constexpr std::string_view kAlreadyApplied =
    "no change: new_string is already in the file (this edit was applied earlier)";
}  // namespace texts

}  // namespace tools
