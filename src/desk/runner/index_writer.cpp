// Saving the thread index off the interface thread: records shared between saves, their text made once,
// one writer at a time per process, and a lock on the home folder shared with every other copy of the
// program, whose threads a save keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "desk/runner/runner.hpp"
#include "desk/runner/texts.hpp"
#include "desk/system/slot.hpp"
#include "desk/texts.hpp"
#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "store/home.hpp"

namespace runner {

namespace fs = std::filesystem;

// ---- records -------------------------------------------------------------------------------------

std::shared_ptr<const IndexRecord> IndexRecord::of(const Thread& t) {
    auto r = std::make_shared<IndexRecord>();
    r->id = t.session.value_or(std::string());
    r->title = t.title;
    r->cwd = t.folder.string();
    r->parent = t.parent;
    r->kind = t.kind;
    r->starred = t.starred;
    r->remote = t.remote;
    return r;
}

bool IndexRecord::same(const Thread& t) const {
    return t.session && *t.session == id && t.title == title && t.folder.native() == cwd && t.parent == parent &&
           t.kind == kind && t.starred == starred && t.remote == remote;
}

IndexRecords save_threads(const Threads& chats, const Threads& sessions) {
    // A long list is compared in pieces on a few threads while the caller waits: the lists do not change
    // meanwhile, and each thread's record is touched by one piece only.
    constexpr std::size_t PIECE = 1 << 16;
    struct Piece {
        const Threads* list;
        std::size_t begin, end;
        IndexRecords out;
    };
    std::vector<Piece> pieces;
    for (const auto* list : {&chats, &sessions})
        for (std::size_t b = 0; b < list->size(); b += PIECE)
            pieces.push_back({list, b, std::min(list->size(), b + PIECE), {}});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < pieces.size();) {
            Piece& piece = pieces[k];
            piece.out.reserve(piece.end - piece.begin);
            for (std::size_t i = piece.begin; i < piece.end; ++i) {
                const Thread& t = (*piece.list)[i];
                if (!t.session) continue;
                if (!t.record || !t.record->same(t)) t.record = IndexRecord::of(t);
                piece.out.push_back(t.record);
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>({pieces.size() ? pieces.size() - 1 : 0, 3,
                                                      std::max(1u, std::thread::hardware_concurrency()) - 1});
    for (std::size_t h = 0; h < wanted; ++h) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the caller does the rest
        }
    }
    work();
    for (auto& h : helpers) h.join();
    IndexRecords out;
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.out.size();
    out.reserve(total);
    for (auto& piece : pieces) std::move(piece.out.begin(), piece.out.end(), std::back_inserter(out));
    return out;
}

namespace {

// One record pretty-printed at the depth of an array element, as a two-space-indented dump prints it.
std::string record_text(const IndexRecord& r) {
    auto str = [](const std::string& s) { return kit::dump(kit::json(s)); };
    auto boolean = [](bool b) { return b ? "true" : "false"; };
    std::string out = "  {\n    \"cwd\": ";
    out += str(r.cwd);
    out += ",\n    \"id\": ";
    out += str(r.id);
    out += ",\n    \"kind\": ";
    out += r.kind == Kind::code ? "\"code\"" : "\"chat\"";
    out += ",\n    \"parent\": ";
    out += r.parent ? str(*r.parent) : "null";
    out += ",\n    \"remote\": ";
    out += boolean(r.remote);
    out += ",\n    \"starred\": ";
    out += boolean(r.starred);
    out += ",\n    \"title\": ";
    out += str(r.title);
    out += "\n  }";
    return out;
}

}  // namespace

std::string index_text(const IndexRecords& records) {
    if (records.empty()) return "[]";
    std::size_t size = 4;
    for (const auto& r : records) {
        if (r->text.empty()) r->text = record_text(*r);
        size += r->text.size() + 2;
    }
    std::string out;
    out.reserve(size);
    out += "[\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ",\n";
        out += records[i]->text;
    }
    out += "\n]";
    return out;
}

