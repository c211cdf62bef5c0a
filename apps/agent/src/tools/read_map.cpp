/*
 * Keeps the record that ties reads to later writes: a path is resolved and reduced to a key, and
 * the file's status is stored under it in the shared state. A write takes the writer's turn,
 * compares the file's present status with the stored one, writes, then stores the status the write
 * left. The state mutex guards each access to the map but is not held during the write itself.
 */
#include "tools/read_map.hpp"

#include <sys/stat.h>

#include <mutex>

namespace tools {

std::string resolve(const ToolCtx& ctx, std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string out = ctx.cwd;
    if (out.empty() || out.back() != '/') out += '/';
    out += path;
    return out;
}

// Works on the text alone: "/a//./b/" becomes "/a/b", and a relative "./a" becomes "a". A ".."
// component stays as it is and links are not followed, so two such spellings of one file get
// separate keys.
std::string path_key(std::string_view path) {
    std::string key;
    if (!path.empty() && path.front() == '/') key = "/";
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!key.empty() && key.back() != '/') key += '/';
            key += part;
        }
        i = j + 1;
    }
    return key;
}

// Device and inode are stored beside the time, so the record also tells which file was seen.
MTime mtime_from(const struct stat& st) {
    return MTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                 static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<MTime> mtime_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return mtime_from(st);
}

void note_read(const ToolCtx& ctx, const std::string& path) {
    std::lock_guard lock(ctx.state.mutex);
    ctx.state.value.read[path_key(path)] = mtime_of(path);
}

void note_written(const ToolCtx& ctx, const std::string& path, const struct stat& st) {
    std::lock_guard lock(ctx.state.mutex);
    ctx.state.value.read[path_key(path)] = mtime_from(st);
}

kit::Status check_fresh(SharedState& state, const std::string& path, const kit::fs::Turn& turn) {
    if (!turn.exists()) return {};
    const MTime now = mtime_from(turn.status());
    std::lock_guard lock(state.mutex);
    auto it = state.value.read.find(path_key(path));
    if (it == state.value.read.end()) return kit::err(texts::never_read(path));
    // An entry stored when stat failed is empty and equals no real status, so it reads as changed.
    if (it->second != now) return kit::err(texts::changed_on_disk(path));
    return {};
}

kit::Status write_turn(const ToolCtx& ctx, kit::fs::Turn& turn, const std::string& path, std::string_view data,
                       bool named) {
    struct stat st {};
    kit::Status done = kit::fs::write_file(turn, data, kit::fs::WriteMode{}, &st);
    // The status comes from the write itself rather than a second stat by path, which could pick
    // up a later writer's change.
    if (done) {
        note_written(ctx, path, st);
        return {};
    }
    if (done.error() == kit::fs::CHANGED) return kit::err(texts::changed_on_disk(path));
    return kit::err(named ? path + ": " + done.error() : done.error());
}

// The turn comes first and is held through check and write.
kit::Status write_checked(const ToolCtx& ctx, const std::string& path, std::string_view data, bool named) {
    auto turn = kit::fs::Turn::take(path, ctx.stop);
    if (!turn) return kit::err(path + ": " + turn.error());
    if (auto fresh = check_fresh(ctx.state, path, *turn); !fresh) return fresh;
    return write_turn(ctx, *turn, path, data, named);
}

std::string backup_note(const std::string& path) {
    std::string names;
    for (const auto& copy : kit::fs::left_backups(path)) {
        if (!names.empty()) names += ", ";
        names += copy.string();
    }
    return names.empty() ? std::string() : texts::backups_left(names);
}

kit::Status check_fresh(SharedState& state, const std::string& path) {
    if (!mtime_of(path)) return {};  // nothing there yet: creating a file needs no read
    std::lock_guard lock(state.mutex);
    auto it = state.value.read.find(path_key(path));
    if (it == state.value.read.end()) return kit::err(texts::never_read(path));
    // A file that vanishes after the first stat also ends here, since an absent status differs
    // from a recorded one.
    if (mtime_of(path) != it->second) return kit::err(texts::changed_on_disk(path));
    return {};
}

}  // namespace tools
