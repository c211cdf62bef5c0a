// The thread index desk.json in both directions, titles of new threads, and removing a deleted
// thread's session file, also while its worker is still busy.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "desk/desk.hpp"
#include "desk/runner/texts.hpp"
#include "desk/settings/settings.hpp"
#include "desk/texts.hpp"
#include "kit/fs.hpp"
#include "support.hpp"
#include "ui/harness.hpp"

namespace {

using namespace runner_test;
using runner::Kind;

runner::Thread indexed(std::string id, std::string title, Kind kind) {
    runner::Thread t;
    t.session = std::move(id);
    t.title = std::move(title);
    t.kind = kind;
    return t;
}

TEST(RunnerIndex, WritesPrettyRecordsOfThreadsWithASessionChatsFirst) {
    Env env;
    desk::Desk d;
    auto sub = indexed("2-b", "Sub \"chat\"", Kind::chat);
    sub.parent = "1-a";
    sub.starred = true;
    sub.folder = "/tmp/f";
    d.chats.push_back(std::move(sub));
    d.chats.push_back(env.thread());  // no session yet: left out
    auto code = indexed("3-c", "Fix it", Kind::code);
    code.remote = true;
    code.folder = std::string("/repo/\xff");
    d.sessions.push_back(std::move(code));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));

    EXPECT_EQ(env.dir.read("home/desk.json"),
              "[\n"
              "  {\n"
              "    \"cwd\": \"/tmp/f\",\n"
              "    \"id\": \"2-b\",\n"
              "    \"kind\": \"chat\",\n"
              "    \"parent\": \"1-a\",\n"
              "    \"remote\": false,\n"
              "    \"starred\": true,\n"
              "    \"title\": \"Sub \\\"chat\\\"\"\n"
              "  },\n"
              "  {\n"
              "    \"cwd\": \"/repo/\xEF\xBF\xBD\",\n"
              "    \"id\": \"3-c\",\n"
              "    \"kind\": \"code\",\n"
              "    \"parent\": null,\n"
              "    \"remote\": true,\n"
              "    \"starred\": false,\n"
              "    \"title\": \"Fix it\"\n"
              "  }\n"
              "]");

    // Read back, record by record, as start-up does.
    auto file = kit::parse(env.dir.read("home/desk.json"));
    ASSERT_TRUE(file && file->is_array());
    runner::Threads back;
    for (const auto& r : *file)
        if (auto t = runner::load_threads(r)) back.push_back(std::move(*t));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].session, "2-b");
    EXPECT_EQ(back[0].title, "Sub \"chat\"");
    EXPECT_EQ(back[0].parent, "1-a");
    EXPECT_TRUE(back[0].starred);
    EXPECT_EQ(back[0].kind, Kind::chat);
    EXPECT_EQ(back[1].kind, Kind::code);
    EXPECT_TRUE(back[1].remote);
    EXPECT_EQ(back[1].folder, "/repo/\xEF\xBF\xBD");
    for (const auto& t : back) {
        EXPECT_FALSE(t.loaded);
        EXPECT_FALSE(t.busy);
        EXPECT_FALSE(t.worker);
        EXPECT_TRUE(t.entries.empty());
    }
}

