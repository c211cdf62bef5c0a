// kit_sheet [out.png]: paints every icon (sprite and line-art stand-in), the mark, the spinner,
// the widget kit in its states and the sky into one window on a private Xvfb and writes it as a
// PNG (default: kit_sheet.png in the build folder) for a person to look over; a second page,
// out_markdown.png, shows a rendered answer with every kind of markdown block.
#include <gtk/gtk.h>
#include <stb_image_write.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/chat/markdown.hpp"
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

// Paints a page with fixed coordinates in a real window and takes pictures of it. `run` starts the
// X server, then GTK, then opens a window whose frame hook calls `Sheet::frame`, which paints the
// page that `page` selects. The `take` lambda places the pointer, lets frames pass and returns a
// screenshot. Three shots of the kit page are merged into one picture, then `page` is switched for
// a fourth. The hover rectangles serve the painting, the pointer positions and the merging alike,
// so all three stay in step.
constexpr Vec2 kSize{1320, 1110};
const Color kPage = Color::grey(26);
const Color kInk = Color::grey(237);
const Color kDim{150, 150, 158, 255};
const ui::FontId kLabel{glass::kUi, 11};
const ui::FontId kHeading{glass::kMedium, 14};

// Where the widgets that need the pointer over them sit; each gets its own frame, then is copied in.
const Rect kHoverPill = Rect::from_xywh(560, 500, 120, 32);
// The centre is (856, 610), on the row of icon buttons that `widgets` puts at top + 140 with top =
// 470. The pill's 500 is likewise 470 + 30. If `frame` moves that section, both rectangles must
// move with it.
const Rect kHoverButton = Rect::from_xywh(840, 594, 32, 32);

