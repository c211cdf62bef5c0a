// Entry point of the desktop application: describes the window and hands control to its loop.
#include <cmath>

#include "desk/system/system.hpp"
#include "platform/window.hpp"
#include "ui/ui.hpp"

namespace {

// A 96 × 96 product mark for the window icon: a light ring on a dark rounded square.
ui::Image make_icon() {
    const int n = 96;
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            float dx = x + 0.5f - n / 2.0f, dy = y + 0.5f - n / 2.0f;
            float corner = std::max(0.0f, std::max(std::fabs(dx), std::fabs(dy)) - 28.0f);
            bool inside = std::hypot(std::max(0.0f, std::fabs(dx) - 28.0f), std::max(0.0f, std::fabs(dy) - 28.0f)) <= 18.0f;
            (void)corner;
            float r = std::hypot(dx, dy);
            bool ring = r > 18 && r < 28;
            uint8_t* p = &px[(size_t(y) * n + x) * 4];
            uint8_t v = ring ? 237 : 33;
            p[0] = p[1] = p[2] = v;
            p[3] = inside ? 255 : 0;
        }
    }
    ui::Image img(n, n);
    img.rgba = std::move(px);
    return img;
}

}  // namespace

int main(int, char**) {
    desk::system::import_login_path();
    platform::WindowOptions options;
    options.icon = make_icon();
    return platform::run(options, [](platform::CreationContext&) {
        platform::AppHooks hooks;
        hooks.clear_color = [] { return ui::Color::transparent(); };
        hooks.frame = [](ui::Ui& ui) {
            ui.painter().rect_filled(ui.screen_rect(), 8, ui::Color::rgb(33, 33, 33));
        };
        return hooks;
    });
}
