// File helpers: whole-file reads, and whole-file rewrites that a crash or a full disk never leaves
// half done.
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

// Largest file read whole.
inline constexpr std::size_t MAX_READ = std::size_t{1} << 30;
inline constexpr std::string_view NOT_REGULAR = "not a regular file";
inline constexpr std::string_view TOO_LARGE = "file too large";

// The whole file; the error is the system's text, NOT_REGULAR for a pipe, device or socket (opened
// without waiting, so a pipe with no writer cannot hang the caller) or "file too large" past `max`.
Result<std::string> read(const stdfs::path& path, std::size_t max = MAX_READ);
// The same into `buf`, reusing its memory (it only grows); gives the length read.
Result<std::size_t> read_into(const stdfs::path& path, std::string& buf, std::size_t max = MAX_READ);
// The whole file, or "" when it is missing or unreadable.
std::string read_or_empty(const stdfs::path& path);

// The folder of the running program's file (where libraries it opens at run time lie beside it); empty
// when the system cannot tell.
stdfs::path program_folder();

// How write_file treats the file it writes.
struct WriteMode {
    mode_t fresh = 0666;   // a new file's mode (less the umask)
    bool keep = true;      // an existing file keeps its mode; false gives it `fresh` as it is
    bool folders = false;  // missing parent folders are made
};

// Appended to a write's error when the file's old bytes could not be put back: where they are kept.
inline constexpr std::string_view OLD_BYTES_KEPT = "; its old content is kept in ";

// Writes a whole file so that a full disk or a kill leaves the old bytes or the new ones. Follows
// symbolic links to the file they name (the links stay); refuses anything but a regular file and a
// file the process may not write. A new file appears complete under its name. An existing one is
// replaced by a new file renamed over it only when nothing is lost by that: it has one name, nobody
// else has it open (a program appending to a log), and its owner, group, mode and extended attributes
// (ACLs among them) are all carried over. Otherwise its old bytes are first copied beside it
// ("<name>.pellary-backup") and the new ones written into the file itself; the copy goes once they
// are on the disk, and a failed write puts the old bytes back (the copy stays only when that fails
// too, or when the process is killed meanwhile). Temporaries have no name (or a short hidden one of
// the program's own) and never outlive their writer for long: the next write in the folder removes
// what a killed one left, and nothing else.
Status write_file(const stdfs::path& path, std::string_view data, const WriteMode& how);

// A file the program owns, with the given mode whatever it had; creates missing parent folders.
Status write_whole(const stdfs::path& path, std::string_view data, mode_t mode = 0644);

// The file a write to path changes: path itself, or the end of its chain of symbolic links (made
// absolute against each link's folder). Fails on a loop or a link that cannot be read, and when a
// link leads into a folder that is not there (a drive not mounted), which a write must not create.
Result<stdfs::path> write_target(const stdfs::path& path);

// A file the user owns: keeps its mode; a new file gets the process's usual mode.
Status write_replacing(const stdfs::path& path, std::string_view data);

// Appends data to path (created with mode when missing) in a single write.
Status append(const stdfs::path& path, std::string_view data, mode_t mode = 0644);

// Writes all of data to an open descriptor, retrying short and interrupted writes.
Status write_all(int fd, std::string_view data);

// Takes an exclusive flock on an open descriptor, waiting about 10 s at most: a holder that keeps it
// far longer than a write takes is stuck (a debugger, a suspended process). False when not taken.
bool lock_exclusive(int fd);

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
