// The preview screens' shared greys, interface fonts and hairline, so every pane draws alike.
#pragma once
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

}  // namespace dashboard::look
