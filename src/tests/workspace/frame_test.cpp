// The frame driver with fake workers: messages applied to their threads, approvals, toasts, attention,
// the code-session send path and the repaint pace.
#include <atomic>

#include "agent/texts.hpp"
#include "desk/chat/steps.hpp"
#include "desk/texts.hpp"
#include "desk/threads.hpp"
#include "kit/fs.hpp"
#include "platform/pickers.hpp"
#include "support.hpp"

using desk::Desk;
using runner::Msg;
namespace kind = desk::kind;

namespace {

struct FrameTest : ::testing::Test {
    ws_test::Home home;
    ws_test::Frames f;
    Desk d;
    FrameTest() {
        d.sky = false;
        d.first_frame_done = true;  // no usage fetch or connector check behind the test's back
    }
};

Msg usage(kit::json u) {
    return Msg{runner::Event{agent::Event::Usage{std::move(u)}}};
}
Msg finished_with(std::string error) {
    return Msg{runner::TurnFinished{kit::err(std::move(error))}};
}

TEST_F(FrameTest, UsageSumsTheFourCountsAndAZeroSumChangesNothing) {
    d.chats.push_back(ws_test::thread("a", "1-a"));
    auto w = ws_test::FakeWorker::attach(d.chats[0]);
    struct Case {
        kit::json usage;
        std::uint64_t want;
    };
    const Case cases[] = {
        {{{"input_tokens", 100},
          {"cache_read_input_tokens", 20},
          {"cache_creation_input_tokens", 3},
          {"prompt_tokens", 4},
          {"output_tokens", 999}},
         127},
        {{{"input_tokens", 0}, {"prompt_tokens", 0}}, 127},  // all zero: unchanged
        {{{"input_tokens", -5},
          {"prompt_tokens", 1.5},
          {"cache_read_input_tokens", "7"},
          {"output_tokens", 2}},
         127},
        {kit::parse(R"({"prompt_tokens": 50, "input_tokens": 18446744073709551615})").value_or(kit::json()),
         49},
    };
    for (const auto& c : cases) {
        w.send(usage(c.usage));
        f.frame(d);
        EXPECT_EQ(d.chats[0].context, c.want) << c.usage.dump();
    }
    EXPECT_TRUE(d.chats[0].entries.empty());  // usage never reaches the transcript
}

TEST_F(FrameTest, ANewApprovalReplacesTheOlderOneWhichIsDenied) {
    d.sessions.push_back(ws_test::thread("s", "1-s", runner::Kind::code));
    auto w = ws_test::FakeWorker::attach(d.sessions[0]);
    auto [first_tx, first_rx] = runner::channel<runner::Decision>();
    auto [second_tx, second_rx] = runner::channel<runner::Decision>();
    w.send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "ls"}}, std::move(first_tx)}});
    w.send(Msg{runner::Event{agent::Event::Text{"thinking out loud"}}});
    f.frame(d);
    ASSERT_TRUE(d.sessions[0].pending);
    EXPECT_TRUE(d.sessions[0].busy == false);
    w.send(Msg{runner::ApprovalRequest{"write_file", kit::json{{"path", "x"}}, std::move(second_tx)}});
    f.frame(d);
    // The older request's reply sender is gone: its waiter reads that as a denial.
    EXPECT_FALSE(first_rx.recv().has_value());
    EXPECT_TRUE(first_rx.closed());
    EXPECT_FALSE(second_rx.closed());
    const auto& e = d.sessions[0].entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].get<transcript::Entry::Approval>()->tool, "shell");
    EXPECT_TRUE(e[1].get<transcript::Entry::Assistant>());
    EXPECT_EQ(e[2].get<transcript::Entry::Approval>()->state, 2);
}

