// The preview screen's state and its plain painting.
#include "dashboard/dashboard.hpp"

#include "desk/glass/glass.hpp"

namespace dashboard {

Dashboard Dashboard::make(ui::Ui& ui, const ui::Image& icon) {
    Dashboard d;
    d.mark =
        ui.load_texture(MARK_TEXTURE, ui::Image::premultiplied(icon.width, icon.height, icon.rgba.data()));
    d.studio = Studio::make();
    return d;
}

ui::Rect Dashboard::paint(ui::Ui& ui, const ui::Rect& window) {
    ui::Painter p = ui.painter();
    ui::Vec2 c = window.center();
    if (mark) p.image(mark.id(), ui::Rect::from_center({c.x, c.y - 90}, {48, 48}));
    p.text_aligned({c.x, c.y - 30}, ui::Align::Center, ui::Align::Center, {desk::glass::kSerif, 34}, HEADLINE,
                   ui::Color::grey(242));
    p.text_aligned({c.x, c.y + 14}, ui::Align::Center, ui::Align::Center, {desk::glass::kMedium, 14}, BLURB,
                   ui::Color::grey(160));
    p.text_aligned({c.x, c.y + 56}, ui::Align::Center, ui::Align::Center, {desk::glass::kMedium, 14}, ACTION,
                   ui::Color::grey(237));
    return {window.min, {window.max.x, window.min.y + STRIP_HEIGHT}};
}

}  // namespace dashboard