// The markdown page: an answer in two 600-point columns.
constexpr float kAnswerWidth = 600;
// A raw literal, so quotes and line breaks arrive as typed. It ends at the first closing
// parenthesis followed by a double quote, a pair the text itself must not contain.
constexpr const char* kAnswerLeft = R"(# Heading one
Every text line is a block of its own; **bold words**, `inline code`, a [markdown link](https://example.org/a b) and a bare address https://example.org/docs. stay on one line.
A second line right after the first, 4 points below it.

## Heading two
### Heading three
####### Seven hashes still make a heading
#hashtag is a paragraph that shows its hash
1. first numbered item
12. twelfth, with **bold** and `code`
  3. nested numbered item
1234. is a paragraph, as are 1.5 x and 1.x
- bullet item
- a bullet whose text is long enough to wrap onto a second row inside the answer column, with a link to [the guide that wraps](https://example.org/guide)
  - nested bullet
    - deeper bullet
- - - is a bullet too
> a quote with **bold** that is brighter than the rest
>not a quote, a paragraph
Unclosed **bold runs to the end, *single stars* and _underscores_ stay, a lone ` backtick too
---
***
-*-
Text after three rules.)";
// By markdown's rules an open fence takes in everything after it, so new cases belong above the
// last one.
constexpr const char* kAnswerRight = R"(```rust
// comments are grey
fn main() -> Result<(), Error> {
    let path = "it's "quoted"";   # not a comment here
    let version = 1.2.3;
    for item in self.items { Self::check(item, 'x', `raw`)?; }
    # an indented hash line is a comment
}
```
```
```
| Tool | Kind | Notes |
|:-----|:----:|------:|
| grep | read | searches **many** files |
| edit | write | changes `one` file, see [docs](https://example.org/edit) |
| ragged row |
A table too wide for the column:
| Column | Wide column that is far too wide for the answer column so the table has to fit | Another wide column with plenty of words in it as well |
|---|---|---|
| id | the wide columns shrink in proportion | and the table ends at the column's right edge |
A separator-only table follows and shows nothing:
|---|---|
After it, an unclosed fence:
```python
unclosed fence runs to the end
)";

struct Sheet {
    desk::clouds::Clouds sky;
    std::string elide_sample = "A long thread title that will not fit in a narrow sidebar row";

    void heading(ui::Painter& p, Vec2 at, const char* text) { p.text(at, kHeading, text, kInk); }
    void label(ui::Painter& p, Vec2 centre_top, std::string_view text) {
        p.text_aligned(centre_top, ui::Align::Center, ui::Align::Min, kLabel, text, kDim);
    }

    // Icon i goes to column i % 17 and row i / 17. Seventeen cells of 76 points end at 24 + 1292 =
    // 1316, just inside the page's width of 1320, so another column would not fit.
    void icons(ui::Painter& p, float top) {
        heading(p, {24, top}, "Icons (sprite)");
        const int per_row = 17;
        const float cw = 76, ch = 50;
        for (int i = 0; i < glass::kIconCount; ++i) {
            float x = 24 + cw * float(i % per_row) + cw / 2, y = top + 26 + ch * float(i / per_row);
            glass::icon(p, glass::Icon(i), kInk, {x, y + 12}, 10);
            label(p, {x, y + 28}, glass::icon_name(glass::Icon(i)));
        }
        // Room is kept for four rows, which is 68 icons; a fifth row would land on this heading.
        float t2 = top + 26 + ch * 4 + 8;
        heading(p, {24, t2}, "Line-art stand-ins (none for the first ten)");
        // Cells half as wide, twice as many: 34 * 38 is the same 1292 points. Two rows hold 68
        // icons and end above 350, where `marks` begins.
        const int per_row2 = 34;
        for (int i = 0; i < glass::kIconCount; ++i) {
            float x = 24 + 38 * float(i % per_row2) + 19, y = t2 + 36 + 34 * float(i / per_row2);
            glass::fallback(p, glass::Icon(i), kInk, {x, y}, 9);
        }
    }

    void marks(ui::Ui& ui, ui::Painter& p, float top) {
        heading(p, {24, top}, "Mark and spinner");
        float x = 44;
        // The step grows with the mark just drawn, so x goes 44, 90, 144 and ends at 210, from
        // which the spinners and the headline are placed.
        for (float s : {12.0f, 20.0f, 32.0f}) {
            glass::mark(p, kInk, {x, top + 50}, s);
            x += s + 34;
        }
        // The phases are constants, not read from a clock, so the spinners are asked for the same
        // picture in each shot.
        for (int k = 0; k < 7; ++k) {
            double t = k / 7.0;
            float cx = x + 24 + 66 * float(k);
            glass::spinner(p, kInk, {cx, top + 46}, 16, t);
            label(p, {cx, top + 86}, "t=" + std::to_string(k) + "/7");
        }
        auto headline = glass::display_text(ui, "Good afternoon & <welcome>", 30);
        float hx = x + 66 * 7 + 30;
        if (headline) {
            // The texture is measured in pixels and the painter works in points. At 2 pixels per
            // point a texture 400 pixels wide must cover 200 points; without the division it would
            // be drawn at twice its size.
            float ppp = ui.pixels_per_point();
            p.image(headline->texture.id(),
                    Rect::from_xywh(hx, top + 24, headline->width / ppp, headline->height / ppp),
                    Rect({0, 0}, {1, 1}), kInk);
        } else {
            p.text({hx, top + 30}, {glass::kSerif, 30}, "headline unavailable", Color::rgb(255, 90, 90));
        }
    }

    void widgets(ui::Ui& ui, ui::Painter& p, float top) {
        heading(p, {24, top}, "Pills");
        float y = top + 30;
        float x = 24;
        // Each call moves the captured x along, so the order of the calls is the order on the
        // sheet from left to right.
        auto pill = [&](const char* caption, uint8_t icon, const char* text, bool accent,
                        Color base = Color::grey(46)) {
            // The floor of 32 equals the height, so a pill with little or no content is still at
            // least square.
            float w = std::max(Widgets::pill_w(ui, icon != desk::kNoIcon, text), 32.0f);
            Widgets::pill(ui, p, Rect::from_xywh(x, y, w, 32), icon, text, std::string(caption), accent,
                          base);
            label(p, {x + w / 2, y + 38}, caption);
            // Steps by the wider of pill and caption, so a narrow pill with a long caption still
            // leaves room for it.
            x += std::max(w, glass::text_w(ui, caption, kLabel)) + 18;
        };
        pill("plain", desk::kNoIcon, "Cancel", false);
        pill("icon + label", uint8_t(glass::Icon::Plus), "New chat", false);
        pill("icon only", uint8_t(glass::Icon::Settings), "", false);
        pill("empty", desk::kNoIcon, "", false);
        pill("accent", uint8_t(glass::Icon::Check), "Save", true);
        pill("discard base", uint8_t(glass::Icon::Trash), "Discard", false, Color::rgb(90, 30, 30));
        // Placed at its own rectangle rather than at the running x, because `run` sends the
        // pointer to its centre.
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
        for (Row r :
             {Row{"row", false, false}, Row{"row hovered", true, false}, Row{"row selected", false, true}}) {
            Rect rr = Rect::from_xywh(rx, y - 16, 150, 32);
            // Hover is passed in as a flag here, so these rows show it without the pointer and
            // need no shot of their own.
            Widgets::row_bg(ui, p, rr, r.hovered, r.selected, {r.text, 0});
            p.text_aligned({rr.min.x + 12, rr.center().y}, ui::Align::Min, ui::Align::Center,
                           {glass::kUi, 13}, r.text, kInk);
            rx += 162;
        }
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "plain", 720, y, 16, false);
        label(p, {720, y + 20}, "plain");
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "lit", 790, y, 16, true);
        label(p, {790, y + 20}, "lit");
        Widgets::icon_btn(ui, p, glass::Icon::Sidebar, "hover", kHoverButton.center().x,
                          kHoverButton.center().y, 16, false);
        label(p, {kHoverButton.center().x, kHoverButton.max.y + 4}, "hovered");

        heading(p, {24, top + 186}, "Elision and scroll area");
        y = top + 214;
        // The same title is fitted into ever smaller widths; the outline shows the width that
        // `elide` was given.
        for (float w : {420.0f, 220.0f, 90.0f, 12.0f}) {
            std::string s = desk::elide(ui, elide_sample, {glass::kInterface, 13}, w);
            p.rect_stroke(Rect::from_xywh(24, y, w, 20), 3, {1, Color::grey(60)});
            p.text({28, y + 2}, {glass::kInterface, 13}, s, kInk);
            label(p, {24 + 480, y + 3}, std::to_string(int(w)) + " pt");
            y += 26;
        }
        Rect view = Rect::from_xywh(560, top + 214, 220, 100);
        // Both are locals, so no scroll position is kept here from one frame to the next. The
        // content is 14 * 20 = 280 points tall in a view of 100, and `start` is the y from which
        // the lines are laid out.
        float offset = 0;
        bool stick = true;
        float start = desk::scroll_area(ui, view, offset, stick, 14 * 20.0f);
        p.rect_stroke(view, 6, {1, Color::grey(60)});
        auto clip = ui.clip(view);
        // The lines use a painter fetched after the clip was set, not p, which `frame` fetched
        // before it.
        auto inner = ui.painter();
        for (int i = 0; i < 14; ++i)
            inner.text({view.min.x + 10, start + 20 * float(i) + 2}, {glass::kUi, 13},
                       "line " + std::to_string(i + 1), kInk);
    }

    void skies(ui::Painter& p, float top) {
        heading(p, {24, top}, "Sky (fade 1, clock 0) and fading in (0.4)");
        // The clock argument is a constant 0, so a repaint for a later shot does not pass in a
        // moved time.
        sky.paint(p, Rect::from_xywh(24, top + 26, 640, 260), 0, 1, false);
        sky.paint(p, Rect::from_xywh(690, top + 26, 300, 160), 0, 0.4f, false);
    }

    void markdown(ui::Ui& ui) {
        auto p = ui.painter();
        heading(p, {24, 16}, "Rendered markdown (two answer columns of 600 pt)");
        desk::chat::md(p, kAnswerLeft, true, 24, 48, kAnswerWidth);
        // The second column starts at 24 + 600 + 48 = 672 and ends at 1272, within the page.
        desk::chat::md(p, kAnswerRight, true, 24 + kAnswerWidth + 48, 48, kAnswerWidth);
    }

    int page = 0;  // 0 the kit, 1 the markdown page

    void frame(ui::Ui& ui) {
        if (page == 1) return markdown(ui);
        auto p = ui.painter();
        icons(p, 16);
        marks(ui, p, 350);
        widgets(ui, p, 470);
        skies(p, 816);
        // Asked after `skies` has painted, so that an error raised by this frame's painting can be
        // shown too.
        if (auto err = sky.error())
            p.text({690, 1000}, kLabel, "sky failed: " + *err, Color::rgb(255, 90, 90));
    }
};

