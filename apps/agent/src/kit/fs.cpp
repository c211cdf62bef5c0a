#include "kit/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kit::fs {

std::string errno_text(int err) { return std::strerror(err); }

Result<std::string> read(const stdfs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno_text(errno));
    // Read straight into a buffer of the file's size (plus room to notice growth) instead of copying
    // through a small one: session files and search read hundreds of megabytes.
    struct stat st {};
    std::size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    std::string out;
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) out.resize(len < cap ? cap : len * 2);
        ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(errno_text(e));
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(len);
    return out;
}

std::string read_or_empty(const stdfs::path& path) {
    auto r = read(path);
    return r.ok() ? std::move(r).value() : std::string();
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status write_whole(const stdfs::path& path, std::string_view data, mode_t mode) {
    std::error_code ec;
    if (path.has_parent_path()) stdfs::create_directories(path.parent_path(), ec);
    static std::atomic<unsigned> counter{0};
    stdfs::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return err(errno_text(errno));
    ::fchmod(fd, mode);
    Status st = write_all(fd, data);
    if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
    if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = err(errno_text(errno));
    if (!st.ok()) ::unlink(tmp.c_str());
    return st;
}

Status append(const stdfs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return err(errno_text(errno));
    Status st = write_all(fd, data);
    if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
    return st;
}

}  // namespace kit::fs
