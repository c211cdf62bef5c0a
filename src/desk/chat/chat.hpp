// Drawing helpers of the conversation view that the workspace frame also uses: the home views'
// greeting line, effort names, the context ring's colour and its arc.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace desk::chat {

// The large greeting line of a home view, centred on `centre`.
void hero(ui::Painter& p, std::string_view text, ui::Vec2 centre, float fade);
// "Low", "Medium", "High" or "Max"; indexes past the end give "Max".
std::string effort_name(std::size_t index);
// The context ring's colour for a fill fraction: blue, through amber, to red at 0.95.
ui::Color context_colour(float fraction);
// A ring segment from 12 o'clock, clockwise through `sweep` radians, with rounded ends.
void arc(ui::Painter& p, ui::Color colour, ui::Vec2 centre, float radius, float width, float sweep);

}  // namespace desk::chat
