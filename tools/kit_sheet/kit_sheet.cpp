// kit_sheet [out.png]: paints every icon (sprite and line-art stand-in), the mark, the spinner,
// the widget kit in its states and the sky into one window on a private Xvfb and writes it as a
// PNG (default: kit_sheet.png in the build folder) for a person to look over.
#include <gtk/gtk.h>
#include <stb_image_write.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/clouds/clouds.hpp"
#include "desk/glass/glass.hpp"
#include "desk/widgets/widgets.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace glass = desk::glass;
using desk::Widgets;
using ui::Color;
using ui::Rect;
using ui::Vec2;

namespace {

constexpr Vec2 kSize{1320, 1110};
const Color kPage = Color::grey(26);
const Color kInk = Color::grey(237);
const Color kDim{150, 150, 158, 255};
const ui::FontId kLabel{glass::kUi, 11};
const ui::FontId kHeading{glass::kMedium, 14};

// Where the widgets that need the pointer over them sit; each gets its own frame, then is copied in.
const Rect kHoverPill = Rect::from_xywh(560, 500, 120, 32);
const Rect kHoverButton = Rect::from_xywh(840, 594, 32, 32);

struct Sheet {
    desk::clouds::Clouds sky;
    std::string elide_sample = "A long thread title that will not fit in a narrow sidebar row";

    void heading(ui::Painter& p, Vec2 at, const char* text) { p.text(at, kHeading, text, kInk); }
    void label(ui::Painter& p, Vec2 centre_top, std::string_view text) {
        p.text_aligned(centre_top, ui::Align::Center, ui::Align::Min, kLabel, text, kDim);
    }

    void icons(ui::Painter& p, float top) {
        heading(p, {24, top}, "Icons (sprite)");
        const int per_row = 17;
        const float cw = 76, ch = 50;
        for (int i = 0; i < glass::kIconCount; ++i) {
            float x = 24 + cw * float(i % per_row) + cw / 2, y = top + 26 + ch * float(i / per_row);
            glass::icon(p, glass::Icon(i), kInk, {x, y + 12}, 10);
            label(p, {x, y + 28}, glass::icon_name(glass::Icon(i)));
        }
        float t2 = top + 26 + ch * 4 + 8;
        heading(p, {24, t2}, "Line-art stand-ins (none for the first ten)");
        const int per_row2 = 34;
        for (int i = 0; i < glass::kIconCount; ++i) {
            float x = 24 + 38 * float(i % per_row2) + 19, y = t2 + 36 + 34 * float(i / per_row2);
            glass::fallback(p, glass::Icon(i), kInk, {x, y}, 9);
        }
    }

    void marks(ui::Ui& ui, ui::Painter& p, float top) {
        heading(p, {24, top}, "Mark and spinner");
        float x = 44;
        for (float s : {12.0f, 20.0f, 32.0f}) {
            glass::mark(p, kInk, {x, top + 50}, s);
            x += s + 34;
        }
        for (int k = 0; k < 7; ++k) {
            double t = k / 7.0;
            float cx = x + 24 + 66 * float(k);
            glass::spinner(p, kInk, {cx, top + 46}, 16, t);
            label(p, {cx, top + 86}, "t=" + std::to_string(k) + "/7");
        }
        auto headline = glass::display_text(ui, "Good afternoon & <welcome>", 30);
        float hx = x + 66 * 7 + 30;
        if (headline) {
            float ppp = ui.pixels_per_point();
            p.image(headline->texture.id(), Rect::from_xywh(hx, top + 24, headline->width / ppp, headline->height / ppp),
                    Rect({0, 0}, {1, 1}), kInk);
        } else {
            p.text({hx, top + 30}, {glass::kSerif, 30}, "headline unavailable", Color::rgb(255, 90, 90));
        }
    }

