// The thread menu and the thread and tab context menus: their items, and what each action does.
#include "support.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;
namespace kind = desk::kind;
using desk::Popup;
using desk::View;

namespace {

// The tests address these threads by list and position: sub 0 is the chats and sub 1 the sessions.
// Chat 0 has no session id, chat 1 has one, and session 0 is a code thread with a folder. Changing
// the order here changes what the tests below act on.
struct ThreadMenus : menus_test::PopupTest {
    ThreadMenus() {
        d.chats.push_back(ws_test::thread("never sent"));
        d.chats.push_back(ws_test::thread("talked", "1765000001-aaaa"));
        d.sessions.push_back(ws_test::thread("fix the build", "1765000002-bbbb", runner::Kind::code, "/tmp/proj"));
    }
    std::vector<std::string> labels(const Popup& key) {
        std::vector<std::string> out;
        // A leading "|" stands for a separator drawn above that item, so one list of strings
        // checks both the items and their grouping.
        for (const auto& item : d.context_items(key)) out.push_back((item.separator ? "|" : "") + item.label);
        return out;
    }
    void open_tab_menu(std::size_t tab) { open(pop::TAB_CONTEXT, ui::Rect::from_xywh(400, 40, 1, 1), tab); }
    void open_thread_menu(std::uint8_t sub, std::uint32_t index) {
        // The list comes first in this helper's parameters but last in open(), where the index
        // goes before it. Popup itself is ordered id, sub, arg, as the literals in the tests below
        // show.
        open(pop::THREAD_CONTEXT, ui::Rect::from_xywh(400, 100, 1, 1), index, sub);
    }
    std::vector<View> tab_views() {
        std::vector<View> out;
        for (const auto& t : d.tabs) out.push_back(t.view);
        return out;
    }
};

TEST_F(ThreadMenus, ItemTables) {
    using V = std::vector<std::string>;
    d.chats[1].starred = true;
    // Sub 0 and index 1 name the chat starred just above, hence "Unstar".
    EXPECT_EQ(labels(Popup{pop::THREAD_CONTEXT, 0, 1}),
              (V{"Open in new tab", "New sub-chat", "Rename", "Unstar", "Copy title", "|Remote control", "|Delete"}));
    EXPECT_EQ(labels(Popup{pop::THREAD_CONTEXT, 0, 7})[3], "Star");  // past the list: not starred
    // Seven rows of 32, 12 for the edges of the panel and 9 for each of the two separators: 224 +
    // 12 + 18 = 254.
    EXPECT_EQ(desk::menus::panel_size(d, Popup{pop::THREAD_CONTEXT, 1, 0}).y, 7 * 32 + 12 + 18);

    EXPECT_EQ(labels(Popup{pop::TAB_CONTEXT, 0, 0}),
              (V{"New tab", "Duplicate", "|Close", "Close other tabs", "Close tabs to the right"}));
    EXPECT_EQ(desk::menus::panel_size(d, Popup{pop::TAB_CONTEXT, 0, 0}).y, 5 * 32 + 12 + 9);
    // Adds a second tab that shows a thread. Its menu gains Rename, Copy title and Delete, which
    // the home tab's menu at index 0 does not have.
    d.open_in_new_tab(kind::SESSION, 0);
    EXPECT_EQ(labels(Popup{pop::TAB_CONTEXT, 0, 1}),
              (V{"New tab", "Duplicate", "Rename", "Copy title", "|Close", "Close other tabs", "Close tabs to the right",
                 "|Delete"}));
    // A tab index past the end gives an empty list instead of reading beyond the tabs.
    EXPECT_TRUE(labels(Popup{pop::TAB_CONTEXT, 0, 9}).empty());
    EXPECT_TRUE(labels(Popup{pop::USER}).empty());
}

TEST_F(ThreadMenus, SubChats) {
    // Chat 0 has no session id, so there is nothing to branch from: the click only shows a toast,
    // and both the list and the view stay as they were.
    open_thread_menu(0, 0);
    click_text("New sub-chat");
    EXPECT_EQ(toast(), text::SEND_FIRST);
    EXPECT_EQ(d.chats.size(), 2u);
    EXPECT_EQ(d.view.kind, kind::CHAT_HOME);

    open_thread_menu(1, 0);
    click_text("New sub-chat");
    ASSERT_EQ(d.sessions.size(), 2u);
    // The new thread goes in at the front, so it is found at 0 and its parent has moved to 1. It
    // takes over the parent's kind and folder and points back by session id, but has no session of
    // its own yet.
    const runner::Thread& sub = d.sessions[0];
    EXPECT_EQ(sub.title, "Sub-chat");
    EXPECT_EQ(sub.kind, runner::Kind::code);
    EXPECT_EQ(sub.folder, "/tmp/proj");
    EXPECT_EQ(sub.parent, std::optional<std::string>("1765000002-bbbb"));
    EXPECT_FALSE(sub.session);
    EXPECT_TRUE(d.view == (View{kind::SESSION, 0}));
}

// Views name threads by position: a thread entering at the front must not make another tab, or a
// history entry, show a different thread.
TEST_F(ThreadMenus, ASubChatLeavesEveryOtherViewOnItsThread) {
    d.go(kind::SESSION, 0);
    // Both tabs now show session 0, the second one being active. When the sub-chat takes position
    // 0, the first tab has to be renumbered to 1, while the active tab moves to the new thread and
    // keeps the parent, also renumbered, in its history.
    d.open_in_new_tab(kind::SESSION, 0);
    open_thread_menu(1, 0);
    click_text("New sub-chat");
    ASSERT_EQ(d.sessions.size(), 2u);
    EXPECT_EQ(d.sessions[1].title, "fix the build");
    EXPECT_TRUE(tab_views() == (std::vector<View>{{kind::SESSION, 1}, {kind::SESSION, 0}}));
    // Stops the test on an empty history, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(d.tabs[1].back.empty());
    EXPECT_TRUE(d.tabs[1].back.back() == (View{kind::SESSION, 1})) << "back leads to the parent";
}

TEST_F(ThreadMenus, StarRemoteCopyAndDelete) {
    open_thread_menu(0, 1);
    click_text("Star");
    EXPECT_TRUE(d.chats[1].starred);
    // The index is written off the frame, so the file is read only once the writer reports that it
    // has finished.
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_NE(kit::fs::read_or_empty(home.path() / "desk.json").find("talked"), std::string::npos);

    open_thread_menu(0, 1);
    click_text("Remote control");
    EXPECT_TRUE(d.chats[1].remote);
    EXPECT_EQ(toast(), text::REMOTE_ON);
    open_thread_menu(0, 1);
    f.h.advance(0.3);
    f.frame(d);  // the switch shows the flag
    bool lit = false;
    // Looks for the accent colour on any paint operation; a lit switch is enough to satisfy it.
    for (const auto& op : f.h.recorder().ops) lit = lit || op.color == ui::Color::rgb(150, 172, 255);
    EXPECT_TRUE(lit);
    click_text("Remote control");
    EXPECT_FALSE(d.chats[1].remote);
    EXPECT_EQ(toast(), text::REMOTE_OFF);

    open_thread_menu(0, 1);
    click_text("Copy title");
    EXPECT_EQ(f.h.clipboard().text(), "talked");
    EXPECT_EQ(toast(), text::COPIED);

    // Deletes the chat in front of "talked", so the one that remains has to move from position 1
    // to 0.
    open_thread_menu(0, 0);
    click_text("Delete");
    ASSERT_EQ(d.chats.size(), 1u);
    EXPECT_EQ(d.chats[0].title, "talked");
}

TEST_F(ThreadMenus, RenameFromTheSidebarAndFromAnInactiveTab) {
    open_thread_menu(0, 1);
    click_text("Rename");
    // Renaming a thread that is not in view first goes to it, and the rename text starts out as
    // the current title.
    EXPECT_TRUE(d.view == (View{kind::CHAT, 1}));
    EXPECT_EQ(d.rename, std::optional<std::string>("talked"));

    // Cleared so that the check at the end can pass only through the second rename.
    d.rename.reset();
    d.open_in_new_tab(kind::SESSION, 0);
    // Goes back to the first tab, so the menu is opened on a tab that is not active. Choosing
    // Rename there has to switch to that tab, and to the code section along with it.
    d.switch_tab(0);
    open_tab_menu(1);
    click_text("Rename");
    EXPECT_EQ(d.active, 1u);
    EXPECT_TRUE(d.view == (View{kind::SESSION, 0}));
    EXPECT_TRUE(d.code_section);
    EXPECT_EQ(d.rename, std::optional<std::string>("fix the build"));
}

// Renaming and pressing Enter without typing saves the title as it was, in every script.
TEST_F(ThreadMenus, RenameKeepsATitleInAnyScriptByteForByte) {
    for (const std::string title :
         {"Trip \U0001F334 plans", "\u4E2D\u6587\u6807\u9898\u6D4B\u8BD5", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u0645\u0631\u062D\u0628\u0627",
          "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD cafe\u0301"}) {
        // The same chat is renamed in each round, so a title damaged in one round cannot carry
        // over: it is overwritten here.
        d.chats[1].title = title;
        open_thread_menu(0, 1);
        click_text("Rename");
        ASSERT_EQ(d.rename, std::optional<std::string>(title));
        // Gives the rename field frames to appear before Enter is sent to it.
        f.run(d, 3);
        f.h.key(ui::Key::Enter);
        f.run(d, 3);
        EXPECT_FALSE(d.rename);
        EXPECT_EQ(d.chats[1].title, title);
        ASSERT_TRUE(d.index_writer.wait(60));
        const std::string saved = kit::fs::read_or_empty(home.path() / "desk.json");
        EXPECT_NE(saved.find("\"" + title + "\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find("\\u0000"), std::string::npos);
        EXPECT_EQ(saved.find("\uFFFD"), std::string::npos);
    }
}

TEST_F(ThreadMenus, ClosingTabsFromTheMenu) {
    const std::vector<View> four{{kind::CHAT_HOME, 0}, {kind::CHAT, 0}, {kind::CHAT, 1}, {kind::SESSION, 0}};
    struct Case {
        const char* name;
        // The active tab and the tab whose menu is opened are set separately, because closing tabs
        // may remove the active one. With tab 3 active and the menu on tab 1, "to the right" drops
        // 2 and 3, and tab 1 becomes active.
        std::size_t active;
        std::size_t tab;
        const char* item;
        std::vector<View> left;
        std::size_t active_after;
    };
    const Case cases[] = {
        {"others, keeping an inactive tab", 3, 1, "Close other tabs", {four[1]}, 0},
        {"others, keeping the active first tab", 0, 0, "Close other tabs", {four[0]}, 0},
        {"to the right of the active tab", 1, 1, "Close tabs to the right", {four[0], four[1]}, 1},
        {"to the right, removing the active tab", 3, 1, "Close tabs to the right", {four[0], four[1]}, 1},
        {"to the right, keeping an active tab on the left", 0, 2, "Close tabs to the right",
         {four[0], four[1], four[2]}, 0},
        {"to the right of the last tab changes nothing", 2, 3, "Close tabs to the right", four, 2},
        {"close", 3, 3, "Close", {four[0], four[1], four[2]}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tabs, active index and view are all rebuilt for each case, since the previous one closed
        // some of them. The view has to agree with the active tab before the menu opens.
        d.tabs.clear();
        for (const View& v : four) d.tabs.push_back(desk::Tab{v, {}, {}});
        d.active = c.active;
        d.view = four[c.active];
        open_tab_menu(c.tab);
        click_text(c.item);
        EXPECT_EQ(tab_views(), c.left);
        EXPECT_EQ(d.active, c.active_after);
        ws_test::expect_invariants(d);
    }
    // The only tab: it stays and is shown.
    d.tabs.assign(1, desk::Tab{four[2], {}, {}});
    d.active = 0;
    // The view is set to differ from the tab's own on purpose. Nothing is there to close, so the
    // final check shows that the action still brings the kept tab's view up.
    d.view = four[0];
    open_tab_menu(0);
    click_text("Close other tabs");
    EXPECT_EQ(tab_views(), std::vector<View>{four[2]});
    EXPECT_TRUE(d.view == four[2]);
}

TEST_F(ThreadMenus, TheHeaderMenuActsOnTheThreadInView) {
    // This menu takes no index: it works on whatever thread is in view, and the home page has
    // none.
    open(pop::THREAD_MENU);  // nothing in view: closes at once
    EXPECT_EQ(d.popup.id, pop::NONE);

    d.go(kind::CHAT, 1);
    open(pop::THREAD_MENU);
    click_text(text::STAR);
    EXPECT_TRUE(d.chats[1].starred);
    open(pop::THREAD_MENU);
    click_text(text::UNSTAR);
    EXPECT_FALSE(d.chats[1].starred);
    open(pop::THREAD_MENU);
    click_text(text::RENAME);
    EXPECT_EQ(d.rename, std::optional<std::string>("talked"));
    d.rename.reset();
    open(pop::THREAD_MENU);
    // The deleted thread is the one on screen, so the view cannot stay on it and returns to the
    // chat home.
    click_text(text::DELETE);
    EXPECT_EQ(d.chats.size(), 1u);
    EXPECT_EQ(d.view.kind, kind::CHAT_HOME);
}

}  // namespace
