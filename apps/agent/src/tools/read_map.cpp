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

std::optional<MTime> mtime_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return MTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void note_read(const ToolCtx& ctx, const std::string& path) {
    std::lock_guard lock(ctx.state.mutex);
    ctx.state.value.read[path_key(path)] = mtime_of(path);
}

kit::Status check_fresh(SharedState& state, const std::string& path) {
    if (!mtime_of(path)) return {};  // nothing there yet: creating a file needs no read
    std::lock_guard lock(state.mutex);
    auto it = state.value.read.find(path_key(path));
    if (it == state.value.read.end()) return kit::err(texts::never_read(path));
    if (mtime_of(path) != it->second) return kit::err(texts::changed_on_disk(path));
    return {};
}

}  // namespace tools
