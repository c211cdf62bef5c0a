/*
 * Draws the shared controls in immediate mode: each call registers its area with the toolkit,
 * eases a hover or on value kept under an id, paints from that value and hands the click back to
 * the caller. Nothing is stored here, so on/off states, scroll offsets and the stick-to-end flag
 * belong to the caller and are passed in every frame. Ids must stay the same between frames and
 * differ between controls, or their animations would restart or mix. Scrolling turns wheel and
 * keyboard input into a content position, and label shortening searches for the longest prefix
 * that fits.
 */
#include "desk/widgets/widgets.hpp"

#include <cmath>
#include <vector>

#include "kit/utf8.hpp"

namespace desk {
namespace {
// Clamps before the cast, because converting a number outside 0 to 255 to uint8_t is undefined in
// C++.
uint8_t channel(double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }
const ui::FontId kPillFont{glass::kInterface, 13.5f};
}  // namespace

// A height of 28 gives 9.52, rounded to 10; from about 36 up the cap of 12 holds.
float Widgets::pill_radius(float height) { return std::round(std::min(0.34f * height, 12.0f)); }

ui::Color Widgets::pill_fill(bool accent, ui::Color base, float h) {
    if (accent) return ui::Color::rgb(43, 89, 255);
    // Hover goes at most 70% of the way to grey 62: a base of 46 ends at 46 + 16 * 0.7 = 57.2, so
    // 57. A base lighter than 62 would darken instead.
    double f = std::clamp(0.7 * h, 0.0, 1.0);
    auto mix = [f](uint8_t c) { return channel(c + (62.0 - c) * f); };
    return {mix(base.r), mix(base.g), mix(base.b), 255};
}

ui::Color Widgets::pill_text(bool accent, float h) {
    if (accent) return ui::Color::grey(255);
    // At full hover all three channels meet at 237, so the bluish tint fades out.
    return {channel(205 + 32.0 * h), channel(205 + 32.0 * h), channel(212 + 25.0 * h), 255};
}

ui::Response Widgets::pill(ui::Ui& ui, ui::Painter& p, const ui::Rect& r, uint8_t icon, std::string_view label, ui::Id id,
                           bool accent, ui::Color base) {
    ui::Response resp = ui.interact(r, id, ui::Sense::clicks());
    float h = ui.animate_bool(id, resp.hovered, 0.14f);
    p.rect(r, pill_radius(r.height()), pill_fill(accent, base, h), {1.0f, ui::Color::grey(52)}, ui::StrokeKind::Inside);
    ui::Color text = pill_text(accent, h);
    ui::Vec2 c = r.center();
    float w = glass::text_w(ui, label, kPillFont);
    float x0 = c.x - w / 2;
    if (icon == kNoIcon) {
        p.text_aligned({x0, c.y}, ui::Align::Min, ui::Align::Center, kPillFont, label, text);
    } else if (!label.empty()) {
        // The pair is balanced around the centre: for a label 60 wide centred on 100, x0 is 70,
        // the text runs from 80 to 140 and the icon sits at 64.
        p.text_aligned({x0 + 10, c.y}, ui::Align::Min, ui::Align::Center, kPillFont, label, text);
        glass::icon(p, glass::Icon(icon), text, {x0 - 6, c.y}, 0.2f * r.height());
    } else {
        glass::icon(p, glass::Icon(icon), text, c, 0.22f * r.height());
    }
    return resp;
}

float Widgets::pill_w(ui::Ui& ui, bool with_icon, std::string_view label) {
    // Measures in the font pill() draws with, so the two must change together. A label 60 wide
    // needs 90, or 106 with an icon.
    return glass::text_w(ui, label, kPillFont) + (with_icon ? 46.0f : 30.0f);
}

float Widgets::switch_ease(float t) {
    // Runs from 0 at t = 0 to 1 at t = 1 and peaks at 1.08 at t = 0.6. Over the knob's 18 points
    // of travel that is about 1.4 too far, less than the 2.5 left between knob and track end.
    float u = t - 1;
    return 1 + 2.5f * u * u * u + 1.5f * u * u;
}

ui::Color Widgets::switch_track(float t) {
    return {channel(70 - 36.0 * t), channel(70 + 90.0 * t), channel(70 + 20.0 * t), 255};
}

bool Widgets::switch_(ui::Ui& ui, ui::Painter& p, bool on, std::pair<std::string_view, int64_t> id, float cx, float cy,
                      std::string_view name) {
    ui::Rect track({cx - 20, cy - 11}, {cx + 20, cy + 11});
    ui::Id wid = ui::id("switch", id);
    ui::Response resp = ui.interact(track, wid, ui::Sense::clicks());
    ui::Access access{ui::Role::CheckBox, name};
    access.checked = on;
    ui.describe(wid, access);
    float t = std::clamp(ui.animate_bool(wid, on, 0.2f), 0.0f, 1.0f);
    p.rect_filled(track, 11, switch_track(t));
    float a = track.min.x + 11, b = track.max.x - 11;
    p.circle_filled({a + (b - a) * switch_ease(t), cy}, 8.5f, ui::Color::grey(255));
    // The switch doesn't flip `on` itself; the caller does, and the knob starts moving on the next
    // call with the new value.
    return resp.clicked;
}

void Widgets::row_bg(ui::Ui& ui, ui::Painter& p, const ui::Rect& r, bool hovered, bool selected,
                     std::pair<std::string_view, int64_t> id) {
    // Eased even while the row is selected, so the hover value is up to date when the selection
    // moves away.
    float h = ui.animate_bool(ui::id(id), hovered, 0.14f);
    if (selected) {
        p.rect_filled(r, 10, ui::Color::grey(46));
    } else if (h > 0.01f) {
        p.rect_filled(r, 10, ui::Color::white_alpha(uint8_t(std::floor(10 * h))));
    }
}

ui::Response Widgets::icon_btn(ui::Ui& ui, ui::Painter& p, glass::Icon icon, std::string_view id, float cx, float cy,
                               float radius, bool lit, std::string_view name) {
    ui::Rect r({cx - radius, cy - radius}, {cx + radius, cy + radius});
    ui::Response resp = ui.interact(r, ui::id("icon_btn", id), ui::Sense::clicks());
    if (!name.empty()) ui.describe(resp.id, {ui::Role::Button, name});
    float h = ui.animate_bool(ui::id("icon_btn_h", id), resp.hovered, 0.14f);
    if (h > 0.01f) p.circle_filled({cx, cy}, radius, ui::Color::white_alpha(uint8_t(std::floor(14 * h))));
    // The icon's colour changes at once while the disc behind it fades in. `lit` brightens only
    // the icon; a caller wanting a lit disc paints it first, as tab_strip does.
    ui::Color c = lit || resp.hovered ? ui::Color::grey(237) : ui::Color{205, 205, 212, 255};
    glass::icon(p, icon, c, {cx, cy}, 0.45f * radius);
    return resp;
}

namespace {

template <class T>
T scroll_offset(ui::Ui& ui, const ui::Rect& viewport, T& offset, bool& stick_to_end, T content_height) {
    // The largest offset, or 0 when the content fits: 1000 of content in a viewport of 400 gives
    // 600.
    const T m = std::max(T(0), content_height - T(viewport.height()));
    const T dy = ui.scroll_delta().y;
    // A popup over the area takes the wheel.
    if (dy != 0 && ui.pointer_reaches(viewport)) {
        offset = std::min(m, std::max(T(0), offset - dy));
        // Scrolling up from 600 to 550 lets go of the end; coming back within 2 points takes hold
        // again.
        stick_to_end = offset >= m - 2;
    }
    // Must follow the wheel step, which may clear the flag; before it, a view held at the end
    // would lag behind growing content.
    if (stick_to_end) offset = m;
    // Needed without any wheel too, since the content may have shrunk since the last frame.
    offset = std::min(m, std::max(T(0), offset));
    // The keyboard's share: a focused control brought into view, paging keys. The toolkit works in
    // floats; an offset it leaves alone keeps its full precision.
    if (const float o = ui.scroller(viewport, float(offset), float(m)); o != float(offset)) {
        offset = T(o);
        stick_to_end = offset >= m - 2;
    }
    // The y at which the content's top is drawn: a viewport starting at 100 with offset 550 gives
    // -450.
    return T(viewport.min.y) - offset;
}

}  // namespace

float scroll_area(ui::Ui& ui, const ui::Rect& viewport, float& offset, bool& stick_to_end, float content_height) {
    return scroll_offset(ui, viewport, offset, stick_to_end, content_height);
}

double scroll_area(ui::Ui& ui, const ui::Rect& viewport, double& offset, bool& stick_to_end, double content_height) {
    return scroll_offset(ui, viewport, offset, stick_to_end, content_height);
}

std::string elide_with(const Measure& measure, std::string_view text, float max_width, std::string_view mark) {
    if (measure(text) <= max_width) return std::string(text);
    // The longest prefix (whole characters) that fits with "..." after it. Widths grow with the prefix, so
    // a binary search over the character boundaries finds the one dropping characters one by one would,
    // with a few measurements instead of one per character: this runs for every row, every frame.
    if (text.empty()) return std::string(mark);
    std::vector<size_t> ends;  // prefix lengths in bytes, one per character count
    for (size_t i = 0; i < text.size(); i = kit::utf8::ceil_boundary(text, i + 1)) ends.push_back(i);
    auto fits = [&](size_t len) { return measure(std::string(text.substr(0, len)) + std::string(mark)) <= max_width; };
    // Throughout, lo fits or is 0, and hi doesn't fit. With ten characters of which six fit, the
    // middle goes 5, 7, 6 and lo ends at 6.
    size_t lo = 0, hi = ends.size();  // the empty prefix is the last resort; the whole text is too long
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (fits(ends[mid])) lo = mid;
        else hi = mid;
    }
    // Spaces before the cut are dropped, so "New chat" cut after "New " reads "New...". When not
    // even the mark fits it is returned anyway, so the result can be wider than max_width.
    return std::string(kit::utf8::trim_end(text.substr(0, ends[lo]))) + std::string(mark);
}

std::string elide(ui::Ui& ui, std::string_view text, const ui::FontId& font, float max_width) {
    return elide_with([&](std::string_view t) { return glass::text_w(ui, t, font); }, text, max_width);
}

}  // namespace desk