TEST_F(FrameTest, ARepeatedErrorIsAddedOnceAndFinishingClearsBusy) {
    d.chats.push_back(ws_test::thread("a", "1-a"));
    auto w = ws_test::FakeWorker::attach(d.chats[0]);
    d.chats[0].busy = true;
    w.send(finished_with("connection reset"));
    f.frame(d);
    EXPECT_FALSE(d.chats[0].busy);
    d.chats[0].busy = true;
    w.send(finished_with("connection reset"));
    w.send(Msg{runner::TurnFinished{std::string("fine")}});
    f.frame(d);
    ASSERT_EQ(d.chats[0].entries.size(), 1u);
    EXPECT_EQ(d.chats[0].entries[0].get<transcript::Entry::Error>()->text,
              transcript::friendly("connection reset"));
    w.send(finished_with("another failure"));
    f.frame(d);
    EXPECT_EQ(d.chats[0].entries.size(), 2u);
}

// When a turn ends, a step whose call never finished arriving is shown as not run rather than done, and
// a stop by the user reads as a stop, not as an error.
TEST_F(FrameTest, ATurnThatEndsEarlyShowsItsUnfinishedStepAsNotRunAndAStopAsAStop) {
    struct Case {
        std::string error;
        transcript::Entry last;
    } cases[] = {
        {"stream: transfer closed with 100 bytes remaining to read",
         transcript::Entry::Error{transcript::friendly("stream: transfer closed with 100 bytes remaining to read")}},
        {"cancelled", transcript::Entry::Notice{"Stopped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        d.chats.clear();
        d.chats.push_back(ws_test::thread("a", "1-a"));
        auto w = ws_test::FakeWorker::attach(d.chats[0]);
        d.chats[0].busy = true;
        w.send(Msg{runner::Event{agent::Event::Text{"Writing it down."}}});
        w.send(Msg{runner::Event{agent::Event::ToolStart{"c1", "write_file"}}});
        w.send(finished_with(c.error));
        f.frame(d);
        const auto& e = d.chats[0].entries;
        ASSERT_EQ(e.size(), 3u);
        const auto* step = e[1].get<transcript::Entry::Tool>();
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->result, std::string(agent::texts::NOT_RUN_TEXT));
        EXPECT_EQ(desk::chat::summary(e, std::vector<std::size_t>{1}), "1 step not run");
        EXPECT_EQ(e[2], c.last);
    }
}

TEST_F(FrameTest, TheLaterQueuedToastWinsAndA20ByteToastLastsThreeSeconds) {
    d.toasts->set({"first queued", "twenty bytes exactly"});
    f.frame(d);
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, "twenty bytes exactly");
    EXPECT_TRUE(f.shows("twenty bytes exactly"));
    EXPECT_FALSE(f.shows("first queued"));
    const double shown = d.current_toast->second;
    f.h.advance(2.95 - f.h.frame_dt);
    f.frame(d);
    EXPECT_TRUE(d.current_toast) << "at " << d.now - shown;
    f.h.advance(0.1);
    f.frame(d);
    EXPECT_FALSE(d.current_toast) << "at " << d.now - shown;
    EXPECT_FALSE(f.shows("twenty bytes exactly"));
}

// Where the heading of a home view was painted: the serif texture, or the text drawn while that texture
// is not ready.
std::optional<ui::Rect> heading_rect(const ui::Recorder& r, std::string_view heading,
                                     const std::optional<desk::glass::DisplayText>& shown) {
    if (const ui::PaintOp* text = r.find_text(heading)) return text->rect;
    for (const auto& op : r.ops)
        if (shown && op.kind == ui::PaintOp::ImageOp && op.texture == shown->texture.id()) return op.rect;
    return std::nullopt;
}

// Everything the toast paints: its layer's ops.
std::optional<ui::Rect> toast_rect(const ui::Recorder& r, std::string_view first_line) {
    const ui::PaintOp* line = r.find_text(first_line);
    if (!line) return std::nullopt;
    ui::Rect out = ui::Rect::nothing();
    for (const auto& op : r.ops)
        if (op.layer == line->layer)
            out = {{std::min(out.min.x, op.rect.min.x), std::min(out.min.y, op.rect.min.y)},
                   {std::max(out.max.x, op.rect.max.x), std::max(out.max.y, op.rect.max.y)}};
    return out;
}

