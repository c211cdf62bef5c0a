// The read map: which files a file tool has read or written, with the modification time seen then, so
// that a write never lands on a file the model has not seen in its current form.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.hpp"
#include "tools/state.hpp"
#include "tools/tool.hpp"

namespace tools {

// A path given by the model: used as is when it begins with "/", else joined to the current folder.
std::string resolve(const ToolCtx& ctx, std::string_view path);

// The key a path is stored under: repeated separators and "." components make no difference.
std::string path_key(std::string_view path);

// The file's modification time; absent when its metadata cannot be read.
std::optional<MTime> mtime_of(const std::string& path);

// Records the path's current modification time in the read map.
void note_read(const ToolCtx& ctx, const std::string& path);

// Passes when the path does not exist, or when its modification time is the one last recorded.
kit::Status check_fresh(SharedState& state, const std::string& path);

namespace texts {
inline std::string never_read(std::string_view path) {
    return std::string(path) +
           " exists but has not been read in this session. Read it with read_file first, then edit it.";
}
inline std::string changed_on_disk(std::string_view path) {
    return std::string(path) + " changed on disk since you last read it. Read it again before editing.";
}
}  // namespace texts

}  // namespace tools
