// The preview screen headless: conversations and projects, dropped names, keys, layout, the sidebar, the
// conversation page, the menus and the dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "dashboard/dashboard.hpp"
#include "dashboard/look.hpp"
#include "dashboard/popup.hpp"
#include "ui/harness.hpp"

using dashboard::Conversation;
using dashboard::Dashboard;
using dashboard::Page;
using ui::Rect;
using ui::Vec2;

namespace {

Conversation conv(size_t project, std::vector<std::string> messages = {}, std::string draft = "",
                  std::string title = "New conversation") {
    return Conversation{std::move(title), std::move(messages), std::move(draft), project};
}

// A dashboard on its Conversation page, as the studio's back flag leaves it.
Dashboard board() {
    Dashboard d;
    d.studio = dashboard::Studio::make();
    d.page = Page::Conversation;
    return d;
}

auto framer(Dashboard& d) {
    return [&d](ui::Ui& ui) { d.paint(ui, ui.screen_rect()); };
}

const ui::PaintOp* text_op(ui::Harness& h, std::string_view t) {
    return h.recorder().find_text(t);
}

void click_text(ui::Harness& h, Dashboard& d, std::string_view t) {
    h.run(framer(d), 2);
    const ui::PaintOp* op = text_op(h, t);
    ASSERT_TRUE(op) << t;
    h.click(op->rect.center());
    h.settle(framer(d));
}

TEST(PreviewScreen, NewChatAndSelectProject) {
    Dashboard d = board();
    d.projects = {"Personal", "Work"};
    d.new_chat();  // the active conversation is empty and of the selected project: it stays
    EXPECT_EQ(d.conversations.size(), 1u);
    EXPECT_EQ(d.page, Page::Conversation);

    d.conversations[0].draft = "x";
    d.page = Page::Files;
    d.new_chat();
    ASSERT_EQ(d.conversations.size(), 2u);
    EXPECT_EQ(d.active_conversation, 1u);
    EXPECT_EQ(d.page, Page::Conversation);

    d.select_project(1);  // no conversation of its own yet
    ASSERT_EQ(d.conversations.size(), 3u);
    EXPECT_EQ(d.conversations[2].project, 1u);
    EXPECT_EQ(d.active_conversation, 2u);
    d.new_chat();
    EXPECT_EQ(d.conversations.size(), 3u);

    d.select_project(0);  // the last of project 0, empty or not
    EXPECT_EQ(d.active_conversation, 1u);
    EXPECT_EQ(d.selected_project, 0u);
    EXPECT_EQ(d.conversations.size(), 3u);
}

TEST(PreviewScreen, DroppedNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/home/sam/report.pdf", "report.pdf"}, {"/", "Attachment"},       {"/tmp/..", "Attachment"},
        {"/tmp/notes/", "notes"},               {"/a/b\xff.txt", "b\xef\xbf\xbd.txt"}, {"", "Attachment"},
    };
    for (const Case& c : cases) EXPECT_EQ(dashboard::dropped_name(c.path), c.name) << c.path;

