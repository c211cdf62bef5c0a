/*
 * Draws the workspace's icons, logos, headlines, shapes and spinner, mostly by turning SVG text
 * into textures. Icons, logos and headlines take the same path: work out a size in physical
 * pixels, look in a cache, and on a miss run the SVG through librsvg and Cairo, convert the pixels
 * and load a texture. The caches are one process-wide set that is emptied when a different Ui asks
 * for a texture, and failures are stored as well, so a bad document is not rendered again each
 * frame. Headlines have an extra condition: the serif must be baked at the measuring size before a
 * texture is made and cached. The shape helpers use no cache and go straight to the Painter.
 */
#include "desk/glass/glass.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <librsvg/rsvg.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "kit/fs.hpp"

namespace desk::glass::assets {
extern const unsigned char sprite[];
extern const std::size_t sprite_size;
extern const unsigned char manrope_500[];
extern const std::size_t manrope_500_size;
extern const unsigned char manrope_600[];
extern const std::size_t manrope_600_size;
extern const unsigned char serif[];
extern const std::size_t serif_size;
// The two tables below run in parallel: entry i of the names belongs to entry i of the documents,
// and both need logo_count entries of null-terminated text.
extern const std::size_t logo_count;
extern const char* const logo_names[];
extern const char* const logo_svgs[];
}  // namespace desk::glass::assets

namespace desk::glass {
namespace {

// The order must match enum Icon, because icon_name indexes this table with the enum value. Each
// string is also the symbol id looked up in the sprite, so a changed spelling sends that icon to
// its line-art fallback.
constexpr std::array<std::string_view, kIconCount> kNames = {
    "User", "SignOut", "Help", "Keyboard", "Lock", "Card", "Bell", "Palette", "Robot", "Database", "Plus", "Search",
    "Chat", "Code", "Folder", "Grid", "Plug", "Star", "Settings", "Sidebar", "ChevronDown", "ChevronRight",
    "ChevronLeft", "Paperclip", "Sliders", "Globe", "Brain", "Mic", "ArrowUp", "Stop", "Copy", "Retry", "ThumbUp",
    "ThumbDown", "Edit", "Share", "Ghost", "Close", "Check", "Branch", "Terminal", "Diff", "Eye", "Play", "File",
    "Image", "Camera", "Drive", "GitHub", "Mail", "Calendar", "Book", "Download", "Upload", "Dots", "Clock", "Bolt",
    "Shield", "Map", "Spark", "Trash", "Pin", "At", "Slash", "Rewind", "Window", "Sun",
};

long round_away(double v) { return std::lround(v); }  // lround rounds halves away from zero

// Shared by every caller in the process. Each map has its own mutex, and owner_mu is taken before
// the others, so caches_for must be called with none of these locks held. An entry holding nothing
// records a failed render, which is different from a missing entry.
struct Caches {
    std::mutex owner_mu, sprite_mu, display_mu, logo_mu;
    uint64_t owner = 0;  // the Ui whose texture manager made the cached textures
    std::map<std::pair<Icon, uint32_t>, std::optional<ui::Texture>> sprite;
    std::map<std::pair<std::string, uint32_t>, std::optional<DisplayText>> display;
    std::map<std::pair<std::string, uint32_t>, std::optional<ui::Texture>> logo;
    // Kept when the owner changes: the replacement is plain text and tied to no texture manager.
    std::optional<std::string> sprite_text;  // replaced sprite
};
Caches& caches() {
    static Caches c;
    return c;
}

// The textures belong to one Ui's texture manager; a later Ui (a new window) starts afresh instead of
// drawing another manager's texture ids.
Caches& caches_for(const ui::Ui& ui) {
    auto& c = caches();
    std::lock_guard owner(c.owner_mu);
    if (c.owner != ui.serial()) {
        // All three maps are emptied together while owner_mu is still held, so no caller can get
        // the caches under the new owner with old textures left in them. scoped_lock takes the
        // three mutexes without risk of deadlock, whatever the order.
        std::scoped_lock lock(c.sprite_mu, c.display_mu, c.logo_mu);
        c.sprite.clear();
        c.display.clear();
        c.logo.clear();
        c.owner = ui.serial();
    }
    return c;
}

// Copies the embedded bytes into shared storage. A size of zero gives an empty vector, which
// install_fonts tests to see whether a font is there.
std::shared_ptr<const std::vector<unsigned char>> blob(const unsigned char* p, size_t n) {
    return std::make_shared<const std::vector<unsigned char>>(p, p + n);
}

// Cairo's ARGB32 (premultiplied, native-endian words) to premultiplied RGBA bytes.
ui::Image from_cairo(cairo_surface_t* s, int w, int h) {
    // Cairo may hold drawing back, so the flush has to come before the pixels are read.
    cairo_surface_flush(s);
    ui::Image img(w, h);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, not by w * 4, since Cairo may pad them.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            uint32_t v = row[x];
            // The word is laid out as 0xAARRGGBB, so red sits at bit 16 and alpha at bit 24. The
            // colour channels stay multiplied by alpha; nothing is divided out here.
            img.set_pixel(x, y, Color{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)});
        }
    }
    return img;
}