// On a home view the place above the composer is the heading's: a toast keeps clear of it as it rises and
// where it rests, in a roomy window and the smallest one, with one line or several.
TEST(FrameToast, AToastOnAHomeViewKeepsClearOfTheHeading) {
    const std::string one_line = "desk.json was damaged: the original is kept as desk.json.damaged-20261217-155819.";
    const std::string three_lines = "Could not load skill alpha\nCould not load skill beta\nCould not load skill gamma";
    struct Case {
        std::uint32_t view;
        std::string_view heading;
        ui::Vec2 window;
        std::string toast;
    };
    const Case cases[] = {
        {kind::CHAT_HOME, desk::texts::CHAT_HERO, {1200, 800}, one_line},
        {kind::CHAT_HOME, desk::texts::CHAT_HERO, {884, 552}, three_lines},
        {kind::CODE_HOME, desk::texts::CODE_HERO, {1200, 800}, three_lines},
        {kind::CODE_HOME, desk::texts::CODE_HERO, {884, 552}, one_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.heading) + " in " + std::to_string(int(c.window.x)) + " x " +
                     std::to_string(int(c.window.y)));
        ws_test::Home home;
        ws_test::Frames f(c.window);
        Desk d;
        d.sky = false;
        d.first_frame_done = true;
        d.go(c.view);
        f.run(d, 3);
        d.toasts->set({c.toast});
        const std::string first_line = c.toast.substr(0, c.toast.find('\n'));
        int checked = 0;
        for (int i = 0; i < 30; ++i) {  // 0.6 s: the heading fades in, the toast rises and rests
            std::optional<desk::glass::DisplayText> shown;
            f.h.frame([&](ui::Ui& ui) {
                d.ui(ui);
                shown = desk::glass::display_text(ui, c.heading, 36);  // the texture the heading drew, if any
            });
            auto toast = toast_rect(f.h.recorder(), first_line);
            auto heading = heading_rect(f.h.recorder(), c.heading, shown);
            ASSERT_TRUE(heading);
            if (toast) {
                ++checked;
                EXPECT_FALSE(toast->intersect(*heading).is_positive()) << "frame " << i;
            }
            f.h.advance(0.02);
        }
        EXPECT_GT(checked, 20);
    }
}

// The browser's web view lies over the canvas: while it shows, a toast keeps clear of it.
TEST_F(FrameTest, AToastStaysClearOfTheBrowsersWebView) {
    const std::string text = "Downloaded to /home/user/Downloads/report (1).pdf";
    d.browser.panel_open = true;
    for (int i = 0; i < 30; ++i) {  // the panel slides open
        f.frame(d);
        f.h.advance(0.02);
    }
    ASSERT_TRUE(d.browser.frame_rect);
    d.browser.notices->push_back(text);
    f.frame(d);
    const ui::PaintOp* shown = f.h.recorder().find_text(text);
    ASSERT_TRUE(shown);
    EXPECT_LT(shown->rect.max.x, d.browser.frame_rect->min.x);
}

