// The side pane in headless frames over real temporary repositories: the changes header, discard's
// confirmation window, commit, the terminal's command line and stop, and the preview's link.
#include <chrono>
#include <thread>

#include "../system/git_sandbox.hpp"
#include "../workspace/support.hpp"
#include "desk/desk.hpp"
#include "desk/system/slot.hpp"

using desk::Desk;
namespace kind = desk::kind;
using namespace std::chrono_literals;

namespace {

// Git jobs an earlier test left running read the environment that the sandbox below changes.
struct NoJobsRunning {
    // Polls until no detached job is left, for at most 60 seconds; on timeout it fails nothing and
    // lets the test go on.
    NoJobsRunning() {
        auto until = std::chrono::steady_clock::now() + 60s;
        while (desk::system::detached_jobs() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }
};

// Members are built in the order declared and destroyed in reverse, so the desk goes away before
// the sandbox that holds its repository.
struct PaneTest : ::testing::Test {
    // Must stay ahead of box: its constructor does the waiting, which has to be over before the
    // sandbox touches the environment.
    NoJobsRunning quiet;
    sandbox::GitSandbox box;
    ws_test::Frames f{{1400, 900}};
    Desk d;
    testkit::fs::path repo;

    PaneTest() {
        box.env.set("PELLARY_HOME", (box.dir / "home").string());
        d.sky = false;
        d.first_frame_done = true;
        repo = box.repo("app");
        d.sessions.push_back(ws_test::thread("Tidy the readme", "1-a", runner::Kind::code, repo));
        d.go(kind::SESSION, 0);
    }

    // Works on the first session only; tab 0 is the changes, 1 the terminal and 2 the preview,
    // while 255 means closed.
    void open(std::uint8_t tab) {
        d.sessions[0].side_pane = tab;
        f.run(d, 30);  // the pane slides open
    }
    // Waits for every changes job to land, then paints.
    void settle() {
        // The wait only sees that a result has arrived; the flags are read again after a frame. An
        // action followed by a scan takes more than one round, and ten rounds bound the loop. A
        // failed ASSERT leaves only this helper, not the calling test.
        for (int i = 0; i < 10 && (d.code_pane.scanning || d.code_pane.acting); ++i) {
            ASSERT_TRUE(d.code_pane.done->wait_for(30s, [](const auto& v) { return !v.empty(); }));
            f.frame(d);
        }
        EXPECT_FALSE(d.code_pane.scanning || d.code_pane.acting);
        f.frame(d);
    }
    // Searches what the recorder holds from painting, so the widget must have been painted before
    // it can be clicked. A miss fails the test but still returns an empty rect, and click then
    // presses at that rect's center.
    ui::Rect rect_of(ui::Id id) {
        for (const auto& w : f.h.recorder().widgets)
            if (w.id == id) return w.rect;
        ADD_FAILURE() << "widget not painted";
        return {};
    }
    void click(ui::Id id) { f.click(d, rect_of(id).center()); }
    std::string toast() { return d.current_toast ? d.current_toast->first : ""; }
};

TEST_F(PaneTest, HeaderCountsFilesAndSaysWhenNothingChanged) {
    open(0);
    settle();
    EXPECT_TRUE(f.shows("0 files changed"));
    EXPECT_TRUE(f.shows("No uncommitted changes"));
    EXPECT_TRUE(f.shows("+0"));
    EXPECT_FALSE(f.shows("Commit"));

    box.dir.write("app/README.md", "hello\nworld\n");
    click(ui::id("pill", "code_refresh"));
    settle();
    EXPECT_TRUE(f.shows("1 file changed"));
    EXPECT_TRUE(f.shows("+world"));
    EXPECT_TRUE(f.shows("Discard"));

    // Another session on another folder scans its own folder when its pane paints.
    auto plain = box.dir.write("plain/x", "").parent_path();
    d.sessions.push_back(ws_test::thread("Elsewhere", "1-b", runner::Kind::code, plain));
    // Set by hand because open() reaches only the first session.
    d.sessions[1].side_pane = 0;
    d.go(kind::SESSION, 1);
    f.run(d, 20);
    settle();
    EXPECT_TRUE(f.shows("This folder isn't a git repository, so there's no diff to show."));
}

TEST_F(PaneTest, DiscardNeedsASecondClickWithinFourSeconds) {
    box.dir.write("app/README.md", "edited\n");
    box.dir.write("app/notes.txt", "mine\n");
    open(0);
    settle();
    const ui::Id discard = ui::id("pill", "code_discard");

    click(discard);  // arms only
    EXPECT_TRUE(f.shows("Confirm discard"));
    // Moves the harness clock, not real time. Exactly four seconds is already too late, so this
    // checks the edge of the window.
    f.h.advance(4.0);
    f.frame(d);
    EXPECT_TRUE(f.shows("Discard"));
    // The capital D keeps the two labels apart: "Confirm discard" does not contain "Discard".
    EXPECT_FALSE(f.shows("Confirm discard"));
    click(discard);  // too late: arms again, discards nothing
    settle();
    EXPECT_EQ(box.dir.read("app/README.md"), "edited\n");
    EXPECT_TRUE(f.shows("Confirm discard"));

    // Counted from the second click, so 7.5 seconds after the first: the discard goes through only
    // if the late click opened a new window.
    f.h.advance(3.5);
    click(discard);
    settle();
    EXPECT_EQ(box.dir.read("app/README.md"), "hello\n");
    // Never added to git, so the discard leaves it alone, and it is the one file still counted
    // below.
    EXPECT_EQ(box.dir.read("app/notes.txt"), "mine\n");
    EXPECT_EQ(toast(), "Discarded uncommitted changes to tracked files");
    EXPECT_TRUE(f.shows("1 file changed"));
    EXPECT_TRUE(f.shows("notes.txt (new)"));
    EXPECT_FALSE(f.shows("Confirm discard"));
}

TEST_F(PaneTest, CommitUsesTheSessionTitle) {
    box.dir.write("app/README.md", "edited\n");
    open(0);
    settle();
    click(ui::id("pill", "code_commit"));
    settle();
    EXPECT_EQ(toast(), "Committed: Tidy the readme");
    EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "Tidy the readme");
    EXPECT_TRUE(f.shows("No uncommitted changes"));
}

TEST_F(PaneTest, TerminalRunsTypedCommandsAndStopsOnesThatNeverEnd) {
    open(1);
    EXPECT_TRUE(f.shows("Runs in " + repo.string()));
    const ui::Id field = ui::id("term_input", 0);

    // Blank input starts nothing and stays.
    click(field);
    f.h.type("   ");
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.terminal_input, "   ");
    // at() throws if the folder has no buffer, so opening the tab must have made one before any
    // command ran. The same buffer is watched for the rest of the test.
    auto buffer = d.terminals.at(repo);
    EXPECT_EQ(buffer->text, "");

