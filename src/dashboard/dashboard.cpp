// The preview screen's state and its plain painting.
#include "dashboard/dashboard.hpp"

#include "desk/glass/glass.hpp"

namespace dashboard {

Studio Studio::sample() {
    Studio s;
    s.documents = {
        {"index.html", "<!doctype html>\n<h1>" + std::string(HEADLINE) + "</h1>\n<p>" + std::string(BLURB) +
                           "</p>\n<button>" + std::string(ACTION) + "</button>\n"},
        {"styles.css", "body { font-family: system-ui; background: #212121; color: #f2f2f2; }\n"},
        {"notes.md", "# Notes\n\n" + std::string(HEADLINE) + "\n"},
    };
    return s;
}

Dashboard Dashboard::make(ui::Ui& ui, const ui::Image& icon) {
    Dashboard d;
    d.mark = ui.load_texture(MARK_TEXTURE, ui::Image::premultiplied(icon.width, icon.height, icon.rgba.data()));
    d.studio = Studio::sample();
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
