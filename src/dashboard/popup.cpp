// The preview screen's drop-down lists and menus.
#include "dashboard/popup.hpp"

#include <algorithm>

#include "dashboard/look.hpp"

namespace dashboard::popup {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;

// Draws drop-downs and menus afresh each frame around one shared OpenPopup record, whose `which`
// names the open popup, so opening one replaces another. A call first lets a press outside or
// Escape clear the record, then lets a click on the face toggle it, and draws a list on its own
// layer only if its identity is still there. The box stored while drawing is what the next frame's
// outside test uses. A drop-down knows its rows beforehand, while a menu learns its height from
// the entries added between its constructor and destructor.
constexpr Color kText = Color::grey(210);
constexpr ui::FontId kBody{ui::kSans, 13};
constexpr float kRowH = 24;

// Which popup is open (its key's identity) and where its list stood in the previous frame.
struct OpenPopup {
    ui::Id which;
    Rect box;
    float height = 0;
};
OpenPopup& state(ui::Ui& ui) {
    return ui.temp<OpenPopup>(ui::id("preview-open-popup"));
}

// A click outside the open popup and its face, or Escape, closes it.
void close_on_outside(ui::Ui& ui, ui::Id id, const Rect& face) {
    OpenPopup& s = state(ui);
    // Leaving here for a popup that is not open also leaves Escape unconsumed for others.
    if (s.which != id) return;
    auto at = ui.press_pos(ui::Button::Primary);
    // A press on the face is not counted as outside: it would close the popup, and the click that
    // follows would then toggle it open again.
    if (ui.button_pressed(ui::Button::Primary) && at && !s.box.contains(*at) && !face.contains(*at))
        s.which = ui::Id{};
    if (ui.consume_key({}, ui::Key::Escape)) s.which = ui::Id{};
}

// Under the face when the list fits there, else above it when it fits there, else inside the window.
Rect place_list(const Rect& screen, const Rect& face, Vec2 size) {
    float y = face.max.y + 2;
    // For a screen from 0 to 800, a face from 700 to 724 and a list 104 high, 726 + 104 passes the
    // bottom, so the list goes to 700 - 2 - 104 = 594.
    if (y + size.y > screen.max.y) {
        float above = face.min.y - 2 - size.y;
        y = above >= screen.min.y ? above : std::max(screen.min.y, screen.max.y - size.y);
    }
    // The inner max keeps the clamp's upper bound from falling below its lower one when the list
    // is wider than the screen; such a list starts at the left edge.
    float x = std::clamp(face.min.x, screen.min.x, std::max(screen.min.x, screen.max.x - size.x));
    return Rect::from_xywh(x, y, size.x, size.y);
}

bool row(ui::Ui& ui, ui::Painter& p, const Rect& r, ui::Id id, std::string_view text, float inset) {
    ui::Response resp = ui.interact(r, id, ui::Sense::clicks());
    if (resp.hovered) p.rect_filled(r, 4, look::installed(ui).fill_hover);
    p.text_aligned({r.min.x + inset, r.center().y}, ui::Align::Min, ui::Align::Center, kBody, text, kText);
    return resp.clicked;
}
}  // namespace

bool is_open(ui::Ui& ui, std::string_view key) {
    return state(ui).which == ui::id("popup", key);
}

void open(ui::Ui& ui, std::string_view key) {
    state(ui).which = ui::id("popup", key);
}

std::optional<size_t> dropdown(ui::Ui& ui, const Rect& face, std::string_view key, std::string_view current,
                               std::span<const char* const> options) {
    ui::Id id = ui::id("popup", key);
    const look::Look& lk = look::installed(ui);
    close_on_outside(ui, id, face);
    ui::Painter p = ui.painter();
    ui::Response r = ui.interact(face, id, ui::Sense::clicks());
    p.rect(face, 4, r.hovered ? lk.fill_hover : lk.fill, {1, lk.outline});
    p.text_aligned({face.min.x + 8, face.center().y}, ui::Align::Min, ui::Align::Center, kBody, current, kText);
    p.text_aligned({face.max.x - 8, face.center().y}, ui::Align::Max, ui::Align::Center, kBody, "⌄", kText);
    OpenPopup& s = state(ui);
    // This must follow close_on_outside, which may just have cleared the record for this same
    // popup.
    if (r.clicked) s.which = s.which == id ? ui::Id{} : id;
    if (s.which != id) return std::nullopt;
    // Three options under a face 75 wide give a list 110 wide and 3 * 24 + 8 = 80 high, the 8
    // being a margin of 4 above and below.
    Rect box = place_list(ui.screen_rect(), face, {std::max(face.width(), 110.0f), kRowH * float(options.size()) + 8});
    s.box = box;
    auto layer = ui.layer(std::string("popup-") + std::string(key), {box, true, 4});
    ui::Painter lp = layer.painter();
    lp.rect(box, 6, lk.window, {1, lk.outline});
    std::optional<size_t> chosen;
    for (size_t i = 0; i < options.size(); ++i) {
        Rect rr = Rect::from_xywh(box.min.x + 4, box.min.y + 4 + kRowH * float(i), box.width() - 8, kRowH);
        if (options[i] == current) lp.rect_filled(rr, 4, lk.selection);
        if (row(ui, lp, rr, ui::id("popup-option", key, int64_t(i)), options[i], 6)) chosen = i;
    }
    // Cleared after the loop, so the list is still drawn whole in the frame of the choice.
    if (chosen) s.which = ui::Id{};
    return chosen;
}