// The search overlay is modal: none of its block may lie under the web view, at the narrowest window too.
TEST_F(FrameTest, TheSearchOverlayStaysClearOfTheBrowsersWebView) {
    for (ui::Vec2 size : {ui::Vec2{1200, 800}, ui::Vec2{884, 552}}) {
        ws_test::Frames frames(size);
        Desk desk;
        desk.sky = false;
        desk.first_frame_done = true;
        desk.chats.push_back(ws_test::thread("Budget notes", "1-a"));
        desk.browser.panel_open = true;
        for (int i = 0; i < 30; ++i) {  // the panel slides open
            frames.frame(desk);
            frames.h.advance(0.02);
        }
        ASSERT_TRUE(desk.browser.frame_rect);
        desk.search_open = desk.now;
        desk.search_query = "budget";
        for (int i = 0; i < 15; ++i) {  // the overlay fades in
            frames.frame(desk);
            frames.h.advance(0.02);
        }
        const auto& widgets = frames.h.recorder().widgets;
        for (ui::Id id : {ui::id("search_block"), ui::id("search_field"), ui::id("search_hit", 0)}) {
            auto w = std::find_if(widgets.begin(), widgets.end(), [&](const auto& x) { return x.id == id; });
            ASSERT_NE(w, widgets.end()) << size.x;
            EXPECT_LE(w->rect.max.x, desk.browser.frame_rect->min.x) << size.x;
            EXPECT_GE(w->rect.min.x, 0) << size.x;
        }
        EXPECT_TRUE(frames.shows("Budget notes"));
    }
}

TEST_F(FrameTest, AttentionOnlyWhenARunEndsUnfocusedWithNotificationsOn) {
    struct Case {
        std::optional<bool> focused;
        bool notify;
        bool asked;
    };
    const Case cases[] = {
        {false, true, true}, {true, true, false}, {false, false, false}, {std::nullopt, true, false}};
    for (const auto& c : cases) {
        ws_test::Frames frames;
        Desk desk;
        desk.sky = false;
        desk.first_frame_done = true;
        desk.notify = c.notify;
        desk.chats.push_back(ws_test::thread("a", "1-a"));
        auto w = ws_test::FakeWorker::attach(desk.chats[0]);
        desk.chats[0].busy = true;
        frames.h.viewport().focused = c.focused;
        frames.frame(desk);
        w.send(Msg{runner::TurnFinished{std::string("done")}});
        frames.frame(desk);
        int attention = 0;
        for (const auto& cmd : frames.h.commands())
            attention += std::holds_alternative<ui::cmd::Attention>(cmd);
        EXPECT_EQ(attention, c.asked ? 1 : 0)
            << "focused " << c.focused.value_or(-1) << " notify " << c.notify;
    }
}

// The threads with a worker are found again whenever the list moves or a worker appears, so each
// worker's messages reach its own thread, wherever it stands.
TEST_F(FrameTest, AWorkerIsDrainedWhereverItsThreadMoves) {
    d.chats.push_back(ws_test::thread("a", "1-a"));
    d.chats.push_back(ws_test::thread("b", "2-b"));
    f.frame(d);
    auto w = ws_test::FakeWorker::attach(d.chats[1]);  // the list itself does not change
    d.chats[1].busy = true;
    const std::string texts[] = {"first", "second", "third", "fourth"};
    const std::function<void()> moves[] = {
        [] {},
        [&] { desk::insert_thread(d, false, ws_test::thread("new", "3-c")); },
        [&] { d.delete_thread(false, 0); },
        [&] { d.chats.push_front(ws_test::thread("pushed straight in")); },  // nothing told
    };
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(texts[k]);
        moves[k]();
        w.send(finished_with(texts[k]));
        f.frame(d);
        const auto b = std::find_if(d.chats.begin(), d.chats.end(), [](const auto& t) { return t.title == "b"; });
        ASSERT_NE(b, d.chats.end());
        ASSERT_EQ(b->entries.size(), k + 1);
        EXPECT_EQ(b->entries.back().get<transcript::Entry::Error>()->text, transcript::friendly(texts[k]));
        EXPECT_FALSE(b->busy);
        for (const auto& t : d.chats)
            if (t.title != "b") EXPECT_TRUE(t.entries.empty()) << t.title;
    }
}