// Renders an SVG fitted and centred into a w x h buffer; nothing on any failure.
std::optional<ui::Image> render_svg(std::string_view svg, int w, int h, bool fit) {
    if (w <= 0 || h <= 0) return std::nullopt;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    std::optional<ui::Image> out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(surface);
        RsvgRectangle viewport{0, 0, double(w), double(h)};
        if (fit) {
            gboolean has_w, has_h, has_box;
            RsvgLength lw, lh;
            RsvgRectangle box;
            rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
            // The viewBox is preferred because it gives plain numbers; the width and height
            // lengths are used only when there is none.
            double dw = has_box ? box.width : lw.length, dh = has_box ? box.height : lh.length;
            double px = w;
            // The longer side fills the buffer. A 24 x 12 viewBox in 48 pixels gives scale 2 and a
            // 48 x 24 viewport at x 0, y 12. Without a usable height the width alone sets the
            // scale, and if the result is not finite the full-buffer viewport stays.
            double scale = std::isnan(dh) || dh <= 0 ? px / dw : px / std::max(dw, dh);
            if (dw > 0 && std::isfinite(scale))
                viewport = {(px - dw * scale) / 2, (px - dh * scale) / 2, dw * scale, dh * scale};
        }
        // The surface is read only after a successful render, so a document that fails halfway
        // yields nothing instead of a partial picture.
        if (rsvg_handle_render_document(handle, cr, &viewport, &error)) out = from_cairo(surface, w, h);
        if (error) g_error_free(error);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return out;
}

// Builds a premultiplied colour: the channels and the alpha are scaled by the same factor, and the
// alpha starts from 255, not from c.a. At 0.5, (200, 100, 50) becomes (100, 50, 25) with alpha
// 128. The clamp keeps factors outside 0 to 1 within a byte.
Color at_opacity(Color c, float s) {
    auto m = [s](uint8_t v) { return uint8_t(std::clamp(v * s, 0.0f, 255.0f) + 0.5f); };
    return {m(c.r), m(c.g), m(c.b), m(255)};
}

// The product mark's corners in its design space.
constexpr float kMark[8][4][2] = {
    {{15, 100}, {33.88f, 84}, {49, 0}, {30.12f, 16}},
    {{51, 100}, {69.88f, 84}, {85, 0}, {66.12f, 16}},
    {{-4.32f, 74}, {13.68f, 74}, {16.56f, 58}, {14.56f, 58}},
    {{41.68f, 74}, {49.68f, 74}, {52.56f, 58}, {44.56f, 58}},
    {{77.68f, 74}, {79.68f, 74}, {98.56f, 58}, {80.56f, 58}},
    {{1.44f, 42}, {19.44f, 42}, {22.32f, 26}, {20.32f, 26}},
    {{47.44f, 42}, {55.44f, 42}, {58.32f, 26}, {50.32f, 26}},
    {{83.44f, 42}, {85.44f, 42}, {104.32f, 26}, {86.32f, 26}},
};

