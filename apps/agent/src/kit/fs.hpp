// File helpers: whole-file reads, and whole-file rewrites that a crash or a full disk never leaves
// half done.
#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Appended to a write's error when the file's old bytes could not be put back: where they are kept.
inline constexpr std::string_view OLD_BYTES_KEPT = "; its old content is kept in ";
// A write that found the file no longer the one it started from (renamed over, cut short meanwhile).
inline constexpr std::string_view CHANGED = "the file changed while it was being written; another program is writing it";
// A writer's turn that never came: another holder kept the file locked past the wait.
inline constexpr std::string_view BUSY = "another program is writing the file (it has kept it locked); try again later";
// A lock the file system itself refuses (a network drive without its lock service), with the reason.
inline constexpr std::string_view LOCK_REFUSED = "the file system refused to lock the file: ";
// A wait for a writer's turn that the run's stop ended.
inline constexpr std::string_view STOPPED = "stopped while waiting for another program to finish writing the file";
// The mark of the copy an in-place write keeps beside the file until its new bytes are on the disk.
inline constexpr std::string_view BACKUP_MARK = ".pellary-backup";

// One writer's turn at a file: an exclusive flock on the file a write to the path changes (the end of
// its links), taken by every writer in this process and in other running copies, and held from the
// read an edit starts from to its write, so no writer writes over a change it has not seen. A file
// renamed over while the turn was awaited is locked again as the file now under the name. Without a
// file there, nothing is locked: a write then only creates it, and fails with CHANGED when one
// appeared meanwhile. Where the file system grants an exclusive lock only on a descriptor open for
// writing (NFS, SMB), the file is opened for writing to lock it.
class Turn {
public:
    // Fails with the system's text, NOT_REGULAR or a folder's refusal, BUSY after about 10 s, STOPPED
    // as soon as `stop` is set, or LOCK_REFUSED and the reason.
    static Result<Turn> take(const stdfs::path& path, const std::atomic<bool>* stop = nullptr);
    const stdfs::path& target() const { return target_; }
    bool exists() const { return fd_.get() >= 0; }
    // The locked file's identity (device, inode), for taking several turns in one order.
    std::pair<dev_t, ino_t> identity() const { return {st_.st_dev, st_.st_ino}; }
    // The locked file's status when it was taken (when it exists).
    const struct stat& status() const { return st_; }
    // The locked file's bytes, read whole.
    Result<std::string> read(std::size_t max = MAX_READ) const;

private:
    friend Status write_file(Turn&, std::string_view, const WriteMode&, struct stat*);
    stdfs::path target_;
    Fd fd_;
    struct stat st_ {};
};

// Writes a whole file so that a full disk or a kill leaves the old bytes or the new ones. Follows
// symbolic links to the file they name (the links stay); refuses anything but a regular file and a
// file the process may not write (root too, for a file no one may write). A new file appears
// complete under its name (where the file system has neither links nor a rename that refuses an
// existing name, a FAT or exFAT drive, the name is first claimed by an empty file, which the complete
// one then replaces). An existing one is replaced by a new file, flushed to the disk and renamed
// over it (as careful editors do; a program holding the old file open keeps the old file), with its
// owner, group, mode and extended attributes (ACLs among them) carried over. Only where a rename would
// lose something, a second name (a hard link) or an owner or attribute the new file cannot be given,
// are its old bytes first copied beside it ("<name>.pellary-backup") and the new ones written into the
// file itself; the copy goes once they are on the disk, and a failed write puts the old bytes back
// (the copy stays only when that fails too, or when the process is killed meanwhile). The new file's
// modification time always differs from the old one's. Temporaries have no name (or a short hidden
// one of the program's own) and never outlive their writer for long: the next write in the folder
// removes what a killed one left, and nothing else. Takes the writer's turn for the write alone.
Status write_file(const stdfs::path& path, std::string_view data, const WriteMode& how);
// The same inside a turn already held; gives the new file's status in `written` when asked.
Status write_file(Turn& turn, std::string_view data, const WriteMode& how, struct stat* written = nullptr);

// The copies of the file's old bytes that killed in-place writes left beside it ("<name>.pellary-backup",
// "-2"…), in the order they were made.
std::vector<stdfs::path> left_backups(const stdfs::path& path);

// Makes a write past the file-size limit (ulimit -f) fail with "File too large" instead of ending the
// process; programs it starts keep the usual signal. Done by every write here; harmless to repeat.
void survive_file_limit();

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
// far longer than a write takes is stuck (a debugger, a suspended process). Gives 0 when taken,
// EWOULDBLOCK when the wait ran out, ECANCELED when `stop` was set meanwhile, else the system's refusal
// (EBADF on NFS and SMB for a descriptor not open for writing).
int wait_for_lock(int fd, const std::atomic<bool>* stop = nullptr);
// The same, true when taken.
bool lock_exclusive(int fd);

// The text of errno as the system words it.
std::string errno_text(int err);

}  // namespace kit::fs
