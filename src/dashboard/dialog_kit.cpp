// The preview screens' dialog windows and their standard controls.
#include "dashboard/dialog_kit.hpp"

#include <algorithm>
#include <cstdio>

namespace dashboard::dialog {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;

constexpr Color kHover = Color::grey(70), kButton = Color::grey(55), kWidgetLine = Color::grey(70);
constexpr Color kLink = Color::rgb(90, 170, 255);
constexpr float kRow = 26;

// Moves each channel the fraction `t` of the way to 255 and keeps the alpha. The button grey of 55
// at 0.12 becomes 55 + 200 * 0.12 = 79.
Color lighter(Color c, float t) {
    auto mix = [t](uint8_t v) { return uint8_t(float(v) + (255.0f - float(v)) * t); };
    return {mix(c.r), mix(c.g), mix(c.b), c.a};
}

constexpr float kScreenGap = 12;  // the least room between a window and the screen's edges

// Content heights of auto-sized windows, kept from the previous frame, and the scroll of their list.
struct Height {
    // Written when the window is destroyed and read when it is built in the next frame, so the
    // frame's size follows its content one frame late.
    float value = 0;
    // Kept between frames and clamped again by `scroll_rest`, since the list may have become
    // shorter.
    float offset = 0;
};
}  // namespace

Place centred(const Rect& s, float w, float h) {
    // A top of -1 means not yet known: for a height of 0 the constructor centres the window once
    // it has worked the height out.
    return {{s.center().x - w / 2, h > 0 ? s.center().y - h / 2 : -1}, {w, h}};
}

Place top_centre(const Rect& s, float w, float h, float down) {
    return {{s.center().x - w / 2, s.min.y + down}, {w, h}};
}

// Settles size and place first, then draws shadow, frame and title bar, and last sets the content
// box and clip. Controls called afterwards stack down from `y_`, and the destructor records how
// far they got.
Window::Window(ui::Ui& ui, std::string_view key, std::string_view title, Place place, bool* open, Style st)
    : ui_(ui), id_(ui::id("dialog", key)), st_(st) {
    const float bar = st.title_bar ? kTitleH : 0;
    // A given height is the least; the window grows to its content's height of the previous frame.
    Vec2 size = place.size;
    // With no record yet, an automatic window guesses 120 for its content, while one with a given
    // height starts from 0 so that the given height decides.
    float content = ui.temp<Height>(id_, Height{size.y > 0 ? 0.0f : 120.0f}).value;
    size.y = std::max(size.y, content + bar + 2 * st.margin);
    // Never taller or wider than the screen: a long list scrolls instead.
    const Rect screen = ui.screen_rect();
    size.x = std::min(size.x, std::max(screen.width() - 2 * kScreenGap, 0.0f));
    // The lower bound leaves room for the title bar and both margins, so the content box never has
    // a negative height, even on a very small screen.
    size.y = std::min(size.y, std::max(screen.height() - 2 * kScreenGap, bar + 2 * st.margin));
    Vec2 at = place.at;
    if (at.y < 0) at.y = screen.center().y - size.y / 2 - place.lift;  // once the height is known
    // The upper bound is raised to the lower one where needed, because `std::clamp` requires them
    // in order. A window too wide for the screen then sits at the left gap.
    at.x = std::clamp(at.x, screen.min.x + kScreenGap, std::max(screen.min.x + kScreenGap, screen.max.x - kScreenGap - size.x));
    at.y = std::clamp(at.y, screen.min.y + kScreenGap, std::max(screen.min.y + kScreenGap, screen.max.y - kScreenGap - size.y));
    frame_ = Rect::from_xywh(at.x, at.y, size.x, size.y);
    layer_.emplace(ui.layer(std::string("dialog-") + std::string(key), {frame_, true, 3}));
    p_ = layer_->painter();
    // A soft shadow under the frame.
    for (int i = 1; i <= 4; ++i)
        p_.rect_filled(frame_.expand(float(i) * 2).translate({0, 3}), st.radius + float(i) * 2,
                       Color::from_straight(0, 0, 0, 22));
    p_.rect(frame_, st.radius, st.fill, {1, st.outline});
    // Clicks on the frame stay with the window.
    ui.interact(frame_, ui::id("dialog-frame", key), ui::Sense::clicks());
    ui.describe(ui::id("dialog-frame", key), {ui::Role::None});  // a backdrop, not a control
    if (st.title_bar) {
        p_.text_aligned({frame_.min.x + st.margin, frame_.min.y + bar / 2}, ui::Align::Min, ui::Align::Center,
                        {ui::kSansBold, 13}, title, kText);
        p_.line({frame_.min.x + 1, frame_.min.y + bar}, {frame_.max.x - 1, frame_.min.y + bar}, {1, st.outline});
        // Without an `open` flag there is no close button. A click only clears the caller's flag;
        // the rest of this frame is still laid out.
        if (open) {
            Rect close = Rect::from_center({frame_.max.x - bar / 2 - 2, frame_.min.y + bar / 2}, {20, 20});
            ui::Response r = ui.interact(close, ui::id("dialog-close", key), ui::Sense::clicks());
            if (r.hovered) p_.rect_filled(close, 4, kHover);
            p_.text_aligned(close.center(), ui::Align::Center, ui::Align::Center, {ui::kSans, 15}, "×", kText);
            if (r.clicked) *open = false;
        }
    }
    content_ = {{frame_.min.x + st.margin, frame_.min.y + bar + st.margin},
                {frame_.max.x - st.margin, frame_.max.y - st.margin}};
    y_ = content_.min.y;
    // Nothing is drawn or reacts past the frame, whatever the content's height.
    clip_.emplace(ui.clip(frame_));
    // The painter was taken before the clip existed, so it is narrowed separately. This has to
    // follow the shadow, which reaches past the frame and would be cut off.
    p_ = p_.with_clip(frame_);
}

