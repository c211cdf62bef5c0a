// The preview screens' drawing kit.
#include "dashboard/workspace_ui.hpp"

#include <vector>

#include "desk/glass/glass.hpp"
#include "desk/widgets/widgets.hpp"

namespace workspace_ui {

namespace {
// Draws controls immediately: a button call registers its rectangle for input, describes itself by
// role and text, paints a background for its state, adds the icon and label, and hands the
// response back to the caller. icon_button finishes through tooltip, which paints on a layer of
// its own, while button gives its label to clipped to be shortened. Icons are strokes at fixed
// offsets around a centre, so a larger rectangle does not enlarge them.
constexpr float kStroke = 1.25f;
constexpr float kIconRadius = 5, kButtonRadius = 6;
constexpr float kLabelSize = 13;
// Measured from the button's edges; kIconX is the icon's centre, not its left side. Strokes reach
// at most 7 from the centre, so an icon ends near 23 and its label starts at 34.
constexpr float kIconX = 16, kLabelWithIcon = 34, kLabelPlain = 10, kLabelRight = 8;

}  // namespace

void tooltip(ui::Ui& ui, const ui::Response& r, std::string_view text) {
    if (!r.hovered || text.empty() || !r.pointer) return;
    ui::FontId font{desk::glass::kInterface, 12};
    ui::Vec2 size = ui.text_size(font, text);
    // The 16 and 10 added to the text size are padding, 8 and 5 on each side, matching the text
    // offset below. A pointer at (100, 50) with 80 by 14 text gives a 96 by 24 box at (112, 68).
    ui::Rect box = ui::Rect::from_xywh(r.pointer->x + 12, r.pointer->y + 18, size.x + 16, size.y + 10);
    auto layer = ui.layer("workspace-tooltip", {box, false, 5});
    ui::Painter p = layer.painter();
    p.rect(box, 5, ui::Color::grey(34), {1, ui::Color::grey(66)});
    p.text({box.min.x + 8, box.min.y + 5}, font, text, kBright);
}

ui::Response icon_button(ui::Ui& ui, const ui::Rect& rect, std::string_view key, std::string_view tip,
                         Icon which, bool active) {
    // The id comes from the key and not the rectangle, so a moved button keeps its identity and
    // two buttons must not share a key.
    ui::Response r = ui.interact(rect, ui::id(key), ui::Sense::focusable());
    ui.describe(r.id, {ui::Role::Button, tip});
    ui::Painter p = ui.painter();
    if (active)
        p.rect_filled(rect, kIconRadius, kActiveFill);
    else if (r.hovered || r.has_focus)
        p.rect_filled(rect, kIconRadius, kIconHoverFill);
    // Keyboard focus alone changes the background but leaves the icon dim.
    icon(p, which, active || r.hovered ? kBright : kDim, rect.center());
    tooltip(ui, r, tip);
    return r;
}

ui::Response button(ui::Ui& ui, const ui::Rect& rect, ui::Id key, std::string_view label,
                    std::optional<Icon> which, bool selected) {
    ui::Response r = ui.interact(rect, key, ui::Sense::focusable());
    ui.describe(r.id, {ui::Role::Button, label});
    ui::Painter p = ui.painter();
    if (selected)
        p.rect_filled(rect, kButtonRadius, kActiveFill);
    else if (r.hovered || r.has_focus)
        p.rect_filled(rect, kButtonRadius, kButtonHoverFill);
    ui::Color content = selected || r.hovered ? kBright : kDim;
    if (which) icon(p, *which, content, {rect.min.x + kIconX, rect.center().y});
    if (!label.empty()) {
        // In a button 120 wide, a label beside an icon runs from 34 to 112, and one without an
        // icon from 10. At a width of 42 or less, the icon case leaves no room and clipped draws
        // nothing.
        float left = rect.min.x + (which ? kLabelWithIcon : kLabelPlain);
        clipped(p, {{left, rect.min.y}, {rect.max.x - kLabelRight, rect.max.y}}, label, kLabelSize, content,
                selected);
    }
    return r;
}

void clipped(ui::Painter& p, const ui::Rect& rect, std::string_view text, float size, ui::Color color,
             bool strong) {
    if (rect.width() <= 0) return;
    ui::Ui* ui = p.ui();
    // Text can't be measured without the painter's Ui, so nothing is drawn.
    if (!ui) return;
    ui::FontId font{strong ? desk::glass::kInterfaceStrong : desk::glass::kInterface, size};
    // Measures with the same font that draws the line, since the strong face may have other
    // widths.
    std::string line = desk::elide_with([&](std::string_view t) { return ui->text_size(font, t).x; }, text,
                                        rect.width(), "…");
    ui::Vec2 sz = ui->text_size(font, line);
    p.text({rect.min.x, rect.center().y - sz.y / 2}, font, line, color);
}

void icon(ui::Painter& p, Icon which, ui::Color color, ui::Vec2 c) {
    ui::Stroke s{kStroke, color};
    auto pt = [&](float dx, float dy) { return ui::Vec2{c.x + dx, c.y + dy}; };
    auto frame = [&](float x0, float y0, float x1, float y1) {
        p.rect_stroke({pt(x0, y0), pt(x1, y1)}, 2, s, ui::StrokeKind::Inside);
    };
    auto line = [&](float x0, float y0, float x1, float y1) { p.line(pt(x0, y0), pt(x1, y1), s); };
    // The polyline is not closed for the caller, so closed shapes such as Folder and Sparkle
    // repeat their first point.
    auto path = [&](std::initializer_list<ui::Vec2> d) {
        std::vector<ui::Vec2> pts;
        for (auto v : d) pts.push_back(pt(v.x, v.y));
        p.polyline(pts, s);
    };
    // There is no default: kNoIcon, or a new Icon without a case here, draws nothing.
    switch (which) {
        case Icon::Sidebar:
            frame(-6.5f, -5.5f, 6.5f, 5.5f), line(-2, -5, -2, 5);
            break;
        case Icon::Panel:
            frame(-6.5f, -5.5f, 6.5f, 5.5f), line(2, -5, 2, 5);
            break;
        case Icon::Plus:
            line(-5, 0, 5, 0), line(0, -5, 0, 5);
            break;
        case Icon::Search:
            // The handle starts about 4.95 from the circle's centre, just outside its 4.5 radius.
            p.circle_stroke(pt(-1, -1), 4.5f, s), line(2.5f, 2.5f, 6, 6);
            break;
        case Icon::Chat:
            frame(-6, -5, 6, 4), line(-3, 4, -5, 7);
            break;
        case Icon::Folder:
            path({{-6.5f, 5}, {-6.5f, -4}, {-2, -4}, {0, -2}, {6.5f, -2}, {6.5f, 5}, {-6.5f, 5}});
            break;
        case Icon::Document:
            frame(-4.5f, -6.5f, 4.5f, 6.5f), line(-2, -2, 2, -2), line(-2, 1, 2, 1);
            break;
        case Icon::Sparkle:
            path({{0, -7}, {2, -2}, {7, 0}, {2, 2}, {0, 7}, {-2, 2}, {-7, 0}, {-2, -2}, {0, -7}});
            break;
        case Icon::ArrowUp:
            line(0, 5, 0, -5), line(-4, -1, 0, -5), line(0, -5, 4, -1);
            break;
        case Icon::ChevronLeft:
            line(2, -4, -2, 0), line(-2, 0, 2, 4);
            break;
        case Icon::Settings:
            p.circle_stroke(c, 5, s), p.circle_stroke(c, 1.8f, s);
            line(-7, 0, -5, 0), line(5, 0, 7, 0), line(0, -7, 0, -5), line(0, 5, 0, 7);
            break;
        case Icon::Canvas:
            frame(-6, -6, 6, 6), line(-3, -2, 3, -2), line(-3, 1, 1, 1);
            break;
    }
}

}  // namespace workspace_ui
