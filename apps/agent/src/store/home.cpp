// Finding and preparing the home folder, session ids, and appending to and reading session files.
#include "store/home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "store/errors.hpp"
#include "store/lines.hpp"

namespace store {

// ---- the folder ---------------------------------------------------------------------------------

stdfs::path Home::locate() {
    if (const char* v = std::getenv("PELLARY_HOME")) return stdfs::path(v);
    const char* base = std::getenv("USERPROFILE");
    if (!base) base = std::getenv("HOME");
    return stdfs::path(base ? base : "") / ".pellary";
}

Home Home::open() {
    return at(locate());
}

void create_root(const stdfs::path& root) {
    stdfs::path dir = root;
    // "a/b/" names the folder b; make the last component the one created owner-only.
    while (!dir.empty() && !dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
    if (dir.empty()) return;
    std::error_code ec;
    if (dir.has_parent_path()) stdfs::create_directories(dir.parent_path(), ec);
    // The home holds keys and conversations: a folder made here is the owner's only.
    ::mkdir(dir.c_str(), 0700);
}

Home Home::at(const stdfs::path& root) {
    create_root(root);
    std::error_code ec;
    stdfs::create_directories(root / "skills", ec);
    stdfs::create_directories(root / "sessions", ec);
    return Home{root};
}

// ---- session ids --------------------------------------------------------------------------------

namespace {

bool valid_id(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string format_id(std::uint64_t secs, unsigned low16) {
    static const char hex[] = "0123456789abcdef";
    std::string id = std::to_string(secs);
    id += '-';
    for (int shift = 12; shift >= 0; shift -= 4) id += hex[(low16 >> shift) & 0xF];
    return id;
}

}  // namespace

std::string Home::new_session() const {
    // An integer reading: the low 16 bits of the nanoseconds are below a double's resolution today.
    const auto ns = static_cast<std::uint64_t>(kit::now_ns());
    std::uint64_t secs = ns / 1'000'000'000ULL;
    unsigned low16 = static_cast<unsigned>((ns % 1'000'000'000ULL) & 0xFFFF);
    // Two ids in one second may collide; never hand out one whose file already exists.
    for (;;) {
        for (unsigned tries = 0; tries < 0x10000; ++tries) {
            std::string id = format_id(secs, low16);
            std::error_code ec;
            if (!stdfs::exists(root / "sessions" / (id + ".jsonl"), ec)) return id;
            low16 = (low16 + 1) & 0xFFFF;
        }
        ++secs;
    }
}

kit::Result<stdfs::path> Home::session_path(std::string_view id) const {
    if (!valid_id(id)) return kit::err(errors::bad_session_id(id));
    return root / "sessions" / (std::string(id) + ".jsonl");
}

// ---- appending ----------------------------------------------------------------------------------

namespace {

// Offset just past the last "\n" before `end` (0 when there is none).
kit::Result<off_t> after_last_newline(int fd, off_t end) {
    char buf[65536];
    while (end > 0) {
        off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
        std::size_t len = static_cast<std::size_t>(end - start);
        ssize_t n = ::pread(fd, buf, len, start);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kit::err(kit::fs::errno_text(errno));
        }
        if (static_cast<std::size_t>(n) != len) return kit::err("short read");
        if (const void* p = ::memrchr(buf, '\n', len)) return start + (static_cast<const char*>(p) - buf) + 1;
        end = start;
    }
    return off_t{0};
}

// A file that does not end in "\n", looked at while no other writer is inside an append: a write of
// ours cut short by a crash or a full disk leaves the true start of a line, which is cut off so the
// next line starts cleanly; a power loss can leave zeros after a line, which go while the line stays.
// Any other tail (a complete value, a damaged line, text someone added) is the user's: it gets its
// missing line feed and stays. Returns what has to precede the new line.
kit::Result<std::string_view> heal_tail(int fd) {
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return kit::err(kit::fs::errno_text(errno));
    if (size == 0) return std::string_view();
    char last = 0;
    if (::pread(fd, &last, 1, size - 1) != 1) return kit::err(kit::fs::errno_text(errno));
    if (last == '\n') return std::string_view();
    auto start = after_last_newline(fd, size - 1);
    if (!start) return kit::err(start.error());
    std::string frag(static_cast<std::size_t>(size - *start), '\0');
    if (::pread(fd, frag.data(), frag.size(), *start) != static_cast<ssize_t>(frag.size()))
        return kit::err(kit::fs::errno_text(errno));
    std::string_view line = frag;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Every line written here is one compact object.
    std::string_view kept = line.substr(0, line.find_last_not_of('\0') + 1);
    const bool zeros = kept.size() < line.size() && kept.find('\0') == std::string_view::npos;
    off_t cut = -1;
    if (zeros && (kept.empty() || kit::parse(kept))) cut = *start + static_cast<off_t>(kept.size());
    else if (kept.starts_with('{') && kit::cut_short(kept)) cut = *start;
    if (cut >= 0 && ::ftruncate(fd, cut) != 0) return kit::err(kit::fs::errno_text(errno));
    return std::string_view(cut == *start ? "" : "\n");
}


}  // namespace

kit::Status Home::append(std::string_view id, const kit::json& message, bool create) const {
    auto path = session_path(id);
    if (!path) return kit::err(path.error());
    int fd = ::open(path->c_str(), O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return kit::err(kit::fs::errno_text(errno));
    // Locked, the decision about the tail and the line written after it are never interleaved with
    // another copy's append. Without the lock the tail may be another copy's line still arriving: it
    // is left alone, and this line starts on a line of its own (a blank line between costs nothing).
    const bool locked = kit::fs::lock_exclusive(fd);
    auto prefix = locked ? heal_tail(fd) : kit::Result<std::string_view>(std::string_view("\n"));
    if (!prefix) {
        ::close(fd);
        return kit::err(prefix.error());
    }
    std::string line(*prefix);
    line += kit::dump(message);
    line += '\n';
    off_t before = ::lseek(fd, 0, SEEK_END);
    kit::Status st = kit::fs::write_all(fd, line);
    // A write that failed half-way would leave a torn line: take it back (only while no other copy can
    // have written after it).
    if (!st.ok() && locked && before >= 0) (void)!::ftruncate(fd, before);
    if (::close(fd) != 0 && st.ok()) st = kit::err(kit::fs::errno_text(errno));
    return st;
}

// ---- reading ------------------------------------------------------------------------------------

kit::Result<History> Home::read(std::string_view id) const {
    auto path = session_path(id);
    if (!path) return kit::err(path.error());
    History history;
    kit::Status read = scan_lines(*path, [&](std::string_view line, bool ended) {
        // Zeros a power loss left after the last line are no part of it.
        if (!ended) line = line.substr(0, line.find_last_not_of('\0') + 1);
        if (kit::utf8::trim(line).empty()) return true;
        // A damaged line (invalid UTF-8, not JSON) costs only itself; its bytes stay in the file. A
        // last line without its line feed was a write cut short and is not counted as damage.
        auto value = kit::utf8::valid(line) ? parse_line(line) : kit::Result<kit::json>(kit::err(""));
        if (!value) {
            if (ended) ++history.damaged;
            return true;
        }
        if (const kit::json* c = kit::get_arr(*value, "compacted")) {
            history.messages.assign(c->begin(), c->end());
        } else {
            history.messages.push_back(std::move(*value));
        }
        return true;
    });
    if (!read.ok()) return kit::err(errors::no_session(id));
    return history;
}

kit::Result<std::vector<kit::json>> Home::load(std::string_view id) const {
    auto history = read(id);
    if (!history) return kit::err(history.error());
    return std::move(history->messages);
}

std::vector<std::string> Home::sessions() const {
    std::vector<std::string> ids;
    std::error_code ec;
    stdfs::directory_iterator it(root / "sessions", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        constexpr std::string_view ext = ".jsonl";
        if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        if (!kit::utf8::valid(name)) continue;
        ids.push_back(name.substr(0, name.size() - ext.size()));
    }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

std::vector<std::string> texts(const kit::json& message) {
    std::vector<std::string> out;
    const kit::json* content = kit::member(message, "content");
    if (!content) return out;
    if (content->is_string()) {
        out.push_back(content->get<std::string>());
    } else if (content->is_array()) {
        for (const auto& block : *content) {
            if (auto t = kit::get_str(block, "text")) out.push_back(std::move(*t));
        }
    }
    return out;
}

}  // namespace store