// Returns 1 with a message on stderr at the first step that fails, and 0 once both pictures are
// written. GTK needs a display to connect to, so the server must be started before it. The server
// is also declared first and so destroyed last, after the window.
int run(const std::string& out) {
    platform::XServer x;
    // The screen is larger than the window's 1320 by 1110, so the whole page fits on it.
    if (auto st = x.start(1600, 1200); !st.ok()) {
        std::fprintf(stderr, "Error: %s\n", st.error().c_str());
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Error: GTK could not start\n");
        return 1;
    }
    // Declared before the window and so destroyed after it: the frame hook holds a reference to
    // this object.
    Sheet sheet;
    platform::WindowOptions options;
    options.title = "Pellary kit sheet";
    // The minimum equals the wanted size because the layout is fixed and does not adapt to a
    // smaller window.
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
        // The input keeps its state between shots, so "no pointer" has to be sent as an event: the
        // markdown page is taken right after the shot with the pointer on the button.
        if (pointer)
            w.ui().input().push(ui::event::PointerMoved{*pointer});
        else
            w.ui().input().push(ui::event::PointerLeft{});
        w.request_frame();
        w.pump_for(0.5);
        // New font sizes bake on a thread: the picture waits (bounded) until text draws with its own sizes.
        for (int i = 0; i < 600 && (w.ui().fonts().baking() || w.ui().fonts().needs_rebuild(w.ui().pixels_per_point())); ++i) w.pump_for(0.05);
        // Reached even if the 600 rounds of 0.05 (30 in total) run out while fonts are still
        // baking.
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
    // Copies r, grown by 4 points on each side, to the same place in `base`; the loops stop at the
    // edges of `base`. At 2 pixels per point the button's columns run from (840 - 4) * 2 = 1672 up
    // to, but not including, (872 + 4) * 2 = 1752.
    auto paste = [&](const ui::Image& from, Rect r) {
        r = Rect(r.min - Vec2(4, 4), r.max + Vec2(4, 4));
        for (int y = int(r.min.y * ppp); y < int(r.max.y * ppp) && y < base->height; ++y)
            for (int x = int(r.min.x * ppp); x < int(r.max.x * ppp) && x < base->width; ++x)
                base->set_pixel(x, y, from.pixel(x, y));
    };
    paste(*pill_hovered, kHoverPill);
    paste(*button_hovered, kHoverButton);
    // The frame hook reads this at the next frame, so it may change only once the three kit shots
    // are taken.
    sheet.page = 1;
    auto answer = take(std::nullopt);
    if (!answer || answer->empty()) {
        std::fprintf(stderr, "Error: no picture of the markdown page came back from the window\n");
        return 1;
    }
    // The suffix goes before the extension: sheet.png gives sheet_markdown.png. A name without the
    // extension, such as sheet, gives the same second name, while the first page is written to
    // sheet as it stands.
    std::string answer_out =
        out.ends_with(".png") ? out.substr(0, out.size() - 4) + "_markdown.png" : out + "_markdown.png";
    // Pointers, so that the loop changes the alpha in the pictures themselves and no pixels are
    // copied.
    const std::pair<ui::Image*, const std::string*> pages[] = {{&*base, &out}, {&*answer, &answer_out}};
    for (auto [image, path] : pages) {
        for (size_t i = 3; i < image->rgba.size(); i += 4) image->rgba[i] = 255;  // opaque page
        // The last argument is the length of a row in bytes, four per pixel without padding: 5280
        // for a row of 1320.
        if (!stbi_write_png(path->c_str(), image->width, image->height, 4, image->rgba.data(),
                            image->width * 4)) {
            std::fprintf(stderr, "Error: could not write %s\n", path->c_str());
            return 1;
        }
        // Printed only after the file is written. If the second page fails, the first file and its
        // printed name remain.
        std::printf("%s\n", path->c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = argc > 1 ? argv[1] : std::string(PELLARY_BUILD_DIR) + "/kit_sheet.png";
    return run(out);
}
