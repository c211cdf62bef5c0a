// The thread index desk.json (what the sidebar needs of every thread that has a session), the title of
// a new thread, and the removal of a deleted thread's session file.
#include "desk/desk.hpp"
#include "desk/runner/texts.hpp"
#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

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
        // A running turn would append to the file after it is gone and so bring it back: stop the turn,
        // let the worker go, and remove the file once it has ended.
        thread.stop();
        auto life = thread.worker->life;
        thread.worker.reset();
        life->remove_when_ended(std::move(*file));
        return;
    }
    std::error_code ec;
    std::filesystem::remove(*file, ec);
}

}  // namespace runner

namespace desk {

void Desk::load_index() {
    chats.clear();
    sessions.clear();
    auto parsed = kit::parse(kit::fs::read_or_empty(system::home() / runner::INDEX_FILE));
    if (!parsed || !parsed->is_array()) return;
    for (const auto& element : *parsed)
        if (auto t = runner::load_threads(element))
            (t->kind == runner::Kind::code ? sessions : chats).push_back(std::move(*t));
}

void Desk::save_index() const {
    const auto home = system::home();
    store::create_root(home);
    (void)kit::fs::write_whole(home / runner::INDEX_FILE,
                               kit::dump(runner::save_threads(chats, sessions), 2));
}

}  // namespace desk
