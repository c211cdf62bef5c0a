// Damage-tolerant reading and careful saving of the program's own state files.
#include "kit/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/utf8.hpp"

namespace kit::state_file {

Read read(const stdfs::path& path) {
    Read out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A path through a plain file names nothing that could exist.
        if (errno == ENOENT || errno == ENOTDIR) return out;
        out.found = Found::unreadable;
        out.error = fs::errno_text(errno);
        return out;
    }
    auto text = fs::read(path);
    if (!text) {
        out.found = Found::unreadable;
        out.error = text.error();
        return out;
    }
    out.found = Found::readable;
    out.text = std::move(*text);
    return out;
}

std::vector<std::string_view> items(std::string_view text, char open) {
    const char close = open == '[' ? ']' : '}';
    std::vector<std::string_view> out;
    text = kit::utf8::skip_bom(text);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != open) return out;
    std::size_t start = first + 1;
    auto flush = [&](std::size_t end) {
        std::string_view item = text.substr(start, end - start);
        std::size_t a = item.find_first_not_of(" \t\r\n");
        if (a == std::string_view::npos) return;
        std::size_t b = item.find_last_not_of(" \t\r\n");
        out.push_back(item.substr(a, b - a + 1));
    };
    int depth = 0;
    bool closed = false;
    const std::size_t base = start;
    walk_structure(text.substr(base), [&](std::size_t at, char c) {
        const std::size_t i = base + at;
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A stray bracket of the other kind stays inside its item, which then fails to parse.
            if (depth == 0 && c == close) {
                flush(i);
                closed = true;
                return false;
            }
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            flush(i);
            start = i + 1;
        }
        return true;
    });
    // A torn end: what is left may be a whole item that lost only the closing bracket, or one cut
    // inside, which the caller refuses or reads the items of in turn.
    if (!closed) flush(text.size());
    return out;
}

std::vector<Member> members(std::string_view text) {
    std::vector<Member> out;
    for (std::string_view item : items(text, '{')) {
        if (item.empty() || item.front() != '"') continue;
        std::size_t end = 1;
        while (end < item.size() && item[end] != '"') end += item[end] == '\\' ? 2 : 1;
        if (end >= item.size()) continue;
        auto key = parse(item.substr(0, end + 1));
        if (!key || !key->is_string()) continue;
        std::string_view rest = utf8::trim(item.substr(end + 1));
        if (rest.empty() || rest.front() != ':') continue;
        out.push_back(Member{key->get<std::string>(), utf8::trim(rest.substr(1))});
    }
    return out;
}

bool whole(std::string_view text, char open) {
    if (!utf8::valid(text)) return false;
    auto parsed = parse(text);
    return parsed && (open == '[' ? parsed->is_array() : parsed->is_object());
}

Lock::Lock(const stdfs::path& folder) {
    const stdfs::path dir = folder.empty() ? stdfs::path(".") : folder;
    // A file of its own, open for writing: NFS and SMB lock nothing else exclusively. A folder that
    // cannot take it (read-only) is locked itself, where the file system allows that.
    fd_ = ::open((dir / LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = fd_ >= 0 && fs::lock_exclusive(fd_);
        return;
    }
    held_ = fs::lock_exclusive(fd_);
    if (!held_) return;
    // Older copies lock the folder itself: taken too, always after the file, so two copies that take
    // both never wait on each other. NFS and SMB refuse it on a folder; the file alone holds there.
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ >= 0 && fs::wait_for_lock(dir_fd_) == EWOULDBLOCK) held_ = false;
}

Lock::~Lock() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
    if (fd_ >= 0) ::close(fd_);
}

Result<stdfs::path> keep_aside(const stdfs::path& path, std::time_t now) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path.filename().string() + ".damaged-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        stdfs::path aside = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        if (stdfs::symlink_status(aside, ec).type() != stdfs::file_type::not_found) continue;
        // A link is moved as the link: what it points at is the user's and stays where it is.
        stdfs::rename(path, aside, ec);
        if (ec) return err(ec.message());
        return aside;
    }
    return err("no free name to keep the file aside");
}

Status save(const stdfs::path& path, std::string_view data, mode_t mode) {
    return fs::write_file(path, data, fs::WriteMode{mode, true, true});
}

Status save_private(const stdfs::path& path, std::string_view data) {
    return fs::write_file(path, data, fs::WriteMode{0600, false, true});
}

std::string unreadable(std::string_view name, std::string_view reason) {
    return std::string(name) + " couldn't be read (" + std::string(reason) + "); it is left as it is and nothing was saved.";
}

std::string stuck(std::string_view name, std::string_view reason) {
    return std::string(name) + " is damaged and couldn't be moved aside (" + std::string(reason) +
           "); it is left as it is and nothing was saved.";
}

Result<std::optional<stdfs::path>> replace(const stdfs::path& path, const Read& read, bool whole, std::string_view data,
                                           bool secret, std::time_t now) {
    const std::string name = path.filename().string();
    if (read.found == Found::unreadable) return err(unreadable(name, read.error));
    std::optional<stdfs::path> kept;
    if (read.found == Found::readable && !whole) {
        auto aside = keep_aside(path, now);
        if (!aside) return err(stuck(name, aside.error()));
        kept = *aside;
    }
    Status st = secret ? save_private(path, data) : save(path, data);
    if (!st) return err(st.error());
    return kept;
}

Result<std::optional<stdfs::path>> update(const stdfs::path& path, bool secret,
                                          const std::function<std::optional<Made>(const Read&)>& make, mode_t mode) {
    const std::string name = path.filename().string();
    const fs::WriteMode how = secret ? fs::WriteMode{0600, false, true} : fs::WriteMode{mode, true, true};
    for (int tries = 0; tries < 3; ++tries) {
        auto turn = fs::Turn::take(path);
        if (!turn) {
            // Only a file that is there is one that could not be read; anything else is the save's failure.
            struct stat st {};
            if (turn.error() == fs::BUSY || ::stat(path.c_str(), &st) != 0) return err(turn.error());
            return err(unreadable(name, turn.error()));
        }
        Read read;
        if (turn->exists()) {
            auto text = turn->read();
            read.found = text ? Found::readable : Found::unreadable;
            if (text) read.text = std::move(*text);
            else read.error = text.error();
        }
        auto made = make(read);
        if (!made) return std::optional<stdfs::path>{};
        if (read.found == Found::unreadable) return err(unreadable(name, read.error));
        if (read.found == Found::readable && !made->whole) {
            // The damaged file goes aside under its turn; the new one is then only created.
            auto aside = keep_aside(path, std::time(nullptr));
            if (!aside) return err(stuck(name, aside.error()));
            Status st = fs::write_file(path, made->data, how);
            if (!st) return err(st.error());
            return std::optional<stdfs::path>{*aside};
        }
        Status st = fs::write_file(*turn, made->data, how);
        if (st) return std::optional<stdfs::path>{};
        if (st.error() != fs::CHANGED) return err(st.error());
    }
    return err(std::string(fs::CHANGED));
}

}  // namespace kit::state_file
