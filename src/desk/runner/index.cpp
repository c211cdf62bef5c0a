// The thread index desk.json (what the sidebar needs of every thread that has a session), the title of
// a new thread, and the removal of a deleted thread's session file.
#include "desk/desk.hpp"
#include "desk/runner/texts.hpp"
#include "desk/texts.hpp"
#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"
#include "store/lines.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <unistd.h>

namespace runner {

std::optional<Thread> load_threads(const kit::json& element) {
    auto id = kit::get_str(element, "id");
    if (!id) return std::nullopt;
    Thread t;
    t.session = *id;
    t.title = kit::get_str(element, "title").value_or(std::string(texts::UNTITLED));
    t.kind = kit::get_str(element, "kind") == std::optional<std::string>("code") ? Kind::code : Kind::chat;
    t.folder = kit::get_str(element, "cwd").value_or(std::string());
    t.starred = kit::get_bool(element, "starred").value_or(false);
    t.remote = kit::get_bool(element, "remote").value_or(false);
    if (auto parent = kit::get_str(element, "parent")) t.parent = *parent;
    return t;
}

bool record_is_whole(const kit::json& element) {
    if (!element.is_object() || !kit::get_str(element, "id")) return false;
    auto is = [&](std::string_view key, auto check) {
        const kit::json* m = kit::member(element, key);
        return !m || check(*m);
    };
    auto string = [](const kit::json& v) { return v.is_string(); };
    auto boolean = [](const kit::json& v) { return v.is_boolean(); };
    return is("title", string) && is("kind", string) && is("cwd", string) && is("starred", boolean) &&
           is("remote", boolean) && is("parent", [](const kit::json& v) { return v.is_string() || v.is_null(); });
}

IndexRead read_index(std::string_view text) {
    IndexRead out;
    // Invalid UTF-8 costs only the bytes it spoils: they become U+FFFD and the record stays.
    std::string clean;
    if (!kit::utf8::valid(text)) {
        clean = kit::utf8::make_valid(text);
        text = clean;
        out.damaged = true;
    }
    // One id is one thread: a second record of an id (an edit by hand, an older copy's fault) would be a
    // second sidebar row for the same session, and be written back twice. The first record holds.
    std::unordered_set<std::string> seen;
    auto take = [&](const kit::json& element) {
        if (!record_is_whole(element)) out.damaged = true;
        if (auto t = load_threads(element); t && seen.insert(*t->session).second)
            (t->kind == Kind::code ? out.sessions : out.chats).push_back(std::move(*t));
    };
    if (auto parsed = kit::parse(text); parsed && parsed->is_array()) {
        for (const auto& element : *parsed) take(element);
        return out;
    }
    // Cut short or spoilt in one place: every record that still reads on its own is kept.
    out.damaged = true;
    for (std::string_view item : kit::state_file::items(text, '['))
        if (auto element = kit::parse(item)) take(*element);
    return out;
}

std::string first_user_line(const std::filesystem::path& file) {
    std::string title;
    (void)store::scan_lines(file, [&](std::string_view line, bool) {
        auto value = kit::parse(line);
        if (!value || kit::get_str(*value, "role") != std::optional<std::string>("user")) return true;
        for (const auto& text : store::texts(*value))
            if (!kit::utf8::trim(text).empty()) {
                title = text;
                return false;
            }
        return true;
    });
    return title;
}

Threads unlisted_sessions(const store::Home& home, std::vector<std::string> listed) {
    std::sort(listed.begin(), listed.end());
    Threads out;
    for (auto& id : home.sessions()) {
        if (std::binary_search(listed.begin(), listed.end(), id)) continue;
        auto file = home.session_path(id);
        if (!file) continue;
        Thread t;
        t.title = title_from(first_user_line(*file));
        t.folder = home.root / "chats";
        t.session = std::move(id);
        out.push_back(std::move(t));
    }
    return out;
}

std::string title_from(std::string_view text) {
    // The first few words, joined by single spaces: read from the start only, so a long draft in one
    // word costs no more than a short one.
    text = text.substr(0, kit::utf8::floor_boundary(text, std::min<std::size_t>(text.size(), 64 * 1024)));
    std::string joined;
    for (std::string_view word : kit::utf8::words(text, texts::TITLE_WORDS)) {
        if (!joined.empty()) joined += ' ';
        joined.append(word);
    }
    if (joined.empty()) return std::string(texts::UNTITLED);
    if (kit::utf8::char_count(joined) > texts::TITLE_CHARS)
        return std::string(kit::utf8::first_chars(joined, texts::TITLE_CHARS)) +
               std::string(texts::TITLE_CUT);
    return joined;
}

void delete_transcript(Thread& thread) {
    if (!thread.session) return;
    auto file = store::Home::open().session_path(*thread.session);
    if (!file) return;  // an id the store would not accept names no file of ours
    if (thread.worker) {
        // The stop aborts a model call in flight; the worker then ends on its own. Its agent only
        // appends to a session file that exists, so removing the file now is final.
        thread.stop();
        thread.worker.reset();
    }
    std::error_code ec;
    std::filesystem::remove(*file, ec);
}

namespace {

// The session ids under a folder of session files.
void ids_in(const std::filesystem::path& folder, std::unordered_set<std::string>& ids) {
    std::error_code ec;
    constexpr std::string_view ext = ".jsonl";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > ext.size() && name.ends_with(ext)) ids.insert(name.substr(0, name.size() - ext.size()));
    }
}

}  // namespace