// Call it after the fixed head of the window: whatever is placed later scrolls in the space that
// is left, while the head stays put.
void Window::scroll_rest() {
    // A list top of zero or more marks the list as begun, so a second call changes nothing.
    if (list_top_ >= 0) return;
    list_top_ = y_;
    const Rect list{{frame_.min.x, y_}, {frame_.max.x, content_.max.y}};
    Height& h = ui_.temp<Height>(id_);
    // The recorded height covers the head too, so the head is taken off. With 900 recorded, a head
    // of 100 and 400 visible, the list is 800 high and can scroll by at most 400.
    const float visible = list.height(), whole = h.value - (y_ - content_.min.y);
    if (ui_.scroll_delta().y != 0 && ui_.pointer_reaches(list)) h.offset -= ui_.scroll_delta().y;
    h.offset = std::clamp(h.offset, 0.0f, std::max(0.0f, whole - visible));
    list_offset_ = h.offset;
    list_clip_.emplace(ui_.clip(list));
    p_ = p_.with_clip(list);
    // Moving the cursor up shifts all later rows by the scroll. The offset is kept in
    // `list_offset_` so that the destructor can undo it.
    y_ -= list_offset_;
}

Window::~Window() {
    Height& h = ui_.temp<Height>(id_);
    // Adding the offset back makes the height independent of the scroll: a head of 100 and a list
    // of 800 scrolled by 50 end at 850, and 900 is recorded. Otherwise the window would shrink as
    // its list scrolls.
    h.value = y_ + list_offset_ - content_.min.y;
}

// Hands out the next row at the full content width and moves the cursor past it; the stacked
// controls rely on this to avoid overlapping.
Rect Window::take(float h) {
    Rect r{{content_.min.x, y_}, {content_.max.x, y_ + h}};
    y_ += h;
    return r;
}

void Window::label(std::string_view text, const ui::FontId& font, Color colour) {
    Vec2 s = p_.text({content_.min.x, y_}, font, text, colour, content_.width());
    // The text may wrap, so its measured height counts. The font size is the least, which keeps a
    // line's room for empty text.
    y_ += std::max(s.y, font.size) + 4;
}

// Draws in the caller's rectangle and leaves `y_` alone, so several buttons can share a row; the
// caller reserves the space itself.
bool Window::button_at(const Rect& r, ui::Id id, std::string_view text, std::optional<Color> fill,
                       const ui::FontId& font) {
    ui::Response resp = ui_.interact(r, id, ui::Sense::clicks());
    Color base = fill.value_or(kButton);
    p_.rect_filled(r, 4, resp.hovered ? lighter(base, 0.12f) : base);
    p_.text_aligned(r.center(), ui::Align::Center, ui::Align::Center, font, text, kText);
    return resp.clicked;
}

// Only measures, with 10 of room on each side of the text. Pass the same font to `button_at`, or
// the text may not fit.
Rect Window::button_rect(std::string_view text, float top, bool at_right, float h, const ui::FontId& font) {
    float w = ui_.text_size(font, text).x + 20;
    return at_right ? Rect{{content_.max.x - w, top}, {content_.max.x, top + h}}
                    : Rect{{content_.min.x, top}, {content_.min.x + w, top + h}};
}

bool Window::selectable_at(const Rect& r, ui::Id id, std::string_view text, bool selected) {
    ui::Response resp = ui_.interact(r, id, ui::Sense::clicks());
    if (selected)
        p_.rect_filled(r, 4, st_.selection);
    else if (resp.hovered)
        p_.rect_filled(r, 4, Color::grey(50));
    p_.text_aligned({r.min.x + 8, r.center().y}, ui::Align::Min, ui::Align::Center, st_.body, text,
                    selected || resp.hovered ? Color::grey(240) : kText);
    return resp.clicked;
}

bool Window::frameless(ui::Id id, std::string_view text) {
    Rect r = take(kRow);
    y_ += 2;
    ui::Response resp = ui_.interact(r, id, ui::Sense::clicks());
    if (resp.hovered) p_.rect(r, 4, Color::grey(50), {1, kWidgetLine});
    p_.text_aligned({r.min.x + 8, r.center().y}, ui::Align::Min, ui::Align::Center, st_.body, text, kText);
    return resp.clicked;
}