FileMark file_mark(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// ---- the writer ----------------------------------------------------------------------------------

namespace {

struct Job {
    fs::path home;
    IndexRecords records;
};

// Whether the session file of a record's thread is there (a thread deleted anywhere has lost it).
bool has_file(const store::Home& home, const std::string& id) {
    auto file = home.session_path(id);
    std::error_code ec;
    return file && fs::exists(*file, ec);
}

// What a save found in the file on disk that another copy wrote: the threads it lists that the records
// do not name and whose session files exist (another copy's threads), and every id it lists.
struct OnDisk {
    IndexRecords foreign;
    std::unordered_set<std::string> ids;
    bool damaged = false;  // it no longer reads whole: kept aside (under the lock) before it is replaced
};

OnDisk read_on_disk(const store::Home& home, const fs::path& path, const std::unordered_set<std::string_view>& ours) {
    OnDisk out;
    auto read = kit::state_file::read(path);
    if (read.found != kit::state_file::Found::readable) return out;  // the save itself says why
    IndexRead theirs = read_index(read.text);
    out.damaged = theirs.damaged;
    for (const auto* list : {&theirs.chats, &theirs.sessions})
        for (const auto& t : *list) {
            out.ids.insert(*t.session);
            if (!ours.count(*t.session) && has_file(home, *t.session)) out.foreign.push_back(IndexRecord::of(t));
        }
    return out;
}

// Our records with the foreign ones: chats after the chats, code sessions after the code sessions.
IndexRecords with_foreign(IndexRecords records, const IndexRecords& foreign) {
    if (foreign.empty()) return records;
    const auto at = std::find_if(records.begin(), records.end(), [](const auto& r) { return r->kind == Kind::code; }) -
                    records.begin();
    IndexRecords chats, code;
    for (const auto& r : foreign) (r->kind == Kind::code ? code : chats).push_back(r);
    records.insert(records.begin() + at, chats.begin(), chats.end());
    records.insert(records.end(), code.begin(), code.end());
    return records;
}

}  // namespace

struct IndexWriter::State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Job> waiting;
    bool running = false;
    // Used by the running save only: the file as this copy last read or wrote it, and the threads
    // another copy listed in it that this copy keeps listing while their session files exist.
    FileMark mark;
    IndexRecords foreign;
    // The threads this copy last wrote (or read at start), and those of them another copy deleted since:
    // gone from the file and from the sessions folder. Those are never written back.
    IndexRecords listed;
    std::unordered_set<std::string> gone;
    bool failing = false;
    std::vector<std::string> news;

    // Takes in what another copy wrote since this copy last read or wrote the file.
    void learn(const OnDisk& disk, const store::Home& home, const std::unordered_set<std::string_view>& ours) {
        foreign = disk.foreign;
        for (const auto& r : listed)
            if (ours.count(r->id) && !disk.ids.count(r->id) && !has_file(home, r->id)) gone.insert(r->id);
    }

    // One save, on the writer thread. The text is made without the lock; the lock covers only the look
    // at the file, the read of what another copy wrote and the replacement. When another copy saves
    // between the text and the lock, the text is made again (the last try under the lock throughout).
    void write(Job job) {
        constexpr int TRIES = 3;
        std::vector<std::string> notes;
        store::create_root(job.home);
        const fs::path path = job.home / INDEX_FILE;
        store::Home home;
        home.root = job.home;
        std::unordered_set<std::string_view> ours;
        for (const auto& r : job.records) ours.insert(r->id);
        kit::Status st = kit::Status{};
        for (int attempt = 1;; ++attempt) {
            const bool last = attempt >= TRIES;
            // The home folder's lock, which every copy takes: saves never interleave (a lock held far longer
            // than a save belongs to a stuck copy, and the save then goes ahead rather than never).
            std::optional<kit::state_file::Lock> lock;
            // The file's writer's turn, held with the lock: an agent's edit of the file waits for this
            // save, and one made before it changes the file's mark (read in and made again).
            std::optional<kit::Result<kit::fs::Turn>> turn;
            auto hold = [&] {
                if (!lock) lock.emplace(job.home);
                turn.emplace(kit::fs::Turn::take(path));
            };
            if (last) hold();
            FileMark before = file_mark(path);
            if (before.mtime_ns >= 0 && !(before == mark)) {
                OnDisk disk = read_on_disk(home, path, ours);
                if (disk.damaged) {
                    if (!turn) hold();
                    // Only what is on disk now is kept aside: another copy may have replaced it meanwhile.
                    if (!(file_mark(path) == before)) continue;
                    auto aside = kit::state_file::keep_aside(path, std::time(nullptr));
                    if (!aside) {
                        st = kit::err(aside.error());
                        break;
                    }
                    notes.push_back(desk::texts::kept_aside(path.filename().string(), aside->filename().string()));
                    before = file_mark(path);
                    turn.emplace(kit::fs::Turn::take(path));
                }
                learn(disk, home, ours);
            } else {
                std::erase_if(foreign, [&](const auto& r) { return ours.count(r->id) || !has_file(home, r->id); });
            }
            IndexRecords records = job.records;
            if (!gone.empty()) std::erase_if(records, [&](const auto& r) { return gone.count(r->id) > 0; });
            records = with_foreign(std::move(records), foreign);
            const std::string text = index_text(records);
            if (!turn) hold();
            // Another copy saved since the look: its change is read in and the text made again.
            if (!last && !(file_mark(path) == before)) continue;
            if (!*turn) {
                st = kit::err((*turn).error());
                break;
            }
            st = kit::fs::write_file(**turn, text, kit::fs::WriteMode{0644, true, true});
            // Replaced by a program that took no turn after the look: read in and made again.
            if (!last && !st.ok() && st.error() == kit::fs::CHANGED) continue;
            if (st.ok()) {
                mark = file_mark(path);
                listed = std::move(records);
            }
            break;
        }
        std::lock_guard lock(mu);
        for (auto& n : notes) news.push_back(std::move(n));
        if (!st.ok() && !failing) news.push_back(texts::index_not_saved(st.error()));
        failing = !st.ok();
    }

    // The writer thread: saves until nothing waits.
    void drain() {
        for (;;) {
            std::optional<Job> job;
            {
                std::lock_guard lock(mu);
                if (!waiting) {
                    running = false;
                    cv.notify_all();
                    return;
                }
                job = std::move(waiting);
                waiting.reset();
            }
            write(std::move(*job));
        }
    }
};

