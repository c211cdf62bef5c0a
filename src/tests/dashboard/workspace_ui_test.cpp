// Headless tests of the preview screens' drawing kit: fills, content colours, labels.
#include "dashboard/workspace_ui.hpp"

#include <gtest/gtest.h>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace wui = workspace_ui;
using ui::PaintOp;
using ui::Rect;

namespace {

// Returns copies of the recorded operations of one kind, in the order they were recorded. A test
// can then count the fills or check line colours whatever else the widget draws, and the copies
// outlive the next frame.
std::vector<PaintOp> ops(ui::Harness& h, PaintOp::Kind kind) {
    std::vector<PaintOp> out;
    for (auto& op : h.recorder().ops)
        if (op.kind == kind) out.push_back(op);
    return out;
}

const Rect kBox{{20, 20}, {60, 56}};

// The pointer rests at (300, 300), well outside kBox, so the fill and the bright lines can only
// come from the active flag, the last argument.
TEST(WorkspaceUi, ActiveIconButtonIsFilledAndBrightWithThePointerElsewhere) {
    ui::Harness h;
    h.move({300, 300});
    h.settle([](ui::Ui& ui) { wui::icon_button(ui, kBox, "k", "Tip", wui::Icon::Plus, true); });
    auto fills = ops(h, PaintOp::RectFill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, wui::kActiveFill);
    EXPECT_EQ(fills[0].rounding, 5);
    for (auto& line : ops(h, PaintOp::Line)) EXPECT_EQ(line.color, wui::kBright);
}

// The same frame is drawn twice and only the pointer moves in between. The first half shows that
// neither a fill nor the tooltip text is there without hover, so their presence in the second half
// is due to the pointer.
TEST(WorkspaceUi, HoverBrightensAndShowsTheTooltip) {
    ui::Harness h;
    h.move({300, 300});
    auto frame = [](ui::Ui& ui) { wui::icon_button(ui, kBox, "k", "New document", wui::Icon::Plus, false); };
    h.settle(frame);
    EXPECT_TRUE(ops(h, PaintOp::RectFill).empty());
    EXPECT_EQ(h.recorder().find_text("New document"), nullptr);
    h.move(kBox.center());
    h.settle(frame);
    // Stops the test on an empty list, since the next line indexes its first element.
    ASSERT_FALSE(ops(h, PaintOp::RectFill).empty());
    EXPECT_EQ(ops(h, PaintOp::RectFill)[0].color, wui::kIconHoverFill);
    for (auto& line : ops(h, PaintOp::Line)) EXPECT_EQ(line.color, wui::kBright);
    EXPECT_NE(h.recorder().find_text("New document"), nullptr);
}

TEST(WorkspaceUi, FocusedButNotHoveredGetsTheHoverFillWithDimContent) {
    ui::Harness h;
    h.move({300, 300});
    // Focus is matched by id, so this must be built from the same "k" that icon_button is given.
    // It is requested before the frame that draws the button.
    h.ui().request_focus(ui::id("k"));
    h.settle([](ui::Ui& ui) { wui::icon_button(ui, kBox, "k", "Tip", wui::Icon::Plus, false); });
    auto fills = ops(h, PaintOp::RectFill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, wui::kIconHoverFill);
    for (auto& line : ops(h, PaintOp::Line)) EXPECT_EQ(line.color, wui::kDim);

    // Moves the focus to a text button whose id has a second part. Both parts must be the same in
    // the request and in the call below, or the row would be drawn unfocused and without a fill.
    h.ui().request_focus(ui::id("b", 2));
    h.settle([](ui::Ui& ui) {
        wui::button(ui, {{0, 0}, {200, 30}}, ui::id("b", 2), "Row", std::nullopt, false);
    });
    fills = ops(h, PaintOp::RectFill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, wui::kButtonHoverFill);
    EXPECT_EQ(fills[0].rounding, 6);
    ASSERT_NE(h.recorder().find_text("Row"), nullptr);
    EXPECT_EQ(h.recorder().find_text("Row")->color, wui::kDim);
}

TEST(WorkspaceUi, EmptyLabelButtonDrawsNoTextYetClicks) {
    ui::Harness h;
    bool clicked = false;
    auto frame = [&](ui::Ui& ui) {
        // The result is accumulated with |= so that a click reported in one frame is not
        // overwritten by a later frame that reports none.
        clicked |= wui::button(ui, kBox, ui::id("area"), "", wui::Icon::Folder, false).clicked;
    };
    h.click(kBox.center());
    h.settle(frame);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(ops(h, PaintOp::Text).empty());
    EXPECT_FALSE(ops(h, PaintOp::Polyline).empty());  // the folder icon
}

TEST(WorkspaceUi, LabelFontsInsetsAndCuts) {
    struct Case {
        float width;
        bool icon, selected;
        std::string label;
        bool drawn;
        const char* family;
    };
    // The box starts at x = 10, so its right edge is 10 + width. With width 18 the text would run
    // from 20 to 28 - 8 = 20, and with width 42 and an icon from 44 to 52 - 8 = 44. Both leave no
    // room, which makes them the widest boxes that still draw no label.
    const Case cases[] = {
        {200, false, true, "Notes", true, desk::glass::kInterfaceStrong},
        {200, false, false, "Notes", true, desk::glass::kInterface},
        {18, false, false, "Notes", false, nullptr},  // right - 8 is not beyond left + 10
        {42, true, false, "Notes", false, nullptr},   // nor beyond left + 34
    };
    for (const Case& c : cases) {
        ui::Harness h;
        h.move({500, 500});
        h.frame([&](ui::Ui& ui) {
            wui::button(ui, {{10, 10}, {10 + c.width, 40}}, ui::id("b"), c.label,
                        c.icon ? std::optional(wui::Icon::Plus) : std::nullopt, c.selected);
        });
        auto texts = ops(h, PaintOp::Text);
        ASSERT_EQ(texts.size(), c.drawn ? 1u : 0u) << c.width;
        // Cases without a label have no text operation to index and no family to compare.
        if (!c.drawn) continue;
        EXPECT_EQ(texts[0].font.family, c.family);
        // Left edge 10 plus the inset of 10 for a label without an icon.
        EXPECT_FLOAT_EQ(texts[0].rect.min.x, 20);
    }
    // A long word is cut in the middle, on one row, ending in "…".
    ui::Harness h;
    h.frame([](ui::Ui& ui) {
        auto p = ui.painter();
        wui::clipped(p, {{0, 0}, {60, 20}}, "Supercalifragilisticexpialidocious", 13, wui::kDim, false);
    });
    auto texts = ops(h, PaintOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].text.ends_with("…"));
    EXPECT_TRUE(texts[0].text.starts_with("Sup"));
    // Allows half a unit beyond the 60-wide box.
    EXPECT_LE(texts[0].rect.width(), 60.5f);
}

}  // namespace
