// The settings frame: the rail and its groups, page clamping, rail clicks, the column's width, card and
// row geometry, the save on any pointer release and widget ids that never repeat.
#include <set>

#include "support.hpp"

using set_test::Page;
namespace kind = desk::kind;

namespace {

// The filled box of each card drawn this frame (grey 38 at full fade), in drawing order.
std::vector<ui::Rect> card_boxes(Page& pg) {
    std::vector<ui::Rect> out;
    for (const auto& op : pg.f.h.recorder().ops)
        if (op.kind == ui::PaintOp::RectFill && op.color == ui::Color::grey(38) && op.rounding == 14)
            out.push_back(op.rect);
    return out;
}

TEST(SettingsFrame, LargeArgumentShowsKeyboardShortcutsUnderItsGroup) {
    Page pg(12);
    EXPECT_TRUE(pg.shows("Keyboard shortcuts"));
    // Group headings: 4 points above the first, 12 above the others (5 and 4 items of 32 between).
    const auto* personal = pg.text_op("Personal");
    const auto* agent = pg.text_op("Agent");
    const auto* features = pg.text_op("Features");
    ASSERT_TRUE(personal && agent && features);
    EXPECT_FLOAT_EQ(agent->rect.center().y - personal->rect.center().y, 12 + 22 + 5 * 32);
    EXPECT_FLOAT_EQ(features->rect.center().y - agent->rect.center().y, 12 + 22 + 4 * 32);
    // The last rail item is the selected one.
    const ui::Rect item = *pg.find(ui::id("set_nav", 9));
    bool highlighted = false;
    for (const auto& op : pg.f.h.recorder().ops)
        highlighted |= op.kind == ui::PaintOp::RectFill && op.rect == item && op.color == ui::Color::grey(46);
    EXPECT_TRUE(highlighted);

    // Ten short rows: one 460-point box; the send shortcut follows the setting.
    auto boxes = card_boxes(pg);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0].height(), 460);
    const std::vector<std::string> keys = pg.texts_between("Keyboard");
    for (const char* k : {"Ctrl+N", "Ctrl+T", "Ctrl+W", "Ctrl+Tab", "Ctrl+K", "Ctrl+,", "Ctrl+B", "F11", "Enter",
                          "Shift+Enter"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
    pg.d.send_enter = false;
    pg.frame();
    EXPECT_TRUE(pg.shows("Ctrl+Enter"));
    EXPECT_TRUE(pg.shows("Shift+Enter"));
}

TEST(SettingsFrame, RailClickOnTheShownPageOnlyScrollsToTheTop) {
    Page pg(desk::settings::page::MODELS, {1200, 600});
    pg.f.h.move({900, 400});
    pg.f.h.scroll({0, -300});
    pg.frame();
    ASSERT_GT(pg.d.settings_scroll, 0);
    const std::size_t back = pg.d.tabs[pg.d.active].back.size();
    pg.click(ui::id("set_nav", 6));
    EXPECT_EQ(pg.d.settings_scroll, 0);
    EXPECT_EQ(pg.d.tabs[pg.d.active].back.size(), back);
    EXPECT_TRUE((pg.d.view == desk::View{kind::SETTINGS, 6}));

    pg.click(ui::id("set_nav", 1));
    EXPECT_TRUE((pg.d.view == desk::View{kind::SETTINGS, 1}));
    ASSERT_EQ(pg.d.tabs[pg.d.active].back.size(), back + 1);
    EXPECT_TRUE((pg.d.tabs[pg.d.active].back.back() == desk::View{kind::SETTINGS, 6}));
    EXPECT_TRUE(pg.shows("Appearance"));
}

TEST(SettingsFrame, ColumnWidthAndRowHeights) {
    struct Case {
        float window;
        float width;
    };
    // The content area is the workspace card less the 240-point rail; at the window's minimum size the
    // rail narrows to 190 and the column fits the 418 points left, 16 from each side.
    for (const Case& c : {Case{884, 386}, Case{1000, 0}, Case{2400, 640}}) {
        Page pg(desk::settings::page::APPEARANCE, {c.window, 800});
        auto boxes = card_boxes(pg);
        ASSERT_EQ(boxes.size(), 2u) << c.window;
        if (c.width > 0)
            EXPECT_FLOAT_EQ(boxes[0].width(), c.width) << c.window;
        else
            EXPECT_TRUE(boxes[0].width() > 420 && boxes[0].width() < 640) << boxes[0].width();
        // Three described rows, then two; the second card 26 + 22 points below the first.
        EXPECT_FLOAT_EQ(boxes[0].height(), 3 * 58);
        EXPECT_FLOAT_EQ(boxes[1].height(), 2 * 58);
        EXPECT_FLOAT_EQ(boxes[1].min.y - boxes[0].max.y, 26 + 22);
        // A described row's label sits 9 points above its middle, the description 10 below.
        const auto* label = pg.text_op("Sky");
        const auto* desc = pg.text_op("Moving clouds across the top of the page");
        ASSERT_TRUE(label);
        if (!desc) desc = pg.text_op_starting("Moving clouds");  // cut short in a narrow column
        ASSERT_TRUE(desc);
        EXPECT_NEAR(desc->rect.center().y - label->rect.center().y, 19, 0.5);
    }
}

TEST(SettingsFrame, AnyPointerReleaseWritesTheSettings) {
    for (ui::Button b : {ui::Button::Primary, ui::Button::Secondary, ui::Button::Middle}) {
        Page pg(desk::settings::page::KEYBOARD);
        pg.frame();
        EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "settings.json"));
        pg.d.effort = 0;  // changed elsewhere; saved with the next release
        // Empty space below the last card: nothing there reacts.
        pg.f.click(pg.d, {900, 780}, b);
        EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d)) << int(b);
    }
}

TEST(SettingsFrame, WidgetIdsNeverRepeatWithinOrAcrossPages) {
    Page pg(0, {1200, 4000});  // tall enough that every row is drawn
    std::vector<std::vector<std::uint32_t>> per_page;
    for (std::uint32_t page = 0; page < 10; ++page) {
        pg.d.go(kind::SETTINGS, page);
        pg.frame();
        std::vector<std::uint32_t> ids;
        for (const auto& w : pg.f.h.recorder().widgets) ids.push_back(w.id.value);
        std::set<std::uint32_t> unique(ids.begin(), ids.end());
        EXPECT_EQ(unique.size(), ids.size()) << "page " << page;
        per_page.push_back(ids);
    }
    // What only some pages draw belongs to their cards, and no two pages share any of it.
    std::multiset<std::uint32_t> all;
    for (const auto& ids : per_page) all.insert(ids.begin(), ids.end());
    std::map<std::uint32_t, std::set<std::size_t>> owners;
    for (std::size_t p = 0; p < per_page.size(); ++p)
        for (auto id : per_page[p])
            if (all.count(id) < per_page.size()) owners[id].insert(p);
    for (const auto& [id, pages] : owners) EXPECT_EQ(pages.size(), 1u) << "id " << id << " on several pages";
    EXPECT_TRUE(pg.has(ui::id("set_nav", 0)));
}

}  // namespace
