// File helpers: whole-file reads, and whole-file rewrites through a temporary file renamed over the
// target so that a crash never leaves half a file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "kit/result.hpp"

namespace kit::fs {

namespace stdfs = std::filesystem;

// The whole file; the error is the system's text.
Result<std::string> read(const stdfs::path& path);
// The whole file, or "" when it is missing or unreadable.
std::string read_or_empty(const stdfs::path& path);

// Writes data to a temporary file beside path with the given mode, then renames it over path.
// Creates missing parent folders.
Status write_whole(const stdfs::path& path, std::string_view data, mode_t mode = 0644);

// Appends data to path (created with mode when missing) in a single write.
Status append(const stdfs::path& path, std::string_view data, mode_t mode = 0644);

// Writes all of data to an open descriptor, retrying short and interrupted writes.
Status write_all(int fd, std::string_view data);

// Owns an open descriptor and closes it when dropped; -1 means none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The text of errno as the system words it.
std::string errno_text(int err);

}  // namespace kit::fs
