// Limits and fixed texts of the glob and grep tools.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

inline constexpr std::size_t kGlobLimit = 200;      // paths shown by glob
inline constexpr std::size_t kGrepLimit = 300;      // output lines gathered by grep
inline constexpr std::size_t kGrepLineChars = 300;  // characters kept of a printed line
inline constexpr std::size_t kMaxContext = 20;

namespace texts {
inline constexpr std::string_view kNoFilesMatched = "no files matched";
inline constexpr std::string_view kGrepCut = "... more matches cut; narrow the search";
inline std::string more_files(std::size_t n) { return "\n... " + std::to_string(n) + " more"; }
}  // namespace texts

}  // namespace tools
