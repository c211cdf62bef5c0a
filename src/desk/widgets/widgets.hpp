// The workspace's shared widgets: pills, switches, row highlights, icon buttons, scroll areas and
// shortened labels. The workspace state derives from `Widgets`, so they read as `Desk::pill` etc.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desk/glass/glass.hpp"

namespace desk {

inline constexpr uint8_t kNoIcon = 255;

struct Widgets {
    static ui::Response pill(ui::Ui& ui, ui::Painter& p, const ui::Rect& r, uint8_t icon, std::string_view label,
                             ui::Id id, bool accent, ui::Color base = ui::Color::grey(46));
    template <class IdValue>
    static ui::Response pill(ui::Ui& ui, ui::Painter& p, const ui::Rect& r, uint8_t icon, std::string_view label,
                             const IdValue& id, bool accent, ui::Color base = ui::Color::grey(46)) {
        return pill(ui, p, r, icon, label, ui::id("pill", id), accent, base);
    }
    static float pill_w(ui::Ui& ui, bool with_icon, std::string_view label);
    // `switch` is a keyword in C++.
    // A check box to assistive technologies, named `name` (its row's label).
    static bool switch_(ui::Ui& ui, ui::Painter& p, bool on, std::pair<std::string_view, int64_t> id, float cx, float cy,
                        std::string_view name = {});
    static void row_bg(ui::Ui& ui, ui::Painter& p, const ui::Rect& r, bool hovered, bool selected,
                       std::pair<std::string_view, int64_t> id);
    // `name`: what assistive technologies call the button ("Close tab Untitled").
    static ui::Response icon_btn(ui::Ui& ui, ui::Painter& p, glass::Icon icon, std::string_view id, float cx, float cy,
                                 float radius, bool lit, std::string_view name = {});

    // Pill colours and geometry, for callers and tests.
    static float pill_radius(float height);
    static ui::Color pill_fill(bool accent, ui::Color base, float hover);
    static ui::Color pill_text(bool accent, float hover);
    // Knob travel fraction of the switch at position t (overshoots past 1 on the way).
    static float switch_ease(float t);
    static ui::Color switch_track(float t);
};

float scroll_area(ui::Ui& ui, const ui::Rect& viewport, float& offset, bool& stick_to_end, float content_height);
// The same with a double offset and height, for content tall enough that a float loses points.
double scroll_area(ui::Ui& ui, const ui::Rect& viewport, double& offset, bool& stick_to_end, double content_height);

using Measure = std::function<float(std::string_view)>;
std::string elide(ui::Ui& ui, std::string_view text, const ui::FontId& font, float max_width);
// The same with any measurer (the text width in points).
// `mark` ends a cut text.
std::string elide_with(const Measure& measure, std::string_view text, float max_width, std::string_view mark = "...");

}  // namespace desk
