// The preview screens' small drawing kit: icon buttons, text buttons, line icons and one-line labels,
// each drawn into a rectangle the caller chooses. The kit keeps no state; identities come from the
// caller's key alone.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/ui.hpp"

namespace workspace_ui {

enum class Icon : uint8_t {
    Sidebar,
    Panel,
    Plus,
    Search,
    Chat,
    Folder,
    Document,
    Sparkle,
    ArrowUp,
    ChevronLeft,
    Settings,
    Canvas
};
inline constexpr uint8_t kNoIcon = 255;

inline constexpr ui::Color kBright = ui::Color::grey(232);
inline constexpr ui::Color kDim = ui::Color::grey(157);
inline constexpr ui::Color kActiveFill = ui::Color::grey(53);
inline constexpr ui::Color kIconHoverFill = ui::Color::grey(43);
inline constexpr ui::Color kButtonHoverFill = ui::Color::grey(42);

ui::Response icon_button(ui::Ui& ui, const ui::Rect& rect, std::string_view key, std::string_view tooltip,
                         Icon icon, bool active);
// A key is a text, or a text and a row index.
ui::Response button(ui::Ui& ui, const ui::Rect& rect, ui::Id key, std::string_view label,
                    std::optional<Icon> icon, bool selected);
inline ui::Response button(ui::Ui& ui, const ui::Rect& rect, std::string_view key, std::string_view label) {
    return button(ui, rect, ui::id(key), label, std::nullopt, false);
}
void icon(ui::Painter& p, Icon icon, ui::Color color, ui::Vec2 center);
// A tooltip beside the pointer while it rests on the control.
void tooltip(ui::Ui& ui, const ui::Response& r, std::string_view text);
void clipped(ui::Painter& p, const ui::Rect& rect, std::string_view text, float size, ui::Color color,
             bool strong);

}  // namespace workspace_ui
