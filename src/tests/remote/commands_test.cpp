// The phone's commands run by the workspace: new threads, prompts with their model, effort and mode,
// stop and approve, who may send what, MCP servers, connectors, skills, branches and worktrees.
#include <sys/inotify.h>
#include <unistd.h>

#include "anthropic_replies.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/remote/publish.hpp"
#include "desk/system/saves.hpp"
#include "desk_support.hpp"
#include "kit/fs.hpp"

namespace {

using fake::thread;
namespace fs = std::filesystem;

// Drives a Desk with the commands a phone sends. Most tests use run, which hands over one command
// and waits for its effects; those about queues, shares per frame and paired phones send through
// to_desk and let tick take the commands up.
class Commands : public fake::DeskTest {
  protected:
    void SetUp() override {
        DeskTest::SetUp();
        // New chats run on a fake model on loopback.
        model.on([](const testkit::Recorded&) { return testkit::anthropic::text_reply("ok"); });
        // The API key is unset so that one present on the machine running the tests plays no part.
        env.set("ANTHROPIC_BASE_URL", model.url("")).set("ANTHROPIC_AUTH_TOKEN", "test").unset("ANTHROPIC_API_KEY");
        d.model = 8;
        d.code_model = 8;
    }
    // Runs the command and lets the saves it handed over land, with the toast they leave, as a frame shows it.
    void run(kit::json c) {
        d.remote_command(c);
        ASSERT_TRUE(desk::system::saves_landed(60));
        // The list is emptied as it is read, so a toast is shown once. With no new toast the old
        // current_toast stays, which is why tests reset it before expecting none.
        auto told = d.toasts->update([](std::vector<std::string>& v) { return std::exchange(v, {}); });
        if (!told.empty()) d.current_toast = std::pair{told.back(), d.now};
    }