TEST(RunnerIndex, EmptyIndexAndTheFileIsReplacedNotRewrittenInPlace) {
    Env env;
    desk::Desk d;
    d.chats.push_back(indexed("1-a", "A", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    struct stat before {};
    ASSERT_EQ(::stat((env.home() / "desk.json").c_str(), &before), 0);
    d.chats.clear();
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    struct stat after {};
    ASSERT_EQ(::stat((env.home() / "desk.json").c_str(), &after), 0);
    EXPECT_EQ(env.dir.read("home/desk.json"), "[]");
    // A new file renamed over the old one: a crash mid-write never leaves half an index.
    EXPECT_NE(before.st_ino, after.st_ino);
    for (const auto& e : std::filesystem::directory_iterator(env.home()))
        EXPECT_EQ(e.path().filename().string().find("desk.json."), std::string::npos) << e.path();
}

TEST(RunnerIndex, ReaderEdgeTable) {
    struct Row {
        std::string name;
        json record;
        bool loads;
        std::string title;
        Kind kind;
        std::string folder;
        bool starred;
        bool remote;
        std::optional<std::string> parent;
    };
    const std::vector<Row> rows = {
        {"only id and code kind",
         {{"id", "a"}, {"kind", "code"}},
         true,
         "Untitled",
         Kind::code,
         "",
         false,
         false,
         {}},
        {"capital Code is a chat",
         {{"id", "a"}, {"kind", "Code"}},
         true,
         "Untitled",
         Kind::chat,
         "",
         false,
         false,
         {}},
        {"number id is skipped", {{"id", 7}, {"title", "x"}}, false, "", Kind::chat, "", false, false, {}},
        {"no id is skipped", {{"title", "x"}}, false, "", Kind::chat, "", false, false, {}},
        {"not an object is skipped", json::array({"id"}), false, "", Kind::chat, "", false, false, {}},
        {"wrong types read as missing",
         {{"id", "a"}, {"title", 3}, {"cwd", false}, {"starred", "yes"}, {"remote", 1}, {"parent", 5}},
         true,
         "Untitled",
         Kind::chat,
         "",
         false,
         false,
         {}},
        {"everything set",
         {{"id", "a"},
          {"title", "T"},
          {"cwd", "/w"},
          {"starred", true},
          {"remote", true},
          {"parent", "p"},
          {"kind", "chat"}},
         true,
         "T",
         Kind::chat,
         "/w",
         true,
         true,
         std::string("p")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto t = runner::load_threads(r.record);
        ASSERT_EQ(t.has_value(), r.loads);
        if (!t) continue;
        EXPECT_EQ(t->title, r.title);
        EXPECT_EQ(t->kind, r.kind);
        EXPECT_EQ(t->folder, r.folder);
        EXPECT_EQ(t->starred, r.starred);
        EXPECT_EQ(t->remote, r.remote);
        EXPECT_EQ(t->parent, r.parent);
        EXPECT_EQ(t->session, "a");
    }
}

TEST(RunnerIndex, TitleTable) {
    const std::string sixty(60, 'w');
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  fix   the\tlogin \n bug  ", "fix the login bug"},
        {"one two three four five six seven", "one two three four five six"},
        {sixty, std::string(48, 'w') + "..."},
        {"", "Untitled"},
        {" \t\n\u3000", "Untitled"},
        {"caf\u00e9\u2003na\u00efve",
         "caf\u00e9 na\u00efve"},  // Unicode space between, characters kept whole
        {std::string(47, 'a') + " \u00e9\u00e9", std::string(47, 'a') + " ..."},
        {std::string(46, 'a') + " \u00e9", std::string(46, 'a') + " \u00e9"},  // exactly 48 characters
    };
    for (const auto& [text, title] : rows) EXPECT_EQ(runner::title_from(text), title) << text;
}

TEST(RunnerIndex, DeleteTranscriptRemovesOnlyAValidSessionFile) {
    Env env;
    env.dir.write("home/x.jsonl", "{}\n");
    env.dir.write("home/sessions/1-ab.jsonl", "{}\n");
    auto bad = indexed("../x", "t", Kind::chat);
    runner::delete_transcript(bad);
    EXPECT_TRUE(std::filesystem::exists(env.home() / "x.jsonl"));

    auto good = indexed("1-ab", "t", Kind::chat);
    runner::delete_transcript(good);
    EXPECT_FALSE(std::filesystem::exists(env.home() / "sessions/1-ab.jsonl"));
    runner::delete_transcript(good);  // already gone: nothing happens
    runner::Thread none;
    runner::delete_transcript(none);
}

TEST(RunnerIndex, DeletingABusyThreadStopsItAndLeavesNoSessionFile) {
    Env env;
    env.server.push(write_reply("out.txt"));
    // Anything asked after the stop would show as a further request.
    auto t = env.thread();
    t.send("write a file", {}, FABLE, "high", 1, 0);
    ASSERT_TRUE(t.worker);
    const std::string id = *t.session;

    // Wait until the worker blocks on the approval, as the workspace would see it.
    auto m = t.worker->messages.recv_for(WAIT);
    while (m && m->tag() != runner::Msg::APPROVAL) m = t.worker->messages.recv_for(WAIT);
    ASSERT_TRUE(m);
    t.pending = std::move(m->get<runner::ApprovalRequest>()->reply);
    t.entries.emplace_back(runner::Entry::Approval{"write_file", json::object(), 2});
    ASSERT_TRUE(std::filesystem::exists(env.session_file(id)));

    auto life = t.worker->life;
    auto stop = t.worker->stop;
    runner::delete_transcript(t);
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(t.pending);
    EXPECT_FALSE(t.worker);
    EXPECT_EQ(t.entries.back().get<runner::Entry::Approval>()->state, 0);

    ASSERT_TRUE(life->wait_ended(60));
    EXPECT_FALSE(std::filesystem::exists(env.session_file(id)));
    EXPECT_FALSE(std::filesystem::exists(env.work() / "out.txt"));
    EXPECT_EQ(env.server.request_count(), 1u);
}

// A model stream that sends its first words, then holds the connection open until the client leaves
// (or a minute has passed, which only a broken build waits for).
struct HeldStream {
    std::atomic<bool> left{false};

    Reply reply() {
        using kit::json;
        Reply r = Reply::sse({testkit::anthropic::sse({
            {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}},
            {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "partial"}}}},
        })});
        r.hold = [this](int fd) {
            const auto until = std::chrono::steady_clock::now() + WAIT;
            char buf[256];
            while (std::chrono::steady_clock::now() < until) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                    left = true;
                    return;
                }
            }
        };
        return r;
    }
    bool wait_left() const {
        const auto until = std::chrono::steady_clock::now() + WAIT;
        while (!left && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return left;
    }
};