    // The blanks are still in the field and would otherwise stand before the next command.
    d.terminal_input.clear();
    click(field);
    f.h.type("echo hi; exit 3");
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.terminal_input, "");
    {
        std::unique_lock lock(buffer->mu);
        // pieces goes up once a command has ended, so at 1 the text is complete, exit line
        // included. The predicate is checked before sleeping, so a command that finished earlier
        // is not missed.
        ASSERT_TRUE(buffer->appended.wait_for(lock, 30s, [&] { return buffer->pieces == 1; }));
        EXPECT_EQ(buffer->text, "$ echo hi; exit 3\nhi\n(exit 3)\n");
    }
    f.frame(d);
    EXPECT_TRUE(f.shows("$ echo hi; exit 3"));
    EXPECT_TRUE(f.shows("(exit 3)"));
    EXPECT_TRUE(f.h.ui().has_focus(field));  // ready for the next command

    f.h.type("sleep 600");
    f.key(d, ui::Key::Enter);
    // Paints the Stop button, which the click below has to find.
    f.frame(d);
    EXPECT_EQ(buffer->running.load(), 1);
    click(ui::id("pill", "term_stop"));
    {
        std::unique_lock lock(buffer->mu);
        ASSERT_TRUE(buffer->appended.wait_for(lock, 30s, [&] { return buffer->pieces == 2; }));
        // A stopped command reports -1. Only the end is compared, since the first command's output
        // stays in front of it.
        EXPECT_TRUE(buffer->text.ends_with("$ sleep 600\n(exit -1)\n")) << buffer->text;
    }
    f.frame(d);
    EXPECT_FALSE(f.shows("Stop"));

    // Another session on the same folder sees the same output.
    d.sessions.push_back(ws_test::thread("Twin", "1-b", runner::Kind::code, repo.string() + "/"));
    d.sessions[1].side_pane = 1;
    d.go(kind::SESSION, 1);
    f.run(d, 30);
    EXPECT_TRUE(f.shows("$ sleep 600"));
    // The twin's path ends in a slash and still finds the first session's buffer instead of making
    // a second.
    EXPECT_EQ(d.terminals.size(), 1u);
}

TEST_F(PaneTest, TerminalShowsOutputWhileTheCommandStillRuns) {
    open(1);
    click(ui::id("term_input", 0));
    f.h.type("echo started; sleep 600");
    f.key(d, ui::Key::Enter);
    auto buffer = d.terminals.at(repo);
    {
        std::unique_lock lock(buffer->mu);
        // Waits on the text, as pieces cannot move while the sleep runs. The echoed command line
        // ends in "sleep 600", so only the real output can match.
        ASSERT_TRUE(buffer->appended.wait_for(lock, 30s, [&] { return buffer->text.ends_with("started\n"); }));
    }
    f.frame(d);
    EXPECT_TRUE(f.shows("started"));
    EXPECT_TRUE(f.shows("Stop"));
    EXPECT_EQ(buffer->running.load(), 1);
    click(ui::id("pill", "term_stop"));
    std::unique_lock lock(buffer->mu);
    // Sees the stopped command end before the test does, so the sleep is not left running.
    ASSERT_TRUE(buffer->appended.wait_for(lock, 30s, [&] { return buffer->pieces == 1; }));
}

TEST_F(PaneTest, PreviewOpensTheAddressAsTyped) {
    open(2);
    EXPECT_TRUE(f.shows("Preview a running dev server"));
    click(ui::id("pill", "preview_open"));
    bool opened = false;
    for (const auto& c : f.h.commands())
        if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) opened = o->url == "http://localhost:5173" && o->new_tab;
    EXPECT_TRUE(opened);

    // The tab bar switches tabs; the close button closes the pane.
    click(ui::id("pane_seg", std::uint8_t(1)));
    EXPECT_EQ(d.sessions[0].side_pane, 1);
    click(ui::id("icon_btn", "pane_close"));
    EXPECT_EQ(d.sessions[0].side_pane, 255);
}

}  // namespace
