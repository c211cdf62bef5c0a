// The studio screen headless: regions, tabs, closing, palette results, keys, resizing, the page canvas.
#include <gtest/gtest.h>

#include <algorithm>

#include "dashboard/studio.hpp"
#include "ui/harness.hpp"

using dashboard::CanvasGeometry;
using dashboard::Mode;
using dashboard::Studio;
using ui::Rect;

namespace {

TEST(StudioScreen, RegionsAtTwoWidths) {
    struct Case {
        float width;
        bool assistant;
    };
    for (Case c : {Case{1000, false}, Case{1200, true}}) {
        Studio s = Studio::make();
        auto l = s.layout({{0, 0}, {c.width, 800}});
        EXPECT_FLOAT_EQ(l.bottom, 776);
        EXPECT_EQ(l.top, Rect({0, 0}, {c.width, 50}));
        EXPECT_EQ(l.status, Rect({0, 776}, {c.width, 800}));
        EXPECT_EQ(l.rail, Rect({0, 50}, {56, 776}));
        ASSERT_TRUE(l.explorer);
        EXPECT_EQ(*l.explorer, Rect({56, 50}, {294, 776}));
        EXPECT_EQ(l.assistant.has_value(), c.assistant) << c.width;
        float right = c.assistant ? c.width - 350 : c.width;
        EXPECT_EQ(l.centre, Rect({294, 50}, {right, 776}));
        EXPECT_EQ(l.tab_bar, Rect({294, 50}, {right, 88}));
        ASSERT_TRUE(l.tools);
        EXPECT_EQ(*l.tools, Rect({294, 596}, {right, 776}));
        EXPECT_EQ(l.work, Rect({294, 88}, {right, 596}));
    }
    Studio s = Studio::make();
    s.show_explorer = s.show_tools = false;
    auto l = s.layout({{10, 20}, {1210, 820}});
    EXPECT_FALSE(l.explorer || l.tools);
    EXPECT_EQ(l.work, Rect({66, 108}, {860, 796}));
}

TEST(StudioScreen, TogglesOnlyAboveElevenHundred) {
    for (float w : {1000.0f, 1100.0f, 1101.0f}) {
        ui::Harness h({w, 800});
        Studio s = Studio::make();
        h.frame([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); });
        bool shown = false;
        for (auto& wdg : h.recorder().widgets) shown |= wdg.id == ui::id("toggle-tools");
        EXPECT_EQ(shown, w > 1100) << w;
    }
}

TEST(StudioScreen, TabWidthsAndOverflow) {
    Studio s = Studio::make();
    s.documents = {dashboard::Document::make(std::string(40, 'a'), ""), dashboard::Document::make("b", ""),
                   dashboard::Document::make("landing.html", "")};
    auto l = s.layout({{0, 0}, {1000, 800}});  // centre 294..1000
    auto tabs = s.tabs(l);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_FLOAT_EQ(tabs[0].x0, 302);
    EXPECT_FLOAT_EQ(tabs[0].x1 - tabs[0].x0, 195);
    EXPECT_FLOAT_EQ(tabs[1].x0, tabs[0].x1 + 3);
    EXPECT_FLOAT_EQ(tabs[1].x1 - tabs[1].x0, 132);
    EXPECT_FLOAT_EQ(tabs[2].x1 - tabs[2].x0, 7 * 12 + 63);
    // More documents than room: the ones past C.right - 35 are not shown; closed ones take no room.
    for (int i = 0; i < 6; ++i)
        s.documents.push_back(dashboard::Document::make("more" + std::to_string(i), ""));
    s.documents[1].open = false;
    tabs = s.tabs(l);
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ(tabs[1].doc, 2u);
    EXPECT_LE(tabs.back().x1, 1000 - 35);
    EXPECT_LT(tabs.size(), s.documents.size() - 1);
}