// Maps four corners from design space so that the design point (55, 50) lands on origin. With k =
// 1 and origin (0, 0), the corner (15, 100) becomes (-40, 50).
std::vector<Vec2> quad(int i, Vec2 origin, float k) {
    std::vector<Vec2> pts;
    for (auto& c : kMark[i]) pts.push_back({origin.x + k * (c[0] - 55), origin.y + k * (c[1] - 50)});
    return pts;
}

// Writes the embedded serif once to a private file so fontconfig (and so librsvg) can find it.
void register_serif_with_fontconfig() {
    static std::once_flag once;
    // Runs a single time per process, even when the write fails: the early return counts as done,
    // so the font is not registered later. Both install_fonts and display_text call this, and the
    // second call costs nothing.
    std::call_once(once, [] {
        if (assets::serif_size == 0) return;
        std::string path = std::string(g_get_user_runtime_dir()) + "/pellary-serif-" + std::to_string(assets::serif_size) + ".ttf";
        std::string data(reinterpret_cast<const char*>(assets::serif), assets::serif_size);
        // The file is rewritten only when its contents differ from the embedded bytes, so later
        // runs reuse it.
        if (kit::fs::read_or_empty(path) != data && !kit::fs::write_whole(path, data, 0600).ok()) return;
        FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()));
    });
}

// The toolkit sizes a font by its line height (FreeType's real dimension, ascender to descender)
// while SVG's font-size is the em, so the headline is measured at the size whose em matches.
double serif_line_height_in_ems() {
    // Worked out once and kept. The result is 1 when the serif is absent or FreeType cannot read
    // it, which leaves sizes unchanged.
    static const double ratio = [] {
        double r = 1;
        FT_Library lib = nullptr;
        if (assets::serif_size == 0 || FT_Init_FreeType(&lib) != 0) return r;
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(lib, assets::serif, FT_Long(assets::serif_size), 0, &face) == 0) {
            // FreeType gives the descender as a negative number below the baseline, so the
            // subtraction adds the two parts. An ascender of 970 and a descender of -270 on a
            // 1000-unit em give 1.24.
            if (face->units_per_EM > 0 && face->ascender > face->descender)
                r = double(face->ascender - face->descender) / face->units_per_EM;
            FT_Done_Face(face);
        }
        FT_Done_FreeType(lib);
        return r;
    }();
    return ratio;
}

}  // namespace

std::string_view icon_name(Icon icon) { return kNames[size_t(icon)]; }

// Converts points to physical pixels. A size of 16 at 1.25 pixels per point gives 20, while 4 at
// 1.0 is raised to 8. The result is part of the cache keys, so sizes that round to the same pixel
// count share a texture.
uint32_t icon_pixels(float size, float ppp) { return uint32_t(std::max<long>(8, round_away(double(size) * ppp))); }

// ---- sprite -----------------------------------------------------------------------------------