TEST(RunnerIndex, DeletingDuringAStreamAbortsTheCallAndTheFileStaysGone) {
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "delete all" : "delete one");
        Env env;
        HeldStream held;
        env.server.push(held.reply());
        desk::Desk d;
        auto t = env.thread();
        t.send("hello", {}, FABLE, "high", 1, 0);
        ASSERT_TRUE(t.worker);
        // The reply is streaming: its first words have arrived.
        bool streaming = false;
        while (auto m = t.worker->messages.recv_for(WAIT)) {
            auto* e = m->get<runner::Event>();
            if (e && e->get<runner::Event::Text>()) {
                streaming = true;
                break;
            }
        }
        ASSERT_TRUE(streaming);
        const auto file = env.session_file(*t.session);
        ASSERT_TRUE(std::filesystem::exists(file));
        auto life = t.worker->life;
        d.chats.push_back(std::move(t));

        if (all)
            desk::settings::delete_all(d);
        else
            d.delete_thread(false, 0);
        EXPECT_FALSE(std::filesystem::exists(file));  // at once, with the stream still open
        ASSERT_TRUE(d.index_writer.wait(60));
        EXPECT_EQ(env.dir.read("home/desk.json"), "[]");

        EXPECT_TRUE(held.wait_left());  // the request was aborted, not read to its end
        ASSERT_TRUE(life->wait_ended(60));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(env.server.request_count(), 1u);
    }
}

// Deleting everything empties the lists at once and leaves the removal of the files to a thread; a
// stop before that thread (or the index's save) ended leaves nothing half-deleted: the next start
// finishes it and lists none of the deleted threads, while a thread begun since stays.
TEST(RunnerIndex, DeleteAllIsFinalEvenWhenTheProgramStopsMidway) {
    Env env;
    auto deleting_folders = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            n += e.path().filename().string().starts_with(runner::DELETING_PREFIX);
        return n;
    };
    {
        desk::Desk d;
        for (const char* id : {"1-a", "2-b"}) {
            env.dir.write(std::filesystem::path("home/sessions") / (std::string(id) + ".jsonl"), "{}\n");
            d.chats.push_back(indexed(id, id, Kind::chat));
        }
        d.sessions.push_back(indexed("3-c", "code", Kind::code));
        env.dir.write("home/sessions/3-c.jsonl", "{}\n");
        desk::settings::delete_all(d);
        EXPECT_TRUE(d.chats.empty());
        EXPECT_TRUE(d.sessions.empty());
        for (const char* id : {"1-a", "2-b", "3-c"}) EXPECT_FALSE(std::filesystem::exists(env.session_file(id))) << id;
        EXPECT_TRUE(std::filesystem::is_directory(env.home() / "sessions"));  // ready for the next thread
        ASSERT_TRUE(d.index_writer.wait(60));
        EXPECT_EQ(env.dir.read("home/desk.json"), "[]");
        const auto until = std::chrono::steady_clock::now() + WAIT;
        while (deleting_folders() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(deleting_folders(), 0u);
    }
    // The state a stop right after the rename leaves: the old index, the files set aside, and a thread
    // begun after the delete.
    env.dir.write("home/desk.json", R"([{"id": "1-a", "kind": "chat", "title": "Alpha"},
                                        {"id": "2-b", "kind": "code", "title": "Beta"}])");
    env.dir.write(std::filesystem::path("home") / (std::string(runner::DELETING_PREFIX) + "1-2-0") / "1-a.jsonl", "{}\n");
    env.dir.write(std::filesystem::path("home") / (std::string(runner::DELETING_PREFIX) + "1-2-0") / "2-b.jsonl", "{}\n");
    env.dir.write("home/sessions/4-d.jsonl", R"({"role":"user","content":"After the delete"})" "\n");
    desk::Desk d;
    d.load_index();
    d.take_relisted(60);
    ASSERT_EQ(d.chats.size(), 1u);
    EXPECT_EQ(d.chats[0].session, "4-d");
    EXPECT_TRUE(d.sessions.empty());
    EXPECT_EQ(deleting_folders(), 0u);
    ASSERT_TRUE(d.index_writer.wait(60));
    const std::string saved = env.dir.read("home/desk.json");
    EXPECT_EQ(saved.find("1-a"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("2-b"), std::string::npos) << saved;
}

}  // namespace