    Dashboard d = board();
    ui::Harness h({1280, 800});
    h.push(ui::event::DroppedFiles{{"/one/report.pdf", "/two/report.pdf", "/two/b.txt", "/c.txt", "/d.txt"}});
    h.settle(framer(d));
    EXPECT_EQ(d.files, (std::vector<std::string>{"report.pdf", "b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(d.page, Page::Conversation);
    EXPECT_TRUE(text_op(h, "c.txt"));  // the panel lists three names
    EXPECT_FALSE(text_op(h, "d.txt"));
    d.page = Page::Files;
    h.settle(framer(d));
    EXPECT_TRUE(text_op(h, "d.txt"));  // the page lists them all
}

TEST(PreviewScreen, DragStripTable) {
    struct Case {
        float width;
        bool sidebar, context;
        Rect strip;
    };
    const Case cases[] = {
        {1400, true, true, {{678, 0}, {800, 40}}},    // x1 = MR - 280 with the panel
        {1400, false, false, {{390, 0}, {1120, 40}}},
        {1150, true, true, {{678, 0}, {1010, 40}}},   // 1200 or less: R - 140
        {700, true, false, {{560, 0}, {560, 40}}},    // ML + 390 not left of x1: empty
    };
    for (const Case& c : cases) {
        Dashboard d = board();
        d.show_sidebar = c.sidebar;
        d.show_context = c.context;
        ui::Harness h({c.width, 800});
        Rect got;
        h.frame([&](ui::Ui& ui) { got = d.paint(ui, ui.screen_rect()); });
        EXPECT_EQ(got, c.strip) << c.width;
    }
}

TEST(PreviewScreen, NoContextPanelAtElevenHundred) {
    for (float w : {1100.0f, 1101.0f}) {
        Dashboard d = board();
        ui::Harness h({w, 800});
        h.settle(framer(d));
        EXPECT_EQ(text_op(h, "Context") != nullptr, w > 1100) << w;
        EXPECT_EQ(text_op(h, "Personal") != nullptr, true);
    }
}

TEST(PreviewScreen, ShortcutsActOncePerFrame) {
    Dashboard d = board();
    d.conversations[0].draft = "keep";
    ui::Harness h({1280, 800});
    // Two presses of each key reach one frame (the second an auto-repeat), with Ctrl held.
    for (ui::Key k : {ui::Key::N, ui::Key::B, ui::Key::I})
        for (bool repeat : {false, true}) h.push(ui::event::KeyChanged{k, true, repeat, ui::Mods::Ctrl()});
    h.frame(framer(d));
    EXPECT_EQ(d.conversations.size(), 2u);
    EXPECT_FALSE(d.show_sidebar);
    EXPECT_FALSE(d.show_context);
    for (ui::Key k : {ui::Key::N, ui::Key::B, ui::Key::I}) h.push(ui::event::KeyChanged{k, false, false, {}});
    h.key(ui::Key::K, ui::Mods::Ctrl());
    h.settle(framer(d));
    EXPECT_TRUE(d.search_open);
    h.key(ui::Key::Escape);
    h.settle(framer(d));
    EXPECT_FALSE(d.search_open);
}

TEST(PreviewSidebar, RecentNewestFirstWithoutEmpty) {
    Dashboard d = board();
    d.projects = {"Personal", "Work"};
    d.conversations = {conv(0, {"a"}, "", "Oldest"), conv(0, {}, "draft", "Empty"), conv(1, {"w"}, "", "Other"),
                       conv(0, {"c"}, "", "Newest")};
    d.active_conversation = 3;
    ui::Harness h({1280, 800});
    h.settle(framer(d));
    const ui::PaintOp* newest = text_op(h, "Newest");
    const ui::PaintOp* oldest = text_op(h, "Oldest");
    ASSERT_TRUE(newest && oldest);
    EXPECT_LT(newest->rect.min.y, oldest->rect.min.y);
    EXPECT_FALSE(text_op(h, "Empty"));
    EXPECT_FALSE(text_op(h, "Other"));
    h.click(oldest->rect.center());
    h.settle(framer(d));
    EXPECT_EQ(d.active_conversation, 0u);

    d.conversations = {conv(0)};
    d.active_conversation = 0;
    h.settle(framer(d));
    EXPECT_TRUE(text_op(h, dashboard::preview_text::kNoRecent));
}

TEST(PreviewConversation, SendAndTitle) {
    struct Case {
        const char* draft;
        const char* message;  // null: nothing sent
        const char* title;
    };
    const std::string sixty(60, 'x');
    const Case cases[] = {
        {"  first line\r\nsecond  ", "first line\r\nsecond", "first line"},
        {" \n \t ", nullptr, "New conversation"},
        {sixty.c_str(), sixty.c_str(), sixty.substr(0, 48).c_str()},
        {"é", "é", "é"},
    };
    for (const Case& c : cases) {
        Dashboard d = board();
        d.conversations[0].draft = c.draft;
        EXPECT_EQ(d.send(), c.message != nullptr) << c.draft;
        auto& conv0 = d.conversations[0];
        EXPECT_EQ(conv0.title, c.title);
        if (c.message) {
            EXPECT_EQ(conv0.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(conv0.draft, "");
            conv0.draft = "another\nline";
            d.send();
            EXPECT_EQ(conv0.title, c.title);  // only the first message titles
        } else {
            EXPECT_EQ(conv0.draft, c.draft);
        }
    }
}

TEST(PreviewConversation, SendDiscAndEnter) {
    Dashboard d = board();
    ui::Harness h({1280, 800});
    auto disc_colour = [&] {
        for (auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Circle && op.rect.width() == 30) return op.color;
        return ui::Color::transparent();
    };
    d.conversations[0].draft = "   ";
    h.settle(framer(d));
    EXPECT_EQ(disc_colour(), ui::Color::grey(63));
    d.conversations[0].draft = "hello";
    h.settle(framer(d));
    EXPECT_EQ(disc_colour(), ui::Color::rgb(178, 202, 245));

    // Enter sends only while the composer has focus; Shift+Enter never does.
    h.key(ui::Key::Enter);
    h.settle(framer(d));
    EXPECT_TRUE(d.conversations[0].messages.empty());
    const ui::PaintOp* hint = text_op(h, "hello");
    ASSERT_TRUE(hint);
    h.click({hint->rect.max.x + 6, hint->rect.center().y});  // after the draft's end: the caret goes there
    h.settle(framer(d));
    h.key(ui::Key::Enter, ui::Mods::Shift());
    h.settle(framer(d));
    EXPECT_TRUE(d.conversations[0].messages.empty());
    h.key(ui::Key::Enter);
    h.settle(framer(d));
    ASSERT_EQ(d.conversations[0].messages.size(), 1u);
    EXPECT_EQ(d.conversations[0].messages[0], "hello");
    EXPECT_EQ(d.conversations[0].title, "hello");
}

TEST(PreviewConversation, StarterCardReplacesTheDraftAndFocusesTheComposer) {
    Dashboard d = board();
    d.conversations[0].draft = "typed before";
    ui::Harness h({1280, 900});
    click_text(h, d, "Build an idea");
    h.run(framer(d), 3);
    EXPECT_EQ(d.conversations[0].draft, "Help me shape an idea into something useful.");
    EXPECT_TRUE(h.ui().has_focus(ui::id("workspace_composer")));

    Dashboard small = board();
    ui::Harness h2({1280, 550});  // a page body of 440 points or less has no cards
    h2.settle(framer(small));
    EXPECT_FALSE(text_op(h2, "Build an idea"));
}

TEST(PreviewMenus, EntriesAct) {
    Dashboard d = board();
    ui::Harness h({1280, 800});
    click_text(h, d, "File");
    click_text(h, d, "New project");
    EXPECT_TRUE(d.new_project_open);
    EXPECT_FALSE(dashboard::popup::is_open(h.ui(), "File"));

    // The View check box and the toggle button flip one flag.
    d.new_project_open = false;
    click_text(h, d, "View");
    click_text(h, d, "Sidebar     Ctrl+B");
    EXPECT_FALSE(d.show_sidebar);
    h.click({22, 20});  // the sidebar toggle (also closes the menu)
    h.settle(framer(d));
    EXPECT_TRUE(d.show_sidebar);

    click_text(h, d, "File");
    click_text(h, d, "Close window");
    bool closed = std::any_of(h.commands().begin(), h.commands().end(),
                              [](const ui::ViewportCommand& c) { return std::holds_alternative<ui::cmd::Close>(c); });
    EXPECT_TRUE(closed);

    click_text(h, d, "View");
    click_text(h, d, "Open canvas");
    EXPECT_EQ(d.page, Page::Canvas);
}

TEST(PreviewDialogs, SearchFiltersAndFocusesOncePerOpening) {
    Dashboard d = board();
    d.projects = {"Personal", "Work"};
    d.conversations = {conv(0, {"m"}, "", "Plan the TRIP"), conv(1, {"m"}, "", "Été à Paris"),
                       conv(0, {}, "", "trip without messages")};
    d.search_open = true;
    ui::Harness h({1280, 800});
    const ui::Id field = ui::id("preview-search-field");
    d.search_query = "trip";
    h.run(framer(d), 3);
    EXPECT_TRUE(h.ui().has_focus(field));
    EXPECT_TRUE(text_op(h, "Plan the TRIP"));
    EXPECT_FALSE(text_op(h, "trip without messages"));

    h.click({20, 780});  // focus elsewhere: the dialog does not take it back
    h.run(framer(d), 3);
    EXPECT_FALSE(h.ui().has_focus(field));

    d.search_query = "ÉTÉ";
    h.key(ui::Key::Escape);
    h.settle(framer(d));
    EXPECT_FALSE(d.search_open);
    d.search_open = true;  // reopened: the query stays and the field has focus again
    h.run(framer(d), 3);
    EXPECT_TRUE(h.ui().has_focus(field));
    click_text(h, d, "Été à Paris");
    EXPECT_EQ(d.active_conversation, 1u);
    EXPECT_EQ(d.selected_project, 1u);
    EXPECT_FALSE(d.search_open);

    d.search_open = true;
    d.search_query = "nothing like it";
    h.run(framer(d), 2);
    EXPECT_TRUE(text_op(h, dashboard::preview_text::kNoMatches));
}

TEST(PreviewDialogs, CreateProjectNeedsAName) {
    Dashboard d = board();
    d.new_project_open = true;
    d.new_project_name = "   ";
    ui::Harness h({1280, 800});
    click_text(h, d, "Create project");
    EXPECT_EQ(d.projects.size(), 1u);
    EXPECT_TRUE(d.new_project_open);

    d.new_project_name = "  Personal  ";  // a second project of an existing name is fine
    click_text(h, d, "Create project");
    ASSERT_EQ(d.projects.size(), 2u);
    EXPECT_EQ(d.projects[1], "Personal");
    EXPECT_EQ(d.selected_project, 1u);
    EXPECT_EQ(d.conversations[d.active_conversation].project, 1u);
    EXPECT_EQ(d.page, Page::Conversation);
    EXPECT_FALSE(d.new_project_open);
    EXPECT_EQ(d.new_project_name, "");
}

// The composer's pickers sit near the window's bottom: their lists open upward, or inside the window when
// neither side has room, and every entry can be chosen.
TEST(PreviewConversation, PickersOpenInsideTheWindow) {
    for (Vec2 size : {Vec2{1280, 800}, Vec2{1000, 560}, Vec2{900, 200}}) {
        for (std::string_view key : {"workspace_model", "workspace_mode"}) {
            Dashboard d = board();
            ui::Harness h(size);
            h.frame(framer(d));
            dashboard::popup::open(h.ui(), key);
            h.run(framer(d), 2);
            const std::span<const char* const> options =
                key == "workspace_model" ? std::span<const char* const>(dashboard::preview_text::kModels)
                                         : std::span<const char* const>(dashboard::preview_text::kModes);
            const Rect screen({0, 0}, size);
            for (const char* option : options) {
                const ui::PaintOp* op = nullptr;
                for (auto& o : h.recorder().ops)
                    if (o.kind == ui::PaintOp::Text && o.text == option && o.layer > 0) op = &o;
                ASSERT_TRUE(op) << key << " " << option << " " << size.y;
                EXPECT_TRUE(screen.contains(op->rect.min) && screen.contains(op->rect.max)) << option << " " << size.y;
            }
            const char* last = options.back();
            for (auto& o : h.recorder().ops)
                if (o.kind == ui::PaintOp::Text && o.text == last && o.layer > 0) h.click(o.rect.center());
            h.settle(framer(d));
            EXPECT_EQ(key == "workspace_model" ? d.chat_model : d.chat_mode, last) << size.y;
        }
    }
}

// Dialogs never leave the window: with 60 conversations the search dialog keeps its title, close box and
// field on screen and scrolls its results; the last one can be reached with the wheel and chosen.
TEST(PreviewDialogs, LongSearchStaysInsideAndScrolls) {
    Dashboard d = board();
    for (int i = 1; i <= 60; ++i) {
        std::string t = "Talk " + std::to_string(i);
        d.conversations.push_back(conv(0, {t}, "", t));
    }
    d.search_open = true;
    ui::Harness h({1280, 800});
    h.run(framer(d), 3);
    const Rect screen({0, 0}, {1280, 800});
    const ui::PaintOp* title = text_op(h, "Search conversations");
    ASSERT_TRUE(title);
    EXPECT_GE(title->rect.min.y, 0);
    const ui::PaintOp* close = text_op(h, "×");
    ASSERT_TRUE(close);
    EXPECT_TRUE(screen.contains(close->rect.min));
    // Results are clipped to the dialog, which ends inside the window.
    for (auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text.starts_with("Talk ") && op.layer == title->layer)
            EXPECT_LE(op.clip.max.y, 800);
    // The last result, in the dialog (the sidebar lists it too).
    auto in_dialog = [&](std::string_view t) -> const ui::PaintOp* {
        for (auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == t && op.layer == title->layer) return &op;
        return nullptr;
    };
    ASSERT_TRUE(in_dialog("Talk 60"));
    EXPECT_GT(in_dialog("Talk 60")->rect.min.y, in_dialog("Talk 60")->clip.max.y);  // below the fold
    for (int i = 0; i < 40; ++i) {
        h.move({640, 500});
        h.scroll({0, -120});
        h.settle(framer(d));
    }
    h.run(framer(d), 2);
    const ui::PaintOp* last = in_dialog("Talk 60");
    ASSERT_TRUE(last);
    EXPECT_LE(last->rect.max.y, last->clip.max.y);
    EXPECT_LE(last->clip.max.y, 800);
    h.click(last->rect.center());
    h.settle(framer(d));
    EXPECT_EQ(d.active_conversation, d.conversations.size() - 1);
    EXPECT_FALSE(d.search_open);
}

// The Files page lists every file within its page, scrolling; a long project name is cut before the
// header's switch and the status bar's tag.
TEST(PreviewScreen, LongFilesAndProjectNamesStayInTheirPlaces) {
    Dashboard d = board();
    d.page = Page::Files;
    for (int i = 1; i <= 40; ++i) d.files.push_back("f" + std::to_string(i) + ".txt");
    d.projects = {std::string(400, 'P')};
    ui::Harness h({1400, 800});
    h.run(framer(d), 3);
    const float status_top = 800 - 26;
    for (auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text.ends_with(".txt") && op.rect.min.y < op.clip.max.y)
            EXPECT_LE(op.clip.max.y, status_top) << op.text;
    EXPECT_FALSE(text_op(h, "f40.txt"));
    for (int i = 0; i < 40; ++i) {
        h.move({600, 400});
        h.scroll({0, -120});
        h.settle(framer(d));
    }
    const ui::PaintOp* last = text_op(h, "f40.txt");
    ASSERT_TRUE(last);
    EXPECT_LE(last->rect.max.y, status_top);
    // The name ends in an ellipsis wherever it is shown, and never reaches the switch or the tag.
    const ui::PaintOp* chat = text_op(h, "Chat");
    const ui::PaintOp* tag = text_op(h, "UI preview");
    ASSERT_TRUE(chat && tag);
    int cut = 0;
    for (auto& op : h.recorder().ops) {
        if (op.kind != ui::PaintOp::Text || !op.text.starts_with("PPP")) continue;
        EXPECT_TRUE(op.text.ends_with("…")) << op.rect.min.y;
        if (op.rect.max.y < 40) {
            EXPECT_LT(op.rect.max.x, chat->rect.min.x - 20);
            ++cut;
        }
        if (op.rect.min.y > status_top) {
            EXPECT_LT(op.rect.max.x, tag->rect.min.x);
            ++cut;
        }
    }
    EXPECT_EQ(cut, 2);
}

// The screen installs its look once, and its dialogs draw with it: the window's fill and the body text.
TEST(PreviewDialogs, DrawInTheInstalledLook) {
    Dashboard d = board();
    d.workspace_settings_open = true;
    ui::Harness h({1280, 800});
    h.run(framer(d), 2);
    EXPECT_TRUE(d.styled);
    ASSERT_TRUE(h.ui().get_temp<dashboard::look::Look>(dashboard::look::look_id()));
    const dashboard::look::Look& look = dashboard::look::installed(h.ui());
    const ui::PaintOp* label = text_op(h, "Show sidebar");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->font, look.body);
    bool filled = false;
    for (auto& op : h.recorder().ops)
        filled |= op.kind == ui::PaintOp::RectFill && op.layer == label->layer && op.color == look.window;
    EXPECT_TRUE(filled);
    EXPECT_EQ(look.selection, ui::Color::grey(60));
    EXPECT_EQ(look.window, ui::Color::grey(33));
}

// The focused control's name as assistive technologies get it ("" when none).
std::string focused_name(ui::Harness& h) {
    for (const ui::AccessNode& n : h.ui().access_nodes())
        if (n.focused) return n.label;
    return "";
}

// Presses Tab until the focused control is named `name`; false when it never comes round.
bool tab_to(ui::Harness& h, Dashboard& d, std::string_view name) {
    for (int i = 0; i < 80 && focused_name(h) != name; ++i) {
        h.key(ui::Key::Tab);
        h.settle(framer(d));
        h.run(framer(d), 1);
    }
    return focused_name(h) == name;
}

TEST(PreviewKeyboard, ADialogIsFilledAndConfirmedWithTheKeyboardAlone) {
    Dashboard d = board();
    d.new_project_open = true;
    ui::Harness h({1280, 800});
    h.ui().set_access_output(true);
    h.run(framer(d), 2);
    // Into the name field (a text field is named by its hint), type, then on to the button.
    std::string field;
    for (const ui::AccessNode& n : h.ui().access_nodes())
        if (n.role == ui::Role::TextField && n.layer > 0) field = n.label;
    ASSERT_FALSE(field.empty());
    ASSERT_TRUE(tab_to(h, d, field));
    h.type("Garden");
    h.settle(framer(d));
    ASSERT_TRUE(tab_to(h, d, "Create project"));
    EXPECT_EQ(d.projects.size(), 1u) << "focus alone creates nothing";
    h.key(ui::Key::Enter);
    h.settle(framer(d));
    ASSERT_EQ(d.projects.size(), 2u);
    EXPECT_EQ(d.projects[1], "Garden");
    EXPECT_FALSE(d.new_project_open);
}

TEST(PreviewKeyboard, SendMessageIsDescribedAndTakesFocusOnlyWithADraft) {
    Dashboard d = board();
    ui::Harness h({1280, 800});
    h.ui().set_access_output(true);
    auto send = [&]() -> const ui::AccessNode* {
        for (const ui::AccessNode& n : h.ui().access_nodes())
            if (n.label == dashboard::preview_text::kSendLabel) return &n;
        return nullptr;
    };
    h.run(framer(d), 2);
    ASSERT_TRUE(send());
    EXPECT_EQ(send()->role, ui::Role::Button);
    EXPECT_FALSE(send()->enabled);
    EXPECT_FALSE(send()->focusable);
    EXPECT_FALSE(tab_to(h, d, dashboard::preview_text::kSendLabel));

    d.conversations[d.active_conversation].draft = "Hello";
    h.run(framer(d), 1);
    EXPECT_TRUE(send()->enabled);
    ASSERT_TRUE(tab_to(h, d, dashboard::preview_text::kSendLabel));
    size_t before = d.conversations[d.active_conversation].messages.size();
    h.key(ui::Key::Space);
    h.settle(framer(d));
    EXPECT_GT(d.conversations[d.active_conversation].messages.size(), before);
}

}  // namespace
