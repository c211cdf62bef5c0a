// Where the keyboard focus goes in the workspace: an approval never takes it, and when the focused
// control goes away (a view left, a field closed, a tab closed) it lands where the user works next.
#include "../system/git_sandbox.hpp"
#include "account/account.hpp"
#include "app/app.hpp"
#include "desk/chat/texts.hpp"
#include "desk/settings/texts.hpp"
#include "desk/texts.hpp"
#include "desk/system/system.hpp"
#include "desk/threads.hpp"
#include "kit/fs.hpp"
#include "support.hpp"
#include "tests/support/fake_web_view.hpp"

#include <functional>
#include <optional>

using desk::Desk;
using runner::Msg;
namespace kind = desk::kind;

namespace {

const ui::AccessNode* focused(ui::Ui& ui) {
    for (const ui::AccessNode& n : ui.access_nodes())
        if (n.focused) return &n;
    return nullptr;
}

bool in_composer(ui::Ui& ui) {
    const ui::AccessNode* n = focused(ui);
    return n && n->role == ui::Role::TextField &&
           (n->label == desk::chat::texts::CHAT_HINT || n->label == desk::chat::texts::CODE_HINT);
}

struct Workspace {
    ws_test::Home home;
    ws_test::Frames f;
    Desk d;
    std::optional<ws_test::FakeWorker> worker;
    Workspace() {
        d.sky = false;
        d.first_frame_done = true;
        f.h.ui().set_access_output(true);
    }
    void settle() {
        f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
        f.run(d, 3);
    }
    // Tabs until the focused control's name is `name`; false when it never comes.
    bool tab_to(std::string_view name, ui::Mods m = {}) {
        for (int i = 0; i < 80; ++i) {
            if (const ui::AccessNode* n = focused(f.h.ui()); n && n->label == name) return true;
            f.key(d, ui::Key::Tab, m);
            f.frame(d);
        }
        return false;
    }
};

TEST(WorkspaceFocus, AnApprovalAfterSendingLeavesTheFocusInTheComposerAndOnlyAPressOnAllowAnswers) {
    Workspace t;
    auto& d = t.d;
    auto& f = t.f;
    auto settle = [&] { t.settle(); };
    d.chats.push_back(ws_test::thread("chat 0", "s0"));
    auto w = ws_test::FakeWorker::attach(d.chats[0]);
    d.go(kind::CHAT, 0);
    d.composer_wants_focus = true;
    settle();
    ASSERT_TRUE(in_composer(f.h.ui()));

    f.h.type("hello");
    settle();
    f.key(d, ui::Key::Enter);
    settle();
    ASSERT_TRUE(w.commands.try_recv()) << "Enter sent the message";
    auto [reply, answer] = runner::channel<runner::Decision>();
    w.send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "touch /tmp/marker"}}, std::move(reply)}});
    settle();

    // Announced with what it asks; the keyboard stays in the composer.
    bool announced = false;
    for (const ui::AccessNode& n : f.h.ui().access_nodes())
        announced = announced || (n.role == ui::Role::Alert && n.text == "Run a command \u00B7 touch /tmp/marker");
    EXPECT_TRUE(announced);
    EXPECT_TRUE(in_composer(f.h.ui()));

    // The keys right after the card appeared: text and Enter.
    f.h.type("xyz");
    settle();
    f.key(d, ui::Key::Enter);
    settle();
    EXPECT_FALSE(answer.try_recv()) << "a stray Enter answered the approval";
    EXPECT_EQ(d.chats[0].entries.back().get<runner::Entry::Approval>()->state, 2);
    EXPECT_EQ(d.chat_text, "xyz");

    // Tab or Shift+Tab from the composer reaches the card's buttons, which say what they answer.
    const bool forward = t.tab_to("Allow run a command touch /tmp/marker");
    ASSERT_TRUE(forward || t.tab_to("Allow run a command touch /tmp/marker", ui::Mods::Shift()));
    f.key(d, ui::Key::Enter);
    settle();
    EXPECT_EQ(answer.try_recv(), std::optional(runner::Decision::Allow));
    EXPECT_TRUE(in_composer(f.h.ui())) << "after Allow the focus lands back in the composer";
    EXPECT_EQ(d.chat_text, "xyz");
}

