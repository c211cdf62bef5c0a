// Headless widget-kit tests: pill geometry and colours, switch easing, row highlight, scrolling, elision.
#include <gtest/gtest.h>

#include "kit/utf8.hpp"

#include "desk/widgets/widgets.hpp"
#include "ui/harness.hpp"

using desk::Widgets;
using ui::Color;
using ui::PaintOp;

namespace {

// Checks the widget kit without a window by running frames through a ui::Harness and reading back
// the paint operations it recorded. Pure helpers such as pill_fill and switch_ease are called
// directly with fixed inputs. Animated widgets get a frame_dt chosen so that a frame lands on a
// known fraction of the animation. The frame lambdas capture test locals by reference, so a change
// to a local between frames is the next frame's input, and scroll_area also writes its offset and
// stick flag back through them.
TEST(Pill, RadiusWidthAndColours) {
    // These pairs, and the radius of 10 expected for the 30-point pill in the next test, fit 0.35
    // x height rounded down and capped at 12: 10 gives 3.5, so 3, and 40 gives 14, so 12.
    struct { float height, radius; } radii[] = {{20, 7}, {40, 12}, {35, 12}, {10, 3}};
    for (auto c : radii) EXPECT_FLOAT_EQ(Widgets::pill_radius(c.height), c.radius) << c.height;

    ui::Harness h;
    float bare = 0, with_icon = 0, label = 0;
    h.frame([&](ui::Ui& ui) {
        bare = Widgets::pill_w(ui, false, "Add");
        with_icon = Widgets::pill_w(ui, true, "Add");
        label = ui.text_size({desk::glass::kInterface, 13.5f}, "Add").x;
    });
    EXPECT_GT(label, 0);
    EXPECT_FLOAT_EQ(bare, label + 30);
    EXPECT_FLOAT_EQ(with_icon, label + 46);

    EXPECT_EQ(Widgets::pill_fill(false, Color::grey(46), 0), Color::grey(46));
    EXPECT_EQ(Widgets::pill_fill(false, Color::grey(46), 1), Color::grey(57));  // 46 + 16 x 0.7 = 57.2
    // The base colour's alpha of 10 comes out as 255: the fill is opaque whatever alpha is passed
    // in.
    EXPECT_EQ(Widgets::pill_fill(false, Color{90, 30, 30, 10}, 0), (Color{90, 30, 30, 255}));
    EXPECT_EQ(Widgets::pill_fill(true, Color::grey(46), 1), Color::rgb(43, 89, 255));
    EXPECT_EQ(Widgets::pill_text(false, 1), Color::grey(237));
    EXPECT_EQ(Widgets::pill_text(false, 0), (Color{205, 205, 212, 255}));
    EXPECT_EQ(Widgets::pill_text(true, 1), Color::grey(255));
}

TEST(Pill, HoverFadesInAndAClickIsReported) {
    ui::Harness h;
    h.frame_dt = 0.07;
    ui::Rect r = ui::Rect::from_xywh(10, 10, 80, 30);
    ui::Response resp;
    auto frame = [&](ui::Ui& ui) {
        auto p = ui.painter();
        resp = Widgets::pill(ui, p, r, desk::kNoIcon, "Save", std::string("save"), false);
    };
    // Runs before the pointer moves onto the pill, so the fade has an unhovered state to start
    // from.
    h.frame(frame);
    h.move({50, 25});
    h.frame(frame);
    h.frame(frame);  // half-way after 0.07 s of 0.14 s
    const PaintOp* fill = nullptr;
    // The last rectangle fill wins. The pointer aims into the recorder's list, which the next
    // frame replaces, so it must be read before then.
    for (auto& op : h.recorder().ops)
        if (op.kind == PaintOp::RectFill) fill = &op;
    ASSERT_TRUE(fill);
    EXPECT_FLOAT_EQ(fill->rounding, 10);
    EXPECT_NE(fill->color, Color::grey(46));
    EXPECT_TRUE(h.recorder().find_text("Save"));
    h.click({50, 25});
    bool clicked = false;
    // Each frame overwrites resp, so the loop stops at the first frame that reports the click; one
    // more would lose it.
    for (int i = 0; i < 4 && !clicked; ++i) {
        h.frame(frame);
        clicked = resp.clicked;
    }
    EXPECT_TRUE(clicked);
}

TEST(Switch, OvershootsThenSettlesWithTrackColoursAtBothEnds) {
    EXPECT_FLOAT_EQ(Widgets::switch_ease(0), 0);
    EXPECT_FLOAT_EQ(Widgets::switch_ease(1), 1);
    EXPECT_NEAR(Widgets::switch_ease(0.6f), 1.08f, 1e-4);
    EXPECT_EQ(Widgets::switch_track(0), Color::grey(70));
    EXPECT_EQ(Widgets::switch_track(1), Color::rgb(34, 160, 90));

    ui::Harness h;
    h.frame_dt = 0.12;
    bool on = false;
    float knob = 0;
    auto frame = [&](ui::Ui& ui) {
        auto p = ui.painter();
        Widgets::switch_(ui, p, on, {"sky", 1}, 100, 50);
        // Reads the recorder inside the frame, after switch_ has painted, so knob holds this
        // frame's circle and not the previous one's.
        for (auto& op : h.recorder().ops)
            if (op.kind == PaintOp::Circle) knob = op.rect.center().x;
    };
    h.frame(frame);
    EXPECT_FLOAT_EQ(knob, 91);
    on = true;
    h.frame(frame);  // t = 0.6
    // The knob travels 18 points, from 91 to 109. At 0.6 the easing gives 1.08, so it stands at
    // 110.44, past its resting place.
    EXPECT_NEAR(knob, 91 + 18 * 1.08f, 1e-3);
    h.frame(frame);
    h.frame(frame);
    EXPECT_FLOAT_EQ(knob, 109);
}

TEST(RowBg, HoverAlphaAndSelection) {
    ui::Harness h;
    h.frame_dt = 0.07;
    bool hovered = true, selected = false;
    auto frame = [&](ui::Ui& ui) {
        auto p = ui.painter();
        Widgets::row_bg(ui, p, ui::Rect::from_xywh(0, 0, 200, 30), hovered, selected, {"nav", 1000});
    };
    h.frame(frame);  // first call jumps to the target
    ASSERT_EQ(h.recorder().ops.size(), 1u);
    EXPECT_EQ(h.recorder().ops[0].color, Color::white_alpha(10));
    hovered = false;
    h.frame(frame);  // 0.5
    ASSERT_EQ(h.recorder().ops.size(), 1u);
    EXPECT_EQ(h.recorder().ops[0].color, Color::white_alpha(5));
    h.frame(frame);
    EXPECT_TRUE(h.recorder().ops.empty());  // faded out: nothing painted
    selected = true;
    // Selection shows at full strength on its first frame, with no fade, though the row is not
    // hovered.
    h.frame(frame);
    ASSERT_EQ(h.recorder().ops.size(), 1u);
    EXPECT_EQ(h.recorder().ops[0].color, Color::grey(46));
    EXPECT_FLOAT_EQ(h.recorder().ops[0].rounding, 10);
}

TEST(ScrollArea, ClampsAndSticksToTheEnd) {
    ui::Harness h;
    ui::Rect view = ui::Rect::from_xywh(0, 100, 300, 200);
    float offset = 0, content = 150, top = 0;
    bool stick = false;
    auto frame = [&](ui::Ui& ui) { top = desk::scroll_area(ui, view, offset, stick, content); };
    offset = 40;
    h.frame(frame);  // shorter than the viewport
    EXPECT_FLOAT_EQ(top, 100);
    EXPECT_FLOAT_EQ(offset, 0);

    stick = true;
    content = 500;
    h.frame(frame);
    // The furthest offset is content less viewport height: 500 - 200 = 300, then 600 - 200 = 400.
    // The returned top is the view's top less the offset, 100 - 400 = -300.
    EXPECT_FLOAT_EQ(offset, 300);
    content = 600;  // growing transcript stays pinned
    h.frame(frame);
    EXPECT_FLOAT_EQ(offset, 400);
    EXPECT_FLOAT_EQ(top, -300);

    h.move({150, 200});
    h.scroll({0, 1.5f});  // within 2 points: still pinned
    h.frame(frame);
    EXPECT_TRUE(stick);
    h.scroll({0, 30});
    h.frame(frame);
    EXPECT_FALSE(stick);
    // 400 - 30: the earlier 1.5-point nudge left no trace, because the pinned area had gone back
    // to 400. Otherwise this would be 368.5.
    EXPECT_FLOAT_EQ(offset, 370);
    h.scroll({0, -1000});  // back to the end
    h.frame(frame);
    EXPECT_TRUE(stick);
    EXPECT_FLOAT_EQ(offset, 400);
}

TEST(ScrollArea, APopupOverTheAreaTakesTheWheel) {
    ui::Harness h;
    ui::Rect view = ui::Rect::from_xywh(0, 100, 300, 200);
    float offset = 0;
    bool stick = false;
    auto frame = [&](ui::Ui& ui) {
        desk::scroll_area(ui, view, offset, stick, 1000);
        auto popup = ui.layer("menu", {ui::Rect::from_xywh(100, 150, 150, 100), true, 1});
    };
    // scroll_area runs before the popup is declared, so this frame puts the popup in place before
    // any wheel input arrives.
    h.frame(frame);
    h.move({150, 200});  // on the popup
    h.scroll({0, -30});
    h.frame(frame);
    EXPECT_FLOAT_EQ(offset, 0);
    h.move({20, 200});  // beside it, still over the area
    h.scroll({0, -30});
    h.frame(frame);
    // Exactly one wheel step: the movement the popup took was dropped, not saved for later.
    EXPECT_FLOAT_EQ(offset, 30);
}

TEST(Elide, InjectedMeasurerCases) {
    // One point per byte keeps the cases readable; "é" is two bytes.
    desk::Measure bytes = [](std::string_view t) { return float(t.size()); };
    // The dots take 3 of the width. At 9, "hello world" keeps 6 bytes, "hello ", and loses the
    // space. At 2 not even the dots fit, yet they are still returned. Text that fits is returned
    // untouched, trailing spaces included. The em space literal is split in two because a hex
    // escape would otherwise swallow the letters after it.
    struct Case { const char* text; float width; const char* want; } cases[] = {
        {"fits  ", 6, "fits  "},
        {"hello world", 9, "hello..."},          // space before the cut removed
        {"hello world", 2, "..."},
        {"caf\xC3\xA9s!!", 7, "caf..."},          // the two-byte character goes whole
        {"caf\xC3\xA9s!!!", 8, "caf\xC3\xA9..."},
        {"a\xE2\x80\x83" "bcdef", 7, "a..."},    // em space trimmed too
    };
    for (auto& c : cases) EXPECT_EQ(desk::elide_with(bytes, c.text, c.width), c.want) << c.text << " @ " << c.width;
}

// Against dropping one character at a time, with uneven character widths, at every width; and a long
// label costs a few measurements, not one per character.
TEST(Elide, SameAsDroppingCharactersOneByOneWithFewMeasurements) {
    int calls = 0;
    desk::Measure uneven = [&](std::string_view t) {
        ++calls;
        float w = 0;
        for (unsigned char ch : t) w += ch == ' ' ? 0.5f : ch >= 0x80 ? 0.75f : ch == '.' ? 0.4f : 1.0f + (ch % 3) * 0.25f;
        return w;
    };
    auto one_by_one = [&](std::string s, float max) {
        // The slow reference: it measures with the dots attached, drops whole characters, and
        // trims spaces only after the loop, so trimming never lets a longer prefix in.
        if (uneven(s) <= max) return s;
        while (!s.empty() && uneven(s + "...") > max) s.erase(kit::utf8::floor_boundary(s, s.size() - 1));
        return std::string(kit::utf8::trim_end(s)) + "...";
    };
    const std::string text = "Refactor the caf\xC3\xA9 sync \xE2\x80\x83 layer and its tests";
    // Steps of 0.25 are exact in binary, so max gathers no rounding error.
    for (float max = 0; max < 50; max += 0.25f)
        EXPECT_EQ(desk::elide_with(uneven, text, max), one_by_one(text, max)) << max;
    std::string long_title(2000, 'x');
    // The comparison above used the same counter, so it starts again from zero.
    calls = 0;
    EXPECT_EQ(desk::elide_with(uneven, long_title, 20), std::string(18, 'x') + "...");  // 1 point per "x", 1.2 for "..."
    // Halving 2000 lengths takes about 11 steps, within the bound; one_by_one would measure 1984
    // times here.
    EXPECT_LE(calls, 16);
}

}  // namespace
