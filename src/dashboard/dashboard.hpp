// The preview screen: built at start-up, never entered. It holds its mark texture and the web-page
// studio, and paints plainly.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dashboard/studio.hpp"
#include "ui/ui.hpp"

namespace dashboard {

inline constexpr const char* MARK_TEXTURE = "workspace-mark";
inline constexpr std::string_view HEADLINE = "Good work starts here.";
inline constexpr std::string_view BLURB =
    "An agent that learns how you work, evolves with you, and helps you move things forward.";
inline constexpr std::string_view ACTION = "Start something new";
inline constexpr float STRIP_HEIGHT = 42;

struct Dashboard {
    ui::Texture mark;
    Studio studio;

    // The mark texture from the window icon (straight RGBA) and the sample studio.
    static Dashboard make(ui::Ui& ui, const ui::Image& icon);
    // Paints the whole screen; the rectangle that serves as the window's drag strip.
    ui::Rect paint(ui::Ui& ui, const ui::Rect& window);
};

}  // namespace dashboard