TEST(StudioScreen, ClosingTabsReassignsTheActiveOne) {
    Studio s = Studio::make();
    s.close_tab(0);
    EXPECT_EQ(s.active, 1u);
    s.active = 2;
    s.close_tab(1);  // not the active one
    EXPECT_EQ(s.active, 2u);
    s.close_tab(2);
    EXPECT_EQ(s.active, 2u);  // none open: unchanged
    for (auto& d : s.documents) EXPECT_FALSE(d.open);

    ui::Harness h({1200, 800});
    h.frame([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); });
    EXPECT_NE(h.recorder().find_text(dashboard::studio_text::kNoDocument), nullptr);
    EXPECT_NE(h.recorder().find_text("styles.css"), nullptr);  // still in the Explorer
}

TEST(StudioScreen, ClickingACloseBoxInTheFrame) {
    Studio s = Studio::make();
    ui::Harness h({1200, 800});
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.frame(frame);
    auto tabs = s.tabs(s.layout({{0, 0}, {1200, 800}}));
    h.click({tabs[0].x1 - 14, 71});
    h.settle(frame);
    EXPECT_FALSE(s.documents[0].open);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.mode, Mode::Code);
}

TEST(StudioScreen, PaletteDispatchTable) {
    struct Case {
        int64_t r;
        std::function<bool(const Studio&)> check;
    };
    const Case cases[] = {
        {2, [](const Studio& s) { return s.active == 2 && s.mode == Mode::Code && s.documents[2].open; }},
        {10000, [](const Studio& s) { return s.new_doc_open; }},
        {10001, [](const Studio& s) { return s.mode == Mode::Code; }},
        {10002, [](const Studio& s) { return s.mode == Mode::Design; }},
        {10003, [](const Studio& s) { return s.mode == Mode::Preview; }},
        {10004, [](const Studio& s) { return !s.show_assistant; }},
        {10005, [](const Studio& s) { return !s.show_tools; }},
        {10006, [](const Studio& s) { return s.settings_open; }},
        {99999, [](const Studio& s) { return s.settings_open; }},
    };
    for (const Case& c : cases) {
        Studio s = Studio::make();
        s.mode = Mode::Preview;
        s.documents[2].open = false;
        s.palette_open = true;
        s.notice = "x";
        s.palette_result(c.r);
        EXPECT_TRUE(c.check(s)) << c.r;
        EXPECT_FALSE(s.palette_open);
        EXPECT_TRUE(s.notice.empty());
    }
}

TEST(StudioScreen, EscapeIsTakenOnlyWhenSomethingIsOpen) {
    ui::Harness h({1200, 800});
    Studio s = Studio::make();
    bool escape_left = false;
    auto frame = [&](ui::Ui& ui) {
        s.paint(ui, ui.screen_rect(), {});
        escape_left |= ui.key_pressed(ui::Key::Escape);
    };
    h.key(ui::Key::Escape);
    h.settle(frame);
    EXPECT_TRUE(escape_left);

    h.key(ui::Key::K, ui::Mods::Ctrl());
    h.settle(frame);
    EXPECT_TRUE(s.palette_open);
    h.key(ui::Key::K, ui::Mods::Ctrl());  // already open: stays open
    h.settle(frame);
    EXPECT_TRUE(s.palette_open);

    s.workspace_open = true;
    s.editing = dashboard::ElementEditor{"d", 0, {0, 0}, false};
    escape_left = false;
    h.key(ui::Key::Escape);
    h.settle(frame);
    EXPECT_FALSE(escape_left);
    EXPECT_FALSE(s.palette_open || s.workspace_open || s.editing);

    // The other shortcuts.
    for (ui::Key k : {ui::Key::B, ui::Key::I, ui::Key::J, ui::Key::N}) h.key(k, ui::Mods::Ctrl());
    h.settle(frame);
    EXPECT_FALSE(s.show_explorer || s.show_assistant || s.show_tools);
    EXPECT_TRUE(s.new_doc_open);
}

TEST(StudioScreen, ExplorerFilterIgnoresCase) {
    ui::Harness h({1200, 800});
    Studio s = Studio::make();
    s.file_filter = "CSS";
    h.frame([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); });
    std::vector<Rect> rows;
    for (auto& w : h.recorder().widgets)
        for (size_t k = 0; k < 3; ++k)
            if (w.id == ui::id("tree-file", k)) {
                EXPECT_EQ(k, 1u);
                rows.push_back(w.rect);
            }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FLOAT_EQ(rows[0].min.y, 175);
}

