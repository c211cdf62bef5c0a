// The popup frame: placement next to the anchor, the opening animation, the blocking panel, the
// outside-click rule and the sizes that follow the content.
#include "support.hpp"

namespace pop = desk::popup;
using desk::menus::place;
using ui::Rect;
using ui::Vec2;

namespace {

TEST(PopupPlace, BelowAboveAndClampedToTheWindow) {
    const Rect window({0, 0}, {1000, 700});
    struct Case {
        const char* name;
        Rect anchor;
        Vec2 size;
        float right_limit;
        Rect want;
    };
    // The panel hangs 8 below the anchor (80 + 8 = 88) or, flipped, ends 8 above it (470 - 8 - 200
    // = 262). On the right it keeps 8 from the limit: 1000 - 8 - 300 = 692, or 392 with a limit of
    // 700. The left margin is applied last: 300 - 8 - 420 = -128 becomes 8, and the panel runs
    // over the right side instead.
    const Case cases[] = {
        {"below the anchor", Rect({100, 50}, {160, 80}), {300, 200}, 1000, Rect::from_xywh(100, 88, 300, 200)},
        // 80 + 200 + 12 = 292 fits; 500 + 200 + 12 = 712 does not.
        {"fits exactly below", Rect({100, 488}, {160, 488}), {300, 200}, 1000, Rect::from_xywh(100, 496, 300, 200)},
        {"flips above", Rect({100, 470}, {160, 500}), {300, 200}, 1000, Rect::from_xywh(100, 262, 300, 200)},
        {"shifted left near the right edge", Rect({900, 50}, {950, 80}), {300, 200}, 1000,
         Rect::from_xywh(692, 88, 300, 200)},
        {"kept left of the browser panel", Rect({600, 50}, {650, 80}), {300, 200}, 700,
         Rect::from_xywh(392, 88, 300, 200)},
        {"never nearer the left edge than 8", Rect({2, 50}, {20, 80}), {300, 200}, 1000,
         Rect::from_xywh(8, 88, 300, 200)},
        {"a window narrower than the panel keeps 8 on the left", Rect({50, 50}, {60, 60}), {420, 100}, 300,
         Rect::from_xywh(8, 68, 420, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place(c.anchor, c.size, window, c.right_limit), c.want);
    }
}

TEST(PopupAnimation, GrowsWithAnOvershootFromItsAnchoredEdge) {
    using desk::menus::progress;
    using desk::menus::scale;
    // Progress is held between 0 and 1, so a time before the opening or long after it is harmless.
    // The halfway point comes at 0.11 seconds.
    EXPECT_FLOAT_EQ(progress(-1), 0);
    EXPECT_FLOAT_EQ(progress(0.11), 0.5f);
    EXPECT_FLOAT_EQ(progress(5), 1);
    EXPECT_FLOAT_EQ(scale(0), 0.94f);
    EXPECT_FLOAT_EQ(scale(1), 1);
    EXPECT_GT(scale(0.6f), 1);  // overshoots before it settles
    // The width shrinks around the centre, from 100..300 to 150..250. The flag picks the edge that
    // stays put: true keeps the top at 100, false keeps the bottom at 200.
    const Rect r = Rect::from_xywh(100, 100, 200, 100);
    EXPECT_EQ(desk::menus::scaled(r, 0.5f, true), Rect({150, 100}, {250, 150}));
    EXPECT_EQ(desk::menus::scaled(r, 0.5f, false), Rect({150, 150}, {250, 200}));
}

using PopupFrames = menus_test::PopupTest;

TEST_F(PopupFrames, ContentAppearsHalfwayThroughTheOpening) {
    // The popup is set by hand with the current time as its opening time, so the test can step
    // through the animation from its first frame.
    d.popup = desk::Popup{pop::MODEL, 0, 0, Rect::from_xywh(400, 100, 60, 30), f.h.now()};
    f.frame(d);  // t = 0
    const Rect first = panel();
    EXPECT_NEAR(first.width(), 300 * 0.94, 0.01);
    // The anchor ends at 130 and the gap is 8. The top edge is already at its final place while
    // the width is still 300 * 0.94 = 282.
    EXPECT_EQ(first.min.y, 138);  // grows down from the anchor's side
    EXPECT_FALSE(text(desk::menus::text::SEARCH_MODELS));
    f.h.advance(0.08);  // t just under 0.5
    f.frame(d);
    EXPECT_FALSE(text(desk::menus::text::SEARCH_MODELS));
    f.h.advance(0.01);
    f.frame(d);
    const ui::PaintOp* hint = text(desk::menus::text::SEARCH_MODELS);
    ASSERT_TRUE(hint);
    EXPECT_LT(hint->color.a, 150);  // still fading in
    settle();
    EXPECT_EQ(text(desk::menus::text::SEARCH_MODELS)->color, ui::Color::grey(150));
    EXPECT_EQ(panel(), Rect::from_xywh(400, 138, 300, 5 * 42 + 52));
}

TEST_F(PopupFrames, AnOutsideClickClosesOnlyAfterTheFirstTenthOfASecond) {
    d.popup = desk::Popup{pop::MODEL, 0, 0, Rect::from_xywh(400, 100, 60, 30), f.h.now()};
    f.frame(d);
    // Sent while the popup is newly opened, so it has to be ignored although it lands outside both
    // panel and anchor.
    f.h.click({900, 700}, ui::Button::Secondary);  // the click that opened a context menu, say
    f.h.settle([&](ui::Ui& ui) { d.ui(ui); });
    EXPECT_EQ(d.popup.id, pop::MODEL);

    // Lets the opening finish, so the clicks below are judged by where they land and no longer by
    // the popup's age.
    settle();
    f.click(d, {panel().min.x + 3, panel().center().y});  // inside, on the panel's margin
    f.click(d, {430, 115});                      // on the anchor: left to the opener
    EXPECT_EQ(d.popup.id, pop::MODEL);
    f.click(d, {900, 700});
    EXPECT_EQ(d.popup.id, pop::NONE);
}

TEST_F(PopupFrames, ThePanelKeepsClicksFromWhatLiesBeneath) {
    for (const char* title : {"first", "second", "third"}) d.chats.push_back(ws_test::thread(title));
    f.frame(d);
    const ui::PaintOp* below = text("third");
    ASSERT_TRUE(below);
    // Copied out before the popup opens, since the painted operation belongs to the frame without
    // it.
    const Vec2 spot = below->rect.center();
    // The picker hangs from just above the row, so its panel covers it.
    open(pop::MODEL, Rect({spot.x - 10, spot.y - 40}, {spot.x + 10, spot.y - 30}));
    // The anchor ends 30 above the spot and the panel starts 8 below that, so the spot lies 22
    // inside the panel's top edge. Without this check the click could miss the panel and the test
    // would prove nothing.
    ASSERT_TRUE(panel().contains(spot));
    f.click(d, spot);
    // Had the click reached the row beneath, the view would have moved from the home page to that
    // chat.
    EXPECT_EQ(d.view.kind, desk::kind::CHAT_HOME);
}

TEST_F(PopupFrames, SizesFollowTheContent) {
    struct Case {
        std::uint8_t id;
        std::string query;
        Vec2 size;
    };
    // The pickers take 42 a row plus 52: five rows give 262, the eight that match "key" give 388,
    // and an empty result keeps one row's height, 42 + 52 = 94.
    const Case cases[] = {
        {pop::EFFORT, "", {300, 120}},
        {pop::CONTEXT, "", {320, 292}},
        {pop::MODEL, "", {300, 5 * 42 + 52}},
        {pop::CODE_MODEL, "key", {300, 8 * 42 + 52}},
        {pop::MODEL, "z-ai", {300, 94}},  // no rows: as tall as one
        {pop::USER, "", {264, 369}},
        {pop::USAGE, "", {300, 142}},  // no usage yet
        {pop::KEY_ENTRY, "", {380, 176}},
        {pop::ADD_SERVER, "", {420, 214}},
        {pop::BRANCHES, "", {320, 86}},  // no repository
        {pop::FOLDERS, "", {360, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.id));
        // Set for each case, even to an empty query, so that one case's filter doesn't shrink the
        // next picker.
        d.model_query = c.query;
        EXPECT_EQ(desk::menus::panel_size(d, desk::Popup{c.id}), c.size);
    }
    // Usage takes 32 a row plus 110, so three rows give 206. The 142 expected above without any
    // usage equals the height of one row.
    desk::system::Usage u;
    u.rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    d.usage->set(u);
    EXPECT_EQ(desk::menus::panel_size(d, desk::Popup{pop::USAGE}), Vec2(300, 3 * 32 + 110));
}

}  // namespace