// A damaged desk.json is never saved over: the original bytes are kept aside, every record that still
// reads is listed and written back at once, conversations it lost are listed again from their session
// files, and one note names the file.
TEST(RunnerIndex, DamagedIndexIsKeptAsideAndWhatReadsIsListed) {
    const std::string good = R"({"id": "1-a", "kind": "chat", "title": "Alpha"})";
    const std::string code = R"({"id": "2-b", "kind": "code", "title": "Beta", "cwd": "/w"})";
    struct Case {
        const char* name;
        std::string file;                  // empty: desk.json is a folder (it cannot be read)
        std::vector<std::string> titles;   // chats, then code sessions, as listed
    } cases[] = {
        {"truncated", "[\n  " + good + ",\n  " + code + ",\n  {\"id\": \"3-c\", \"ti", {"Alpha", "Beta"}},
        {"invalid UTF-8 in one title", "[" + good + ", {\"id\": \"2-b\", \"kind\": \"code\", \"title\": \"B\xff\"}]",
         {"Alpha", "B\xEF\xBF\xBD"}},
        {"one record of the wrong type", "[" + good + ", 17, " + code + "]", {"Alpha", "Beta"}},
        {"a member of the wrong type", "[" + good + ", {\"id\": \"2-b\", \"kind\": \"code\", \"title\": 5}]",
         {"Alpha", "Untitled"}},
        {"garbage between records", "[" + good + ", {oops}, " + code + "]", {"Alpha", "Beta"}},
        {"unreadable", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        if (c.file.empty()) std::filesystem::create_directories(env.home() / "desk.json" / "inside");
        else env.dir.write("home/desk.json", c.file);
        // A conversation the damaged index no longer names.
        env.dir.write("home/sessions/9-z.jsonl", "{\"role\":\"system\",\"content\":\"s\"}\n"
                                                 "{\"role\":\"user\",\"content\":\"  lost   but found again\"}\n");
        desk::Desk d;
        d.load_index();
        // The repair is on disk before anything changes: a run that ends now keeps it.
        ASSERT_TRUE(d.index_writer.wait(60));
        auto repaired = kit::parse(env.dir.read("home/desk.json"));
        ASSERT_TRUE(repaired && repaired->is_array());
        EXPECT_EQ(repaired->size(), c.titles.size());
        d.take_relisted(60);

        std::vector<std::string> titles;
        for (const auto* list : {&d.chats, &d.sessions})
            for (const auto& t : *list) titles.push_back(t.title);
        // The lost conversation comes back as a chat after the listed ones.
        auto chats_end = d.chats.size();
        ASSERT_GE(chats_end, 1u);
        EXPECT_EQ(d.chats.back().session, "9-z");
        EXPECT_EQ(d.chats.back().title, "lost but found again");
        titles.erase(titles.begin() + static_cast<long>(chats_end) - 1);
        EXPECT_EQ(titles, c.titles);

        // The original is kept byte for byte under a name that says so, and one note names it.
        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            if (e.path().filename().string().rfind("desk.json.damaged-", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        if (!c.file.empty()) {
            EXPECT_EQ(kit::fs::read_or_empty(aside[0]), c.file);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(aside[0] / "inside"));
        }
        ASSERT_EQ(d.damaged_notes.size(), 1u);
        EXPECT_EQ(d.damaged_notes[0], desk::texts::kept_aside("desk.json", aside[0].filename().string()));
        EXPECT_FALSE(d.index_locked);

        // The conversation found again is saved too, beside the kept original.
        ASSERT_TRUE(d.index_writer.wait(60));
        auto saved = kit::parse(env.dir.read("home/desk.json"));
        ASSERT_TRUE(saved && saved->is_array());
        EXPECT_EQ(saved->size(), titles.size() + 1);
        if (!c.file.empty()) {
            EXPECT_EQ(kit::fs::read_or_empty(aside[0]), c.file);
        }
    }
}

// Session files the index does not name are listed again whatever the index is: whole, missing, or a
// link to a file in a folder that is not there (which no save creates).
TEST(RunnerIndex, SessionFilesTheIndexDoesNotNameAreListedAgain) {
    struct Case {
        const char* name;
        std::function<void(Env&)> index;
        std::vector<std::string> titles;
        bool saves;
    } cases[] = {
        {"whole", [](Env& e) { e.dir.write("home/desk.json", R"([{"id": "1-a", "title": "A", "parent": null}])"); },
         {"A", "found again"}, true},
        {"missing", [](Env&) {}, {"found again", "first words"}, true},
        {"a link into a missing folder",
         [](Env& e) { std::filesystem::create_symlink(e.dir / "unmounted/drive/desk.json", e.home() / "desk.json"); },
         {"found again", "first words"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        std::filesystem::create_directories(env.home());
        c.index(env);
        env.dir.write("home/sessions/1-a.jsonl", R"({"role":"user","content":"first words"})" "\n");
        env.dir.write("home/sessions/9-z.jsonl", R"({"role":"user","content":"found again"})" "\n");
        desk::Desk d;
        d.load_index();
        d.take_relisted(60);
        std::vector<std::string> titles;
        for (const auto& t : d.chats) titles.push_back(t.title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_TRUE(d.damaged_notes.empty());
        for (const auto& e : std::filesystem::directory_iterator(env.home()))
            EXPECT_EQ(e.path().filename().string().find(".damaged"), std::string::npos) << e.path();

        // What was found is saved at once; a save that cannot be made is told once.
        ASSERT_TRUE(d.index_writer.wait(60));
        auto saved = kit::parse(kit::fs::read_or_empty(env.home() / "desk.json"));
        EXPECT_EQ(saved && saved->is_array() && saved->size() == 2, c.saves);
        EXPECT_EQ(d.index_writer.take_news().has_value(), !c.saves);
        EXPECT_FALSE(std::filesystem::exists(env.dir / "unmounted")) << "no folder made through the link";
    }
}

// An id listed twice (also once as a chat and once as a code session) is one thread: one row, and
// written back once. The first record holds.
TEST(RunnerIndex, AnIdListedTwiceIsOneThread) {
    Env env;
    std::filesystem::create_directories(env.home());
    env.dir.write("home/desk.json", R"([{"id": "1-a", "title": "First"}, {"id": "2-b", "title": "Other"},
        {"id": "1-a", "title": "Again"}, {"id": "1-a", "title": "As code", "kind": "code"}])");
    for (const char* id : {"1-a", "2-b"})
        env.dir.write("home/sessions/" + std::string(id) + ".jsonl", R"({"role":"user","content":"hi"})"
                                                                     "\n");
    desk::Desk d;
    d.load_index();
    d.take_relisted(60);
    std::vector<std::string> titles;
    for (const auto& t : d.chats) titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"First", "Other"}));
    EXPECT_TRUE(d.sessions.empty());

    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    auto saved = kit::parse(kit::fs::read_or_empty(env.home() / "desk.json"));
    ASSERT_TRUE(saved && saved->is_array());
    std::vector<std::string> ids;
    for (const auto& r : *saved) ids.push_back(kit::str_or(r, "id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"1-a", "2-b"}));
}

TEST(RunnerIndex, AnIndexThatCannotBeMovedAsideIsNeverSavedOver) {
    Env env;
    desk::Desk d;
    // Nothing to move: keeping it aside fails, and the note says the file is left as it is.
    EXPECT_FALSE(d.keep_damaged(env.home() / "gone" / "desk.json"));
    ASSERT_EQ(d.damaged_notes.size(), 1u);
    EXPECT_EQ(d.damaged_notes[0], desk::texts::left_in_place("desk.json"));

    const std::string damaged = "[{\"id\": \"1-a\", \"title\": \"A\"},";
    env.dir.write("home/desk.json", damaged);
    d.index_locked = true;
    d.chats.push_back(indexed("2-b", "B", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_EQ(env.dir.read("home/desk.json"), damaged);
}

// ---- saving off the interface thread ---------------------------------------------------------------

namespace {

// Holds the lock every save takes on the home folder, as another copy of the program saving would.
struct HeldHome {
    int fd;
    explicit HeldHome(const std::filesystem::path& home) : fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~HeldHome() { ::close(fd); }
};

std::vector<std::string> ids_in(const std::string& text) {
    std::vector<std::string> out;
    auto file = kit::parse(text);
    if (!file || !file->is_array()) return {"(not a whole index)"};
    for (const auto& r : *file) out.push_back(kit::str_or(r, "id"));
    return out;
}

}  // namespace

// A send saves while an earlier save is still writing: the call returns at once, saves asked for in
// the meantime become one, and the file on disk is always a whole index, in the end the newest.
TEST(RunnerIndex, SavesRunOffTheCallerOneAtATimeAndTheNewestWins) {
    Env env;
    std::filesystem::create_directories(env.home());
    desk::Desk d;
    d.chats.push_back(indexed("1-a", "A", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    {
        HeldHome other(env.home());
        d.chats.push_back(indexed("2-b", "B", Kind::chat));
        d.save_index();  // waits for the lock on the writer's thread, not here
        EXPECT_FALSE(d.index_writer.wait(0.05));
        d.chats.push_back(indexed("3-c", "C", Kind::chat));
        d.save_index();
        d.chats[0].title = "A renamed";
        d.save_index();
        EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"1-a"}));
    }
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"1-a", "2-b", "3-c"}));
    EXPECT_NE(env.dir.read("home/desk.json").find("A renamed"), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(env.home()))
        EXPECT_EQ(e.path().filename().string().find("desk.json."), std::string::npos) << e.path();
}

// Two copies of the program on one home: neither save drops the other's threads, a thread deleted
// in one (its session file gone) is not brought back by the other, and the next start lists all.
TEST(RunnerIndex, TwoCopiesWithOneHomeKeepEachOthersThreads) {
    Env env;
    desk::Desk first, second;
    first.load_index();
    second.load_index();
    first.take_relisted(60);
    second.take_relisted(60);
    for (const char* id : {"1-a", "2-b", "3-c"})
        env.dir.write(std::string("home/sessions/") + id + ".jsonl", "{\"role\":\"user\",\"content\":\"hi\"}\n");

    auto code = indexed("1-a", "First's session", Kind::code);
    code.folder = "/work/repo";
    first.sessions.push_back(std::move(code));
    first.save_index();
    ASSERT_TRUE(first.index_writer.wait(60));
    second.chats.push_back(indexed("2-b", "Second's chat", Kind::chat));
    second.chats.push_back(indexed("3-c", "Deleted later", Kind::chat));
    second.save_index();
    ASSERT_TRUE(second.index_writer.wait(60));
    EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"2-b", "3-c", "1-a"}));

    runner::delete_transcript(second.chats[1]);
    second.chats.pop_back();
    second.save_index();
    ASSERT_TRUE(second.index_writer.wait(60));
    first.sessions[0].starred = true;
    first.save_index();
    ASSERT_TRUE(first.index_writer.wait(60));
    EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"2-b", "1-a"}));

    desk::Desk next;
    next.load_index();
    next.take_relisted(60);
    ASSERT_EQ(next.chats.size(), 1u);
    EXPECT_EQ(next.chats[0].title, "Second's chat");
    ASSERT_EQ(next.sessions.size(), 1u);
    EXPECT_EQ(next.sessions[0].folder, "/work/repo");
    EXPECT_TRUE(next.sessions[0].starred);
}