// The first stop backward from the composer is Deny, not Allow: Shift+Tab and Enter never run the command.
TEST(WorkspaceFocus, ShiftTabFromTheComposerNeverLandsOnAllow) {
    Workspace t;
    auto& d = t.d;
    auto& f = t.f;
    d.chats.push_back(ws_test::thread("chat 0", "s0"));
    auto w = ws_test::FakeWorker::attach(d.chats[0]);
    d.go(kind::CHAT, 0);
    d.composer_wants_focus = true;
    t.settle();
    auto [reply, answer] = runner::channel<runner::Decision>();
    w.send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "touch /tmp/marker"}}, std::move(reply)}});
    t.settle();
    ASSERT_TRUE(in_composer(f.h.ui()));
    // Backward from the composer (past the composer's own controls before it), the card's Deny comes first.
    std::string reached;
    for (int i = 0; i < 20 && reached.empty(); ++i) {
        f.key(d, ui::Key::Tab, ui::Mods::Shift());
        t.settle();
        const ui::AccessNode* n = focused(f.h.ui());
        ASSERT_TRUE(n);
        if (n->label.ends_with("run a command touch /tmp/marker")) reached = n->label;
    }
    EXPECT_EQ(reached, "Deny run a command touch /tmp/marker");
    f.key(d, ui::Key::Enter);
    t.settle();
    EXPECT_EQ(answer.try_recv(), std::optional(runner::Decision::Deny));
}

// A mouse click on Allow or Deny takes the keyboard from the composer (the buttons take none): once the
// card is answered, what the user types next reaches the composer again, and the reader hears it there.
TEST(WorkspaceFocus, AfterAClickOnAllowOrDenyTypingReachesTheComposer) {
    for (const std::string_view button : {desk::chat::texts::ALLOW, desk::chat::texts::DENY}) {
        SCOPED_TRACE(button);
        Workspace t;
        auto& d = t.d;
        auto& f = t.f;
        d.chats.push_back(ws_test::thread("chat 0", "s0"));
        auto w = ws_test::FakeWorker::attach(d.chats[0]);
        d.go(kind::CHAT, 0);
        d.composer_wants_focus = true;
        t.settle();
        f.h.type("draft ");
        t.settle();
        auto [reply, answer] = runner::channel<runner::Decision>();
        w.send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "ls"}}, std::move(reply)}});
        t.settle();
        std::optional<ui::Rect> target;
        for (const ui::AccessNode& n : f.h.ui().access_nodes())
            if (n.role == ui::Role::Button && n.label.starts_with(std::string(button) + " run a command")) target = n.rect;
        ASSERT_TRUE(target) << "no " << button << " button";
        f.click(d, target->center());
        t.settle();
        EXPECT_EQ(answer.try_recv(), std::optional(button == desk::chat::texts::ALLOW ? runner::Decision::Allow
                                                                                       : runner::Decision::Deny));
        EXPECT_TRUE(in_composer(f.h.ui())) << "the focus stayed nowhere";
        f.h.type("next");
        t.settle();
        EXPECT_EQ(d.chat_text, "draft next") << "the draft is kept and the typing goes on after it";
    }
}

// A click on the transcript gives it the keyboard, as a reader's view takes it (its keys scroll it);
// what is typed next still reaches the composer, which takes the keyboard back.
TEST(WorkspaceFocus, AClickOnTheTranscriptLeavesTypingToTheComposer) {
    Workspace t;
    auto& d = t.d;
    auto& f = t.f;
    d.chats.push_back(ws_test::thread("chat 0", "s0"));
    d.go(kind::CHAT, 0);
    t.settle();
    f.click(d, {700, 300});  // the empty transcript
    t.settle();
    const ui::AccessNode* n = focused(f.h.ui());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->role, ui::Role::Document);
    EXPECT_EQ(n->label, desk::texts::names::TRANSCRIPT);
    f.h.type("typed");
    t.settle();
    EXPECT_TRUE(in_composer(f.h.ui()));
    t.settle();
    EXPECT_EQ(d.chat_text, "typed");
}