namespace sprite {
std::string_view text() {
    auto& c = caches();
    std::lock_guard lock(c.sprite_mu);
    if (c.sprite_text) return *c.sprite_text;
    return {reinterpret_cast<const char*>(assets::sprite), assets::sprite_size};
}

// The text and the icon cache change under one lock, because the cached icons were cut from the
// old sprite.
void replace(std::string text) {
    auto& c = caches();
    std::lock_guard lock(c.sprite_mu);
    c.sprite_text = std::move(text);
    c.sprite.clear();
}

// Finds the symbol by plain text search, not by parsing XML, so id must be the first attribute,
// after a single space and in double quotes. The closing quote in the search string keeps a name
// from matching a longer one that begins with it.
std::optional<std::string> document(std::string_view sprite, std::string_view name) {
    std::string open = "<symbol id=\"" + std::string(name) + "\"";
    size_t start = sprite.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    size_t end = sprite.find("</symbol>", start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view stretch = sprite.substr(start, end - start);
    size_t vb = stretch.find("viewBox=\"");
    if (vb == std::string_view::npos) return std::nullopt;
    // Steps over the nine characters of the attribute name, equals sign and opening quote, to the
    // first character of the value.
    vb += 9;
    size_t vb_end = stretch.find('"', vb);
    size_t gt = stretch.find('>');
    if (vb_end == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
    std::string body(stretch.substr(gt + 1));
    // White paint lets icon() tint one texture to any colour when drawing. The position moves on
    // by 4, the length of the replacement, so the search resumes right after it.
    for (size_t at = 0; (at = body.find("currentColor", at)) != std::string::npos; at += 4) body.replace(at, 12, "#fff");
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + std::string(stretch.substr(vb, vb_end - vb)) +
           "\" color=\"#fff\">" + body + "</svg>";
}

std::optional<ui::Image> rasterise(std::string_view svg, uint32_t px) { return render_svg(svg, int(px), int(px), true); }

size_t cache_size() {
    auto& c = caches();
    std::lock_guard lock(c.sprite_mu);
    return c.sprite.size();
}
}  // namespace sprite

// Here size is half the side of the icon: size 8 at 1.5 pixels per point asks for a 24-pixel
// texture, drawn 16 points wide. A Painter without a Ui draws nothing, as there is no texture
// manager to load into.
void icon(Painter& p, Icon which, Color color, Vec2 centre, float size) {
    ui::Ui* ui = p.ui();
    if (!ui) return;
    float ppp = ui->pixels_per_point();
    uint32_t px = icon_pixels(2 * size, ppp);
    auto& c = caches_for(*ui);
    // The outer optional tells whether the cache had an entry, the inner one whether that entry
    // has a texture. Both levels are needed to tell an icon not yet tried from one that failed.
    std::optional<std::optional<ui::Texture>> found;
    {
        std::lock_guard lock(c.sprite_mu);
        if (auto it = c.sprite.find({which, px}); it != c.sprite.end()) found = it->second;
    }
    if (!found) {
        std::optional<ui::Texture> tex;
        std::string name(icon_name(which));
        // sprite::text takes sprite_mu itself, and the mutex is not recursive, so this part must
        // run with the lock released.
        if (auto doc = sprite::document(sprite::text(), name))
            if (auto img = sprite::rasterise(*doc, px))
                tex = ui->load_texture("web_icon_" + name + "_" + std::to_string(px), *img, {true, true});
        std::lock_guard lock(c.sprite_mu);
        c.sprite[{which, px}] = tex;
        found = tex;
    }
    if (!*found) {
        fallback(p, which, color, centre, size);
        return;
    }
    // The side is computed back from the texture's pixels, so one texel covers one physical pixel
    // even when rounding or the minimum of 8 changed the size.
    float side = float(px) / ppp;
    auto snap = [ppp](float v) { return float(round_away(double(v) * ppp)) / ppp; };
    // The corner is moved to a whole physical pixel to keep the icon sharp. At 1.5 pixels per
    // point, 12.3 becomes 18.45 pixels, rounds to 18 and lands on 12.0.
    Vec2 tl{snap(centre.x - side / 2), snap(centre.y - side / 2)};
    p.image((**found).id(), Rect(tl, tl + Vec2(side, side)), Rect({0, 0}, {1, 1}), color);
}

// ---- fonts and text ---------------------------------------------------------------------------

void install_fonts(ui::FontBook& book) {
    auto ui_font = blob(assets::manrope_500, assets::manrope_500_size);
    auto medium = blob(assets::manrope_600, assets::manrope_600_size);
    auto serif = blob(assets::serif, assets::serif_size);
    std::string sans = ui::FontBook::find_system_font("DejaVu Sans");
    std::vector<std::string> sans_tail{sans};
    for (auto& f : ui::FontBook::symbol_fallbacks()) sans_tail.push_back(f);
    // Without the embedded interface font no family is registered at all, since the ones below
    // rely on it as their base or backup.
    if (ui_font->empty()) return;
    book.add_family_data(ui::kSans, ui_font, sans_tail);
    book.add_family_data(kUi, ui_font, ui::FontBook::symbol_fallbacks());
    book.add_family_data(kMedium, medium->empty() ? ui_font : medium, ui::FontBook::symbol_fallbacks());
    // The system faces go first when they are there; the embedded Manrope backs every family.
    const std::string manrope_file = ui::FontBook::find_system_font("Manrope:weight=medium");
    auto system_family = [&](const char* name, const std::string& pattern) {
        std::string file = ui::FontBook::find_system_font(pattern);
        // The path must contain the part of the pattern before the colon, so a substitute font
        // found for a missing family is not taken for the real one. Changing a pattern therefore
        // also changes the file name that is accepted.
        bool usable = !file.empty() && file.find(pattern.substr(0, pattern.find(':'))) != std::string::npos;
        if (usable && !manrope_file.empty()) {
            // Symbols neither face has (the preview screens' "⌄", "▤") come from the symbol fonts.
            std::vector<std::string> files{file, manrope_file};
            for (auto& f : ui::FontBook::symbol_fallbacks()) files.push_back(f);
            book.add_family(name, files);
        }
        else
            book.add_family_data(name, ui_font, ui::FontBook::symbol_fallbacks());
    };
    system_family(kCode, "DejaVuSansMono:style=Book");
    system_family(kInterface, "Inter:style=Regular");
    system_family(kInterfaceStrong, "Inter:weight=semibold");  // its style is named "Semi Bold"
    std::string mono_bold = ui::FontBook::find_system_font("DejaVu Sans Mono:bold");
    std::string mono = ui::FontBook::find_system_font("DejaVu Sans Mono");
    // The toolkit's monospaced family is replaced only when a bold face is found; the regular face
    // then follows as its backup.
    if (!mono_bold.empty()) book.add_family(ui::kMono, {mono_bold, mono});
    if (!serif->empty()) {
        book.add_family_data(kSerif, serif, manrope_file.empty() ? std::vector<std::string>{} : std::vector{manrope_file});
        register_serif_with_fontconfig();
    } else {
        book.add_family_data(kSerif, ui_font);
    }
}

ui::FontId font(float size) { return {kInterface, size}; }

float text_w(ui::Ui& ui, std::string_view text, const ui::FontId& f) { return ui.text_size(f, text).x; }

float para_h(ui::Ui& ui, std::string_view text, const ui::FontId& f, float wrap) { return ui.text_size(f, text, wrap).y; }

void para(Painter& p, std::string_view text, const ui::FontId& f, Color color, Vec2 top_left, float wrap) {
    p.text(top_left, f, text, color, wrap);
}

// ---- shapes -----------------------------------------------------------------------------------

void rrect(Painter& p, const Rect& r, Color color, float radius) {
    float rounding = float(std::clamp<long>(round_away(radius), 0, 255));
    p.rect_stroke(r, rounding, {1.25f, color}, ui::StrokeKind::Middle);
}

// Fill and border fade together with strength. Tiny boxes and strengths up to 0.01 are skipped.
// The corner radius is held to half the shorter side, so radius 16 on a 40 x 20 box becomes 10,
// and the border stays inside r.
void pebble(Painter& p, const Rect& r, Color color, float radius, float strength) {
    if (r.width() < 2 || strength <= 0.01f || r.height() < 2) return;
    float rounding = float(std::clamp<long>(round_away(std::min({radius, r.width() / 2, r.height() / 2})), 0, 255));
    p.rect(r, rounding, at_opacity(color, strength), {1.0f, at_opacity(Color::grey(52), strength)}, ui::StrokeKind::Inside);
}

std::vector<Vec2> arc_points(Vec2 centre, float radius, float from, float to) {
    // Radius 12 over a full turn gives 25.1, so 26 segments and 27 points, both ends included.
    // Angles are in radians, and to may be smaller than from, which walks the arc the other way.
    int n = std::max(6, int(std::ceil(std::abs(to - from) * radius / 3)));
    std::vector<Vec2> pts;
    pts.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        float a = from + float(i) * (to - from) / float(n);
        pts.push_back(centre + Vec2(std::cos(a), std::sin(a)) * radius);
    }
    return pts;
}

void arc(Painter& p, Color color, Vec2 centre, float radius, float from, float to) {
    // Only a colour with all four channels at zero is skipped; premultiplied colours can have zero
    // alpha and still add light.
    if (color.a == 0 && color.r == 0 && color.g == 0 && color.b == 0) return;
    p.polyline(arc_points(centre, radius, from, to), {1.25f, color});
}

// Draws each segment as a separate line, so neighbours are not joined. Fewer than two points draw
// nothing.
void poly(Painter& p, const std::vector<Vec2>& points, Color color, float width) {
    for (size_t i = 1; i < points.size(); ++i) p.line(points[i - 1], points[i], {width, color});
}

// Builds a triangle fan around the average of the points, which suits convex outlines. Points
// after the eighth are ignored, and fewer than three draw nothing.
void fill(Painter& p, const std::vector<Vec2>& points, Color color) {
    size_t n = std::min<size_t>(points.size(), 8);
    if (n < 3) return;
    ui::Mesh m;
    Vec2 sum;
    for (size_t i = 0; i < n; ++i) sum += points[i];
    m.vertices.push_back({sum / float(n), {0, 0}, color});
    for (size_t i = 0; i < n; ++i) m.vertices.push_back({points[i], {0, 0}, color});
    for (uint32_t i = 1; i < n; ++i) m.indices.insert(m.indices.end(), {0, i, i + 1});
    // The last triangle closes the fan. With four points the loop gives (0,1,2), (0,2,3) and
    // (0,3,4), and this adds (0,4,1).
    m.indices.insert(m.indices.end(), {0, uint32_t(n), 1});
    p.mesh(m);
}

void mark(Painter& p, Color color, Vec2 centre, float size) {
    for (int i = 0; i < 8; ++i) fill(p, quad(i, centre, size / 102), color);
}

// A peak runs through the six ticks in kOrder and leaves a fading tail; a full round takes 6/7 of
// a unit of time. At time 0 quad 5 is at 1.0, quad 2 at 0.688, quad 3 at 0.376 and the others at
// the floor of 0.22.
std::vector<float> spinner_ticks(double time) {
    double phase = std::fmod(7 * time, 6.0);
    if (phase < 0) phase += 6;
    static constexpr int kOrder[6] = {5, 6, 7, 4, 3, 2};
    std::vector<float> out(6);
    for (int j = 0; j < 6; ++j) {
        // d is how far the peak has moved past tick j, wrapped into 0 to 6 because fmod keeps the
        // sign of a negative difference. The glow reaches zero at d = 2.5.
        double d = std::fmod(phase - j, 6.0);
        if (d < 0) d += 6;
        double v = std::max(1 - d / 2.5, 0.0);
        out[size_t(kOrder[j] - 2)] = float(0.22 + 0.78 * v);
    }
    return out;
}

void spinner(Painter& p, Color color, Vec2 centre, float size, double time) {
    float s = 2.6f * size, k = s / 102;
    Vec2 origin = centre + Vec2(0, 0.07f * s);
    auto channel = [](uint8_t v, float f) { return uint8_t(std::clamp(v * f, 0.0f, 255.0f) + 0.5f); };
    // The two long bars stay at a steady 35 percent; 89 is 0.35 * 255 rounded, which keeps the
    // colour premultiplied.
    Color bars{channel(color.r, 0.35f), channel(color.g, 0.35f), channel(color.b, 0.35f), 89};
    fill(p, quad(0, origin, k), bars);
    fill(p, quad(1, origin, k), bars);
    auto ticks = spinner_ticks(time);
    for (int q = 2; q < 8; ++q) fill(p, quad(q, origin, k), at_opacity(color, ticks[size_t(q - 2)]));
    // Each drawn frame asks for the next, so the animation goes on just as long as the spinner is
    // being drawn.
    if (p.ui()) p.ui()->request_repaint();
}

// ---- cached rasterisers -----------------------------------------------------------------------

std::string xml_escape(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else out += ch;
    }
    return out;
}