    testkit::FakeServer model;
};

// Builds a command that counts as sent by a paired device unless the caller gives its own paired
// value.
kit::json cmd(std::string type, kit::json fields = kit::json::object()) {
    fields["type"] = std::move(type);
    if (!fields.contains("paired")) fields["paired"] = true;
    return fields;
}

// Gives the text of the i-th entry. A missing entry and one that isn't a user message both give
// "", so a wrong thread fails the comparison instead of crashing the test.
std::string user_text(const runner::Thread& t, std::size_t i = 0) {
    if (i >= t.entries.size()) return "";
    const auto* u = t.entries[i].get<transcript::Entry::User>();
    return u ? u->text : "";
}

// ---- new threads -------------------------------------------------------------------------------

TEST_F(Commands, NewChatOncePerRequest) {
    d.chats.push_back(thread("old", "1-old"));
    // The open tab points at index 0. The new chat is put in front and moves the old one to index
    // 1, so the view has to be moved along with it.
    d.tabs[0].view = desk::View{desk::kind::CHAT, 0};
    d.view = d.tabs[0].view;

    run(cmd("new", {{"session", "req-1"}, {"text", "  hello from the phone  "}}));
    ASSERT_EQ(d.chats.size(), 2u);
    const runner::Thread& t = d.chats[0];
    EXPECT_EQ(t.title, "hello from the phone");
    EXPECT_EQ(t.kind, runner::Kind::chat);
    EXPECT_EQ(t.folder, store::Home::open().root / "chats");
    // A chat started from the phone is not marked as shared by that; a paired device can act on it
    // without the mark.
    EXPECT_FALSE(t.remote);
    EXPECT_EQ(user_text(t), "hello from the phone");
    ASSERT_TRUE(t.session);
    // The phone's request id is kept under the thread's own session id, which ties the new thread
    // to the request that made it.
    EXPECT_EQ(d.remote.requests[*t.session], "req-1");
    EXPECT_EQ(toast(), "Chat started remotely");
    EXPECT_EQ(d.view, (desk::View{desk::kind::CHAT, 1})) << "the tab keeps showing the thread it showed";
    // The index is written off the frame, so the file can be read only after the writer is done.
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_NE(kit::fs::read_or_empty(store::Home::open().root / "desk.json").find(*t.session), std::string::npos);

    run(cmd("new", {{"session", "req-1"}, {"text", "hello again"}}));
    EXPECT_EQ(d.chats.size(), 2u) << "the same request twice makes one thread";

    d.current_toast.reset();
    run(cmd("new", {{"session", "req-2"}, {"text", " \t "}}));
    EXPECT_EQ(d.chats.size(), 2u);
    EXPECT_FALSE(toast());

    // No text but an image is enough to start a chat, unlike the blank text above, and the title
    // then falls back to "Image".
    run(cmd("new", {{"session", "req-3"},
                    {"images", {{{"name", "shot.png"}, {"data", "data:image/png;base64,iVBORw0KGgo="}}}}}));
    ASSERT_EQ(d.chats.size(), 3u);
    EXPECT_EQ(d.chats[0].title, "Image");

    tick(1);
    const kit::json list = shared([](auto& s) { return s.sessions; });
    // The chat for req-3 was put in front, so the one for req-1 is now second in the published
    // list.
    EXPECT_EQ(list[1]["req"], "req-1");
}

// A burst from the phone: 1,001 new code sessions (in a folder this computer lacks, so no agent starts).
// They run a few per frame, each frame asking for the next, and each frame asks for one save of desk.json.
TEST_F(Commands, ABurstRunsAFewAFrameAndSavesTheIndexOncePerFrame) {
    const std::size_t n = 1001;
    for (std::size_t i = 0; i < n; ++i)
        to_desk.send(cmd("new", {{"session", "req-" + std::to_string(i)},
                                 {"kind", "code"},
                                 {"folder", "/no/such/folder"},
                                 {"text", "job " + std::to_string(i)}}));
    // The folder must exist before inotify can watch it.
    std::filesystem::create_directories(home());
    // Non-blocking, so that the read loop below ends once the waiting events are used up instead
    // of hanging the test.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // A first save links its finished file in under the name (a create), later ones rename over it.
    ASSERT_GE(inotify_add_watch(watcher, home().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    // Writes that landed on desk.json since the last look.
    auto index_writes = [&] {
        std::size_t count = 0;
        // Aligned for inotify_event, because the bytes are read through a pointer of that type.
        alignas(inotify_event) char buf[64 * 1024];
        ssize_t got;
        while ((got = ::read(watcher, buf, sizeof buf)) > 0)
            for (char* at = buf; at < buf + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                // Events for other names in the folder, such as temporary files, are not counted.
                if (e->len && std::string(e->name) == "desk.json") ++count;
                // Events vary in length: a fixed header followed by len bytes of name. Stepping by
                // the header size alone would land inside the name.
                at += sizeof(inotify_event) + e->len;
            }
        return count;
    };

    const std::size_t per = remote::COMMANDS_PER_FRAME;
    std::size_t frames = 0;
    // The bound on frames ends the loop if commands stop being taken up, when the session count
    // would not reach n.
    while (d.sessions.size() < n && frames <= n) {
        tick(1 + 0.01 * double(frames));
        ++frames;
        // Each frame must take exactly its share, and the last one what is left.
        ASSERT_EQ(d.sessions.size(), std::min(n, frames * per)) << "frame " << frames;
        // Waits for this frame's save before counting, or its write could be counted in the next
        // frame.
        ASSERT_TRUE(d.index_writer.wait(60));
        EXPECT_EQ(index_writes(), 1u) << "frame " << frames;
        if (d.sessions.size() < n)
            EXPECT_EQ(h.ui().repaint_after(), std::optional<double>(0)) << "more are waiting";
    }
    ::close(watcher);
    // Division rounded up: with a share of 10, say, 1,001 commands would need (1001 + 9) / 10 =
    // 101 frames.
    EXPECT_EQ(frames, (n + per - 1) / per);
    // New sessions go in front, so the last command sent is first in the list.
    EXPECT_EQ(d.sessions.front().title, "job 1000");
    const auto saved = kit::parse(kit::fs::read_or_empty(home() / "desk.json"));
    ASSERT_TRUE(saved && saved->is_array());
    EXPECT_EQ(saved->size(), n);

    tick(50);
    EXPECT_EQ(index_writes(), 0u) << "a frame without commands saves nothing";
}

// Counts this process's live threads: Linux keeps one entry per thread in this folder.
std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// One poll reply with 1,000 new chats, each a model call that the fake model holds: the poll takes a
// bounded share, only a few runs start at once while the rest wait in order, the thread count does not
// grow with the reply, and commands that start no run (a stop) are not stuck behind the waiting ones.
TEST_F(Commands, AFloodOfNewChatsRunsAFewAtOnce) {
    auto held = gate;
    model.on([held](const testkit::Recorded&) {
        held->hold();
        return testkit::anthropic::text_reply("ok");
    });
    const std::size_t total = 1000;
    server.on(std::string(remote::POLL_PATH), [&](const fake::Seen& s) {
        // The server offers everything above the acknowledged id again: with ack 0 that is 1 to
        // 1,000, with ack 40 it is 41 to 1,000. What the poller leaves is therefore not lost.
        const std::uint64_t ack = kit::get_u64(s.json(), "ack").value_or(0);
        kit::json list = kit::json::array();
        for (std::uint64_t id = ack + 1; id <= total; ++id)
            list.push_back({{"id", id}, {"type", "new"}, {"paired", true}, {"session", "req-" + std::to_string(id)},
                            {"text", "job " + std::to_string(id)}});
        return fake::Answer::of({{"epoch", 1}, {"phones", 1}, {"commands", list}});
    });
    remote::Poller poller(d.remote.shared, to_desk.clone(), nullptr, "Desk");
    // Taken once the poller exists and before any run, so the difference later is due to the runs.
    const std::size_t before = process_threads();

    for (int round = 0; round < 4; ++round) {  // enough for a full share: each waits out the poll gap
        poller.step();
        // Five frames after each poll move commands out of the queue, which makes room for the
        // next poll to take more.
        for (int frame = 0; frame < 5; ++frame) tick(1 + round + 0.1 * frame);
    }
    const std::size_t runs = remote::MAX_REMOTE_RUNS;
    // Waits for at least this many model calls; the exact count is checked below, where one too
    // many would show.
    ASSERT_TRUE(fake::eventually([&] { return model.request_count() >= runs; }, std::chrono::seconds(60)));
    // A few threads per run (its worker, both ends of its model connection), never per command.
    EXPECT_LE(process_threads(), before + 4 * runs) << "threads grow with the runs allowed, not the reply";
    EXPECT_EQ(model.request_count(), runs);
    ASSERT_EQ(d.chats.size(), runs);
    // Newest first: with 4 runs, say, chats[3] would be job 1 and chats[0] job 4, so arrival order
    // reads from the back.
    for (std::size_t i = 0; i < runs; ++i) EXPECT_EQ(d.chats[runs - 1 - i].title, "job " + std::to_string(i + 1));
    // Waiting commands sit in two places, those the desk has taken but not started and those still
    // queued for it; the limit covers both together.
    EXPECT_EQ(d.remote.held.size() + to_desk.queued(), remote::MAX_COMMANDS_WAITING);
    // Acknowledged are the commands that started plus those waiting here. Anything beyond would be
    // lost if this program ended, as the server no longer offers it.
    EXPECT_EQ(poller.ack(), remote::MAX_COMMANDS_WAITING + runs) << "the rest stay with the server";
    EXPECT_EQ(shared([](auto& s) { return s.held; }), d.remote.held.size());

    // A stop goes through at once.
    to_desk.send(cmd("stop", {{"session", *d.chats[0].session}}));
    d.current_toast.reset();
    tick(20);
    EXPECT_EQ(toast(), "Stopped remotely");

    // Runs that end make room for the next ones, in arrival order.
    for (auto& t : d.chats) t.busy = false;
    // The runs are ended by clearing busy by hand, since the model still holds every reply. That
    // alone must let the next batch start.
    tick(21);
    ASSERT_EQ(d.chats.size(), 2 * runs);
    for (std::size_t i = 0; i < runs; ++i)
        EXPECT_EQ(d.chats[runs - 1 - i].title, "job " + std::to_string(runs + i + 1));

    // Without a paired phone, what waits is dropped.
    set_phones(0);
    tick(22);
    EXPECT_TRUE(d.remote.held.empty());
    // Lets the model's held handlers return, so that nothing is left blocked when the fixture is
    // taken down.
    gate->open();
}

// With every run taken, a message for another thread waits; a stop for that thread takes it back, so
// it never reaches the model. A stop for another thread, or from a sender that may not act on the
// thread, leaves it waiting.
TEST_F(Commands, AStopTakesBackTheThreadsWaitingMessage) {
    auto held = gate;
    model.on([held](const testkit::Recorded&) {
        held->hold();
        return testkit::anthropic::text_reply("ok");
    });
    // Added before the others, so it ends up last once the new chats are put in front of it; the
    // end of the test finds it with back().
    d.chats.push_back(thread("waiting", "1-waiting"));
    for (std::size_t i = 0; i < remote::MAX_REMOTE_RUNS; ++i)
        to_desk.send(cmd("new", {{"session", "req-" + std::to_string(i)}, {"text", "job " + std::to_string(i)}}));
    tick(1);
    // All runs must be taken before the prompt is sent, or it would start at once instead of
    // waiting.
    ASSERT_TRUE(fake::eventually([&] { return model.request_count() == remote::MAX_REMOTE_RUNS; },
                                 std::chrono::seconds(60)));
    to_desk.send(cmd("prompt", {{"session", "1-waiting"}, {"text", "too late"}}));
    tick(2);
    ASSERT_EQ(d.remote.held.size(), 1u);

    // Neither stop may drop the message: the first names another thread, the second comes from an
    // unpaired sender and this thread has not been marked remote.
    to_desk.send(cmd("stop", {{"session", *d.chats[0].session}}));
    to_desk.send(cmd("stop", {{"session", "1-waiting"}, {"paired", false}}));  // the thread is not shared
    tick(3);
    EXPECT_EQ(d.remote.held.size(), 1u);

    to_desk.send(cmd("stop", {{"session", "1-waiting"}}));
    d.current_toast.reset();
    tick(4);
    EXPECT_TRUE(d.remote.held.empty());
    // The published count must follow at once, so the phone does not go on showing a waiting
    // message.
    EXPECT_EQ(shared([](auto& s) { return s.held; }), 0u);
    EXPECT_EQ(toast(), "Stopped remotely");

    // Room is made for another run: a message still held anywhere would start on the next tick and
    // show up in the thread.
    for (auto& t : d.chats) t.busy = false;
    tick(5);
    gate->open();
    const runner::Thread& waiting = d.chats.back();
    EXPECT_EQ(waiting.title, "waiting");
    EXPECT_TRUE(waiting.entries.empty()) << "the message reached the thread after its stop";
    // No worker means that no run was even begun for this thread.
    EXPECT_FALSE(waiting.worker);
}

TEST_F(Commands, NewCodeSession) {
    const fs::path folder = dir.path() / "proj";
    fs::create_directories(folder);
    struct Case {
        std::string folder;
        std::string mode;
        bool worker;
        std::string first;  // the user entry
        std::string error;  // the error entry, when no worker starts
    };
    // A bare proj is not found, although the test made a folder of that name elsewhere: the full
    // path is needed. Blanks around the folder are dropped before it is used or named in the
    // error. Plan mode shows up as /plan in front of the text, while ask leaves the text alone.
    const std::vector<Case> cases = {
        {"proj", "", false, "fix it", "There's no folder proj on this computer."},
        {"  /no/such/place ", "", false, "fix it", "There's no folder /no/such/place on this computer."},
        {folder.string(), "plan", true, "/plan fix it", ""},
        {folder.string(), "ask", true, "fix it", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.mode);
        // Each case needs a new request id, since a repeated one would make no thread. After the
        // increment n is also the number of sessions expected.
        kit::json fields = {{"session", "r" + std::to_string(n++)}, {"kind", "code"}, {"text", "fix it"},
                            {"folder", c.folder}};
        if (!c.mode.empty()) fields["mode"] = c.mode;
        d.current_toast.reset();
        run(cmd("new", fields));
        ASSERT_EQ(d.sessions.size(), static_cast<std::size_t>(n));
        const runner::Thread& t = d.sessions[0];
        EXPECT_EQ(t.kind, runner::Kind::code);
        EXPECT_EQ(t.title, "fix it");
        EXPECT_EQ(t.worker.has_value(), c.worker);
        ASSERT_TRUE(t.session) << "listed like any other thread";
        EXPECT_EQ(user_text(t), c.first);
        // A missing folder still leaves a session in the list, holding the message and then the
        // reason, so the phone has something to show.
        if (!c.worker) {
            ASSERT_EQ(t.entries.size(), 2u);
            const auto* e = t.entries[1].get<transcript::Entry::Error>();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->text, c.error);
        }
        EXPECT_EQ(toast(), "Code session started remotely");
    }
}

// ---- prompts: model, effort and mode -----------------------------------------------------------

TEST_F(Commands, PromptModelAndEffort) {
    d.chats.push_back(thread("a", "1-a"));
    auto w = fake::FakeWorker::attach(d.chats[0]);
    // The desktop's own choice, model 5 and effort "medium", is the fallback. No case asks for
    // either, so a fallback can't be mistaken for an accepted value.
    d.model = 5;
    d.effort = 1;
    struct Case {
        kit::json model;
        kit::json effort;
        std::size_t want_model;
        std::string want_effort;
    };
    // The model is taken as text: "21" is accepted and "22" falls back to 5, "+3" and "03" read as
    // 3, but "++3" and the JSON number 3 are refused. Model and effort are judged apart, so "22"
    // with "max" gives 5 with "max".
    const std::vector<Case> cases = {
        {"21", "low", 21, "low"},   {"22", "max", 5, "max"},     {"-1", nullptr, 5, "medium"},
        {"x", "extreme", 5, "medium"}, {3, 2, 5, "medium"},     {"+3", "high", 3, "high"},
        {"++3", "high", 5, "high"},    {"03", "high", 3, "high"}, {nullptr, nullptr, 5, "medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.dump() + " " + c.effort.dump());
        kit::json fields = {{"session", "1-a"}, {"text", "go"}};
        // A null in the table means that the field is left out of the command.
        if (!c.model.is_null()) fields["model"] = c.model;
        if (!c.effort.is_null()) fields["effort"] = c.effort;
        run(cmd("prompt", fields));
        auto sent = w.commands.try_recv();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->model, c.want_model);
        EXPECT_EQ(sent->effort, c.want_effort);
        EXPECT_EQ(runner::command_content(*sent), "go");
    }
    EXPECT_EQ(toast(), "Message from your phone or browser");
}

TEST_F(Commands, PromptModeIsNeverLooserThanTheDesktops) {
    struct Case {
        std::string name;
        bool code;
        bool free_browse;  // chats' own setting
        // As the cases show, 0 is ask, 1 auto-edit, 2 plan and 3 auto. The numbers are not in
        // order of strictness, as plan is stricter than auto-edit, so they can't simply be
        // compared.
        std::uint32_t perm;  // code sessions' own setting
        bool paired;
        kit::json mode;
        // What the worker is told: for code 0 is ask or plan, 1 auto-edit and 2 auto; for chats 1
        // is free browsing and 0 is not.
        std::uint8_t want_byte;
        std::string want_text;
    };
    const std::vector<Case> cases = {
        {"chat: looser refused", false, false, 0, true, "auto", 0, "do it"},
        {"chat: stricter taken", false, true, 0, true, "ask", 0, "do it"},
        {"chat: none gives own", false, true, 0, true, nullptr, 1, "do it"},
        {"chat: plan sends text as is", false, true, 0, true, "plan", 0, "do it"},
        {"chat: unknown gives own", false, true, 0, true, "turbo", 1, "do it"},
        {"chat: unpaired ignored", false, true, 0, false, "ask", 1, "do it"},
        {"code: stricter taken", true, false, 3, true, "auto-edit", 1, "do it"},
        {"code: looser refused", true, false, 1, true, "auto", 1, "do it"},
        {"code: own plan", true, false, 2, true, nullptr, 0, "/plan do it"},
        {"code: plan asked", true, false, 3, true, "plan", 0, "/plan do it"},
        {"code: looser than plan refused", true, false, 2, true, "auto", 0, "/plan do it"},
        {"code: looser than ask refused", true, false, 0, true, "auto", 0, "do it"},
        {"code: unpaired ignored", true, false, 3, false, "ask", 2, "do it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the id 1-t, so the threads of the last one must go first or the command
        // might find the wrong thread.
        d.chats.clear();
        d.sessions.clear();
        auto t = thread("t", "1-t", c.code ? runner::Kind::code : runner::Kind::chat, "/w");
        t.remote = true;  // so that an unpaired sender may prompt it
        (c.code ? d.sessions : d.chats).push_back(std::move(t));
        auto w = fake::FakeWorker::attach(c.code ? d.sessions[0] : d.chats[0]);
        d.chat_free_browse = c.free_browse;
        d.perm = c.perm;
        kit::json fields = {{"session", "1-t"}, {"text", "do it"}, {"paired", c.paired}};
        if (!c.mode.is_null()) fields["mode"] = c.mode;
        run(cmd("prompt", fields));
        auto sent = w.commands.try_recv();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->mode, c.want_byte);
        // The byte is 0 for both ask and plan, so the /plan prefix is what tells them apart. Chats
        // get no prefix.
        EXPECT_EQ(user_text(c.code ? d.sessions[0] : d.chats[0]), c.want_text);
    }
}

TEST_F(Commands, PromptWithNothingToSayOrNoSuchThread) {
    d.chats.push_back(thread("a", "1-a"));
    auto w = fake::FakeWorker::attach(d.chats[0]);
    run(cmd("prompt", {{"session", "1-a"}, {"text", " \n "}}));
    run(cmd("prompt", {{"session", "nobody"}, {"text", "hi"}}));
    run(cmd("approve", {{"session", "nobody"}, {"entry", 0}}));
    run(cmd("stop", {{"session", "nobody"}}));
    // A blank prompt must not reach the worker, and an unknown session is ignored without a toast.
    EXPECT_FALSE(w.commands.try_recv());
    EXPECT_FALSE(toast());
    // A prompt for an unknown session does not create a thread either.
    EXPECT_EQ(d.chats.size(), 1u);
    EXPECT_TRUE(d.sessions.empty());
}

// ---- stop and approve --------------------------------------------------------------------------

TEST_F(Commands, StopAlsoWhenNothingRuns) {
    d.chats.push_back(thread("idle", "1-a"));
    d.sessions.push_back(thread("running", "2-b", runner::Kind::code));
    auto w = fake::FakeWorker::attach(d.sessions[0]);
    d.sessions[0].busy = true;
    // This thread has no worker at all, yet the phone still gets its confirmation.
    run(cmd("stop", {{"session", "1-a"}}));
    EXPECT_EQ(toast(), "Stopped remotely");
    // Cleared so that the second toast, which has the same text, must come from the second stop.
    d.current_toast.reset();
    run(cmd("stop", {{"session", "2-b"}}));
    // The flag is how a running worker is told to stop, so the toast alone would not prove that
    // anything was stopped.
    EXPECT_TRUE(d.sessions[0].worker->stops->flag.load());
    EXPECT_EQ(toast(), "Stopped remotely");
}

TEST_F(Commands, ApproveOnlyTheNewestWaitingEntry) {
    using transcript::Entry;
    struct Case {
        std::string name;
        kit::json entry;
        kit::json allow;
        bool pending;
        std::optional<runner::Decision> want;  // nothing: no answer given
    };
    const std::vector<Case> cases = {
        {"newest, allowed", 3, true, true, runner::Decision::Allow},
        {"newest, not a boolean", 3, "yes", true, runner::Decision::Deny},
        {"newest, no allow", 3, nullptr, true, runner::Decision::Deny},
        {"an older waiting entry", 1, true, true, std::nullopt},
        {"not an approval", 2, true, true, std::nullopt},
        {"entry as text", "3", true, true, std::nullopt},
        {"no reply waiting", 3, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.chats.clear();
        auto t = thread("a", "1-a");
        // The last number is the state: 2 waits, 1 was allowed, 0 was denied. Entries 1 and 3 both
        // wait, and only 3, the newest, may be answered.
        t.entries = {Entry::Approval{"shell", {}, 1}, Entry::Approval{"shell", {}, 2}, Entry::User{"x"},
                     Entry::Approval{"edit_file", {}, 2}};
        auto [reply, answer] = runner::channel<runner::Decision>();
        // Without a pending reply the approval looks open but nothing waits for the answer, so the
        // command must leave it as it is.
        if (c.pending) t.pending = std::move(reply);
        d.chats.push_back(std::move(t));
        kit::json fields = {{"session", "1-a"}, {"entry", c.entry}};
        if (!c.allow.is_null()) fields["allow"] = c.allow;
        run(cmd("approve", fields));
        auto got = answer.try_recv();
        // Anything but a plain true for allow is a refusal: "yes" and a missing field both send
        // Deny. A wrong entry sends no answer at all.
        EXPECT_EQ(got, c.want);
        const auto* newest = d.chats[0].entries[3].get<Entry::Approval>();
        // The entry's state must agree with what was sent: Allow turns 2 into 1, Deny turns it
        // into 0, and no answer keeps 2.
        EXPECT_EQ(newest->state, c.want ? (*c.want == runner::Decision::Allow ? 1 : 0) : 2);
        EXPECT_EQ(d.chats[0].entries[1].get<Entry::Approval>()->state, 2) << "the older one still waits";
    }
}

// ---- who may send what ---------------------------------------------------------------------------

TEST_F(Commands, OnlyThePlainTrueMarksAPairedDevice) {
    // Values that a loose check might take for true, such as the text "true" or the number 1,
    // count as unpaired.
    const std::vector<kit::json> not_paired = {false, "true", 1, nullptr /* missing */, kit::json::object()};
    for (const auto& p : not_paired) {
        SCOPED_TRACE(p.dump());
        d.chats.clear();
        d.chats.push_back(thread("shared", "1-on"));
        d.chats[0].remote = true;
        d.chats.push_back(thread("private", "2-off"));
        auto on = fake::FakeWorker::attach(d.chats[0]);
        auto off = fake::FakeWorker::attach(d.chats[1]);
        // cmd has already filled in a true, so the missing case has to erase the key again.
        auto with = [&](kit::json c) {
            if (p.is_null())
                c.erase("paired");
            else
                c["paired"] = p;
            return c;
        };
        run(with(cmd("stop", {{"session", "2-off"}})));
        EXPECT_FALSE(d.chats[1].worker->stops->flag.load()) << "a thread not shared with the phone";
        run(with(cmd("prompt", {{"session", "2-off"}, {"text", "hi"}})));
        EXPECT_FALSE(off.commands.try_recv());
        run(with(cmd("stop", {{"session", "1-on"}})));
        EXPECT_TRUE(d.chats[0].worker->stops->flag.load()) << "a shared thread";
        // Starting a thread, adding a server and connecting belong to no shared thread, so an
        // unpaired sender may do none of them.
        run(with(cmd("new", {{"session", "r"}, {"text", "hi"}})));
        EXPECT_EQ(d.chats.size(), 2u);
        run(with(cmd("mcp_add", {{"name", "x"}, {"from", "url"}, {"url", "https://127.0.0.1:1/mcp"}})));
        EXPECT_TRUE(desk::mcp::saved().empty());
        run(with(cmd("connect", {{"index", 1}})));
        EXPECT_TRUE(d.remote.connects.empty());
    }
    // And the plain true may do all of it.
    run(cmd("stop", {{"session", "2-off"}}));
    // Uses the threads left from the last round, where the same stop without a true had left this
    // flag down.
    EXPECT_TRUE(d.chats[1].worker->stops->flag.load());
}

TEST_F(Commands, NoCommandRunsWhileNoPhoneIsPaired) {
    d.chats.push_back(thread("a", "1-a"));
    auto w = fake::FakeWorker::attach(d.chats[0]);
    set_phones(0);
    // Sent through the queue rather than run, because the tick is what looks at the number of
    // paired phones.
    to_desk.send(cmd("stop", {{"session", "1-a"}}));
    to_desk.send(cmd("new", {{"session", "r1"}, {"text", "hello"}}));
    tick(1);
    EXPECT_FALSE(d.chats[0].worker->stops->flag.load());
    EXPECT_EQ(d.chats.size(), 1u);
    EXPECT_FALSE(toast());

    set_phones(1);
    // A new stop is sent after pairing; from here the same command on the same thread takes
    // effect.
    to_desk.send(cmd("stop", {{"session", "1-a"}}));
    tick(1.1);
    EXPECT_TRUE(d.chats[0].worker->stops->flag.load());
    EXPECT_EQ(toast(), "Stopped remotely");
}

// ---- MCP servers -------------------------------------------------------------------------------

TEST_F(Commands, McpAddReasons) {
    struct Case {
        kit::json fields;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {{{"name", "web"}, {"from", "url"}, {"url", "http://127.0.0.1:1/mcp"}},
         "Couldn't add the server: Use an https:// link"},
        {{{"name", "Nope"}, {"from", "catalogue"}}, "Couldn't add the server: Not in the list"},
        {{{"name", "zz"}, {"from", "claude"}}, "Couldn't add the server: Not in Claude Code's servers"},
        {{{"name", "zz"}, {"from", "ftp"}}, "Couldn't add the server: Unknown server"},
        {{{"name", "zz"}}, "Couldn't add the server: Unknown server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // Any time will do here: a value that is set lets the test see that the command clears it,
        // even when adding fails.
        d.remote.refreshed_at = 5;
        run(cmd("mcp_add", c.fields));
        EXPECT_EQ(toast(), c.toast);
        EXPECT_FALSE(d.remote.refreshed_at) << "the description is rebuilt on the next tick";
    }
    EXPECT_TRUE(desk::mcp::saved().empty());

    // 70 letters with two blanks on each side must give 60 letters. Cutting to 60 before trimming
    // would leave 58.
    const std::string long_name(70, 'n');
    run(cmd("mcp_add", {{"name", "  " + long_name + "  "}, {"from", "url"},
                        {"url", " https://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/mcp "}}));
    const std::string saved_name(60, 'n');
    EXPECT_EQ(toast(), "Added " + saved_name);
    // The server is saved and enabled although its address refuses connections: adding does not
    // wait for it to answer.
    auto list = desk::mcp::saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].config.name, saved_name);
    EXPECT_TRUE(list[0].enabled);
    // The server is tried on a thread that loads the network library first: the test ends once the
    // refusing port has answered, so the process never exits while that library is still being loaded.
    EXPECT_TRUE(testkit::eventually(
        [&] { return std::holds_alternative<desk::mcp::Failed>(desk::mcp::status(saved_name)); }, 60));
}

TEST_F(Commands, McpEnableAndRemoveActOnSavedNamesOnly) {
    ::mcp::Config web;
    web.name = "web";
    web.url = "https://127.0.0.1:1/mcp";
    (void)desk::mcp::save({{web, true}});
    // The whole file is compared, so an unknown name must not cause even a harmless change to it.
    const std::string before = kit::fs::read_or_empty(desk::mcp::file());

    d.remote.refreshed_at = 5;
    run(cmd("mcp_enable", {{"name", "Web"}, {"on", false}}));
    EXPECT_EQ(kit::fs::read_or_empty(desk::mcp::file()), before);
    // Even a command that changed nothing has the description rebuilt, which puts the phone's view
    // right if it was out of date.
    EXPECT_FALSE(d.remote.refreshed_at);

    run(cmd("mcp_enable", {{"name", "web"}, {"on", false}}));
    EXPECT_FALSE(desk::mcp::saved()[0].enabled);
    // Switching a server on or off is silent, unlike removing one.
    EXPECT_FALSE(toast());

    run(cmd("mcp_remove", {{"name", "web "}}));
    EXPECT_EQ(desk::mcp::saved().size(), 1u) << "the name is taken exactly as sent";
    run(cmd("mcp_remove", {{"name", "web"}}));
    EXPECT_TRUE(desk::mcp::saved().empty());
    EXPECT_EQ(toast(), "Removed web");
}

// ---- connectors --------------------------------------------------------------------------------

TEST_F(Commands, ConnectOffersTheLinkToThePhone) {
    testkit::FakeTime time;  // the sign-in poll's pauses
    // With five connectors the valid indexes are 0 to 4, so 5 is the first one out of range. Text,
    // fractions and null must not be turned into an index.
    for (const kit::json& index : {kit::json(5), kit::json(-1), kit::json("2"), kit::json(1.5), kit::json(nullptr)})
        run(cmd("connect", {{"index", index}}));
    EXPECT_TRUE(d.remote.connects.empty());

    server.script(std::string(desk::system::CONNECT_START_PATH),
                  fake::Answer::of({{"state", "st"}, {"url", "https://accounts.example/github"}}));
    // A failed status ends the sign-in after the link was offered, so its polling does not go on
    // through the rest of the test.
    server.on(std::string(desk::system::CONNECT_POLL_PATH),
              [](const fake::Seen&) { return fake::Answer::of({{"status", "failed"}, {"error", "no"}}); });
    run(cmd("connect", {{"index", 3}}));
    double t = 1;
    // The start request runs off the frame, and a later tick takes in its answer. Time moves on by
    // 0.7 seconds each try.
    ASSERT_TRUE(fake::eventually([&] {
        tick(t += 0.7);
        return d.remote.signin.has_value();
    }));
    EXPECT_EQ(*d.remote.signin, "https://accounts.example/github");
    EXPECT_EQ(d.remote.signin_index, 3u);
    // One more tick, so that the link the desk now holds is also in the state published to the
    // phone.
    tick(t += 0.7);
    EXPECT_EQ(shared([](auto& s) { return s.plugins["signin"]; }),
              (kit::json{{"index", 3}, {"url", "https://accounts.example/github"}}));
    EXPECT_FALSE(toast()) << "the desktop does not open the link itself";
    // Waits until the first sign-in has reached its polling before the start path gets a new
    // answer.
    ASSERT_TRUE(fake::eventually([&] { return server.count(std::string(desk::system::CONNECT_POLL_PATH)) > 0; }));

    server.script(std::string(desk::system::CONNECT_START_PATH), fake::Answer::failing(500));
    run(cmd("connect", {{"index", 0}}));
    // The failure also comes back from another thread, and it has to reach the desktop as a toast.
    ASSERT_TRUE(fake::eventually([&] {
        tick(t += 0.7);
        return toast().has_value();
    }));
    EXPECT_EQ(toast(), "The Pellary server returned HTTP 500.");
}

// ---- skills ------------------------------------------------------------------------------------

TEST_F(Commands, SkillRemoveAndInstall) {
    dir.write("home/skills/tidy/SKILL.md", "---\nname: tidy\ndescription: Tidy up\n---\nbody\n");
    (void)d.skills_cached();
    // The list is cached before the removal, so the empty list at the end shows that removing also
    // made the cache stale.
    ASSERT_TRUE(d.plugins.skills.settle(60));
    ASSERT_EQ(d.skills_cached().size(), 1u);
    // Names must match an installed skill exactly. Another case, an inner blank, an unknown name
    // and a path that leads back to the same folder all leave the skill in place.
    for (const char* name : {"", "Tidy", "ti dy", "ghost", "../tidy"}) {
        run(cmd("skill_remove", {{"name", name}}));
        EXPECT_TRUE(fs::exists(dir.path() / "home/skills/tidy")) << name;
        EXPECT_FALSE(toast()) << name;
    }
    run(cmd("skill_remove", {{"name", "tidy"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "home/skills/tidy"));
    EXPECT_EQ(toast(), "Removed /tidy");
    (void)d.skills_cached();
    ASSERT_TRUE(d.plugins.skills.settle(60));
    EXPECT_TRUE(d.skills_cached().empty()) << "read again from disk";

    // Not a GitHub link: the install fails on its own thread without going anywhere.
    run(cmd("skill_install", {{"link", std::string(500, 'x')}}));
    // The link is cut from 500 to 400 characters and put in the page's own link field, so the
    // desktop shows what was asked for.
    EXPECT_EQ(d.plugins.link_text, std::string(400, 'x'));
    EXPECT_TRUE(d.plugins.install_state->wait_for(testkit::within(10), [](const auto& s) {
        return s.kind == desk::plugins::Install::Kind::Failed;
    }));
}

// ---- branches and worktrees --------------------------------------------------------------------

class GitCommands : public Commands {
  protected:
    void SetUp() override {
        Commands::SetUp();
        // Git reads its settings from the test's own file, so the tests don't depend on the
        // machine's configuration or on a name and email being set there.
        env.set("GIT_CONFIG_GLOBAL", (dir / "gitconfig").string()).set("GIT_CONFIG_NOSYSTEM", "1");
        dir.write("gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
        repo = dir.path() / "repo";
        fs::create_directories(repo);
        // The empty commit comes before the second branch because git can't make a branch from a
        // history without commits.
        for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                               {"commit", "-q", "--allow-empty", "-m", "first"},
                                               {"branch", "feature"}})
            ASSERT_TRUE(desk::system::run(repo, "git", args).ok());
        // Two recent folders, one a repository and one not, so a test can reach git's own error
        // with a folder that is allowed.
        d.recent_folders = {repo, dir.path() / "plain"};
        fs::create_directories(dir.path() / "plain");
        // The known branches of the repository are loaded up front; a branch command is checked
        // against them.
        d.repos[repo] = desk::system::repo_info(repo);
    }
    // Asks git itself rather than the desk's copy. When git fails the "?" matches no branch name
    // used here.
    std::string branch() { return desk::system::run(repo, "git", {"branch", "--show-current"}).value_or("?"); }
    fs::path repo;
};

TEST_F(GitCommands, BranchOnlyToAListedBranchOfARecentFolder) {
    struct Case {
        std::string folder;
        std::string branch;
    };
    // Each row breaks one rule: a folder that isn't recent, a branch that isn't listed, names that
    // git would read as options, and no name.
    const std::vector<Case> refused = {
        {(dir.path() / "elsewhere").string(), "feature"},
        {repo.string(), "nope"},
        {repo.string(), "-f"},
        {repo.string(), "--orphan=x"},
        {repo.string(), ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folder + " " + c.branch);
        d.remote.refreshed_at = 5;
        run(cmd("branch", {{"folder", c.folder}, {"branch", c.branch}}));
        EXPECT_EQ(branch(), "main");
        EXPECT_FALSE(toast());
    }
    // Blanks around the folder and a slash at its end don't stop it from matching the recent
    // folder.
    run(cmd("branch", {{"folder", " " + repo.string() + "/ "}, {"branch", "feature"}}));
    EXPECT_EQ(branch(), "feature");
    EXPECT_EQ(toast(), "Switched to feature");
    // take_changes brings in the result of the new look at the repository, so it is called until
    // the branch shows.
    EXPECT_TRUE(fake::eventually([&] {
        d.take_changes();
        return d.repos.at(repo).branch == "feature";
    })) << "git is asked again, off the frame";
    EXPECT_FALSE(d.remote.refreshed_at);
}

TEST_F(GitCommands, ABranchSwitchLeavesAnIgnoredFileAlone) {
    // The file is committed on feature alone, so the later switch to main takes it out of the
    // folder and a switch back would write it again.
    ASSERT_TRUE(desk::system::run(repo, "git", {"switch", "-q", "feature"}).ok());
    dir.write("repo/.env", "TEMPLATE=1\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"add", ".env"}, {"commit", "-q", "-m", "env"}, {"switch", "-q", "main"}})
        ASSERT_TRUE(desk::system::run(repo, "git", args).ok());
    // Ignoring the file matters: by default git overwrites ignored files without asking when it
    // switches branches, so the desk has to tell it not to.
    dir.write("repo/.git/info/exclude", ".env\n");
    dir.write("repo/.env", "my secret\n");

    run(cmd("branch", {{"folder", repo.string()}, {"branch", "feature"}}));
    // The refused switch leaves both the branch and the file's contents as they were, and git's
    // reason goes into the toast.
    EXPECT_EQ(branch(), "main");
    EXPECT_EQ(dir.read("repo/.env"), "my secret\n");
    ASSERT_TRUE(toast());
    EXPECT_TRUE(
        toast()->starts_with("Couldn't change the branch: error: The following untracked working tree files"))
        << *toast();
}

TEST_F(GitCommands, Worktree) {
    run(cmd("worktree", {{"folder", repo.string()}}));
    // The worktree is made beside the repository, named after it with -wt-1 added.
    const fs::path made = dir.path() / "repo-wt-1";
    EXPECT_EQ(toast(), "Worktree ready: " + made.string());
    ASSERT_FALSE(d.recent_folders.empty());
    // The new folder goes to the front of the recent ones and becomes the current repository, so
    // the next code session can start there.
    EXPECT_EQ(d.recent_folders[0], made);
    ASSERT_TRUE(d.repo);
    EXPECT_EQ(d.repo->path, made);

    d.remote.refreshed_at = 5;
    // This folder is in the recent list but isn't a repository, so the refusal comes from git.
    run(cmd("worktree", {{"folder", (dir.path() / "plain").string()}}));
    ASSERT_TRUE(toast());
    EXPECT_TRUE(toast()->starts_with("Couldn't change the branch: ")) << *toast();
    EXPECT_EQ(toast()->find('\n'), std::string::npos) << "the first line of git's error only";
    // Cleared on failure as well, so the phone gets a new description either way.
    EXPECT_FALSE(d.remote.refreshed_at);
}

}  // namespace