// At start-up the list is read off the frame. A save waits for it (it would list only the threads begun
// meanwhile), those threads stay first, and a damaged index found when it lands is told.
TEST_F(FrameTest, TheListReadAtStartUpLandsInAFrame) {
    const std::string damaged = "[{\"id\": \"1-a\", \"title\": \"Alpha\"},\n{\"id\": \"2-b\", \"ti";
    const auto index = home.path() / "desk.json";
    ASSERT_TRUE(kit::fs::write_whole(index, damaged));
    d.load_index_in_background();
    EXPECT_TRUE(d.index_reading);
    EXPECT_TRUE(d.chats.empty());
    desk::insert_thread(d, false, ws_test::thread("Begun meanwhile", "9-z"));
    d.save_index();
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_EQ(kit::fs::read_or_empty(index), damaged);

    ASSERT_TRUE(d.index_read->wait_for(testkit::within(60), [](const auto& v) { return v.has_value(); }));
    f.frame(d);
    EXPECT_FALSE(d.index_reading);
    std::vector<std::string> titles;
    for (const auto& t : d.chats) titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Begun meanwhile", "Alpha"}));
    ASSERT_TRUE(d.current_toast);
    EXPECT_NE(d.current_toast->first.find("desk.json.damaged-"), std::string::npos) << d.current_toast->first;
    ASSERT_TRUE(d.index_writer.wait(60));
    auto saved = kit::parse(kit::fs::read_or_empty(index));
    ASSERT_TRUE(saved && saved->is_array() && saved->size() == 2u);
    EXPECT_EQ(kit::str_or((*saved)[0], "id"), "9-z");
    EXPECT_EQ(kit::str_or((*saved)[1], "id"), "1-a");

    // While a read has not landed the sidebar does not call the list empty.
    Desk reading;
    reading.sky = false;
    reading.first_frame_done = true;
    reading.index_reading = true;
    f.frame(reading);
    EXPECT_FALSE(f.shows(desk::texts::NO_CHATS));
    reading.index_reading = false;
    f.frame(reading);
    EXPECT_TRUE(f.shows(desk::texts::NO_CHATS));
}