std::string display_document(std::string_view text, int w, int h, uint32_t px, int m) {
    std::string esc = xml_escape(text);
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\">"
                  "<defs><filter id=\"s\" x=\"-10%%\" y=\"-30%%\" width=\"120%%\" height=\"160%%\">"
                  "<feGaussianBlur stdDeviation=\"0.05\"/></filter></defs>",
                  w, h);
    std::string doc = buf;
    // Only numbers and fixed strings go through the fixed-size buffer; the headline itself is
    // appended to the string, so its length does not matter.
    auto text_el = [&](const char* extra, double y) {
        char head[256];
        std::snprintf(head, sizeof head, "<text x=\"%d\" y=\"%.3f\" font-family=\"Libre Baskerville\" font-size=\"%u\" %s>", m,
                      y, px, extra);
        doc += head + esc + "</text>";
    };
    // The shadow comes first so the white text covers it. At px 32 and h 52 the text baseline is
    // 34.32 and the shadow sits 0.96 lower.
    text_el("fill=\"#000\" fill-opacity=\"0.32\" filter=\"url(#s)\"", 0.66 * h + 0.03 * px);
    text_el("fill=\"#fff\"", 0.66 * h);
    return doc + "</svg>";
}

// Also true for a headline whose render failed, since that result is stored too. It uses caches()
// because there is no Ui here to compare with the owner.
bool display_cached(std::string_view text, uint32_t px) {
    auto& c = caches();
    std::lock_guard lock(c.display_mu);
    return c.display.count({std::string(text), px}) > 0;
}