IndexWriter::IndexWriter() : state_(std::make_shared<State>()) {}

IndexWriter::~IndexWriter() { (void)wait(10); }

void IndexWriter::save(fs::path home, IndexRecords records) {
    {
        std::lock_guard lock(state_->mu);
        state_->waiting = Job{std::move(home), std::move(records)};
        if (state_->running) return;  // the running writer takes it next
        state_->running = true;
    }
    auto state = state_;
    desk::system::detach([state] { state->drain(); },
                         [state](const std::string& why) {
                             std::lock_guard lock(state->mu);
                             state->waiting.reset();
                             state->running = false;
                             if (!state->failing) state->news.push_back(texts::index_not_saved(why));
                             state->failing = true;
                             state->cv.notify_all();
                         });
}

void IndexWriter::seen(FileMark mark, IndexRecords listed) {
    std::lock_guard lock(state_->mu);
    state_->mark = mark;
    state_->listed = std::move(listed);
}

bool IndexWriter::wait(double seconds) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return !state_->running && !state_->waiting; });
}

std::optional<std::string> IndexWriter::take_news() {
    std::lock_guard lock(state_->mu);
    if (state_->news.empty()) return std::nullopt;
    std::string out;
    for (const auto& n : state_->news) out += (out.empty() ? "" : " ") + n;
    state_->news.clear();
    return out;
}

}  // namespace runner