TEST_F(FrameTest, RepaintIsImmediateOnlyWhileSomethingMoves) {
    // The moving sky asks for its next picture, not for every frame; where it isn't shown it asks for nothing.
    const double sky = desk::clouds::kPictureInterval;
    struct Case {
        bool busy, sky, reduce_motion, toast, in_thread;
        double lo, hi;  // the repaint asked for lies in (lo, hi], or is exactly hi when lo == hi
    };
    const Case cases[] = {
        {false, false, false, false, false, 0.25, 0.25}, {true, false, false, false, false, 0, 0},
        {false, true, false, false, false, 0, sky},       {false, true, true, false, false, 0.25, 0.25},
        {false, false, false, true, false, 0, 0},         {false, true, false, false, true, 0.25, 0.25},
        {true, true, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        ws_test::Frames frames;
        Desk desk;
        desk.first_frame_done = true;
        desk.sky = c.sky;
        desk.reduce_motion = c.reduce_motion;
        desk.chats.push_back(ws_test::thread("a"));
        std::optional<ws_test::FakeWorker> worker;  // a running turn has a worker
        if (c.busy) worker = ws_test::FakeWorker::attach(desk.chats[0]);
        desk.chats[0].busy = c.busy;
        if (c.in_thread) desk.go(desk::kind::CHAT, 0);
        if (c.toast) desk.toasts->set({"hello"});
        frames.run(desk, 40);  // let the opening animations end
        if (c.toast) desk.toasts->set({"hello"});
        const std::string what = std::to_string(c.busy) + std::to_string(c.sky) + std::to_string(c.reduce_motion) +
                                 std::to_string(c.toast) + std::to_string(c.in_thread);
        for (int i = 0; i < 5; ++i) {  // whichever frame of the sky's pace this is
            frames.frame(desk);
            auto after = frames.h.ui().repaint_after();
            ASSERT_TRUE(after) << what;
            if (c.lo == c.hi) {
                EXPECT_DOUBLE_EQ(*after, c.hi) << what;
            } else {
                EXPECT_GT(*after, c.lo) << what;
                EXPECT_LE(*after, c.hi + 1e-9) << what;
            }
        }
    }
}

TEST_F(FrameTest, TheIdleSkyDrawsFewerPicturesOnASoftwareRenderer) {
    // Frames that follow the sky's own requests over four seconds of an idle chat home: a software
    // renderer draws every picture with the processor, a GPU keeps the full pace.
    struct Case {
        bool software;
        double per_second;
    };
    for (const Case c : {Case{false, 1 / desk::clouds::kPictureInterval}, Case{true, 1 / desk::clouds::kSoftwareIdleInterval}}) {
        ws_test::Frames frames;
        frames.h.viewport().software_renderer = c.software;
        Desk desk;
        desk.first_frame_done = true;
        desk.sky = true;
        frames.run(desk, 120);  // the sky fades in and the page settles
        frames.h.frame_dt = 0;
        const double start = frames.h.now();
        int count = 0;  // frames that took a new picture: the next is a whole interval away
        while (frames.h.now() - start < 4) {
            frames.frame(desk);
            auto after = frames.h.ui().repaint_after();
            ASSERT_TRUE(after);
            count += *after > 0.02;
            frames.h.advance(std::max(*after, 1e-3));
        }
        EXPECT_NEAR(count / 4.0, c.per_second, c.per_second * 0.15) << "software renderer " << c.software;
    }
}

TEST_F(FrameTest, SettingsReachTheWorkersAndTheBrowser) {
    d.steps = 0;
    d.reflect = false;
    d.engine = 1;
    f.frame(d);
    EXPECT_EQ(runner::MAX_STEPS.load(), 20u);
    EXPECT_FALSE(runner::REFLECT.load());
    EXPECT_EQ(d.browser.engine_prefix, ::browser::ENGINES[1].prefix);
    d.steps = 2;
    d.reflect = true;
    f.frame(d);
    EXPECT_EQ(runner::MAX_STEPS.load(), 120u);
    EXPECT_TRUE(runner::REFLECT.load());
}

TEST_F(FrameTest, AViewPastItsListFallsBackToTheSectionHome) {
    d.go(kind::SESSION, 4);
    f.frame(d);
    ws_test::expect_invariants(d);
    EXPECT_EQ(d.view.kind, kind::CODE_HOME);
    d.go(kind::CHAT, 2);
    f.frame(d);
    EXPECT_EQ(d.view.kind, kind::CHAT_HOME);
}

// ---- code-session send path -------------------------------------------------------------------------

struct CodeSend : FrameTest {
    // An existing session whose worker the test holds, so a send queues a command and starts nothing.
    ws_test::FakeWorker worker = [this] {
        d.sessions.push_back(ws_test::thread("s", "1-s", runner::Kind::code, home.dir / "work"));
        return ws_test::FakeWorker::attach(d.sessions[0]);
    }();
    std::optional<runner::Cmd> sent() { return worker.commands.try_recv(); }
};

TEST_F(CodeSend, PlanModeAndAccessModes) {
    struct Case {
        std::uint32_t perm;
        const char* text;
        const char* content;
        std::uint8_t mode;
    };
    const Case cases[] = {
        {2, "fix the test", "/plan fix the test", 0},
        {2, "/review", "/review", 0},
        {0, "fix the test", "fix the test", 0},
        {1, "edit it", "edit it", 1},
        {3, "do it all", "do it all", 2},
    };
    for (const auto& c : cases) {
        d.perm = c.perm;
        d.code_text = c.text;
        d.code_send(false, 0);
        auto cmd = sent();
        ASSERT_TRUE(cmd) << c.text;
        // The entry shows what was sent, before slash commands are expanded for the model.
        const auto* shown = d.sessions[0].entries.back().get<transcript::Entry::User>();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, c.content);
        EXPECT_EQ(cmd->mode, c.mode);
        EXPECT_TRUE(d.code_text.empty());
        EXPECT_TRUE(d.stick_bottom);
    }
}