// A sidebar row's menu opens from the keyboard too: the menu key and Shift+F10, as in the desktop's lists;
// it hangs from the row.
TEST(WorkspaceFocus, TheMenuKeyAndShiftF10OpenASidebarRowsMenu) {
    const std::pair<ui::Key, ui::Mods> keys[] = {{ui::Key::Menu, {}}, {ui::Key::F10, ui::Mods::Shift()}};
    for (const auto& [k, m] : keys) {
        SCOPED_TRACE(int(k));
        Workspace t;
        auto& d = t.d;
        d.chats.push_back(ws_test::thread("garden plans", "s0"));
        d.chats.push_back(ws_test::thread("chat 1", "s1"));
        d.go(kind::CHAT_HOME, 0);
        t.settle();
        ASSERT_TRUE(t.tab_to("garden plans"));
        t.f.key(d, k, m);
        t.settle();
        EXPECT_EQ(d.popup.id, desk::popup::THREAD_CONTEXT);
        EXPECT_EQ(d.popup.arg, 0u);
        // The menu hangs from the row, not from wherever the pointer was.
        auto row = t.f.h.ui().widget_rect(ui::id("hist_row", false, std::size_t(0)));
        ASSERT_TRUE(row);
        EXPECT_NEAR(d.popup.anchor.min.y, row->max.y, 1);
        // Opened by a key, the menu takes the keyboard once its opening has shown its items.
        t.f.h.advance(0.3);
        t.f.run(d, 2);
        const ui::AccessNode* n = focused(t.f.h.ui());
        ASSERT_TRUE(n);
        EXPECT_EQ(n->role, ui::Role::MenuItem) << n->label;
    }
}