void delete_all(Threads chats, Threads sessions) {
    const store::Home home = store::Home::open();
    const std::filesystem::path folder = home.root / "sessions";
    // One rename takes every session file away at once: a stop after it leaves nothing half-deleted.
    std::filesystem::path aside;
    std::error_code ec;
    for (int attempt = 0; attempt < 8 && aside.empty(); ++attempt) {
        auto candidate = home.root / (std::string(DELETING_PREFIX) + std::to_string(::getpid()) + "-" +
                                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                      "-" + std::to_string(attempt));
        if (std::filesystem::exists(candidate, ec)) continue;
        std::filesystem::rename(folder, candidate, ec);
        if (!ec) aside = std::move(candidate);
        else break;
    }
    if (!aside.empty()) std::filesystem::create_directories(folder, ec);
    auto lists = std::make_shared<std::pair<Threads, Threads>>(std::move(chats), std::move(sessions));
    desk::system::detach(
        [lists, aside, home]() mutable {
            if (aside.empty()) {
                // The folder could not be set aside: each listed file is removed on its own.
                for (const auto* list : {&lists->first, &lists->second})
                    for (const Thread& t : *list)
                        if (t.session)
                            if (auto file = home.session_path(*t.session)) {
                                std::error_code e;
                                std::filesystem::remove(*file, e);
                            }
            }
            lists.reset();
            std::error_code e;
            if (!aside.empty()) std::filesystem::remove_all(aside, e);
        },
        [](const std::string&) {});
}

std::unordered_set<std::string> finish_deleting(const store::Home& home) {
    std::unordered_set<std::string> ids;
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(home.root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(DELETING_PREFIX)) folders.push_back(it->path());
    for (const auto& folder : folders) {
        ids_in(folder, ids);
        std::error_code e;
        std::filesystem::remove_all(folder, e);
    }
    return ids;
}

}  // namespace runner