TEST_F(CodeSend, AnEmptyMessageIsDroppedUnlessItCarriesAnAttachment) {
    d.code_text = " \n ";
    d.code_send(false, 0);
    EXPECT_FALSE(sent());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "desk.json"));
    d.attachments.push_back({"notes.txt", "/tmp/notes.txt"});
    d.code_send(false, 0);
    EXPECT_TRUE(sent());
    EXPECT_TRUE(d.attachments.empty());
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "desk.json"));
}

// A folder picker the user always cancels.
struct Cancelling : platform::Pickers {
    int asked = 0;
    void pick_files(const platform::PickOptions&, platform::Chosen done) override { done({}); }
    void pick_folder(const platform::PickOptions&, platform::Chosen done) override {
        ++asked;
        done({});
    }
};

TEST_F(CodeSend, ANewSessionWithoutAFolderAndACancelledPickerMakesNothing) {
    Cancelling picker;
    platform::set_pickers(&picker);
    d.code_text = "build it";
    d.code_send(true, 0);
    platform::set_pickers(nullptr);
    EXPECT_EQ(picker.asked, 1);
    EXPECT_EQ(d.sessions.size(), 1u);
    EXPECT_EQ(d.code_text, "build it");  // the text waits for a folder
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, desk::texts::CHOOSE_FOLDER);
}

TEST_F(CodeSend, ANewSessionInTheCurrentRepository) {
    d.repo = desk::system::repo_info(home.dir / "work");
    d.code_text = "add a readme";
    d.go(kind::CODE_HOME);
    d.code_send(true, 0);
    ASSERT_EQ(d.sessions.size(), 2u);
    EXPECT_EQ(d.sessions[0].title, "add a readme");
    EXPECT_EQ(d.sessions[0].folder, home.dir / "work");
    EXPECT_EQ(d.sessions[0].kind, runner::Kind::code);
    EXPECT_EQ(d.view.kind, kind::SESSION);
    EXPECT_EQ(d.view.arg, 0u);
    EXPECT_EQ(d.sessions[1].title, "s");
}

}  // namespace

// The list a row reads from is rewritten by the click itself: the chosen folder must survive that.
TEST_F(FrameTest, ClickingARecentFolderOnTheProjectsPageOpensThatFolder) {
    const std::vector<std::filesystem::path> folders = {
        home.dir / "work" / "alpha", home.dir / "work" / "beta", home.dir / "work" / "gamma"};
    for (const auto& folder : folders) std::filesystem::create_directories(folder);
    struct Case {
        std::size_t row;
        std::vector<std::size_t> order;  // the list afterwards, as indexes into `folders`
    };
    for (const Case& c : {Case{0, {0, 1, 2}}, Case{1, {1, 0, 2}}, Case{2, {2, 0, 1}}}) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        d.recent_folders = folders;
        d.go(kind::PROJECTS);
        f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
        const auto* name = f.h.recorder().find_text(folders[c.row].filename().string());
        ASSERT_NE(name, nullptr);
        f.click(d, name->rect.center());

        ASSERT_TRUE(d.repo.has_value());
        EXPECT_EQ(d.repo->path, folders[c.row]);
        EXPECT_EQ(d.view.kind, kind::CODE_HOME);
        std::vector<std::filesystem::path> want;
        for (auto i : c.order) want.push_back(folders[i]);
        EXPECT_EQ(d.recent_folders, want);
        EXPECT_EQ(kit::fs::read_or_empty(home.path() / "recent_folders.txt"),
                  folders[c.order[0]].string() + "\n" + folders[c.order[1]].string() + "\n" +
                      folders[c.order[2]].string());
        // No git left running when the test's environment goes.
        for (int i = 0; i < 1200 && !d.repos.count(folders[c.row]); ++i) {
            d.code_pane.repos_read->wait_for(std::chrono::milliseconds(50),
                                             [](const auto& v) { return !v.empty(); });
            d.take_changes();
        }
        EXPECT_TRUE(d.repos.count(folders[c.row]));
    }
}
