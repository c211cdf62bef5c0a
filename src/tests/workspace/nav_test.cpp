// Tabs and navigation as state tables: go's no-op rules, closing tabs, history, and deleting a thread
// with every view that pointed at it; the invariants hold after each step.
#include <fstream>

#include "desk/texts.hpp"
#include "support.hpp"

using desk::Desk;
using desk::Tab;
using desk::View;
namespace kind = desk::kind;

namespace {

// Builds a list of views from plain {kind, arg} pairs, so a whole history can be written as one
// literal and compared with ==. The kinds in these tables are raw numbers: 0 chat home, 1 chat, 2
// projects, 3 plugins, 4 code home, 5 session, 6 settings.
std::vector<View> views(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> list) {
    std::vector<View> out;
    for (auto [k, a] : list) out.push_back(View{k, a});
    return out;
}

TEST(Go, NoOpRulesAndHistory) {
    struct Case {
        const char* name;
        View from;
        bool code_before;
        View to;
        bool navigates;
        bool code_after;
    };
    // For example, going from {1, 1} to {1, 2} with back {2, 0} and forward {3, 0} must give back
    // {2, 0}, {1, 1} and an empty forward list. Settings is the kind that leaves code_section as
    // it was: page 2 keeps true when opened from the chat home, while chat home to chat home turns
    // true into false.
    const Case cases[] = {
        {"same chat home", {0, 0}, true, {0, 0}, false, false},  // code_section still follows the kind
        {"chat home ignores its argument", {0, 0}, false, {0, 7}, false, false},
        {"projects again", {2, 0}, false, {2, 0}, false, false},
        {"code home again", {4, 0}, false, {4, 0}, false, true},
        {"same chat", {1, 1}, false, {1, 1}, false, false},
        {"another chat", {1, 1}, false, {1, 2}, true, false},
        {"same session", {5, 0}, false, {5, 0}, false, true},
        {"same settings page keeps the section", {6, 0}, true, {6, 0}, false, true},
        {"another settings page", {6, 0}, true, {6, 3}, true, true},
        {"settings leaves the section alone", {0, 0}, true, {6, 2}, true, true},
        {"code home from chat", {1, 0}, false, {4, 0}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // Both history lists start filled, so a navigation shows up as one entry added to back and
        // forward emptied, and a no-op as neither list moving. The view is set in the tab and
        // again in d.view, since the test bypasses go to get here.
        d.tabs = {Tab{c.from, views({{2, 0}}), views({{3, 0}})}};
        d.view = c.from;
        d.code_section = c.code_before;
        // Values that a navigation has to clear; left at zero or empty, a missing reset would go
        // unnoticed.
        d.scroll = 50;
        d.rename = "draft";
        d.popup.id = desk::popup::USER;
        d.now = 9;
        d.go(c.to.kind, c.to.arg);
        ws_test::expect_invariants(d);
        EXPECT_EQ(d.code_section, c.code_after);
        const Tab& t = d.tabs[0];
        if (c.navigates) {
            EXPECT_EQ(t.view.kind, c.to.kind);
            EXPECT_EQ(t.view.arg, c.to.arg);
            // The view just left goes to the end of back, so the lists read oldest first.
            EXPECT_EQ(t.back, views({{2, 0}, {c.from.kind, c.from.arg}}));
            EXPECT_TRUE(t.forward.empty());
            EXPECT_EQ(d.scroll, 0);
            EXPECT_FALSE(d.rename);
            EXPECT_EQ(d.popup.id, desk::popup::NONE);
            EXPECT_EQ(d.view_changed_at, 9);
        } else {
            // Matters for {0, 0} to {0, 7}: the ignored argument must not be stored in the tab, so
            // arg stays 0.
            EXPECT_EQ(t.view.arg, c.from.arg);
            EXPECT_EQ(t.back, views({{2, 0}}));
            EXPECT_EQ(t.forward, views({{3, 0}}));
            EXPECT_EQ(d.scroll, 50);
            EXPECT_TRUE(d.rename);
        }
    }
}

TEST(History, BackThenForwardRestoresBothLists) {
    Desk d;
    d.go(kind::CHAT, 1);
    d.go(kind::CHAT, 2);
    // Set after both go calls, because each navigation puts scroll back to 0.
    d.scroll = 30;
    // A copy, not a reference: the history calls below change the tab in place.
    const Tab before = d.tabs[0];
    d.history_back();
    ws_test::expect_invariants(d);
    EXPECT_EQ(d.view.arg, 1u);
    EXPECT_EQ(d.tabs[0].forward, views({{1, 2}}));
    EXPECT_EQ(d.scroll, 30);  // going back keeps the scroll offset
    d.history_forward();
    ws_test::expect_invariants(d);
    EXPECT_EQ(d.tabs[0].view, before.view);
    EXPECT_EQ(d.tabs[0].back, before.back);
    EXPECT_EQ(d.tabs[0].forward, before.forward);
    // With forward empty the call must not push the current view onto back, which would leave a
    // duplicate there.
    d.history_forward();  // nothing left: nothing happens
    EXPECT_EQ(d.tabs[0].back, before.back);
}

TEST(Tabs, CloseCases) {
    struct Case {
        std::size_t count, active, close, want_active;
        std::uint32_t want_kind;
    };
    // Tab i shows projects (2) for 0, plugins (3) for 1, code home (4) for 2.
    const Case cases[] = {
        {3, 1, 1, 1, kind::CODE_HOME},  // closing the active middle tab activates the next
        {3, 1, 0, 0, kind::PLUGINS},    // closing one before it keeps the same tab
        {3, 1, 2, 1, kind::PLUGINS},    // closing one after it changes nothing
        {3, 2, 2, 1, kind::PLUGINS},    // closing the last, active tab moves left
        {3, 0, 0, 0, kind::PLUGINS},   {2, 0, 1, 0, kind::PROJECTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " tabs, active " << c.active << ", close " << c.close);
        Desk d;
        d.tabs.clear();
        // Tab i gets kind 2 + i, so the kind left showing tells which tab survived. The index
        // alone can't: closing tab 1 or tab 2 of three with tab 1 active gives active 1 both
        // times, but code home in the first case and plugins in the second.
        for (std::size_t i = 0; i < c.count; ++i)
            d.tabs.push_back(Tab{View{std::uint32_t(2 + i), 0}, {}, {}});
        d.active = c.active;
        d.view = d.tabs[c.active].view;
        d.close_tab(c.close);
        ws_test::expect_invariants(d);
        EXPECT_EQ(d.tabs.size(), c.count - 1);
        EXPECT_EQ(d.active, c.want_active);
        EXPECT_EQ(d.view.kind, c.want_kind);
    }
}

TEST(Tabs, ClosingTheLastTabResetsItToTheChatHome) {
    Desk d;
    d.go(kind::SESSION, 3);
    d.go(kind::PROJECTS);
    // Stepping back from projects leaves an entry in both back and forward, so the checks below
    // see both being emptied.
    d.history_back();
    // A precondition: if the section were already off, the last check would prove nothing.
    ASSERT_TRUE(d.code_section);
    d.close_tab(0);
    ws_test::expect_invariants(d);
    ASSERT_EQ(d.tabs.size(), 1u);
    EXPECT_EQ(d.view.kind, kind::CHAT_HOME);
    EXPECT_TRUE(d.tabs[0].back.empty());
    EXPECT_TRUE(d.tabs[0].forward.empty());
    EXPECT_FALSE(d.code_section);
}

TEST(Tabs, NewTabFollowsTheSectionOrTheSettingAndSwitchIgnoresBadIndexes) {
    Desk d;
    d.new_tab();
    EXPECT_EQ(d.view.kind, kind::CHAT_HOME);
    d.go(kind::CODE_HOME);
    d.new_tab();  // the code section is current even though new_tab_code is off
    EXPECT_EQ(d.view.kind, kind::CODE_HOME);
    EXPECT_EQ(d.active, 2u);
    d.go(kind::PROJECTS);
    d.new_tab_code = true;
    d.new_tab();
    EXPECT_EQ(d.view.kind, kind::CODE_HOME);
    d.open_in_new_tab(kind::SETTINGS, 4);
    EXPECT_EQ(d.active, 4u);
    EXPECT_EQ(d.view.arg, 4u);
    EXPECT_TRUE(d.tabs[4].back.empty());
    // There are five tabs, 0 to 4: index 9 is past the end and 4 is already active, so neither
    // call may change anything.
    d.switch_tab(9);
    d.switch_tab(4);
    EXPECT_EQ(d.active, 4u);
    d.rename = "x";
    // Tab 1 opened on the chat home and was then taken to the code home, which is the view
    // expected below.
    d.switch_tab(1);  // a switch drops the rename draft
    ws_test::expect_invariants(d);
    EXPECT_FALSE(d.rename);
    EXPECT_EQ(d.view.kind, kind::CODE_HOME);
}

// A view's arg is a position in chats or sessions, so removing a thread shifts the ones after it.
// Deleting chat 1 turns {1, 3} into {1, 2} and {1, 2} into {1, 1}, leaves {1, 0} alone, and sends
// {1, 1} to the chat home {0, 0}. Session views such as {5, 0} count in the other list and stay.
TEST(DeleteThread, RewritesEveryTabAndHistory) {
    ws_test::Home home;
    Desk d;
    for (const char* t : {"zero", "one", "two", "three"})
        d.chats.push_back(ws_test::thread(t, std::string(t)));
    d.sessions.push_back(ws_test::thread("s0", "s-0", runner::Kind::code));
    d.tabs = {Tab{View{1, 1}, views({{1, 3}, {5, 0}, {0, 0}}), views({{1, 2}, {1, 0}})},
              Tab{View{1, 3}, views({{1, 1}}), {}}};
    // The active tab shows chat 3, a later thread than the deleted one, so d.view has to be
    // renumbered along with the tab's own view.
    d.active = 1;
    d.view = d.tabs[1].view;
    d.now = 4;
    d.delete_thread(false, 1);
    ws_test::expect_invariants(d);
    ASSERT_EQ(d.chats.size(), 3u);
    EXPECT_EQ(d.chats[1].title, "two");
    EXPECT_EQ(d.tabs[0].view, (View{0, 0}));
    EXPECT_EQ(d.tabs[0].back, views({{1, 2}, {5, 0}, {0, 0}}));
    EXPECT_EQ(d.tabs[0].forward, views({{1, 1}, {1, 0}}));
    EXPECT_EQ(d.tabs[1].view, (View{1, 2}));
    EXPECT_EQ(d.tabs[1].back, views({{0, 0}}));
    EXPECT_EQ(d.view.arg, 2u);
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, desk::texts::DELETED);
    // The index on disk no longer lists the thread.
    ASSERT_TRUE(d.index_writer.wait(60));
    // A second desk reads the index back, so the check covers what was written and not the lists
    // in memory. The wait above must come first, or the read could overtake the writer.
    Desk reread;
    reread.load_index();
    ASSERT_EQ(reread.chats.size(), 3u);
    EXPECT_EQ(reread.chats[1].title, "two");

    d.delete_thread(true, 0);  // a session: kind 5 views of it become the code home
    EXPECT_EQ(d.tabs[0].back[1], (View{4, 0}));
    // The only session is already gone, so index 5 points at nothing, and the chats must not be
    // touched in its place.
    d.delete_thread(true, 5);  // out of range: nothing
    EXPECT_EQ(d.chats.size(), 3u);
}

TEST(DeleteThread, ABusyThreadIsStoppedAndItsSessionFileGoesAtOnce) {
    ws_test::Home home;
    Desk d;
    d.chats.push_back(ws_test::thread("busy", "11-aa"));
    auto worker = ws_test::FakeWorker::attach(d.chats[0]);
    // Taken before the delete, which removes the thread from chats; the test still needs it to end
    // the worker's life afterwards.
    auto life = d.chats[0].worker->life;
    const auto file = home.path() / "sessions" / "11-aa.jsonl";
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // delete runs.
    std::ofstream(file) << "{}\n";
    d.chats[0].busy = true;
    d.delete_thread(false, 0);
    EXPECT_TRUE(d.chats.empty());
    EXPECT_TRUE(worker.commands.closed());  // the worker's command channel is gone
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file must be gone before the worker ends, and the ending must not bring it back.
    life->end();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(OpenMenu, TheToggleRule) {
    struct Step {
        desk::Popup key;
        std::uint8_t want;
    };
    using desk::Popup;
    namespace pop = desk::popup;
    // The steps run in order on one desk, each starting from the popup the last one left, so their
    // order is part of the test. Repeating the same id, section and arg closes the menu; a
    // difference in any of them replaces it.
    const Step steps[] = {
        {Popup{pop::THREAD_MENU, 0, 0, {}, 0}, pop::THREAD_MENU},
        {Popup{pop::THREAD_MENU, 0, 0, {}, 0}, pop::NONE},
        {Popup{pop::TAB_CONTEXT, 0, 1, {}, 0}, pop::TAB_CONTEXT},
        {Popup{pop::TAB_CONTEXT, 0, 2, {}, 0}, pop::TAB_CONTEXT},  // another tab: stays open, retargeted
        {Popup{pop::TAB_CONTEXT, 0, 2, {}, 0}, pop::NONE},
        {Popup{pop::THREAD_CONTEXT, 0, 3, {}, 0}, pop::THREAD_CONTEXT},
        {Popup{pop::THREAD_CONTEXT, 1, 3, {}, 0}, pop::THREAD_CONTEXT},  // other section
        {Popup{pop::THREAD_CONTEXT, 1, 3, {}, 0}, pop::NONE},
        {Popup{pop::MODEL, 0, 0, {}, 0}, pop::MODEL},
        {Popup{pop::CODE_MODEL, 0, 0, {}, 0}, pop::CODE_MODEL},  // the two pickers are different popups
    };
    Desk d;
    d.now = 2;
    for (const auto& s : steps) {
        d.open_menu(s.key, ui::Rect({1, 2}, {3, 4}));
        EXPECT_EQ(d.popup.id, s.want);
        // After a closing step just the id is checked; the other popup fields are left open.
        if (s.want != pop::NONE) {
            EXPECT_EQ(d.popup.arg, s.key.arg);
            EXPECT_EQ(d.popup.anchor, ui::Rect({1, 2}, {3, 4}));
            EXPECT_EQ(d.popup.opened_at, 2);
        }
    }
}

}  // namespace
