// The preview screens' shared greys, interface fonts and hairline, so every pane draws alike.
#pragma once
#include <algorithm>

#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "ui/ui.hpp"

namespace dashboard::look {

using workspace_ui::kBright;
using workspace_ui::kDim;
inline constexpr ui::Color kFaint = ui::Color::grey(104);
inline constexpr ui::Color kRule = ui::Color::grey(48);
inline constexpr ui::Color kAccent = ui::Color::rgb(119, 159, 244);

inline ui::FontId plain(float s) {
    return {desk::glass::kInterface, s};
}
inline ui::FontId strong(float s) {
    return {desk::glass::kInterfaceStrong, s};
}
inline void rule(ui::Painter& p, ui::Vec2 a, ui::Vec2 b) {
    p.line(a, b, {1, kRule});
}

// The preview screen's look: text styles, window and widget fills, outline, selection and spacing. The screen
// installs it once into the toolkit's memory; its dialogs and pickers draw with what is installed.
struct Look {
    ui::FontId small = plain(11), body = plain(13), button = plain(13), heading = strong(19);
    ui::Color window = ui::Color::grey(33), panel = ui::Color::grey(25);
    ui::Color fill = ui::Color::grey(42), fill_hover = ui::Color::grey(53), fill_pressed = ui::Color::grey(58);
    ui::Color outline = kRule;
    ui::Color selection = ui::Color::grey(60);
    float spacing = 8;
};
inline ui::Id look_id() {
    return ui::id("preview-look");
}
inline void install(ui::Ui& ui) {
    ui.insert_temp(look_id(), Look{});
}
// The installed look (the same values before it is installed).
inline const Look& installed(ui::Ui& ui) {
    return ui.temp<Look>(look_id());
}

// The offset of a list `height` tall scrolled by the wheel inside `view`, kept under `id` between frames.
inline float list_scroll(ui::Ui& ui, ui::Id id, const ui::Rect& view, float height) {
    float& offset = ui.temp<float>(id, 0.0f);
    if (ui.scroll_delta().y != 0 && ui.pointer_reaches(view)) offset -= ui.scroll_delta().y;
    offset = std::clamp(offset, 0.0f, std::max(0.0f, height - view.height()));
    return offset;
}

}  // namespace dashboard::look
