// The conversation view's shared drawing helpers.
#include "desk/chat/chat.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "desk/glass/glass.hpp"
#include "desk/models.hpp"

namespace desk::chat {

namespace {
const ui::FontId kHeroFont{glass::kSerif, 36};
constexpr float kMarkSize = 30, kMarkRoom = 44;
}

void hero(ui::Painter& p, std::string_view text, ui::Vec2 centre, float fade) {
    // Clamped before the cast, since a float outside the byte's range would be undefined; a fade
    // of 0.5 gives 128.
    const auto a = static_cast<std::uint8_t>(std::clamp(std::round(fade * 255), 0.0f, 255.0f));
    const ui::Color ink = ui::Color::white_alpha(a);
    ui::Ui* ui = p.ui();
    if (!ui) return;
    const float w = glass::text_w(*ui, text, kHeroFont);
    // Mark and text are centred as one block: for text 200 wide the block starts 122 left of the
    // centre and the text 78 left.
    const float left = centre.x - (w + kMarkRoom) / 2;
    glass::mark(p, ink, {left + 14, centre.y}, kMarkSize);
    // The serif line comes from a texture with a soft shadow, drawn at its pixel size.
    if (auto shown = glass::display_text(*ui, text, kHeroFont.size)) {
        const float s = ui->pixels_per_point();
        // At 1.5 pixels per point the 54-pixel font gives 13.5, so 14; the texture starts that
        // much further left to make room for its shadow.
        const float blur = std::ceil(std::round(kHeroFont.size * s) * 0.25f);
        // Rounds to whole physical pixels, so the texture is not resampled between them.
        auto snap = [s](float v) { return std::round(v * s) / s; };
        const ui::Vec2 at{snap(left + kMarkRoom - blur / s), snap(centre.y - float(shown->height) / (2 * s))};
        const ui::Vec2 size{float(shown->width) / s, float(shown->height) / s};
        p.image(shown->texture.id(), ui::Rect(at, at + size), ui::Rect({0, 0}, {1, 1}), ink);
        return;
    }
    p.text_aligned({left + kMarkRoom, centre.y}, ui::Align::Min, ui::Align::Center, kHeroFont, text, ink);
}

std::string effort_name(std::size_t index) {
    std::string name(EFFORTS[std::min<std::size_t>(index, EFFORTS.size() - 1)]);
    // Needs a non-empty name starting with a lower-case ASCII letter.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

ui::Color context_colour(float f) {
    auto c = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
    if (f < 0.5f) return ui::Color::rgb(150, 172, 255);
    if (f < 0.8f) {
        float u = std::clamp((f - 0.5f) / 0.3f, 0.0f, 1.0f);
        return ui::Color::rgb(c(150 + 101 * u), c(172 + 19 * u), c(255 - 219 * u));
    }
    // Starts at (251, 191, 36), where the ramp above ends, so the colour never jumps; from 0.95 on
    // it stays (248, 113, 113).
    float u = std::clamp((f - 0.8f) / 0.15f, 0.0f, 1.0f);
    return ui::Color::rgb(c(251 - 3 * u), c(191 - 78 * u), c(36 + 77 * u));
}

void arc(ui::Painter& p, ui::Color colour, ui::Vec2 centre, float radius, float width, float sweep) {
    // Angles measured from 12 o'clock, clockwise; screen y grows downwards.
    const float from = -std::numbers::pi_v<float> / 2;
    auto pts = glass::arc_points(centre, radius, from, from + sweep);
    p.polyline(pts, {width, colour});
    // Discs as wide as the stroke round its ends; front and back need at least one point.
    p.circle_filled(pts.front(), width / 2, colour);
    p.circle_filled(pts.back(), width / 2, colour);
}

}  // namespace desk::chat