// A save reads desk.json and replaces it within the file's turn: a thread an agent's edit of the file
// lists, made while the save waits for that turn, is read in and kept, not written over.
TEST(RunnerIndex, ASaveBesideAnEditOfTheIndexKeepsTheEdit) {
    Env env;
    env.dir.write("home/sessions/2-b.jsonl", "{\"role\":\"user\",\"content\":\"hi\"}\n");
    desk::Desk d;
    d.chats.push_back(indexed("1-a", "Ours", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    d.chats[0].starred = true;
    bool saved = false;
    ASSERT_TRUE(testkit::edit_while_save_waits(
        env.home() / "desk.json",
        R"([{"id": "1-a", "kind": "chat", "title": "Ours"}, {"id": "2-b", "kind": "chat", "title": "Listed by an agent"}])",
        [&] {
            d.save_index();
            saved = d.index_writer.wait(60);
        }));
    EXPECT_TRUE(saved);
    EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"1-a", "2-b"}));
    EXPECT_NE(env.dir.read("home/desk.json").find("\"starred\": true"), std::string::npos);
}

// Two running copies, one of which deletes every chat and session: the other copy's next save writes
// back none of the deleted threads (it learns of the delete from the file and the sessions folder) but
// keeps the thread it begins afterwards, and the next start lists only that one.
TEST(RunnerIndex, DeleteAllInOneCopyIsFinalInTheOther) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string()).set("HOME", (dir / "user").string());
    for (const char* id : {"1-a", "2-b", "3-c"})
        dir.write(std::string("home/sessions/") + id + ".jsonl", R"({"role":"user","content":"hi"})" "\n");
    dir.write("home/desk.json", R"([{"id": "1-a", "kind": "chat", "title": "A"},
                                    {"id": "2-b", "kind": "chat", "title": "B"},
                                    {"id": "3-c", "kind": "code", "title": "C"}])");
    // The copies take turns through marker files.
    auto wait_for = [&](const char* name) {
        const auto until = std::chrono::steady_clock::now() + WAIT;
        while (!std::filesystem::exists(dir / name))
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    };
    ASSERT_TRUE(testkit::in_copies(2, [&](int copy) {
        desk::Desk d;
        d.load_index();
        d.take_relisted(60);
        if (d.chats.size() != 2 || d.sessions.size() != 1) return false;
        if (copy == 0) {
            if (!wait_for("other-listed")) return false;
            desk::settings::delete_all(d);
            if (!d.index_writer.wait(60)) return false;
            dir.write("deleted", "");
            return true;
        }
        dir.write("other-listed", "");
        if (!wait_for("deleted")) return false;
        // This copy still lists the deleted threads; a change to one of them and a new thread are saved.
        d.chats[0].title = "Renamed after the delete";
        dir.write("home/sessions/4-d.jsonl", R"({"role":"user","content":"new"})" "\n");
        d.chats.push_back(indexed("4-d", "Begun after the delete", Kind::chat));
        d.save_index();
        if (!d.index_writer.wait(60)) return false;
        // And the next save too: what it learned stays learned.
        d.sessions[0].starred = true;
        d.save_index();
        return d.index_writer.wait(60);
    }));
    EXPECT_EQ(ids_in(dir.read("home/desk.json")), (std::vector<std::string>{"4-d"}));
    desk::Desk next;
    next.load_index();
    next.take_relisted(60);
    ASSERT_EQ(next.chats.size(), 1u);
    EXPECT_EQ(next.chats[0].session, "4-d");
    EXPECT_TRUE(next.sessions.empty());
}