Menu::Menu(ui::Ui& ui, const Rect& title_rect, std::string_view title) : ui_(ui), id_(ui::id("popup", title)) {
    const look::Look& lk = look::installed(ui);
    close_on_outside(ui, id_, title_rect);
    ui::Painter p = ui.painter();
    ui::Response r = ui.interact(title_rect, id_, ui::Sense::clicks());
    OpenPopup& s = state(ui);
    if (r.clicked) s.which = s.which == id_ ? ui::Id{} : id_;
    // Fixed for this object's life: close() clears the shared record, but the entries after it are
    // still laid out in this frame.
    open_ = s.which == id_;
    if (r.hovered || open_) p.rect_filled(title_rect, 4, open_ ? lk.selection : lk.fill_hover);
    p.text_aligned(title_rect.center(), ui::Align::Center, ui::Align::Center, kBody, title, kText);
    if (!open_) return;
    // The entries are not known yet, so the height is the one the last open menu left behind, and
    // at least one row: the very first opening is 24 + 8 = 32 high for a frame.
    box_ = Rect::from_xywh(title_rect.min.x, title_rect.max.y + 2, 230, std::max(s.height, kRowH) + 8);
    s.box = box_;
    layer_.emplace(ui.layer(std::string("menu-") + std::string(title), {box_, true, 4}));
    p_ = layer_->painter();
    p_.rect(box_, 6, lk.window, {1, lk.outline});
    y_ = box_.min.y + 4;
}

Menu::~Menu() {
    // Runs before the members are destroyed, so the layer is still open here; a closed menu has no
    // layer and leaves the height alone.
    if (layer_) state(ui_).height = y_ - (box_.min.y + 4);
}

bool Menu::item(std::string_view text) {
    if (!open_) return false;
    Rect r = Rect::from_xywh(box_.min.x + 4, y_, box_.width() - 8, kRowH);
    y_ += kRowH;
    // Entries are identified by their order, so equal texts stay distinct.
    return row(ui_, p_, r, ui::id("menu-item", id_.value, int64_t(row_++)), text, 8);
}

bool Menu::check(std::string_view text, bool& value) {
    if (!open_) return false;
    Rect r = Rect::from_xywh(box_.min.x + 4, y_, box_.width() - 8, kRowH);
    y_ += kRowH;
    bool clicked = row(ui_, p_, r, ui::id("menu-item", id_.value, int64_t(row_++)), text, 28);
    Rect b = Rect::from_center({r.min.x + 14, r.center().y}, {14, 14});
    p_.rect(b, 3, look::installed(ui_).fill, {1, Color::grey(80)});
    if (value)
        p_.polyline({{b.min.x + 3, b.center().y}, {b.min.x + 6, b.max.y - 3}, {b.max.x - 3, b.min.y + 3}},
                    {1.6f, Color::grey(235)});
    // Flipped after the tick is drawn, so the new state shows from the next frame. The menu stays
    // open unless the caller closes it.
    if (clicked) value = !value;
    return clicked;
}

void Menu::separator() {
    if (!open_) return;
    y_ += 4;
    p_.line({box_.min.x + 6, y_}, {box_.max.x - 6, y_}, {1, look::installed(ui_).outline});
    y_ += 4;
}

void Menu::close() {
    OpenPopup& s = state(ui_);
    if (s.which == id_) s.which = ui::Id{};
}

}  // namespace dashboard::popup
