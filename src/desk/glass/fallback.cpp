// Line-art stand-ins drawn when the sprite cannot give an icon.
#include <cmath>

#include "desk/glass/glass.hpp"

namespace desk::glass {
namespace {
// Draws each icon from simple strokes and filled shapes around a centre point, choosing the recipe
// by icon value in one switch. Shapes are written as fractions of the size s, with y growing
// downwards, and small local helpers turn them into window coordinates; the star-like and rayed
// icons share two free functions. Nothing is kept between calls, so the picture depends only on
// the arguments. Angles are in radians, from the right and through the bottom: 0 to kPi is the
// lower half of a circle.
constexpr float kPi = 3.14159265f;

// The outline alternates four tips at distance r with four inner corners at (k, k), going
// clockwise from the top. With r = 10, k is 2.6, so the corners lie about 3.7 from the centre and
// the sides pinch inwards. A larger factor fattens the shape; at 0.5 the corners would lie on the
// straight lines between tips and leave a plain diamond.
void sparkle(Painter& p, Vec2 at, float r, Color color) {
    float k = 0.26f * r;
    fill(p, {at + Vec2(0, -r), at + Vec2(k, -k), at + Vec2(r, 0), at + Vec2(k, k), at + Vec2(0, r), at + Vec2(-k, k),
             at + Vec2(-r, 0), at + Vec2(-k, -k)},
         color);
}

// Takes lengths already multiplied by the icon's size, unlike the helpers in fallback. from has to
// exceed core to leave a gap between ring and rays: the settings icon at s = 10 has a ring of
// radius 3 and rays from 6.2 to 8.6.
void rays(Painter& p, Vec2 c, float core, float from, float to, Color color) {
    ui::Stroke st{1.25f, color};
    p.circle_stroke(c, core, st);
    for (int i = 0; i < 8; ++i) {
        // Steps of 45 degrees; kPi is a float, so the division by 4 keeps its fraction.
        Vec2 d{std::cos(i * kPi / 4), std::sin(i * kPi / 4)};
        p.line(c + d * from, c + d * to, st);
    }
}
}  // namespace

// s is half the icon's nominal extent, not its full width: offsets stay within about -1 to 1, so s
// = 10 gives a drawing roughly 20 across, centred on c.
void fallback(Painter& p, Icon icon, Color color, Vec2 c, float s) {
    // This test relies on the enum's order: values declared before Plus draw nothing, so a case
    // added below for one of them would not be reached.
    if (int(icon) < int(Icon::Plus)) return;
    // The width is not multiplied by s, so large and small icons have equally heavy lines.
    ui::Stroke st{1.25f, color};
    // The three helpers take offsets in units of s and add c themselves. Calls made directly on p,
    // arc or fill get no such conversion and must scale their own points and radii.
    auto seg = [&](Vec2 a, Vec2 b) { p.line(c + a * s, c + b * s, st); };
    auto box = [&](Vec2 a, Vec2 b, float r) { rrect(p, Rect(c + a * s, c + b * s), color, r * s); };
    // Joins the points in order and does not add a closing side; a closed outline has to repeat
    // its first point at the end, as Folder and File do.
    auto lines = [&](std::initializer_list<Vec2> pts) {
        std::vector<Vec2> v;
        for (Vec2 q : pts) v.push_back(c + q * s);
        poly(p, v, color, 1.25f);
    };
    switch (icon) {
        // Many cases join their calls with commas, making one statement that runs left to right
        // before the break.
        case Icon::Plus: seg({-0.8f, 0}, {0.8f, 0}), seg({0, -0.8f}, {0, 0.8f}); break;
        case Icon::Search:
            p.circle_stroke(c - Vec2(0.15f, 0.15f) * s, 0.58f * s, st);
            // The ring's lower right rim lies at about 0.26 on both axes (-0.15 + 0.58 × 0.707),
            // so a handle starting at 0.3 sits just outside it.
            seg({0.3f, 0.3f}, {0.82f, 0.82f});
            break;
        case Icon::Star: {
            std::vector<Vec2> pts;
            // Eleven points for ten corners: the last has the same position as the first and
            // closes the star.
            for (int i = 0; i <= 10; ++i) {
                // Corners are 36 degrees apart, starting straight up; even ones are tips at 0.9
                // and odd ones notches at 0.42.
                float a = float(i) * 2 * kPi / 10 - kPi / 2, d = (i % 2 ? 0.42f : 0.9f) * s;
                pts.push_back(c + Vec2(std::cos(a), std::sin(a)) * d);
            }
            poly(p, pts, color, 1.0625f);
            break;
        }
        case Icon::Spark:
            sparkle(p, c + Vec2(-0.12f, 0.12f) * s, 0.82f * s, color);
            sparkle(p, c + Vec2(0.62f, -0.62f) * s, 0.34f * s, color);
            break;
        case Icon::Settings: rays(p, c, 0.3f * s, 0.62f * s, 0.86f * s, color); break;
        case Icon::Sun: rays(p, c, 0.38f * s, 0.68f * s, 0.9f * s, color); break;
        case Icon::Grid:
            // Centres at 0.45 with half-sides of 0.31 leave a gap of 0.28 between the squares.
            for (float dx : {-0.45f, 0.45f})
                for (float dy : {-0.45f, 0.45f}) box({dx - 0.31f, dy - 0.31f}, {dx + 0.31f, dy + 0.31f}, 0.12f);
            break;
        case Icon::Chat: box({-0.8f, -0.65f}, {0.8f, 0.45f}, 0.3f), lines({{-0.4f, 0.45f}, {-0.5f, 0.8f}, {0, 0.45f}}); break;
        case Icon::Sidebar: box({-0.8f, -0.7f}, {0.8f, 0.7f}, 0.2f), seg({-0.25f, -0.7f}, {-0.25f, 0.7f}); break;
        case Icon::Terminal: box({-0.8f, -0.7f}, {0.8f, 0.7f}, 0.2f), lines({{-0.45f, -0.25f}, {-0.15f, 0}, {-0.45f, 0.25f}}); break;
        case Icon::Window: box({-0.8f, -0.7f}, {0.8f, 0.7f}, 0.2f), seg({-0.8f, -0.35f}, {0.8f, -0.35f}); break;
        case Icon::Mail: box({-0.8f, -0.6f}, {0.8f, 0.6f}, 0.15f), lines({{-0.8f, -0.5f}, {0, 0.1f}, {0.8f, -0.5f}}); break;
        case Icon::Calendar: box({-0.75f, -0.6f}, {0.75f, 0.75f}, 0.15f), seg({-0.75f, -0.2f}, {0.75f, -0.2f}); break;
        // The rear sheet is only its top and right edges, so no line of it runs through the front
        // one.
        case Icon::Copy: box({-0.7f, -0.4f}, {0.4f, 0.8f}, 0.15f), lines({{-0.4f, -0.7f}, {0.7f, -0.7f}, {0.7f, 0.5f}}); break;
        // A corner radius of half the box's width makes a capsule; the stem starts at 0.55, the
        // lowest point of the arc.
        case Icon::Mic: box({-0.3f, -0.85f}, {0.3f, 0.25f}, 0.3f), arc(p, color, c, 0.55f * s, 0, kPi), seg({0, 0.55f}, {0, 0.85f}); break;
        case Icon::Slash: box({-0.8f, -0.7f}, {0.8f, 0.7f}, 0.2f), seg({0.2f, -0.4f}, {-0.2f, 0.4f}); break;
        case Icon::Camera: box({-0.85f, -0.5f}, {0.85f, 0.7f}, 0.15f), p.circle_stroke(c + Vec2(0, 0.1f) * s, 0.32f * s, st); break;
        case Icon::Image: box({-0.8f, -0.65f}, {0.8f, 0.65f}, 0.15f), lines({{-0.8f, 0.45f}, {-0.2f, -0.1f}, {0.3f, 0.3f}, {0.8f, -0.1f}}); break;
        case Icon::ThumbUp:
        case Icon::ThumbDown: {
            float f = icon == Icon::ThumbUp ? 1.f : -1.f;
            box({-0.8f, -0.1f}, {-0.4f, 0.8f}, 0.1f);
            lines({{-0.4f, f * -0.05f}, {0, f * -0.8f}, {0.2f, f * -0.6f}, {0.1f, f * -0.15f}, {0.75f, f * -0.15f}, {0.6f, f * 0.75f}, {-0.4f, f * 0.75f}});
            break;
        }
        case Icon::Stop: p.rect_filled(Rect(c - Vec2(0.6f, 0.6f) * s, c + Vec2(0.6f, 0.6f) * s), 0.2f * s, color); break;
        // The left side runs down to the lower arc, while the right one stops 0.2 short of it,
        // leaving the wire's open end.
        case Icon::Paperclip: arc(p, color, c + Vec2(0, -0.35f) * s, 0.3f * s, kPi, 2 * kPi), seg({-0.3f, -0.35f}, {-0.3f, 0.5f}), seg({0.3f, -0.35f}, {0.3f, 0.3f}), arc(p, color, c + Vec2(0, 0.5f) * s, 0.3f * s, 0, kPi); break;
        case Icon::Brain: arc(p, color, c + Vec2(-0.3f, 0) * s, 0.5f * s, kPi / 2, 3 * kPi / 2), arc(p, color, c + Vec2(0.3f, 0) * s, 0.5f * s, -kPi / 2, kPi / 2), seg({0, -0.5f}, {0, 0.5f}); break;
        // The arc stops 0.6 radians, about 34 degrees, short of a full turn, which leaves the gap
        // beside the arrowhead at the top. Rewind is the mirror image, with its gap on the other
        // side.
        case Icon::Retry: arc(p, color, c, 0.65f * s, -kPi / 2, 1.5f * kPi - 0.6f), lines({{-0.25f, -0.9f}, {0, -0.65f}, {-0.25f, -0.4f}}); break;
        case Icon::Rewind: arc(p, color, c, 0.65f * s, -kPi / 2 + 0.6f, 1.5f * kPi), lines({{0.25f, -0.9f}, {0, -0.65f}, {0.25f, -0.4f}}); break;
        // The dome ends at (-0.6, 0) and (0.6, 0), exactly where the body's line begins and
        // finishes.
        case Icon::Ghost: arc(p, color, c, 0.6f * s, kPi, 2 * kPi), lines({{-0.6f, 0}, {-0.6f, 0.8f}, {-0.3f, 0.6f}, {0, 0.8f}, {0.3f, 0.6f}, {0.6f, 0.8f}, {0.6f, 0}}); break;
        case Icon::At: p.circle_stroke(c, 0.3f * s, st), arc(p, color, c, 0.8f * s, 0, 1.75f * kPi), seg({0.3f, -0.3f}, {0.3f, 0.3f}); break;
        case Icon::GitHub: arc(p, color, c, 0.8f * s, 0, 2 * kPi), arc(p, color, c + Vec2(0, 0.1f) * s, 0.35f * s, kPi, 2 * kPi); break;
        case Icon::Play: fill(p, {c + Vec2(-0.5f, -0.7f) * s, c + Vec2(0.7f, 0) * s, c + Vec2(-0.5f, 0.7f) * s}, color); break;
        // The second triangle is the first turned by half a circle about c. They overlap slightly
        // between y = -0.1 and 0.1, which joins them into one bolt.
        case Icon::Bolt: fill(p, {c + Vec2(0.2f, -0.9f) * s, c + Vec2(-0.5f, 0.1f) * s, c + Vec2(0, 0.1f) * s}, color), fill(p, {c + Vec2(0, -0.1f) * s, c + Vec2(0.5f, -0.1f) * s, c + Vec2(-0.2f, 0.9f) * s}, color); break;
        case Icon::ChevronDown: lines({{-0.5f, -0.25f}, {0, 0.25f}, {0.5f, -0.25f}}); break;
        case Icon::ChevronRight: lines({{-0.25f, -0.5f}, {0.25f, 0}, {-0.25f, 0.5f}}); break;
        case Icon::ChevronLeft: lines({{0.25f, -0.5f}, {-0.25f, 0}, {0.25f, 0.5f}}); break;
        case Icon::ArrowUp: seg({0, 0.8f}, {0, -0.8f}), lines({{-0.55f, -0.25f}, {0, -0.8f}, {0.55f, -0.25f}}); break;
        case Icon::Close: seg({-0.6f, -0.6f}, {0.6f, 0.6f}), seg({-0.6f, 0.6f}, {0.6f, -0.6f}); break;
        case Icon::Check: lines({{-0.7f, 0}, {-0.2f, 0.5f}, {0.7f, -0.5f}}); break;
        case Icon::Dots: for (float x : {-0.6f, 0.f, 0.6f}) p.circle_filled(c + Vec2(x, 0) * s, 0.12f * s, color); break;
        case Icon::Clock: p.circle_stroke(c, 0.8f * s, st), lines({{0, -0.45f}, {0, 0}, {0.35f, 0.2f}}); break;
        case Icon::Globe: p.circle_stroke(c, 0.8f * s, st), seg({-0.8f, 0}, {0.8f, 0}), p.ellipse_stroke(c, Vec2(0.35f, 0.8f) * s, st); break;
        case Icon::Eye: p.ellipse_stroke(c, Vec2(0.85f, 0.5f) * s, st), p.circle_stroke(c, 0.22f * s, st); break;
        case Icon::Code: lines({{-0.3f, -0.5f}, {-0.8f, 0}, {-0.3f, 0.5f}}), lines({{0.3f, -0.5f}, {0.8f, 0}, {0.3f, 0.5f}}); break;
        case Icon::Folder: lines({{-0.85f, 0.65f}, {-0.85f, -0.65f}, {-0.3f, -0.65f}, {-0.15f, -0.45f}, {0.85f, -0.45f}, {0.85f, 0.65f}, {-0.85f, 0.65f}}); break;
        case Icon::File: lines({{-0.6f, -0.85f}, {0.25f, -0.85f}, {0.6f, -0.5f}, {0.6f, 0.85f}, {-0.6f, 0.85f}, {-0.6f, -0.85f}}); break;
        case Icon::Trash: lines({{-0.55f, -0.5f}, {-0.45f, 0.85f}, {0.45f, 0.85f}, {0.55f, -0.5f}}), seg({-0.75f, -0.5f}, {0.75f, -0.5f}), seg({-0.2f, -0.75f}, {0.2f, -0.75f}); break;
        case Icon::Download: seg({0, -0.8f}, {0, 0.3f}), lines({{-0.4f, -0.1f}, {0, 0.3f}, {0.4f, -0.1f}}), seg({-0.7f, 0.8f}, {0.7f, 0.8f}); break;
        case Icon::Upload: seg({0, 0.3f}, {0, -0.8f}), lines({{-0.4f, -0.4f}, {0, -0.8f}, {0.4f, -0.4f}}), seg({-0.7f, 0.8f}, {0.7f, 0.8f}); break;
        case Icon::Edit: lines({{-0.7f, 0.7f}, {-0.6f, 0.3f}, {0.4f, -0.7f}, {0.7f, -0.4f}, {-0.3f, 0.6f}, {-0.7f, 0.7f}}); break;
        case Icon::Share:
            for (Vec2 q : {Vec2(0.55f, -0.55f), Vec2(-0.55f, 0), Vec2(0.55f, 0.55f)}) p.circle_stroke(c + q * s, 0.2f * s, st);
            // Each link ends 0.17 from a node's centre, just inside its 0.2 ring, so it meets the
            // rim without crossing the node.
            seg({-0.4f, -0.08f}, {0.4f, -0.47f}), seg({-0.4f, 0.08f}, {0.4f, 0.47f}); break;
        // Line ends are worked out from the rings: centres at -0.6 and 0.6 with radius 0.18 put
        // the stem between -0.42 and 0.42. Changing a radius means moving these ends too.
        case Icon::Branch: p.circle_stroke(c + Vec2(-0.4f, -0.6f) * s, 0.18f * s, st), p.circle_stroke(c + Vec2(-0.4f, 0.6f) * s, 0.18f * s, st),
            p.circle_stroke(c + Vec2(0.4f, -0.3f) * s, 0.18f * s, st), seg({-0.4f, -0.42f}, {-0.4f, 0.42f}), lines({{0.4f, -0.12f}, {0.4f, 0.1f}, {-0.4f, 0.4f}}); break;
        case Icon::Diff: seg({-0.5f, -0.5f}, {0.1f, -0.5f}), seg({-0.2f, -0.8f}, {-0.2f, -0.2f}), seg({-0.5f, 0.5f}, {0.5f, 0.5f}); break;
        case Icon::Plug: seg({-0.25f, -0.85f}, {-0.25f, -0.4f}), seg({0.25f, -0.85f}, {0.25f, -0.4f}), lines({{-0.55f, -0.4f}, {0.55f, -0.4f}, {0.4f, 0.15f}, {0, 0.35f}, {-0.4f, 0.15f}, {-0.55f, -0.4f}}), seg({0, 0.35f}, {0, 0.85f}); break;
        case Icon::Sliders:
            for (float y : {-0.5f, 0.f, 0.5f}) seg({-0.8f, y}, {0.8f, y});
            for (Vec2 q : {Vec2(-0.3f, -0.5f), Vec2(0.35f, 0), Vec2(-0.1f, 0.5f)}) p.circle_filled(c + q * s, 0.14f * s, color); break;
        case Icon::Drive: lines({{-0.3f, -0.7f}, {0.3f, -0.7f}, {0.85f, 0.3f}, {0.55f, 0.75f}, {-0.55f, 0.75f}, {-0.85f, 0.3f}, {-0.3f, -0.7f}}); break;
        // After closing the outline at the top middle, the same line goes on down to (0, 0.8) to
        // draw the spine.
        case Icon::Book: lines({{0, -0.6f}, {-0.8f, -0.8f}, {-0.8f, 0.6f}, {0, 0.8f}, {0.8f, 0.6f}, {0.8f, -0.8f}, {0, -0.6f}, {0, 0.8f}}); break;
        case Icon::Shield: lines({{0, -0.85f}, {0.7f, -0.55f}, {0.6f, 0.2f}, {0, 0.85f}, {-0.6f, 0.2f}, {-0.7f, -0.55f}, {0, -0.85f}}); break;
        case Icon::Map: lines({{-0.85f, -0.6f}, {-0.3f, -0.8f}, {0.3f, -0.6f}, {0.85f, -0.8f}, {0.85f, 0.6f}, {0.3f, 0.8f}, {-0.3f, 0.6f}, {-0.85f, 0.8f}, {-0.85f, -0.6f}}),
            seg({-0.3f, -0.8f}, {-0.3f, 0.6f}), seg({0.3f, -0.6f}, {0.3f, 0.8f}); break;
        // The stem begins at 0.1, the bottom of the ring (-0.3 + 0.4).
        case Icon::Pin: p.circle_stroke(c + Vec2(0, -0.3f) * s, 0.4f * s, st), seg({0, 0.1f}, {0, 0.85f}); break;
        // An icon without a case leaves its place blank.
        default: break;
    }
}

}  // namespace desk::glass