// With 40 documents the Explorer's rows stay above its footer and scroll to the last one; the palette stays
// inside the window, its field in place, and its list scrolls to the last command.
TEST(StudioScreen, FortyDocumentsScrollInsideTheExplorerAndThePalette) {
    ui::Harness h({1280, 800});
    Studio s = Studio::make();
    for (int i = 4; i <= 40; ++i) s.documents.push_back(dashboard::Document::make("n" + std::to_string(i) + ".md", ""));
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.run(frame, 2);
    const float footer_rule = 800 - 26 - 91;  // the status bar's top, less the footer
    auto row_of = [&](size_t k) -> std::optional<Rect> {
        for (auto& w : h.recorder().widgets)
            if (w.id == ui::id("tree-file", k)) return w.rect;
        return std::nullopt;
    };
    for (size_t k = 0; k < s.documents.size(); ++k)
        if (auto r = row_of(k)) EXPECT_LT(r->max.y, footer_rule) << k;
    EXPECT_FALSE(row_of(39));
    for (int i = 0; i < 20; ++i) {
        h.move({150, 400});
        h.scroll({0, -120});
        h.settle(frame);
    }
    auto last = row_of(39);
    ASSERT_TRUE(last);
    EXPECT_LT(last->max.y, footer_rule);
    h.click(last->center());
    h.settle(frame);
    EXPECT_EQ(s.active, 39u);

    s.palette_open = true;
    h.run(frame, 3);
    const ui::PaintOp* title = h.recorder().find_text("Go to…");
    ASSERT_TRUE(title);
    const char* command = std::end(dashboard::studio_text::kCommands)[-1];
    for (int i = 0; i < 30; ++i) {
        h.move({640, 400});
        h.scroll({0, -120});
        h.settle(frame);
    }
    const ui::PaintOp* op = h.recorder().find_text(command);
    ASSERT_TRUE(op);
    EXPECT_LE(op->rect.max.y, op->clip.max.y);
    EXPECT_LE(op->clip.max.y, 800);
    h.click(op->rect.center());
    h.settle(frame);
    EXPECT_FALSE(s.palette_open);
    EXPECT_TRUE(s.workspace_open || s.settings_open);
}

TEST(StudioScreen, ResizeHandlesClamp) {
    ui::Harness h({1200, 800});
    Studio s = Studio::make();
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    auto drag = [&](ui::Vec2 from, ui::Vec2 to) {
        h.press(from);
        h.settle(frame);
        h.move(to);
        h.settle(frame);
        h.release(to);
        h.settle(frame);
    };
    h.frame(frame);
    drag({294, 400}, {10, 400});  // the Explorer's edge, far left
    EXPECT_FLOAT_EQ(s.explorer_width, 190);
    drag({600, 596}, {600, 60});  // the tools' edge, far up: at most half of 776 - 50
    EXPECT_FLOAT_EQ(s.tools_height, 363);
    drag({600, 413}, {600, 790});  // and never below 100
    EXPECT_FLOAT_EQ(s.tools_height, 100);
}

TEST(StudioCanvas, GeometryTable) {
    struct Case {
        float width, wrap, headline;
    };
    for (Case c : {Case{300, 210, 26}, Case{900, 650, 50}, Case{200, 150, 26}, Case{600, 510, 600.0f / 17}}) {
        auto g = CanvasGeometry::of({{0, 0}, {c.width, 500}});
        EXPECT_FLOAT_EQ(g.wrap, c.wrap) << c.width;
        EXPECT_FLOAT_EQ(g.headline_size, c.headline) << c.width;
    }
    auto g = CanvasGeometry::of({{100, 200}, {1000, 900}});  // height 700: anchor clamps to 140
    EXPECT_FLOAT_EQ(g.anchor, 340);
    EXPECT_EQ(g.button, Rect({446, 538}, {654, 580}));
    EXPECT_FLOAT_EQ(g.summary.width(), 480);
}