namespace desk {

void Desk::load_index() {
    load_index_in_background();
    take_index(-1);
}

void Desk::load_index_in_background() {
    chats.clear();
    sessions.clear();
    ++lists_changed;
    index_reading = true;
    relisting = true;
    // One job reads the index, hands it over, then looks for session files it does not name; the lists
    // are taken in by the frame (take_index, take_relisted).
    system::detach(
        [read_slot = index_read, relist_slot = relisted, path = system::home() / runner::INDEX_FILE,
         home = store::Home::open()]() {
            IndexLoad load;
            // A delete-all the last run did not finish is finished first; its threads stay deleted.
            const auto deleted = runner::finish_deleting(home);
            load.mark = runner::file_mark(path);
            auto read = kit::state_file::read(path);
            if (read.found == kit::state_file::Found::readable) load.index = runner::read_index(read.text);
            else if (read.found == kit::state_file::Found::unreadable) load.index.damaged = true;
            if (!deleted.empty())
                for (auto* list : {&load.index.chats, &load.index.sessions})
                    load.pruned |= std::erase_if(*list, [&](const runner::Thread& t) {
                                       return t.session && deleted.count(*t.session);
                                   }) > 0;
            // Each thread's record is made here, so the first save after start-up only compares.
            std::vector<std::string> listed;
            listed.reserve(load.index.chats.size() + load.index.sessions.size());
            for (const auto* list : {&load.index.chats, &load.index.sessions})
                for (const auto& t : *list)
                    if (t.session) {
                        listed.push_back(*t.session);
                        t.record = runner::IndexRecord::of(t);
                    }
            read_slot->update([&](auto& v) { v = std::move(load); });
            auto found = runner::unlisted_sessions(home, std::move(listed));
            relist_slot->update([&](auto& v) { v = std::move(found); });
        },
        [read_slot = index_read, relist_slot = relisted](const std::string&) {
            read_slot->update([](auto& v) {
                if (!v) v.emplace();
            });
            relist_slot->update([](auto& v) { v.emplace(); });
        });
}

bool Desk::take_index(double wait) {
    if (!index_reading) return false;
    if (wait != 0) {
        const auto has = [](const auto& v) { return v.has_value(); };
        if (wait < 0) index_read->wait_for(std::chrono::hours(24 * 365), has);
        else index_read->wait_for(std::chrono::milliseconds(static_cast<long>(wait * 1000)), has);
    }
    auto load = index_read->update([](auto& v) { return std::exchange(v, std::nullopt); });
    if (!load) return false;
    index_reading = false;
    // The threads read are the ones this copy lists: another copy that deletes them is told apart from a
    // thread begun here since.
    runner::IndexRecords listed;
    listed.reserve(load->index.chats.size() + load->index.sessions.size());
    for (const auto* list : {&load->index.chats, &load->index.sessions})
        for (const auto& t : *list)
            if (t.record) listed.push_back(t.record);
    index_writer.seen(load->mark, std::move(listed));
    // Threads begun while the index was read stay in front, where their views point.
    auto take = [](runner::Threads& list, runner::Threads read) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) read.push_front(std::move(*it));
        list = std::move(read);
    };
    take(chats, std::move(load->index.chats));
    take(sessions, std::move(load->index.sessions));
    ++lists_changed;
    if (load->index.damaged) {
        index_locked = !keep_damaged(system::home() / runner::INDEX_FILE);
        // The repair is written at once: a run that changes nothing must not leave the index missing.
        save_index();
    } else if (std::exchange(index_hold.due, false) || load->pruned) {
        save_index();
    }
    return true;
}

void Desk::take_relisted(double wait) {
    if (!relisting) return;
    take_index(wait == 0 ? 0 : -1);
    if (index_reading) return;
    if (wait > 0)
        relisted->wait_for(std::chrono::milliseconds(static_cast<long>(wait * 1000)),
                           [](const auto& v) { return v.has_value(); });
    auto found = relisted->update([](auto& v) { return std::exchange(v, std::nullopt); });
    if (!found) return;
    relisting = false;
    if (found->empty()) return;
    // A thread begun while the folder was read has a file too: it is listed once.
    std::unordered_set<std::string> listed;
    for (const auto* list : {&chats, &sessions})
        for (const auto& t : *list)
            if (t.session) listed.insert(*t.session);
    for (auto& t : *found)
        if (!listed.count(*t.session)) chats.push_back(std::move(t));
    ++lists_changed;
    save_index();
}

void Desk::forget_pending_lists() {
    // The jobs still write their results, into slots nobody reads any more.
    if (index_reading) {
        index_read = system::make_shared_slot<std::optional<IndexLoad>>();
        index_reading = false;
    }
    if (relisting) {
        relisted = system::make_shared_slot<std::optional<runner::Threads>>();
        relisting = false;
    }
    ++lists_changed;
}

bool Desk::keep_damaged(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto aside = kit::state_file::keep_aside(path, std::time(nullptr));
    damaged_notes.push_back(aside ? texts::kept_aside(name, aside->filename().string()) : texts::left_in_place(name));
    return aside.ok();
}

void Desk::save_index() const {
    ++lists_changed;
    if (index_locked) return;
    // Until the index is read, a save would write only the threads begun since: it waits for the list.
    if (index_hold.held || index_reading) {
        index_hold.due = true;
        return;
    }
    index_writer.save(system::home(), runner::save_threads(chats, sessions));
}

}  // namespace desk
