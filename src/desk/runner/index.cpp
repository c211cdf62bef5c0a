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

#include <unordered_set>

namespace runner {

namespace {

kit::json record(const Thread& t) {
    return kit::json{{"cwd", t.folder.string()},
                     {"id", *t.session},
                     {"kind", t.kind == Kind::code ? "code" : "chat"},
                     {"parent", t.parent ? kit::json(*t.parent) : kit::json(nullptr)},
                     {"remote", t.remote},
                     {"starred", t.starred},
                     {"title", t.title}};
}

}  // namespace

kit::json save_threads(const std::vector<Thread>& chats, const std::vector<Thread>& sessions) {
    kit::json out = kit::json::array();
    for (const auto* list : {&chats, &sessions})
        for (const auto& t : *list)
            if (t.session) out.push_back(record(t));
    return out;
}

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
    auto take = [&](const kit::json& element) {
        if (!record_is_whole(element)) out.damaged = true;
        if (auto t = load_threads(element)) out.threads.push_back(std::move(*t));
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

std::string title_from(std::string_view text) {
    // The first few words, joined by single spaces.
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

}  // namespace runner

namespace desk {

void Desk::load_index() {
    ++lists_changed;
    chats.clear();
    sessions.clear();
    const auto path = system::home() / runner::INDEX_FILE;
    auto read = kit::state_file::read(path);
    if (read.found == kit::state_file::Found::missing) return;
    runner::IndexRead index;
    if (read.found == kit::state_file::Found::readable) index = runner::read_index(read.text);
    else index.damaged = true;
    for (auto& t : index.threads) (t.kind == runner::Kind::code ? sessions : chats).push_back(std::move(t));
    if (!index.damaged) return;

    index_locked = !keep_damaged(path);
    // Conversations the index lost still have their files: list them again as chats, newest first.
    const auto home = store::Home::open();
    std::unordered_set<std::string> listed;
    for (const auto* list : {&chats, &sessions})
        for (const auto& t : *list)
            if (t.session) listed.insert(*t.session);
    for (const auto& id : home.sessions()) {
        if (listed.count(id)) continue;
        auto file = home.session_path(id);
        if (!file) continue;
        runner::Thread t;
        t.session = id;
        t.title = runner::title_from(runner::first_user_line(*file));
        t.folder = home.root / "chats";
        chats.push_back(std::move(t));
    }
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
    if (index_hold.held) {
        index_hold.due = true;
        return;
    }
    const auto home = system::home();
    store::create_root(home);
    (void)kit::state_file::save(home / runner::INDEX_FILE, kit::dump(runner::save_threads(chats, sessions), 2));
}

}  // namespace desk