    void widgets(ui::Ui& ui, ui::Painter& p, float top) {
        heading(p, {24, top}, "Pills");
        float y = top + 30;
        float x = 24;
        auto pill = [&](const char* caption, uint8_t icon, const char* text, bool accent, Color base = Color::grey(46)) {
            float w = std::max(Widgets::pill_w(ui, icon != desk::kNoIcon, text), 32.0f);
            Widgets::pill(ui, p, Rect::from_xywh(x, y, w, 32), icon, text, std::string(caption), accent, base);
            label(p, {x + w / 2, y + 38}, caption);
            x += std::max(w, glass::text_w(ui, caption, kLabel)) + 18;
        };
        pill("plain", desk::kNoIcon, "Cancel", false);
        pill("icon + label", uint8_t(glass::Icon::Plus), "New chat", false);
        pill("icon only", uint8_t(glass::Icon::Settings), "", false);
        pill("empty", desk::kNoIcon, "", false);
        pill("accent", uint8_t(glass::Icon::Check), "Save", true);
        pill("discard base", uint8_t(glass::Icon::Trash), "Discard", false, Color::rgb(90, 30, 30));
        Widgets::pill(ui, p, kHoverPill, uint8_t(glass::Icon::Globe), "Hovered", std::string("hover"), false);
        label(p, {kHoverPill.center().x, kHoverPill.max.y + 6}, "hovered");

        heading(p, {24, top + 96}, "Switches, rows and icon buttons");
        y = top + 140;
        Widgets::switch_(ui, p, false, {"off", 0}, 50, y);
        label(p, {50, y + 16}, "off");
        Widgets::switch_(ui, p, true, {"on", 0}, 120, y);
        label(p, {120, y + 16}, "on");
        struct Row {
            const char* text;
            bool hovered, selected;
        };
        float rx = 180;
        for (Row r : {Row{"row", false, false}, Row{"row hovered", true, false}, Row{"row selected", false, true}}) {
            Rect rr = Rect::from_xywh(rx, y - 16, 150, 32);
            Widgets::row_bg(ui, p, rr, r.hovered, r.selected, {r.text, 0});
            p.text_aligned({rr.min.x + 12, rr.center().y}, ui::Align::Min, ui::Align::Center, {glass::kUi, 13}, r.text, kInk);
            rx += 162;
        }
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "plain", 720, y, 16, false);
        label(p, {720, y + 20}, "plain");
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "lit", 790, y, 16, true);
        label(p, {790, y + 20}, "lit");
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "hover", kHoverButton.center().x, kHoverButton.center().y, 16, false);
        label(p, {kHoverButton.center().x, kHoverButton.max.y + 4}, "hovered");

        heading(p, {24, top + 186}, "Elision and scroll area");
        y = top + 214;
        for (float w : {420.0f, 220.0f, 90.0f, 12.0f}) {
            std::string s = desk::elide(ui, elide_sample, {glass::kInterface, 13}, w);
            p.rect_stroke(Rect::from_xywh(24, y, w, 20), 3, {1, Color::grey(60)});
            p.text({28, y + 2}, {glass::kInterface, 13}, s, kInk);
            label(p, {24 + 480, y + 3}, std::to_string(int(w)) + " pt");
            y += 26;
        }
        Rect view = Rect::from_xywh(560, top + 214, 220, 100);
        float offset = 0;
        bool stick = true;
        float start = desk::scroll_area(ui, view, offset, stick, 14 * 20.0f);
        p.rect_stroke(view, 6, {1, Color::grey(60)});
        auto clip = ui.clip(view);
        auto inner = ui.painter();
        for (int i = 0; i < 14; ++i)
            inner.text({view.min.x + 10, start + 20 * float(i) + 2}, {glass::kUi, 13}, "line " + std::to_string(i + 1), kInk);
    }

    void skies(ui::Painter& p, float top) {
        heading(p, {24, top}, "Sky (fade 1, clock 0) and fading in (0.4)");
        sky.paint(p, Rect::from_xywh(24, top + 26, 640, 260), 0, 1, false);
        sky.paint(p, Rect::from_xywh(690, top + 26, 300, 160), 0, 0.4f, false);
    }

    void frame(ui::Ui& ui) {
        auto p = ui.painter();
        icons(p, 16);
        marks(ui, p, 350);
        widgets(ui, p, 470);
        skies(p, 816);
        if (auto err = sky.error()) p.text({690, 1000}, kLabel, "sky failed: " + *err, Color::rgb(255, 90, 90));
    }
};

int run(const std::string& out) {
    platform::XServer x;
    if (auto st = x.start(1600, 1200); !st.ok()) {
        std::fprintf(stderr, "Error: %s\n", st.error().c_str());
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Error: GTK could not start\n");
        return 1;
    }
    Sheet sheet;
    platform::WindowOptions options;
    options.title = "Pellary kit sheet";
    options.inner_size = options.min_size = kSize;
    options.transparent = false;
    auto window = platform::Window::open(options, [&](platform::CreationContext& cc) {
        glass::install_fonts(cc.ui.fonts());
        platform::AppHooks hooks;
        hooks.clear_color = [] { return kPage; };
        hooks.frame = [&](ui::Ui& ui) { sheet.frame(ui); };
        return hooks;
    });
    if (!window.ok()) {
        std::fprintf(stderr, "Error: %s\n", window.error().c_str());
        return 1;
    }
    auto& w = **window;
    // One picture per pointer position; hover animations settle before each is taken.
    auto take = [&](std::optional<Vec2> pointer) -> std::optional<ui::Image> {
        if (pointer)
            w.ui().input().push(ui::event::PointerMoved{*pointer});
        else
            w.ui().input().push(ui::event::PointerLeft{});
        w.request_frame();
        w.pump_for(0.5);
        return w.screenshot(30);
    };
    auto base = take(std::nullopt);
    auto pill_hovered = take(kHoverPill.center());
    auto button_hovered = take(kHoverButton.center());
    if (!base || !pill_hovered || !button_hovered || base->empty()) {
        std::fprintf(stderr, "Error: no picture came back from the window\n");
        return 1;
    }
    float ppp = w.ui().pixels_per_point();
    auto paste = [&](const ui::Image& from, Rect r) {
        r = Rect(r.min - Vec2(4, 4), r.max + Vec2(4, 4));
        for (int y = int(r.min.y * ppp); y < int(r.max.y * ppp) && y < base->height; ++y)
            for (int x = int(r.min.x * ppp); x < int(r.max.x * ppp) && x < base->width; ++x)
                base->set_pixel(x, y, from.pixel(x, y));
    };
    paste(*pill_hovered, kHoverPill);
    paste(*button_hovered, kHoverButton);
    for (size_t i = 3; i < base->rgba.size(); i += 4) base->rgba[i] = 255;  // opaque page
    if (!stbi_write_png(out.c_str(), base->width, base->height, 4, base->rgba.data(), base->width * 4)) {
        std::fprintf(stderr, "Error: could not write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = argc > 1 ? argv[1] : std::string(PELLARY_BUILD_DIR) + "/kit_sheet.png";
    return run(out);
}
