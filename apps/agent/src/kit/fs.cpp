#include "kit/fs.hpp"
#include "kit/fs_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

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

namespace {
void on_file_limit(int) {}
}  // namespace

void survive_file_limit() {
    struct sigaction now {};
    if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return;
    // A handler, not SIG_IGN: an ignored signal would stay ignored in every program started from here.
    struct sigaction sa {};
    sa.sa_handler = on_file_limit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    (void)::sigaction(SIGXFSZ, &sa, nullptr);
}

Status write_all(int fd, std::string_view data) {
    survive_file_limit();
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

int wait_for_lock(int fd, const std::atomic<bool>* stop) {
    for (int i = 0; i < 2000; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (stop && stop->load()) return ECANCELED;
        ::usleep(5000);
    }
    return EWOULDBLOCK;
}

bool lock_exclusive(int fd) { return wait_for_lock(fd) == 0; }

namespace {

// ---- Temporaries ----------------------------------------------------------------------------------
// A file being written is unnamed (O_TMPFILE) where the file system allows it, so a kill takes it
// away; elsewhere, and for the moment between linking it and renaming it over the target, it has a
// short hidden name of the program's own, and its writer holds an flock on it for as long as it lives.
// A later write in the folder removes such a file only when nobody holds that lock.

constexpr std::string_view TEMP_PREFIX = ".pellary-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::size_t TEMP_RANDOM = 8;
constexpr std::size_t NAME_MAX_BYTES = 255;

stdfs::path folder_of(const stdfs::path& path) { return path.has_parent_path() ? path.parent_path() : stdfs::path("."); }

bool is_temp_name(std::string_view name) {
    if (name.size() != TEMP_PREFIX.size() + TEMP_RANDOM + TEMP_SUFFIX.size()) return false;
    if (!name.starts_with(TEMP_PREFIX) || !name.ends_with(TEMP_SUFFIX)) return false;
    const std::string_view mid = name.substr(TEMP_PREFIX.size(), TEMP_RANDOM);
    return mid.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string temp_name() {
    std::uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ static_cast<std::uint32_t>(::time(nullptr));
    char hex[TEMP_RANDOM + 1];
    std::snprintf(hex, sizeof hex, "%08x", r);
    return std::string(TEMP_PREFIX) + hex + std::string(TEMP_SUFFIX);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the folder is still the file open as fd.
bool still_named(int fd, const stdfs::path& name) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(name.c_str(), &b) == 0 && same_file(a, b);
}

// Locks the file open as fd exclusively, waiting as wait_for_lock does (or not at all). Where the file
// system grants that only to a descriptor open for writing (NFS, SMB), fd is reopened for writing: the
// same file whatever happened to its name. Gives what wait_for_lock gives, or why it cannot be reopened.
int lock_file(Fd& fd, bool wait, const std::atomic<bool>* stop) {
    for (bool reopened = false;; reopened = true) {
        int e = 0;
        if (wait) e = wait_for_lock(fd.get(), stop);
        else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) e = errno;
        if (e != EBADF || reopened) return e;
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        Fd writable(::open(self.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (writable.get() < 0) return errno;
        fd = std::move(writable);
    }
}

struct Temp {
    Fd fd;
    stdfs::path name;  // empty while the file has no name
    Temp() = default;
    Temp(Temp&&) = default;
    ~Temp() {
        if (!name.empty() && fd.get() >= 0 && still_named(fd.get(), name)) ::unlink(name.c_str());
    }
};

// An unnamed file is given a name through /proc (linkat's other way needs a privilege).
bool unnamed_files_link() { return ::access("/proc/self/fd", X_OK) == 0; }

// A new file in `folder` (mode less the umask), locked, that nobody else can have opened.
Result<Temp> make_temp(const stdfs::path& folder, mode_t mode) {
    Temp t;
    if (unnamed_files_link()) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            t.fd = Fd(fd);
            (void)::flock(fd, LOCK_EX);
            return t;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return err(errno_text(errno));
    }
    for (int tries = 0; tries < 100; ++tries) {
        stdfs::path name = folder / temp_name();
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return err(errno_text(errno));
        }
        Fd owned(fd);
        (void)::flock(fd, LOCK_EX);
        // A clean-up that found the name before the lock was taken may have removed it.
        if (!still_named(fd, name)) continue;
        t.fd = std::move(owned);
        t.name = std::move(name);
        return t;
    }
    return err(errno_text(EEXIST));
}

// What a file system that cannot do a thing says.
bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

// Where the file system has neither links nor a rename that refuses an existing name (FAT, exFAT): the
// name is claimed by an exclusive create, and the complete temporary then renamed over that empty file,
// so a kill leaves the name empty, never holding part of the bytes. The claim is locked, so a writer of
// ours that meets it waits and then finds the new file.
int claim_and_rename(Temp& t, const stdfs::path& to) {
    Fd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (claim.get() < 0) return errno;
    (void)::flock(claim.get(), LOCK_EX | LOCK_NB);
    struct stat st {};
    // Something wrote into it meanwhile: that is another writer's file now.
    if (::fstat(claim.get(), &st) != 0 || st.st_size != 0 || !still_named(claim.get(), to)) return EEXIST;
    if (::rename(t.name.c_str(), to.c_str()) != 0) {
        const int e = errno;
        if (still_named(claim.get(), to)) ::unlink(to.c_str());
        return e;
    }
    t.name.clear();
    return 0;
}

// Gives the temporary the name `to`, which must not exist yet (EEXIST otherwise): by a rename that
// refuses an existing name, else a link, else a claimed name.
int link_temp(Temp& t, const stdfs::path& to) {
    if (t.name.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(t.fd.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
        return 0;
    }
    if (::renameat2(AT_FDCWD, t.name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        t.name.clear();
        return 0;
    }
    if (!unsupported(errno)) return errno;
    if (::link(t.name.c_str(), to.c_str()) == 0) {
        ::unlink(t.name.c_str());
        t.name.clear();
        return 0;
    }
    if (errno != EPERM && !unsupported(errno)) return errno;
    return claim_and_rename(t, to);
}

// Puts the written temporary in target's place: straight under its name when there is none yet, else
// under a hidden name renamed over it.
Status publish(Temp& t, const stdfs::path& target) {
    if (t.name.empty()) {
        int e = link_temp(t, target);
        if (e == 0) return {};
        if (e != EEXIST) return err(errno_text(e));
        for (int tries = 0; t.name.empty(); ++tries) {
            stdfs::path name = folder_of(target) / temp_name();
            e = link_temp(t, name);
            if (e == 0) t.name = std::move(name);
            else if (e != EEXIST || tries == 100) return err(errno_text(e));
        }
    }
    if (::rename(t.name.c_str(), target.c_str()) != 0) return err(errno_text(errno));
    t.name.clear();
    return {};
}

// Removes what writers killed between naming a temporary and renaming it left: only names of the
// program's own form, only regular files of this user, only when no living writer holds the lock.
void remove_leftovers(const stdfs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        if (!is_temp_name(e->d_name)) continue;
        Fd fd(::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {}, now {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (lock_file(fd, false, nullptr) != 0) continue;
        if (::fstatat(::dirfd(d), e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, now))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// ---- What a file carries besides its bytes ------------------------------------------------------------

std::vector<std::string> xattr_names(int fd) {
    std::vector<std::string> out;
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n <= 0) return out;
    std::string buf(static_cast<std::size_t>(n), '\0');
    n = ::flistxattr(fd, buf.data(), buf.size());
    if (n <= 0) return out;
    buf.resize(static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < buf.size();) {
        std::size_t end = buf.find('\0', at);
        if (end == std::string::npos) end = buf.size();
        if (end > at) out.emplace_back(buf.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Gives `to` the owner and group of `was` and exactly the extended attributes (ACLs among them) of
// the file open as `from`. False when any of it cannot be given.
bool carry_owner_and_attributes(int from, const struct stat& was, int to) {
    struct stat now {};
    if (::fstat(to, &now) != 0) return false;
    if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && ::fchown(to, was.st_uid, was.st_gid) != 0)
        return false;
    const std::vector<std::string> names = xattr_names(from);
    // An ACL inherited from the folder's default is not the file's.
    for (const std::string& name : xattr_names(to))
        if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    std::string value;
    for (const std::string& name : names) {
        ssize_t n = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<std::size_t>(n));
        n = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (n < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) return false;
    }
    return true;
}

// ---- Copies ---------------------------------------------------------------------------------------------

// Copies `size` bytes from the start of `from` to the start of `to`.
Status copy_bytes(int from, int to, off_t size) {
    off_t in = 0, out = 0;
    while (in < size) {
        ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
        if (n > 0) continue;
        if (n == 0) return err(std::string(CHANGED));  // cut short meanwhile
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return err(errno_text(errno));
        // File systems that cannot: through a buffer.
        std::string buf(std::size_t{1} << 20, '\0');
        while (in < size) {
            ssize_t got = ::pread(from, buf.data(), std::min<std::size_t>(buf.size(), static_cast<std::size_t>(size - in)), in);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return err(got < 0 ? errno_text(errno) : std::string(CHANGED));
            for (ssize_t put = 0; put < got;) {
                ssize_t w = ::pwrite(to, buf.data() + put, static_cast<std::size_t>(got - put), out);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return err(errno_text(errno));
                put += w;
                out += w;
            }
            in += got;
        }
    }
    return {};
}

// "<name><mark>" with "-2", "-3"… after it, the name cut (on a character's edge) where the whole would
// pass the longest name a folder holds.
std::string marked_name(std::string_view name, std::string_view mark, int n) {
    const std::string tail = std::string(mark) + (n > 1 ? "-" + std::to_string(n) : "");
    std::size_t keep = std::min(name.size(), NAME_MAX_BYTES - tail.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return std::string(name.substr(0, keep)) + tail;
}

// A copy of the file's old bytes beside it, under a name the user can find, complete before it has that
// name. It keeps the file's owner, mode and attributes, or is private to its owner when they cannot all
// be kept.
Result<std::pair<Temp, stdfs::path>> back_up(int from, const struct stat& was, const stdfs::path& target) {
    auto made = make_temp(folder_of(target), 0600);
    if (!made) return err(made.error());
    Temp t = std::move(*made);
    if (auto st = copy_bytes(from, t.fd.get(), was.st_size); !st) return err(st.error());
    const bool kept = carry_owner_and_attributes(from, was, t.fd.get());
    if (::fchmod(t.fd.get(), kept ? was.st_mode & 07777 : was.st_mode & 0700) != 0) return err(errno_text(errno));
    // On the disk before the file itself is touched: the copy is what a power loss falls back on.
    if (::fdatasync(t.fd.get()) != 0) return err(errno_text(errno));
    const std::string name = target.filename().string();
    for (int n = 1; n < 100; ++n) {
        stdfs::path backup = folder_of(target) / marked_name(name, BACKUP_MARK, n);
        int e = link_temp(t, backup);
        if (e == 0) return std::pair{std::move(t), std::move(backup)};
        if (e != EEXIST) return err(errno_text(e));
    }
    return err(errno_text(EEXIST));
}

// ---- The two ways to replace a file -----------------------------------------------------------------

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Gives the file written as fd a modification time later than the old file's (two writes within one
// tick of the file system's clock would otherwise look alike to a reader comparing times), and its
// status in `now` when asked.
void newer_than(int fd, const struct stat& was, struct stat* now) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (!later(st.st_mtim, was.st_mtim)) {
        struct timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
        if (++times[1].tv_nsec == 1000000000) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
        if (::futimens(fd, times) == 0) (void)::fstat(fd, &st);
    }
    if (now) *now = st;
}

// Flushes the folder's list of names, so a rename in it survives a power loss.
void sync_folder(const stdfs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
}

// Writes data into a new file and renames it over the target, carrying owner, attributes and `mode`
// over. Gives nothing when they cannot all be carried (the target is untouched then).
std::optional<Status> replace_by_rename(int old_fd, const struct stat& was, const stdfs::path& target, std::string_view data,
                                        mode_t mode, struct stat* written) {
    auto made = make_temp(folder_of(target), 0600);
    if (!made) return Status(err(made.error()));
    Temp t = std::move(*made);
    if (!carry_owner_and_attributes(old_fd, was, t.fd.get())) return std::nullopt;
    if (auto st = write_all(t.fd.get(), data); !st) return st;
    // A change of owner cleared any set-id bits: the mode goes last.
    if (::fchmod(t.fd.get(), mode) != 0) return std::nullopt;
    newer_than(t.fd.get(), was, written);
    // On the disk before it takes the old file's name: a power loss then leaves one or the other.
    if (::fdatasync(t.fd.get()) != 0) return Status(err(errno_text(errno)));
    if (!still_named(old_fd, target)) return Status(err(std::string(CHANGED)));
    if (auto st = publish(t, target); !st) return st;
    sync_folder(folder_of(target));
    return Status();
}

// Writes data into the file itself, after a copy of its old bytes beside it. A failed write puts the
// old bytes back; a write that cannot, or one killed, leaves the copy for the user.
Status replace_in_place(int old_fd, const struct stat& was, const stdfs::path& target, std::string_view data,
                        std::optional<mode_t> mode, struct stat* written) {
    auto backup = back_up(old_fd, was, target);
    if (!backup) return err(backup.error());
    auto& [copy, copy_path] = *backup;
    Fd fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    Status st = fd.get() >= 0 ? Status() : err(errno_text(errno));
    struct stat now {};
    if (st.ok() && (::fstat(fd.get(), &now) != 0 || !same_file(now, was))) st = err(std::string(CHANGED));
    // Room for the new bytes first where the file system can promise it, so a full disk is met before
    // anything is changed.
    if (st.ok() && static_cast<off_t>(data.size()) > was.st_size &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        st = err(errno_text(errno));
        (void)::ftruncate(fd.get(), was.st_size);  // gives back what was reserved past the end
    }
    bool touched = false;
    if (st.ok()) {
        touched = true;
        for (std::size_t at = 0; at < data.size() && st.ok();) {
            ssize_t n = ::pwrite(fd.get(), data.data() + at, data.size() - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) st = err(errno_text(errno));
            else at += static_cast<std::size_t>(n);
        }
        if (st.ok() && ::ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0) st = err(errno_text(errno));
        if (st.ok() && mode && ::fchmod(fd.get(), *mode) != 0) st = err(errno_text(errno));
        if (st.ok()) newer_than(fd.get(), was, written);
        // The copy goes only once the new bytes are on the disk.
        if (st.ok() && ::fdatasync(fd.get()) != 0) st = err(errno_text(errno));
    }
    bool restored = !touched;
    if (!st.ok() && touched && fd.get() >= 0)
        restored = copy_bytes(copy.fd.get(), fd.get(), was.st_size).ok() && ::ftruncate(fd.get(), was.st_size) == 0;
    if (st.ok() || restored) {
        if (still_named(copy.fd.get(), copy_path)) ::unlink(copy_path.c_str());
        return st;
    }
    return err(st.error() + std::string(OLD_BYTES_KEPT) + copy_path.filename().string());
}

}  // namespace

Result<Turn> Turn::take(const stdfs::path& path, const std::atomic<bool>* stop) {
    survive_file_limit();
    auto linked = write_target(path);
    if (!linked) return err(linked.error());
    Turn t;
    t.target_ = std::move(*linked);
    for (int tries = 0; tries < 100; ++tries) {
        Fd fd(::open(t.target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ENOENT) return t;
            return err(errno_text(errno));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return err(errno_text(errno));
        if (!S_ISREG(st.st_mode)) return err(refusal(st.st_mode));
        if (const int e = lock_file(fd, true, stop); e != 0) {
            if (e == EWOULDBLOCK) return err(std::string(BUSY));
            if (e == ECANCELED) return err(std::string(STOPPED));
            // The descriptor could not be opened for writing: the write would be refused the same way.
            if (e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY) return err(errno_text(e));
            return err(std::string(LOCK_REFUSED) + errno_text(e));
        }
        // The writer before may have renamed a new file over this one while this turn was awaited.
        if (!still_named(fd.get(), t.target_)) continue;
        if (::fstat(fd.get(), &st) != 0) return err(errno_text(errno));
        t.fd_ = std::move(fd);
        t.st_ = st;
        return t;
    }
    return err(std::string(BUSY));
}

Result<std::string> Turn::read(std::size_t max) const {
    if (!exists()) return err(errno_text(ENOENT));
    // Sized by what the file holds: a file locked for this turn grows only by a writer that ignores the
    // lock, and what it adds comes in small steps after the bytes the status counted.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return err(errno_text(errno));
    std::string out;
    std::size_t len = 0;
    for (std::size_t want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));;) {
        if (want > max) return err(std::string(TOO_LARGE));
        out.resize(want);
        while (len < out.size()) {
            ssize_t n = ::pread(fd_.get(), out.data() + len, out.size() - len, static_cast<off_t>(len));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(errno_text(errno));
            if (n == 0) break;
            len += static_cast<std::size_t>(n);
        }
        if (len < out.size()) break;
        char more[4096];
        ssize_t n = ::pread(fd_.get(), more, sizeof more, static_cast<off_t>(len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(more, static_cast<std::size_t>(n));
        len += static_cast<std::size_t>(n);
        want = len + std::max<std::size_t>(len / 2, sizeof more);
    }
    out.resize(len);
    return out;
}

Status write_file(Turn& turn, std::string_view data, const WriteMode& how, struct stat* written) {
    const stdfs::path& target = turn.target_;
    std::error_code ec;
    if (how.folders && target.has_parent_path()) stdfs::create_directories(target.parent_path(), ec);
    remove_leftovers(folder_of(target));
    if (!turn.exists()) {
        auto made = make_temp(folder_of(target), how.fresh);
        if (!made) return err(made.error());
        if (auto st = write_all(made->fd.get(), data); !st) return st;
        // On the disk before it has its name, as a replacement is: a power loss leaves all or nothing.
        if (::fdatasync(made->fd.get()) != 0) return err(errno_text(errno));
        if (written) (void)::fstat(made->fd.get(), written);
        // Only where there is still nothing: a file that appeared meanwhile is a writer not waited for.
        const int e = link_temp(*made, target);
        if (e == EEXIST) return err(std::string(CHANGED));
        if (e != 0) return err(errno_text(e));
        sync_folder(folder_of(target));
        return {};
    }
    const int old = turn.fd_.get();
    const struct stat& was = turn.st_;
    if (!still_named(old, target)) return err(std::string(CHANGED));
    // A file the user made read-only stays refused, as writing into it would be, and for root too,
    // whom the system would let through; a rename alone would not ask.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return err(errno_text(errno));
    if (::geteuid() == 0 && (was.st_mode & 0222) == 0) return err(errno_text(EACCES));
    const mode_t mode = how.keep ? was.st_mode & 07777 : how.fresh;
    if (was.st_nlink == 1)
        if (auto done = replace_by_rename(old, was, target, data, mode, written)) return *done;
    return replace_in_place(old, was, target, data, how.keep ? std::nullopt : std::optional<mode_t>(mode), written);
}

Status write_file(const stdfs::path& path, std::string_view data, const WriteMode& how) {
    for (int tries = 0;; ++tries) {
        auto turn = Turn::take(path);
        if (!turn) return err(turn.error());
        Status st = write_file(*turn, data, how);
        // A file made by another writer since the look: its turn, then this write over it.
        if (!st && st.error() == CHANGED && !turn->exists() && tries < 3) continue;
        return st;
    }
}

std::vector<stdfs::path> left_backups(const stdfs::path& path) {
    std::vector<stdfs::path> out;
    auto linked = write_target(path);
    if (!linked) return out;
    const std::string name = linked->filename().string();
    if (name.empty()) return out;
    // Each copy takes the first free number, so the first gap ends them.
    for (int n = 1; n < 100; ++n) {
        stdfs::path backup = folder_of(*linked) / marked_name(name, BACKUP_MARK, n);
        struct stat st {};
        if (::lstat(backup.c_str(), &st) != 0) break;
        if (!S_ISREG(st.st_mode)) continue;
        // A writer still at work holds a lock on its copy; what it leaves is told only once it is gone.
        Fd copy(::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (copy.get() >= 0 && ::flock(copy.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        out.push_back(std::move(backup));
    }
    return out;
}

Status write_whole(const stdfs::path& path, std::string_view data, mode_t mode) {
    return write_file(path, data, WriteMode{mode, false, true});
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

Status write_replacing(const stdfs::path& path, std::string_view data) { return write_file(path, data, WriteMode{}); }

Status append(const stdfs::path& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return err(errno_text(errno));
    Status st = write_all(fd, data);
    if (::close(fd) != 0 && st.ok()) st = err(errno_text(errno));
    return st;
}

}  // namespace kit::fs
