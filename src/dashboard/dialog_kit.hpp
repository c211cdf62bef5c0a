// Small fixed windows for the preview screens' dialogs: a frame on a layer of its own, an optional title
// bar with a close box, and the standard controls laid out top to bottom (labels, buttons, selectable
// labels, check boxes, a slider, separators, links and text fields).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace dashboard::dialog {

struct Style {
    ui::Color fill = ui::Color::grey(30);
    ui::Color outline = ui::Color::grey(60);
    float radius = 8;
    float margin = 12;
    bool title_bar = true;
    ui::FontId body{ui::kSans, 13};                        // labels and the controls' texts
    ui::Color selection = ui::Color::rgb(43, 61, 89);       // a selected item's fill
};

inline constexpr ui::Color kText = ui::Color::grey(210);  // the default text colour
inline constexpr ui::Color kPrimary = ui::Color::rgb(43, 61, 89);
inline constexpr float kTitleH = 30;

// Where a window goes: its left-top corner and size; the height is the least one (0: the content's), as a
// window grows to its content's height of the previous frame.
struct Place {
    ui::Vec2 at;  // a negative y centres the window vertically, moved by `lift` upwards
    ui::Vec2 size;
    float lift = 0;
};
// A window of width w (and height h, 0 for its content's) centred on the screen, or hung from its top.
Place centred(const ui::Rect& screen, float w, float h);
Place top_centre(const ui::Rect& screen, float w, float h, float down);

class Window {
public:
    // `open`: the close box's state (none: no close box).
    Window(ui::Ui& ui, std::string_view key, std::string_view title, Place place, bool* open, Style style = {});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    ui::Ui& ui() { return ui_; }
    ui::Painter& painter() { return p_; }
    float width() const { return content_.width(); }
    float left() const { return content_.min.x; }
    float y() const { return y_; }
    // The next `h` points of the content across its width.
    ui::Rect take(float h);
    // What follows scrolls inside the window (whose height the screen bounds), while what came before stays:
    // a dialog's field keeps its place over a long list.
    void scroll_rest();
    void space(float h) { y_ += h; }

    // Controls. Texts wrap at the content's width.
    void label(std::string_view text, const ui::FontId& font, ui::Color colour);
    void label(std::string_view text) { label(text, st_.body, kText); }
    bool button_at(const ui::Rect& r, ui::Id id, std::string_view text, std::optional<ui::Color> fill = {},
                   const ui::FontId& font = {ui::kSans, 13});
    // A button sized to its text at the left (or right) end of a row.
    ui::Rect button_rect(std::string_view text, float row_top, bool at_right, float h = 26,
                         const ui::FontId& font = {ui::kSans, 13});
    bool selectable_at(const ui::Rect& r, ui::Id id, std::string_view text, bool selected);
    bool frameless(ui::Id id, std::string_view text);  // drawn without a frame until hovered
    bool checkbox(ui::Id id, std::string_view text, bool& value);
    bool slider(ui::Id id, std::string_view text, float& value, float lo, float hi);
    void separator();
    bool link(ui::Id id, std::string_view text);
    ui::TextFieldResponse field(ui::Id id, std::string& text, std::string_view hint, const ui::FontId& font,
                                float height, bool multiline = false, float margin = 6);

private:
    ui::Ui& ui_;
    ui::Id id_;
    std::optional<ui::Ui::LayerScope> layer_;
    ui::Painter p_;
    Style st_;
    ui::Rect frame_, content_;
    float y_ = 0;
    std::optional<ui::Ui::ClipScope> clip_, list_clip_;
    float list_top_ = -1, list_offset_ = 0;
};

}  // namespace dashboard::dialog