bool Window::checkbox(ui::Id id, std::string_view text, bool& value) {
    Rect row = take(kRow);
    // The text starts at 24, after the box, and 2 are added behind it. Clicks count on box and
    // label, not on the empty rest of the row.
    float w = ui_.text_size(st_.body, text).x + 26;
    Rect hit{row.min, {std::min(row.max.x, row.min.x + w), row.max.y}};
    ui::Response r = ui_.interact(hit, id, ui::Sense::clicks());
    Rect box = Rect::from_center({row.min.x + 8, row.center().y}, {16, 16});
    p_.rect(box, 3, r.hovered ? kHover : kButton, {1, kWidgetLine});
    if (value)
        p_.polyline({{box.min.x + 3.5f, box.center().y}, {box.min.x + 6.5f, box.max.y - 4}, {box.max.x - 3.5f, box.min.y + 4}},
                    {1.8f, Color::grey(235)});
    p_.text_aligned({row.min.x + 24, row.center().y}, ui::Align::Min, ui::Align::Center, st_.body, text, kText);
    // Flipped after the drawing, so the tick changes in the next frame.
    if (r.clicked) value = !value;
    return r.clicked;
}

bool Window::slider(ui::Id id, std::string_view text, float& value, float lo, float hi) {
    Rect row = take(kRow);
    const float track_w = std::min(170.0f, row.width() * 0.55f);
    Rect track{{row.min.x + 8, row.center().y - 3}, {row.min.x + 8 + track_w, row.center().y + 3}};
    // The area reaches 8 past both ends of the track, the radius of the knob, so the knob can be
    // grabbed at either limit.
    ui::Response r = ui_.interact({{row.min.x, row.min.y}, {track.max.x + 8, row.max.y}}, id, ui::Sense::click_and_drag());
    bool changed = false;
    if ((r.pressed || r.dragged) && ui_.pointer_pos()) {
        // The clamp holds the value at a limit when the pointer is dragged past the end. On a
        // track of 170 with a range from 10 to 20, a pointer 85 along gives 15.
        float t = std::clamp((ui_.pointer_pos()->x - track.min.x) / track.width(), 0.0f, 1.0f);
        float v = lo + t * (hi - lo);
        // Compared with the old value, so holding the pointer still does not report a change.
        changed = v != value;
        value = v;
    }
    // Computed again from the value, which the caller may have set outside the range. An empty
    // range puts the knob at the start instead of dividing by zero.
    float t = hi > lo ? std::clamp((value - lo) / (hi - lo), 0.0f, 1.0f) : 0;
    p_.rect_filled(track, 3, kButton);
    p_.rect_filled({track.min, {track.min.x + t * track.width(), track.max.y}}, 3, lighter(kPrimary, 0.15f));
    p_.circle_filled({track.min.x + t * track.width(), track.center().y}, 8, r.hovered || r.dragged ? Color::grey(220) : Color::grey(180));
    char num[32];
    std::snprintf(num, sizeof num, "%.1f", double(value));
    float x = track.max.x + 16;
    Vec2 s = p_.text_aligned({x, row.center().y}, ui::Align::Min, ui::Align::Center, st_.body, num, kText);
    p_.text_aligned({x + s.x + 10, row.center().y}, ui::Align::Min, ui::Align::Center, st_.body, text, kText);
    return changed;
}

void Window::separator() {
    y_ += 5;
    p_.line({content_.min.x, y_}, {content_.max.x, y_}, {1, kWidgetLine});
    y_ += 6;
}

bool Window::link(ui::Id id, std::string_view text) {
    Vec2 s = ui_.text_size(st_.body, text);
    // The clickable area is only as wide as the text, and at least 18 high so that small fonts
    // remain easy to hit.
    Rect r = Rect::from_xywh(content_.min.x, y_, s.x, std::max(s.y, 18.0f));
    y_ += r.height() + 4;
    ui::Response resp = ui_.interact(r, id, ui::Sense::clicks());
    p_.text({r.min.x, r.min.y}, st_.body, text, kLink);
    if (resp.hovered) {
        ui_.set_cursor(ui::Cursor::Pointer);
        p_.line({r.min.x, r.min.y + s.y}, {r.max.x, r.min.y + s.y}, {1, kLink});
    }
    return resp.clicked;
}

ui::TextFieldResponse Window::field(ui::Id id, std::string& text, std::string_view hint, const ui::FontId& font,
                                    float height, bool multiline, float margin) {
    Rect r = take(height);
    bool focused = ui_.has_focus(id);
    // The box is painted before the text field so that it lies beneath the text.
    p_.rect(r, 4, Color::grey(20), {1, focused ? Color::rgb(90, 130, 200) : kWidgetLine});
    ui::TextFieldOptions o;
    o.font = font;
    o.hint = std::string(hint);
    o.multiline = multiline;
    o.text_color = kText;
    // A single line gets padding at the sides only; several lines also need it above and below.
    o.padding = {margin, multiline ? margin : 0};
    return ui_.text_field(p_, r, id, text, o);
}

}  // namespace dashboard::dialog
