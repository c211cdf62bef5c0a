// The read map: which files a file tool has read or written, with the modification time seen then, so
// that a write never lands on a file the model has not seen in its current form.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "kit/fs.hpp"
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

// The read map's record of a file's status.
MTime mtime_from(const struct stat& st);

// Records the path's current modification time in the read map.
void note_read(const ToolCtx& ctx, const std::string& path);
// Records the status a tool's own write left, taken while it held the writer's turn, so a change
// another writer makes after it is never taken for this agent's.
void note_written(const ToolCtx& ctx, const std::string& path, const struct stat& st);

// Passes when the path does not exist, or when its modification time is the one last recorded.
kit::Status check_fresh(SharedState& state, const std::string& path);
// The same against the file as a writer's turn holds it: made again at the write, after any writer
// before this one has finished.
kit::Status check_fresh(SharedState& state, const std::string& path, const kit::fs::Turn& turn);

// A tool's write of one whole file under the turn it holds, with the new status recorded for this
// agent alone. The error is the freshness check's text when the file changed under the write, else
// "{path}: {error}" for write_file and save_to (`named`), the error alone for edit_file.
kit::Status write_turn(const ToolCtx& ctx, kit::fs::Turn& turn, const std::string& path, std::string_view data,
                       bool named);
// The whole write of a tool that does not read the file first: takes the turn, checks freshness under
// it, writes.
kit::Status write_checked(const ToolCtx& ctx, const std::string& path, std::string_view data, bool named);

// A note for a read or write's result naming the copies of the file's old bytes that a write cut short
// left beside it; empty when there are none.
std::string backup_note(const std::string& path);

namespace texts {
inline std::string never_read(std::string_view path) {
    return std::string(path) +
           " exists but has not been read in this session. Read it with read_file first, then edit it.";
}
inline std::string changed_on_disk(std::string_view path) {
    return std::string(path) + " changed on disk since you last read it. Read it again before editing.";
}
inline std::string backups_left(std::string_view names) {
    return "\n\nNote: a write of this file was cut short earlier, so it may hold only part of that write. "
           "A copy of its bytes from before that write is kept beside it: " + std::string(names) +
           ". Compare them, then delete the copy.";
}
}  // namespace texts

}  // namespace tools
