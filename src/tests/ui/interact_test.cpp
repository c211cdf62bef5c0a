// Headless interaction: clicks of every button, double clicks, drags, clipping and blocking layers.
#include <gtest/gtest.h>

#include "ui/harness.hpp"

namespace {

using ui::Button;
using ui::Harness;
using ui::Rect;
using ui::Response;
using ui::Sense;
using ui::Vec2;

// Collects what one widget reported over the frames of a gesture.
struct Seen {
    // Every field starts at zero, so a case's `want` names just the responses it expects, and the
    // checks hold the unnamed ones to zero: an extra click or a stray drag fails the case too.
    int clicked = 0, secondary = 0, middle = 0, double_clicked = 0;
    int drag_started = 0, dragged = 0, drag_stopped = 0;
    // Sums the movement reported frame by frame, so it should come to the whole distance dragged,
    // however many frames that took.
    Vec2 total_delta = {};
    void add(const Response& r) {
        clicked += r.clicked;
        secondary += r.secondary_clicked;
        middle += r.middle_clicked;
        double_clicked += r.double_clicked;
        drag_started += r.drag_started;
        dragged += r.dragged;
        drag_stopped += r.drag_stopped;
        total_delta += r.drag_delta;
    }
};

// Spans x 100 to 180 and y 100 to 130, with its centre at (140, 115); the offsets in the gestures
// below are chosen against these edges.
const Rect kButton = Rect::from_xywh(100, 100, 80, 30);

TEST(Interact, GesturesReportTheRightResponses) {
    struct Case {
        const char* name;
        Sense sense;
        // Takes the frame function as well, so that a gesture can run frames halfway through,
        // between two clicks for instance.
        std::function<void(Harness&, const Harness::Frame&)> gesture;
        Seen want;
    };
    Vec2 in = kButton.center();
    // A click the window system timed itself (seconds on its clock), as the real window's are.
    auto timed_click = [&](Harness& h, double at) {
        h.move(in);
        h.push(ui::event::ButtonChanged{Button::Primary, true, in, {}, at});
        h.push(ui::event::ButtonChanged{Button::Primary, false, in, {}, at + 0.02});
    };
    const Case cases[] = {
        {"primary click", Sense::clicks(), [&](Harness& h, const Harness::Frame& f) { h.click(in); }, {.clicked = 1}},
        {"secondary click", Sense::clicks(), [&](Harness& h, const Harness::Frame& f) { h.click(in, Button::Secondary); }, {.secondary = 1}},
        {"middle click", Sense::clicks(), [&](Harness& h, const Harness::Frame& f) { h.click(in, Button::Middle); }, {.middle = 1}},
        {"double click", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             h.click(in);
             h.click(in);
         },
         {.clicked = 2, .double_clicked = 1}},
        {"two slow clicks", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             h.click(in);
             // Runs the first click through its frames before the clock moves on. Without this
             // both clicks would still be queued when the time passes, and no gap would lie
             // between them.
             h.settle(f);
             h.advance(0.5);
             h.click(in);
         },
         {.clicked = 2}},
        {"a double click by its own times, though a busy machine ran its frames late", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             timed_click(h, 500.0);
             h.settle(f);
             // The harness clock jumps a whole second, but the events' own times are 0.1 s apart,
             // and those must decide.
             h.advance(1.0);
             timed_click(h, 500.1);
         },
         {.clicked = 2, .double_clicked = 1}},
        {"two clicks apart by their own times, though their frames came quickly", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             timed_click(h, 500.0);
             // The reverse of the case above: no time is advanced between the clicks, yet their
             // stamps are 0.5 s apart, too far for a double click.
             timed_click(h, 500.5);
         },
         {.clicked = 2}},
        {"press, move far, release is no click", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             h.press(in);
             h.move(in + Vec2(40, 0));
             h.release(in + Vec2(40, 0));
         },
         {}},
        {"small wobble still clicks", Sense::clicks(),
         [&](Harness& h, const Harness::Frame& f) {
             h.press(in);
             // About 3.6 from the press point, against 40 in the case above; the distance at which
             // a press stops being a click must lie between the two.
             h.move(in + Vec2(3, 2));
             h.release(in + Vec2(3, 2));
         },
         {.clicked = 1}},
        {"click outside", Sense::clicks(), [&](Harness& h, const Harness::Frame& f) { h.click({10, 10}); }, {}},
        {"drag", Sense::drags(),
         [&](Harness& h, const Harness::Frame& f) {
             h.press(in);
             h.move(in + Vec2(20, 0));
             // The moves add (20, 0) and then (30, 10), which gives the wanted (50, 10). This one
             // ends at (190, 125), past the button's right edge at 180, so a drag must go on
             // outside its widget.
             h.move(in + Vec2(50, 10));
             h.release(in + Vec2(50, 10));
         },
         {.drag_started = 1, .dragged = 2, .drag_stopped = 1, .total_delta = {50, 10}}},
        {"click on a drag-and-click widget is a click, not a drag", Sense::click_and_drag(),
         [&](Harness& h, const Harness::Frame& f) { h.click(in); }, {.clicked = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the pointer, the clock and earlier clicks from leaking
        // into the next gesture.
        Harness h;
        Seen seen;
        auto frame = [&](ui::Ui& ui) { seen.add(ui.interact(kButton, ui::id("button"), c.sense)); };
        h.frame(frame);  // the widget exists before the pointer reaches it
        c.gesture(h, frame);
        h.settle(frame);
        // Further frames with no new input: a response that was repeated after the gesture ended
        // would raise a count here.
        h.run(frame, 2);
        EXPECT_EQ(seen.clicked, c.want.clicked);
        EXPECT_EQ(seen.secondary, c.want.secondary);
        EXPECT_EQ(seen.middle, c.want.middle);
        EXPECT_EQ(seen.double_clicked, c.want.double_clicked);
        EXPECT_EQ(seen.drag_started, c.want.drag_started);
        EXPECT_EQ(seen.dragged, c.want.dragged);
        EXPECT_EQ(seen.drag_stopped, c.want.drag_stopped);
        EXPECT_EQ(seen.total_delta, c.want.total_delta);
    }
}