TEST(StudioCanvas, DesignClickOpensTheEditorAtItsAnchorAndSwitches) {
    ui::Harness h({1200, 900});
    Studio s = Studio::make();
    s.mode = Mode::Design;
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.frame(frame);
    auto l = s.layout({{0, 0}, {1200, 900}});
    Rect page{{l.centre.min.x + 18, 131}, {l.centre.max.x - 18, l.work.max.y - 18}};
    auto g = CanvasGeometry::of(page);

    h.click(g.headline.center());
    h.settle(frame);
    ASSERT_TRUE(s.editing);
    EXPECT_EQ(s.editing->element, 0);
    EXPECT_EQ(s.editing->draft, "Good work starts here.");
    EXPECT_FLOAT_EQ(s.editing->anchor.x, g.headline.max.x + 18);
    EXPECT_FLOAT_EQ(s.editing->anchor.y, g.headline.min.y - 10);
    EXPECT_NE(h.recorder().find_text("Heading"), nullptr);  // the tag stays while editing

    s.editing->draft = "unsaved";
    h.click({g.summary.min.x - 3, g.summary.center().y});  // inside the grown target only
    h.settle(frame);
    ASSERT_TRUE(s.editing);
    EXPECT_EQ(s.editing->element, 1);
    EXPECT_EQ(s.editing->draft, s.elements[1]);

    // Preview mode: no targets.
    s.mode = Mode::Preview;
    s.editing.reset();
    h.click(g.button.center());
    h.settle(frame);
    EXPECT_FALSE(s.editing);
}

TEST(StudioCanvas, EmptyHeadlineDrawsNothingButStaysClickable) {
    ui::Harness h({1200, 900});
    Studio s = Studio::make();
    s.mode = Mode::Design;
    s.apply_edit(0, "", false);
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.frame(frame);
    EXPECT_EQ(s.elements[0], "");
    EXPECT_EQ(h.recorder().find_text("Good work starts here."), nullptr);
    auto l = s.layout({{0, 0}, {1200, 900}});
    auto g = CanvasGeometry::of({{l.centre.min.x + 18, 131}, {l.centre.max.x - 18, l.work.max.y - 18}});
    h.click(g.headline.center());
    h.settle(frame);
    ASSERT_TRUE(s.editing);
    EXPECT_EQ(s.editing->element, 0);
}

TEST(StudioKeyboard, TabReachesTheEditorWhichThenKeepsTabAndCtrlTabLeavesIt) {
    Studio s = Studio::make();
    s.mode = Mode::Code;
    ui::Harness h({1200, 800});
    h.ui().set_access_output(true);
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };
    h.run(frame, 2);
    const ui::Id editor = ui::id("code-document", int64_t(s.active));
    // The rail's items and the Explorer's rows are named for assistive technologies.
    std::vector<std::string> names;
    for (const ui::AccessNode& n : h.ui().access_nodes()) names.push_back(n.label);
    for (const char* want : {"Explorer", "Search · Ctrl+K", "Workspace settings", "New document · Ctrl+N", "index.html"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

    for (int i = 0; i < 80 && !h.ui().has_focus(editor); ++i) {
        h.key(ui::Key::Tab);
        h.settle(frame);
    }
    ASSERT_TRUE(h.ui().has_focus(editor)) << "Tab never reached the editor";
    const std::string before = s.documents[s.active].text;
    h.key(ui::Key::Tab);
    h.settle(frame);
    EXPECT_TRUE(h.ui().has_focus(editor));
    EXPECT_EQ(s.documents[s.active].text.size(), before.size() + 1);
    EXPECT_NE(s.documents[s.active].text.find('\t'), std::string::npos);
    h.key(ui::Key::Tab, ui::Mods::Ctrl());
    h.settle(frame);
    EXPECT_FALSE(h.ui().has_focus(editor));
    EXPECT_EQ(s.documents[s.active].text.size(), before.size() + 1);
}

}  // namespace