// Each action takes away the focused control (or opens a place to type); the focus must land where
// the next key is useful, never nowhere (from where Tab starts over at the sidebar).
TEST(WorkspaceFocus, AfterEachActionTheFocusLandsOnTheNaturalSuccessor) {
    // Where the focus must be after the action: the shown view's composer, the Settings section (a tab
    // of its rail), or a control of this name.
    struct Case {
        const char* what;
        std::function<void(Workspace&)> act;
        std::string_view want;  // empty: the composer
    };
    constexpr std::string_view kComposer, kSection = "(section)";
    const auto ctrl = ui::Mods::Ctrl();
    // On a thread the user was typing; the composer has the focus after a click.
    const auto on_thread = [](Workspace& t, std::size_t i) {
        t.d.go(kind::CHAT, std::uint32_t(i));
        t.settle();
        if (!in_composer(t.f.h.ui()) && t.d.composer_plate) {
            t.f.click(t.d, t.d.composer_plate->max - ui::Vec2(200, 30));
            t.settle();
        }
        ASSERT_TRUE(in_composer(t.f.h.ui()));
    };
    const auto press = [](Workspace& t, std::string_view name) {
        ASSERT_TRUE(t.tab_to(name)) << name;
        t.f.key(t.d, ui::Key::Enter);
    };
    const auto open_browser = [](Workspace& t) {
        t.d.browser.panel_open = true;
        t.f.run(t.d, 40);  // it slides open
        t.settle();
    };
    const std::vector<Case> cases = {
        {"arriving in the workspace", [](Workspace&) {}, kComposer},
        {"Ctrl+N from a thread", [&](Workspace& t) { on_thread(t, 0); t.f.key(t.d, ui::Key::N, ctrl); }, kComposer},
        {"Ctrl+T", [ctrl](Workspace& t) { t.f.key(t.d, ui::Key::T, ctrl); }, kComposer},
        {"Ctrl+W closes the tab", [&](Workspace& t) {
             on_thread(t, 0);
             t.f.key(t.d, ui::Key::T, ctrl);
             t.settle();
             t.f.key(t.d, ui::Key::W, ctrl);
         }, kComposer},
        {"a rename ended with Enter", [&](Workspace& t) {
             on_thread(t, 1);
             t.d.rename = "renamed";
             t.settle();
             t.f.key(t.d, ui::Key::Enter);
         }, kComposer},
        {"the shown thread deleted", [&](Workspace& t) { on_thread(t, 0); t.d.delete_thread(false, 0); }, kComposer},
        {"Ctrl+, opens Settings", [&](Workspace& t) { on_thread(t, 0); t.f.key(t.d, ui::Key::Comma, ctrl); }, kSection},
        {"the first send from the chat home", [](Workspace& t) {
             t.f.h.type("hello");
             t.settle();
             t.f.key(t.d, ui::Key::Enter);
             t.settle();
             EXPECT_EQ(t.d.view.kind, kind::CHAT);
         }, kComposer},
        {"removing the last chip", [&](Workspace& t) {
             t.d.attachments = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
             t.settle();
             press(t, "Remove b.txt");
         }, kComposer},
        {"removing a chip before another", [&](Workspace& t) {
             t.d.attachments = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
             t.settle();
             press(t, "Remove a.txt");
         }, "Remove b.txt"},
        {"Allow", [&](Workspace& t) {
             on_thread(t, 0);
             auto [reply, answer] = runner::channel<runner::Decision>();
             t.worker->send(Msg{runner::ApprovalRequest{"shell", kit::json{{"command", "true"}}, std::move(reply)}});
             t.settle();
             press(t, "Allow run a command true");
             t.settle();
             EXPECT_EQ(answer.try_recv(), std::optional(runner::Decision::Allow));
         }, kComposer},
        {"opening a search result with Enter", [ctrl](Workspace& t) {
             t.f.key(t.d, ui::Key::K, ctrl);
             t.settle();
             t.d.search_query = "chat 1";
             t.settle();
             t.f.key(t.d, ui::Key::Enter);
             t.settle();

             EXPECT_EQ(t.d.view, (desk::View{kind::CHAT, 1}));
         }, kComposer},
        {"Enter in the browser's address field", [&](Workspace& t) {
             open_browser(t);
             ASSERT_TRUE(t.tab_to(desk::texts::BROWSER_HINT));
             t.f.h.type("example.com");
             t.settle();
             t.f.key(t.d, ui::Key::Enter);
             t.settle();
             EXPECT_EQ(t.d.browser.address_text, "https://example.com");
         }, desk::texts::BROWSER_HINT},
        {"closing the browser", [&](Workspace& t) {
             open_browser(t);
             press(t, desk::texts::names::CLOSE_BROWSER);
             t.f.run(t.d, 40);  // it slides shut
             EXPECT_FALSE(t.d.browser.panel_open);
         }, kComposer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace t;
        auto& d = t.d;
        d.chats.push_back(ws_test::thread("chat 0", "s0"));
        d.chats.push_back(ws_test::thread("chat 1", "s1"));
        t.worker.emplace(ws_test::FakeWorker::attach(d.chats[0]));
        t.settle();  // arriving: the composer of the chat home takes the keyboard
        ASSERT_TRUE(in_composer(t.f.h.ui()));
        c.act(t);
        t.settle();
        const ui::AccessNode* n = focused(t.f.h.ui());
        if (c.want == kComposer) {
            EXPECT_TRUE(in_composer(t.f.h.ui())) << (n ? n->label : "nothing");
        } else if (c.want == kSection) {
            ASSERT_TRUE(n);
            EXPECT_EQ(n->role, ui::Role::Tab);
        } else {
            ASSERT_TRUE(n);
            EXPECT_EQ(n->label, c.want);
        }
    }
}

// Commit takes away its own button with the changes it committed: the focus goes to the session's
// composer. Over a real repository, so on its own.
TEST(WorkspaceFocus, AfterCommitTheFocusLandsInTheSessionsComposer) {
    Workspace t;
    sandbox::GitSandbox box;
    box.env.set("PELLARY_HOME", t.home.path().string());
    auto& d = t.d;
    const auto repo = box.repo("app");
    box.dir.write("app/README.md", "edited\n");
    d.sessions.push_back(ws_test::thread("Tidy the readme", "1-a", runner::Kind::code, repo));
    d.go(kind::SESSION, 0);
    d.sessions[0].side_pane = 0;
    const auto jobs_done = [&] {
        for (int i = 0; i < 10 && (d.code_pane.scanning || d.code_pane.acting); ++i) {
            ASSERT_TRUE(d.code_pane.done->wait_for(testkit::within(30), [](const auto& v) { return !v.empty(); }));
            t.f.frame(d);
        }
        t.settle();
    };
    t.f.run(d, 30);  // the pane slides open
    jobs_done();
    ASSERT_TRUE(t.tab_to("Commit"));
    t.f.key(d, ui::Key::Enter);
    jobs_done();
    ASSERT_TRUE(t.f.shows("No uncommitted changes"));
    const ui::AccessNode* n = focused(t.f.h.ui());
    EXPECT_TRUE(in_composer(t.f.h.ui())) << (n ? n->label : "nothing");
}

// The screens before the workspace: the sign-in screen rests the keyboard on the button that opens its key
// field (it starts nothing with a server), whether it comes after the intro, a refused key or a sign-out.
TEST(WorkspaceFocus, TheSignInScreenRestsTheFocusOnItsKeyButton) {
    struct Case {
        const char* what;
        std::function<void(app::App&, ui::Harness&)> act;
    };
    const auto frame = [](app::App& a, ui::Harness& h) { h.frame([&](ui::Ui& ui) { a.frame(ui); }); };
    const auto key = [](app::App& a, ui::Harness& h, ui::Key k) {
        h.key(k);
        h.settle([&](ui::Ui& ui) { a.frame(ui); });
    };
    const std::vector<Case> cases = {
        {"the intro ends", [&](app::App& a, ui::Harness& h) {
             for (int i = 0; i < 45 && a.screen == app::screen::INTRO; ++i) {
                 h.advance(0.25);
                 frame(a, h);
             }
         }},
        {"a refused key", [&](app::App& a, ui::Harness& h) {
             a.screen = app::screen::SIGN_IN;
             frame(a, h);
             a.login.key_entry = std::string();
             frame(a, h);
             frame(a, h);
             h.type("bad");
             h.settle([&](ui::Ui& ui) { a.frame(ui); });
             key(a, h, ui::Key::Enter);
             frame(a, h);
             EXPECT_FALSE(a.login.key_entry);
             EXPECT_EQ(a.login.link->link.state, account::Link::State::failed);
         }},
        {"signing out", [&](app::App& a, ui::Harness& h) {
             // Signed in: only then is there a sign-out.
             std::filesystem::create_directories(desk::system::home());
             ASSERT_TRUE(kit::fs::write_whole(desk::system::home() / "account.json", R"({"token":"pd_focus"})").ok());
             account::forget_token();
             a.screen = app::screen::WORKSPACE;
             a.desk.sky = false;
             a.desk.go(desk::kind::SETTINGS, 0);
             frame(a, h);
             frame(a, h);
             // The user reaches Sign out and presses it.
             bool there = false;
             for (int i = 0; i < 80 && !there; ++i) {
                 for (const ui::AccessNode& n : h.ui().access_nodes())
                     there = there || (n.focused && n.label == desk::settings::labels::SIGN_OUT);
                 if (!there) key(a, h, ui::Key::Tab);
             }
             ASSERT_TRUE(there);
             key(a, h, ui::Key::Enter);
             frame(a, h);
             EXPECT_EQ(a.screen, app::screen::SIGN_IN);
             EXPECT_TRUE(account::wait_logouts(10));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ws_test::Home home;
        home.env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()))
            .set("NO_PROXY", "127.0.0.1");
        ui::Harness h({884, 552});
        h.ui().set_access_output(true);
        std::unique_ptr<app::App> a;
        h.frame([&](ui::Ui& ui) { a = app::App::create(ui, false); });
        c.act(*a, h);
        frame(*a, h);
        frame(*a, h);
        const ui::AccessNode* n = focused(h.ui());
        ASSERT_TRUE(n) << "the focus is nowhere";
        EXPECT_EQ(n->label, login::PROVIDER_NAMES[2]);
        account::forget_token();
    }
}

// The browser's page is a place of the Tab order: reaching it hands the keyboard to the web view; F6
// goes from the canvas to the page and from the page to the address field, Ctrl+L to the address field.
TEST(WorkspaceFocus, TabAndF6ReachTheBrowsersPageAndCtrlLTheAddressField) {
    Workspace t;
    auto& d = t.d;
    testsupport::FakeWebHost host;
    const ui::Id page = ui::id("browser_page"), address = ui::id("browser_address");
    d.chats.push_back(ws_test::thread("chat 0", "s0"));
    d.browser.panel_open = true;
    d.browser.pump(host);  // makes the view
    const auto frames = [&] {
        for (int i = 0; i < 3; ++i) {
            t.f.frame(d);
            d.browser.pump(host);
        }
    };
    const auto key = [&](ui::Key k, ui::Mods m = {}) {
        t.f.key(d, k, m);
        d.browser.pump(host);
        frames();
    };
    t.f.run(d, 40);  // the panel slides open
    frames();
    ASSERT_TRUE(in_composer(t.f.h.ui()));
    auto& s = *host.state;

    ASSERT_TRUE(t.tab_to(desk::texts::names::CLOSE_BROWSER));
    d.browser.pump(host);
    EXPECT_EQ(s.page_focus_calls, 0);
    key(ui::Key::Tab);
    EXPECT_TRUE(t.f.h.ui().has_focus(page));
    EXPECT_EQ(s.page_focus_calls, 1) << "Tab from the control before it gives the page the keyboard";
    const ui::AccessNode* stop = focused(t.f.h.ui());
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->role, ui::Role::Document);
    EXPECT_EQ(stop->label, desk::texts::names::WEB_PAGE) << "the page's stop is named, not an unnamed button";

    // Tab out of the page's last element comes back as a Tab: on to the control after the page.
    key(ui::Key::Tab);
    EXPECT_FALSE(t.f.h.ui().has_focus(page));
    key(ui::Key::Tab, ui::Mods::Shift());
    EXPECT_TRUE(t.f.h.ui().has_focus(page));
    EXPECT_EQ(s.page_focus_calls, 2) << "Shift+Tab from the control after it too";

    // F6 from the page (the keys reach the canvas again) to the address field, and back.
    const int refocused = s.focus_calls;
    key(ui::Key::F6);
    EXPECT_TRUE(t.f.h.ui().has_focus(address));
    EXPECT_GT(s.focus_calls, refocused) << "the canvas takes the keyboard back from the page";
    key(ui::Key::F6);
    EXPECT_TRUE(t.f.h.ui().has_focus(page));
    EXPECT_EQ(s.page_focus_calls, 3);

    // Ctrl+L from the composer.
    ASSERT_TRUE(t.tab_to(desk::chat::texts::CHAT_HINT));
    frames();
    key(ui::Key::L, ui::Mods::Ctrl());
    t.f.h.push(ui::event::ModsChanged{{}});  // Ctrl let go
    EXPECT_TRUE(t.f.h.ui().has_focus(address));
    t.f.h.type("example.org");
    t.settle();
    EXPECT_TRUE(d.browser.address_text.ends_with("example.org")) << d.browser.address_text;

    // Closed, the panel's page is no longer shown to anyone.
    d.browser.panel_open = false;
    key(ui::Key::Escape);
    t.f.run(d, 40);
    d.browser.pump(host);
    EXPECT_FALSE(s.visible);
}

}  // namespace