TEST(Interact, PressAndReleaseInOneBurstReachTwoFrames) {
    Harness h;
    std::vector<bool> down;
    int clicks = 0;
    auto frame = [&](ui::Ui& ui) {
        auto r = ui.interact(kButton, ui::id("b"), Sense::clicks());
        // Records the button's state once a frame, so the vector's length also tells how many
        // frames ran; its first entry comes from the frame before the click.
        down.push_back(ui.button_down(Button::Primary));
        clicks += r.clicked;
    };
    h.frame(frame);
    h.click(kButton.center());  // both events arrive before the next frame
    h.settle(frame);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(down, (std::vector<bool>{false, false, true, false}));  // move, press, release
}

TEST(Interact, BlockingPopupKeepsClicksFromTheControlBeneath) {
    Harness h;
    bool popup_open = true;
    int under_clicks = 0, popup_clicks = 0, outside_clicks = 0;
    bool under_hovered = false;
    Rect popup = Rect::from_xywh(90, 90, 200, 100);  // covers kButton
    Rect beside = Rect::from_xywh(400, 100, 80, 30);
    auto frame = [&](ui::Ui& ui) {
        // Asked before the popup's layer is declared in the same frame, so the control must be
        // held back although the popup comes later in the code.
        auto r = ui.interact(kButton, ui::id("under"), Sense::clicks());
        under_clicks += r.clicked;
        under_hovered = r.hovered;
        outside_clicks += ui.interact(beside, ui::id("beside"), Sense::clicks()).clicked;
        if (popup_open) {
            // The layer object has to live until the end of this block, so that the item's
            // `interact` call is made within the layer.
            auto layer = ui.layer("popup", {popup, true, 1});
            popup_clicks += ui.interact(Rect::from_xywh(100, 150, 50, 20), ui::id("item"), Sense::clicks()).clicked;
        }
    };
    h.frame(frame);
    h.move(kButton.center());
    // `under_hovered` keeps the last frame's value alone, so the move must have been through a
    // frame before it is checked.
    h.settle(frame);
    EXPECT_FALSE(under_hovered);
    h.click(kButton.center());  // on the popup's empty area, above the control
    h.settle(frame);
    h.click({120, 160});  // on the popup's item
    h.settle(frame);
    h.click(beside.center());  // outside the popup: lower layers still work
    h.settle(frame);
    EXPECT_EQ(under_clicks, 0);
    EXPECT_EQ(popup_clicks, 1);
    EXPECT_EQ(outside_clicks, 1);

    popup_open = false;
    // Lets frames pass without the layer before the click, so that the closed popup no longer
    // covers the control.
    h.run(frame, 2);
    h.click(kButton.center());
    h.settle(frame);
    EXPECT_EQ(under_clicks, 1);
}

TEST(Interact, OverlappingWidgetsTheLaterOneWinsAndClipLimitsReaction) {
    Harness h;
    int row = 0, button = 0, clipped = 0;
    auto frame = [&](ui::Ui& ui) {
        row += ui.interact(Rect::from_xywh(0, 0, 400, 40), ui::id("row"), Sense::clicks()).clicked;
        button += ui.interact(Rect::from_xywh(300, 5, 30, 30), ui::id("row_button"), Sense::clicks()).clicked;
        // Declared after the row and its button, so it limits just the widget below. That one
        // spans y 120 to 180 and the clip ends at 150: a click at y 170 is inside its rectangle
        // but must not count, while one at 130 does.
        auto clip = ui.clip(Rect::from_xywh(0, 100, 400, 50));
        clipped += ui.interact(Rect::from_xywh(0, 120, 400, 60), ui::id("half_hidden"), Sense::clicks()).clicked;
    };
    h.frame(frame);
    // Inside both the row and its button; the totals of one each show that the row did not count
    // this click as well.
    h.click({310, 20});
    h.settle(frame);
    h.click({50, 20});
    h.settle(frame);
    h.click({50, 170});  // the hidden part
    h.settle(frame);
    h.click({50, 130});
    h.settle(frame);
    EXPECT_EQ(button, 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(clipped, 1);
}

TEST(Interact, IdentitiesFromTextsNumbersAndTuples) {
    EXPECT_EQ(ui::id("pill", "Save"), ui::id("pill", std::string("Save")));
    EXPECT_EQ(ui::id(std::pair{"proj_row", 3}), ui::id(std::pair{"proj_row", 3u}));
    EXPECT_NE(ui::id(std::pair{"proj_row", 3}), ui::id(std::pair{"proj_row", 4}));
    // Both pairs join to "abc", so the boundary between the parts must count towards the identity.
    EXPECT_NE(ui::id("ab", "c"), ui::id("a", "bc"));
    EXPECT_NE(ui::id("7"), ui::id(7));
    EXPECT_NE(ui::id(std::tuple{"a", 1, 2}), ui::id(std::tuple{"a", 2, 1}));
}

}  // namespace