// Returns nothing in two cases: the serif is still being baked, which is not cached and is tried
// again on the next call, or the render failed, which is cached.
std::optional<DisplayText> display_text(ui::Ui& ui, std::string_view text, float size) {
    float ppp = ui.pixels_per_point();
    uint32_t px = uint32_t(std::max<long>(0, round_away(double(size) * ppp)));
    auto& c = caches_for(ui);
    std::pair<std::string, uint32_t> key{std::string(text), px};
    {
        std::lock_guard lock(c.display_mu);
        if (auto it = c.display.find(key); it != c.display.end()) return it->second;
    }
    // Measured with a stand-in font the texture would be cut short, and cached so for good: wait for
    // the serif to be baked at this size (the caller draws ordinary text meanwhile).
    const ui::FontId measure_font{kSerif, float(size * serif_line_height_in_ems())};
    if (ui.fonts().has_family(kSerif) && !ui.fonts().baked(measure_font)) {
        text_w(ui, text, measure_font);  // asks for the bake
        ui.request_repaint();
        return std::nullopt;
    }
    register_serif_with_fontconfig();
    int m = int(std::ceil(px / 4.0));
    float tw = text_w(ui, text, measure_font);
    // The margin is added on both sides in pixels, while the measured width is in points and needs
    // ppp. Size 16 at ppp 2 gives px 32 and m 8; a text 100 points wide then makes a 216 x 52
    // image.
    int w = int(std::ceil(2 * m + tw * ppp)), h = int(std::ceil(1.6 * px));
    std::optional<DisplayText> out;
    if (auto img = render_svg(display_document(text, w, h, px, m), w, h, false))
        out = DisplayText{ui.load_texture("display_" + std::to_string(px) + "_" + key.first, *img, {true, true}), w, h};
    std::lock_guard lock(c.display_mu);
    c.display[key] = out;
    return out;
}

// Compares names exactly, case included. The returned view points into the embedded data, so it
// stays valid for the life of the program.
std::string_view embedded_logo(std::string_view name) {
    for (std::size_t i = 0; i < assets::logo_count; ++i)
        if (name == assets::logo_names[i]) return assets::logo_svgs[i];
    return {};
}

std::optional<ui::Texture> logo_svg(ui::Ui& ui, std::string_view name, std::string_view svg, float size) {
    uint32_t px = icon_pixels(size, ui.pixels_per_point());
    auto& c = caches_for(ui);
    // The key holds the name and pixel size but not the SVG text, so a name has to stand for the
    // same document in every call; a different one would get the texture cached first.
    std::pair<std::string, uint32_t> key{std::string(name), px};
    {
        std::lock_guard lock(c.logo_mu);
        if (auto it = c.logo.find(key); it != c.logo.end()) return it->second;
    }
    std::optional<ui::Texture> out;
    if (auto img = render_svg(svg, int(px), int(px), true))
        out = ui.load_texture("logo_" + key.first + "_" + std::to_string(px), *img, {true, true});
    std::lock_guard lock(c.logo_mu);
    c.logo[key] = out;
    return out;
}

}  // namespace desk::glass
