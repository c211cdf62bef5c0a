#include "kit/fs.hpp"
#include "kit/fs_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace kit::fs {

std::string errno_text(int err) { return std::strerror(err); }

namespace {

// Why a file of this type is not read or written: folders keep the system's own words.
std::string refusal(mode_t type) { return S_ISDIR(type) ? errno_text(EISDIR) : std::string(NOT_REGULAR); }

// Opens without blocking on a pipe or device, and keeps the descriptor only for a regular file (where
// O_NONBLOCK changes nothing, so it can stay set). Gives the descriptor and the file's size.
Result<std::pair<int, std::size_t>> open_regular(const stdfs::path& path, int flags, mode_t mode = 0) {
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return err(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return err(errno_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(refusal(st.st_mode));
    }
    return std::pair{fd, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : std::size_t{0}};
}

}  // namespace

Result<std::size_t> read_into(const stdfs::path& path, std::string& buf, std::size_t max) {
    auto opened = open_regular(path, O_RDONLY);
    if (!opened) return err(opened.error());
    Fd fd(opened->first);
    const std::size_t size = opened->second;
    if (size > max) return err(std::string(TOO_LARGE));
    // Read straight into a buffer of the file's size (plus room to notice growth) instead of copying
    // through a small one: session files and search read hundreds of megabytes.
    const std::size_t want = size > 0 ? size + 1 : 65536;
    if (buf.size() < want) buf.resize(want);
    std::size_t len = 0;
    for (;;) {
        if (len == buf.size()) {
            if (len > max) return err(std::string(TOO_LARGE));
            buf.resize(len * 2);
        }
        ssize_t n = ::read(fd.get(), buf.data() + len, buf.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(errno_text(errno));
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
        // All of a file that did not grow came in one read; asking again only to be told so costs a call
        // per file, which adds up over a search of thousands.
        if (size > 0 && len == size) break;
    }
    if (len > max) return err(std::string(TOO_LARGE));
    return len;
}

Result<Reader> Reader::open(const stdfs::path& path) {
    auto opened = open_regular(path, O_RDONLY);
    if (!opened) return err(opened.error());
    return Reader(Fd(opened->first), opened->second);
}

Status Reader::read_to(std::string& buf, std::size_t end) {
    std::size_t len = buf.size();
    if (end <= len) return {};
    buf.resize(end);
    while (len < end) {
        ssize_t n = ::pread(fd_.get(), buf.data() + len, end - len, off_t(len));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            buf.resize(len);
            return err(errno_text(e));
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    buf.resize(len);
    return {};
}

Result<std::string> read(const stdfs::path& path, std::size_t max) {
    std::string out;
    auto len = read_into(path, out, max);
    if (!len) return err(len.error());
    out.resize(*len);
    return out;
}

std::string read_or_empty(const stdfs::path& path) {
    auto r = read(path);
    return r.ok() ? std::move(r).value() : std::string();
}

stdfs::path program_folder() {
    std::error_code ec;
    stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    return ec ? stdfs::path() : self.parent_path();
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

bool lock_exclusive(int fd) {
    for (int i = 0; i < 2000; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(5000);
    }
    return false;
}

namespace {

// The process id of a temporary file "<name>.tmp<pid>.<n>" of `name`, or 0 when `entry` is not one.
pid_t temp_owner(std::string_view entry, std::string_view name) {
    constexpr std::string_view mark = ".tmp";
    if (!entry.starts_with(name) || entry.substr(name.size(), mark.size()) != mark) return 0;
    std::string_view rest = entry.substr(name.size() + mark.size());
    const std::size_t dot = rest.find('.');
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return 0;
    return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dot))));
}

// A save killed between writing its temporary file and renaming it leaves the file behind for good:
// remove those of processes that no longer run. Another running process's file is its save in flight.
void remove_dead_temps(const stdfs::path& path) {
    const std::string name = path.filename().string();
    const stdfs::path dir = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = temp_owner(e->d_name, name);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

namespace {

// Root can give the new file back to the old one's owner; a user can at least keep the group when a
// member of it. What cannot be kept is left as the system made it: the bytes matter more.
void keep_owner(int fd, const struct stat& was) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || (now.st_uid == was.st_uid && now.st_gid == was.st_gid)) return;
    if (::fchown(fd, was.st_uid, was.st_gid) == 0) return;
    if (now.st_gid != was.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
}

// Writes data to "<target>.tmp<pid>.<n>" (created with `create_mode`, less the process's mask), gives
// it the owner of `was` and then `mode` (a change of owner clears set-id bits), and renames it over
// target. On any failure the temporary file is removed and target is as it was.
Status write_beside(const stdfs::path& target, std::string_view data, mode_t create_mode, std::optional<mode_t> mode,
                    const struct stat* was) {
    remove_dead_temps(target);
    static std::atomic<unsigned> counter{0};
    stdfs::path tmp;
    int fd = -1;
    // A name nobody else may have planted: never through a link, never into an existing file. One left
    // by an earlier process that had this process id is passed over.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        tmp = target;
        tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return err(errno_text(errno));
    Status st = write_all(fd, data);
    if (st.ok() && was) keep_owner(fd, *was);
    if (st.ok() && mode && ::fchmod(fd, *mode) != 0) st = err(errno_text(errno));
    if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
    if (st.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) st = err(errno_text(errno));
    if (!st.ok()) ::unlink(tmp.c_str());
    return st;
}

}  // namespace

Status write_whole(const stdfs::path& path, std::string_view data, mode_t mode) {
    std::error_code ec;
    if (path.has_parent_path()) stdfs::create_directories(path.parent_path(), ec);
    return write_beside(path, data, mode, mode, nullptr);
}

Result<stdfs::path> write_target(const stdfs::path& path) {
    stdfs::path target = path;
    std::error_code ec;
    int hops = 0;
    // Follow the chain of links so the user's link stays a link and the file it names is updated.
    for (; stdfs::is_symlink(target, ec); ++hops) {
        if (hops == 40) return err(errno_text(ELOOP));
        stdfs::path next = stdfs::read_symlink(target, ec);
        if (ec) return err(ec.message());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    if (hops > 0 && !stdfs::is_directory(target.has_parent_path() ? target.parent_path() : ".", ec))
        return err(errno_text(ENOENT));
    return target;
}

Status write_replacing(const stdfs::path& path, std::string_view data) {
    auto target = write_target(path);
    if (!target) return err(target.error());
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0) {
        if (errno != ENOENT) return err(errno_text(errno));
        return write_beside(*target, data, 0666, std::nullopt, nullptr);
    }
    if (!S_ISREG(st.st_mode)) return err(refusal(st.st_mode));
    // A file the user made read-only stays refused, as writing into it would be; a rename alone would
    // not ask.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return err(errno_text(errno));
    // Private until it is complete: the old file's mode is given only once all of it is written.
    return write_beside(*target, data, 0600, st.st_mode & 07777, &st);
}

Status append(const stdfs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return err(errno_text(errno));
    Status st = write_all(fd, data);
    if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
    return st;
}

}  // namespace kit::fs
