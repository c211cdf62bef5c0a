// Applying a patch: every operation runs against a staged in-memory view of the files first; only when
// all of them succeed is the view written out, in one pass.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>

#include "fuzzy/fuzzy.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "patch/patch.hpp"
#include "patch/texts.hpp"

namespace patch {

namespace stdfs = std::filesystem;

// ---- paths -----------------------------------------------------------------------------------------

stdfs::path key(const stdfs::path& cwd, std::string_view path) {
    std::string joined = path.starts_with('/') ? std::string(path) : cwd.string() + "/" + std::string(path);
    const bool absolute = joined.starts_with('/');
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? stdfs::path(".") : stdfs::path(out);
}

namespace {

// ---- staged view -----------------------------------------------------------------------------------

// Which file a path named when the patch first looked, and which version of it (nullopt: none there).
// The write pass finds each file as it was, or stops: a write of this program always changes it.
struct Version {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t sec, nsec;
    bool operator==(const Version&) const = default;
};

std::optional<Version> version_of(const struct stat& st) {
    return Version{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<Version> version_at(const stdfs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return version_of(st);
}

// New states of the files a patch touches (a text, or nullopt for deleted), in first-staged order.
class Staged {
public:
    void put(const stdfs::path& path, std::optional<std::string> state) {
        auto [it, inserted] = states_.insert_or_assign(path.string(), std::move(state));
        if (inserted) order_.push_back(path.string());
    }

    kit::Result<std::string> current(const stdfs::path& path) const {
        if (auto it = states_.find(path.string()); it != states_.end()) {
            if (it->second) return *it->second;
            return kit::err(std::string(texts::STAGED_DELETED));
        }
        seen(path);
        auto read = kit::fs::read(path);
        if (!read.ok()) return read;
        if (!kit::utf8::valid(*read)) return kit::err(std::string(texts::NOT_UTF8));
        return read;
    }

    bool exists(const stdfs::path& path) const {
        if (auto it = states_.find(path.string()); it != states_.end()) return it->second.has_value();
        seen(path);
        std::error_code ec;
        return stdfs::exists(stdfs::symlink_status(path, ec));
    }

    const std::vector<std::string>& order() const { return order_; }
    const std::optional<std::string>& state(const std::string& path) const { return states_.at(path); }
    // The version first seen on the disk, before its bytes were read.
    std::optional<std::optional<Version>> first_seen(const std::string& path) const {
        auto it = seen_.find(path);
        if (it == seen_.end()) return std::nullopt;
        return it->second;
    }

private:
    void seen(const stdfs::path& path) const { seen_.try_emplace(path.string(), version_at(path)); }
    mutable std::map<std::string, std::optional<Version>> seen_;
    std::map<std::string, std::optional<std::string>> states_;
    std::vector<std::string> order_;
};

struct Run {
    const stdfs::path& cwd;
    Staged staged;
    std::vector<std::string> errors, summary, notes;
    std::size_t changes = 0;
};

// ---- hunks -----------------------------------------------------------------------------------------

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Applies one hunk to text; an error is the validation entry.
kit::Status apply_hunk(Run& run, const std::string& path, std::size_t number, const Hunk& hunk, std::string& text) {
    std::vector<std::string> old_lines, new_lines;
    bool context_only = true;
    for (const Line& line : hunk.lines) {
        if (line.tag != '+') old_lines.push_back(line.text);
        if (line.tag != '-') new_lines.push_back(line.text);
        context_only = context_only && line.tag == ' ';
    }
    if (old_lines == new_lines) {
        if (!context_only) ++run.changes;  // removed and re-added lines cancel out
        return {};
    }
    ++run.changes;
    const std::string old_text = kit::join(old_lines, "\n"), new_text = kit::join(new_lines, "\n");
    const std::string hint = hunk.anchor ? kit::fill(texts::QUOTED_HINT, {*hunk.anchor}) : std::string(texts::NO_HINT);
    const std::string n = std::to_string(number);

    if (old_lines.empty()) {
        if (!hunk.anchor) {
            while (!text.empty() && text.back() == '\n') text.pop_back();
            text += "\n" + new_text + "\n";
            return {};
        }
        std::size_t count = occurrences(text, *hunk.anchor);
        if (count == 0) return kit::err(kit::fill(texts::HINT_NOT_FOUND, {path, n, hint}));
        if (count > 1) return kit::err(kit::fill(texts::HINT_AMBIGUOUS, {path, n, hint, std::to_string(count)}));
        std::size_t lf = text.find('\n', text.find(*hunk.anchor));
        if (lf == std::string::npos)
            text += "\n" + new_text;
        else
            text.insert(lf + 1, new_text + "\n");
        return {};
    }

    auto replaced = fuzzy::replace(text, old_text, new_text, false);
    if (replaced.ok()) {
        text = std::move(replaced->text);
        for (const std::string& note : replaced->notes) run.notes.push_back(kit::fill(texts::NOTE, {path, note}));
        return {};
    }
    // The same edit near the anchor's first occurrence, where a repeated block may be unique.
    std::size_t at = hunk.anchor ? text.find(*hunk.anchor) : std::string::npos;
    if (at != std::string::npos) {
        std::size_t from = kit::utf8::floor_boundary(text, at >= 500 ? at - 500 : 0);
        std::size_t to = kit::utf8::floor_boundary(text, std::min(text.size(), at + 2000));
        auto near = fuzzy::replace(std::string_view(text).substr(from, to - from), old_text, new_text, false);
        if (near.ok()) {
            text = text.substr(0, from) + near->text + text.substr(to);
            return {};
        }
    }
    if (fuzzy::is_already_applied(text, old_text, new_text)) return {};
    return kit::err(kit::fill(texts::HUNK_NOT_FOUND, {path, n, hint, replaced.error()}));
}

// ---- operations ------------------------------------------------------------------------------------

void apply_op(Run& run, const Add& op) {
    ++run.changes;
    stdfs::path path = key(run.cwd, op.path);
    if (run.staged.exists(path)) {
        run.errors.push_back(kit::fill(texts::ADD_EXISTS, {op.path}));
        return;
    }
    std::string content = kit::join(op.lines, "\n");
    if (!content.empty()) content += '\n';
    run.staged.put(path, std::move(content));
    run.summary.push_back(kit::fill(texts::CREATED, {op.path}));
}

void apply_op(Run& run, const Delete& op) {
    ++run.changes;
    stdfs::path path = key(run.cwd, op.path);
    if (!run.staged.current(path).ok()) {
        run.errors.push_back(kit::fill(texts::DELETE_MISSING, {op.path}));
        return;
    }
    run.staged.put(path, std::nullopt);
    run.summary.push_back(kit::fill(texts::DELETED, {op.path}));
}

void apply_op(Run& run, const Move& op) {
    ++run.changes;
    stdfs::path from = key(run.cwd, op.from), to = key(run.cwd, op.to);
    if (run.staged.exists(to)) {
        run.errors.push_back(kit::fill(texts::MOVE_ONTO_EXISTING, {op.to}));
        return;
    }
    auto text = run.staged.current(from);
    if (!text.ok()) {
        run.errors.push_back(kit::fill(texts::MOVE_MISSING, {op.from}));
        return;
    }
    run.staged.put(to, std::move(*text));
    run.staged.put(from, std::nullopt);
    run.summary.push_back(kit::fill(texts::MOVED, {op.from, op.to}));
}

void apply_op(Run& run, const Update& op) {
    stdfs::path path = key(run.cwd, op.path);
    auto current = run.staged.current(path);
    if (!current.ok()) {
        run.errors.push_back(kit::fill(texts::UPDATE_UNREADABLE, {op.path, current.error()}));
        return;
    }
    std::string text = std::move(*current);
    // Every hunk is tried, so one answer names all the hunks that need fixing.
    bool failed = false;
    for (std::size_t k = 0; k < op.hunks.size(); ++k) {
        kit::Status st = apply_hunk(run, op.path, k + 1, op.hunks[k], text);
        if (!st.ok()) {
            run.errors.push_back(st.error());
            failed = true;
        }
    }
    if (failed) return;
    run.staged.put(path, std::move(text));
    run.summary.push_back(kit::fill(texts::UPDATED, {op.path}));
}

// ---- write pass ------------------------------------------------------------------------------------

// The writer's turn at every file the pass changes, all taken before any is written, so a patch never
// stops half-applied because another writer holds one of its files. They are taken in one order, by
// the file's identity, so two patches over the same files never each hold one the other waits for.
// A symbolic link that is deleted needs none: the link itself goes, as rm does, and no one's bytes
// with it.
struct Turns {
    std::map<std::string, kit::fs::Turn> held;
};

// What a path's version should be at the write, under its turn: as the patch first saw it.
kit::Status unchanged(const std::optional<std::optional<Version>>& was, const std::optional<Version>& now) {
    if (was && now != *was) return kit::err(std::string(kit::fs::CHANGED));
    return {};
}

bool deleted_link(const Staged& staged, const std::string& path) {
    struct stat st {};
    return !staged.state(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Takes every turn; on failure, the path that failed and why, with nothing written.
kit::Result<Turns> take_turns(const Staged& staged, const std::atomic<bool>* stop, std::string& failed_at) {
    struct Planned {
        std::optional<std::pair<dev_t, ino_t>> id;  // none for a file not there yet
        std::string path;
    };
    std::vector<Planned> plan;
    for (const std::string& path : staged.order()) {
        if (deleted_link(staged, path)) continue;
        struct stat st {};
        std::optional<std::pair<dev_t, ino_t>> id;
        if (::stat(path.c_str(), &st) == 0) id = std::pair{st.st_dev, st.st_ino};
        plan.push_back({id, path});
    }
    std::sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) {
        return a.id != b.id ? (a.id && (!b.id || *a.id < *b.id)) : a.path < b.path;
    });
    Turns out;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        failed_at = plan[i].path;
        // Two names of one file (a link, a hard link): its turn cannot be taken twice.
        if (i > 0 && plan[i].id && plan[i].id == plan[i - 1].id)
            return kit::err(kit::fill(texts::SAME_FILE, {plan[i - 1].path}));
        auto turn = kit::fs::Turn::take(plan[i].path, stop);
        if (!turn) return kit::err(turn.error());
        out.held.emplace(plan[i].path, std::move(*turn));
    }
    // Under every turn: each file still as the patch read it.
    for (const std::string& path : staged.order()) {
        failed_at = path;
        auto it = out.held.find(path);
        const std::optional<Version> now = it == out.held.end() ? version_at(path)
                                           : it->second.exists() ? version_of(it->second.status())
                                                                 : std::nullopt;
        if (auto st = unchanged(staged.first_seen(path), now); !st) return kit::err(st.error());
    }
    return out;
}

// Replaces the file whole, as edit_file does: through a symbolic link to its target, with its mode
// and owner kept, so a failure leaves its old bytes; a new file gets missing folders and the
// process's usual mode.
kit::Status write_one(kit::fs::Turn& turn, const std::string& text, struct stat* written) {
    return kit::fs::write_file(turn, text, kit::fs::WriteMode{0666, true, true}, written);
}

kit::Status remove_one(const std::string& path) {
    // Already gone is fine: a file added and deleted in one patch never reached the disk.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return kit::err(kit::fs::errno_text(errno));
    return {};
}

}  // namespace

// ---- apply -----------------------------------------------------------------------------------------

kit::Result<Applied> apply(std::string_view text, const stdfs::path& cwd, const std::atomic<bool>* stop) {
    auto ops = parse(text);
    if (!ops.ok()) return kit::err(ops.error());
    Run run{cwd, {}, {}, {}, {}, 0};
    for (const Op& op : *ops) std::visit([&](const auto& o) { apply_op(run, o); }, op);

    if (run.errors.empty() && run.changes == 0) run.errors.emplace_back(texts::NO_CHANGES);
    if (!run.errors.empty()) {
        std::vector<std::string> entries;
        for (const std::string& e : run.errors) entries.push_back(kit::fill(texts::VALIDATION_ENTRY, {e}));
        return kit::err(kit::fill(texts::VALIDATION_FAILED, {kit::join(entries, "\n")}));
    }

    std::string failed_at;
    auto turns = take_turns(run.staged, stop, failed_at);
    if (!turns)
        return kit::err(kit::fill(texts::WRITE_FAILED, {failed_at, std::string(texts::NOTHING_WRITTEN), turns.error()}));

    Applied out;
    std::vector<std::string> done;  // what the pass changed, for the message of a failure after it
    for (const std::string& path : run.staged.order()) {
        const std::optional<std::string>& state = run.staged.state(path);
        struct stat written {};
        kit::Status st = state ? write_one(turns->held.at(path), *state, &written) : remove_one(path);
        if (!st.ok()) {
            const std::string written = done.empty() ? std::string(texts::NOTHING_WRITTEN)
                                                     : kit::fill(texts::ALREADY_WRITTEN, {kit::join(done, ", ")});
            return kit::err(kit::fill(texts::WRITE_FAILED, {path, written, st.error()}));
        }
        if (state) {
            out.written.emplace_back(path);
            out.status.push_back(written);
        }
        done.push_back(state ? path : kit::fill(texts::ALREADY_REMOVED, {path}));
    }
    out.text = kit::join(run.summary, "\n");
    if (!run.notes.empty()) out.text += "\n\n" + kit::join(run.notes, "\n");
    return out;
}

}  // namespace patch