// An index that cannot be written (a folder in its place stands in for a read-only file): the user is
// told once, every later save tries again, and the first that can write saves every thread.
TEST(RunnerIndex, AFailedSaveIsToldOnceAndTriedAgainAtTheNextSave) {
    Env env;
    std::filesystem::create_directories(env.home() / "desk.json" / "inside");
    desk::Desk d;
    d.chats.push_back(indexed("1-a", "A", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    auto news = d.index_writer.take_news();
    ASSERT_TRUE(news);
    EXPECT_EQ(*news, runner::texts::index_not_saved(std::strerror(EISDIR)));
    d.chats.push_back(indexed("2-b", "B", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_FALSE(d.index_writer.take_news()) << "told once";

    // The frame shows what the writer had to tell.
    ui::Harness h;
    std::filesystem::remove_all(env.home() / "desk.json");
    d.chats.push_back(indexed("3-c", "C", Kind::chat));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_FALSE(d.index_writer.take_news());
    EXPECT_EQ(ids_in(env.dir.read("home/desk.json")), (std::vector<std::string>{"1-a", "2-b", "3-c"}));

    // A new failure after a success is told again, as a toast.
    std::filesystem::remove(env.home() / "desk.json");
    std::filesystem::create_directories(env.home() / "desk.json");
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    h.frame([&](ui::Ui& ui) { d.ui(ui); });
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, runner::texts::index_not_saved(std::strerror(EISDIR)));
}
