// Painter: premultiplied shapes on ImGui draw lists, recorded for headless tests.
#include "ui/painter.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "kit/utf8.hpp"
#include "ui/ui.hpp"

namespace ui {

namespace {
// Turns shape, text, mesh and image calls into ImGui draw list geometry, and into PaintOps when
// the Ui has a recorder. A call typically passes its colour through fade(), records the op,
// returns early if nothing would show, and then draws under clip_. Recording comes before those
// checks, so ops appear even without a draw list. Text the baked ranges cover goes straight to
// ImGui; other text becomes a galley, whose shaped runs GlyphPen draws from glyph page textures.
ImVec2 iv(Vec2 v) { return ImVec2(v.x, v.y); }
constexpr float kPi = 3.14159265358979f;

// The point count follows the larger radius, for edges about 3 units long: radius 30 has a
// circumference of 188.5 and gets 63 points. The clamp keeps tiny ellipses round and huge ones
// affordable. The first point is not repeated at the end, so outlines must be drawn closed.
std::vector<Vec2> ellipse_points(Vec2 c, Vec2 radii) {
    int n = std::clamp(int(std::ceil(std::max(radii.x, radii.y) * 2 * kPi / 3)), 12, 256);
    std::vector<Vec2> pts;
    pts.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        float a = 2 * kPi * float(i) / float(n);
        pts.push_back({c.x + radii.x * std::cos(a), c.y + radii.y * std::sin(a)});
    }
    return pts;
}

// Draws shaped glyphs from their baked pages, binding each page's texture as it comes; a glyph not baked
// yet is asked for and left out of this frame.
class GlyphPen {
  public:
    // Colour glyphs are tinted with white at the text's alpha, so they keep their own colours yet
    // fade with the text.
    GlyphPen(ImDrawList* list, Ui& ui, Color c)
        : list_(list), ui_(ui), book_(ui.fonts()), ppp_(ui.pixels_per_point()), tint_(c.packed()),
          colour_tint_(Color::white_alpha(c.a).packed()) {}
    ~GlyphPen() {
        // draw() leaves its last texture pushed, and this pop balances it. The pen must therefore
        // end before anything else is drawn on the list.
        if (bound_) list_->PopTextureID();
    }
    void draw(const ShapedItem& item, const ShapedGlyph& gl, float pen, float baseline) {
        const float em_px = item.em * ppp_;
        const GlyphSlot* slot = book_.glyph(item.face, gl.id, em_px);
        // A slot of zero width has no pixels to draw, and a missing slot or texture skips the
        // glyph. Callers advance the pen themselves, so the glyphs after it keep their places.
        const TextureId tex = slot && slot->w > 0 ? ui_.glyph_texture(slot->page) : 0;
        if (!tex) return;
        // The texture is switched only when the page changes, since each switch can split the draw
        // command.
        if (tex != bound_) {
            if (bound_) list_->PopTextureID();
            list_->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)));
            bound_ = tex;
        }
        // The slot may be baked at another size than the one asked for: 30 pixels drawn from a 20
        // pixel slot scales by 1.5.
        const float s = em_px / slot->px;
        // The glyph's origin is rounded to a whole device pixel before the bitmap's offset is
        // added. At 2 pixels per point, x 10.3 is 20.6 pixels and rounds to 21; a left offset of 1
        // makes 22, which is 11 points.
        const float gx = std::round((pen + gl.dx) * ppp_) + float(slot->left) * s;
        // `top` is measured upwards from the baseline while y grows downwards, hence the
        // subtraction.
        const float gy = std::round((baseline - gl.dy) * ppp_) - float(slot->top) * s;
        const float side = 1.0f / float(kGlyphPageSide);
        list_->PrimReserve(6, 4);
        list_->PrimRectUV(ImVec2(gx / ppp_, gy / ppp_), ImVec2((gx + float(slot->w) * s) / ppp_, (gy + float(slot->h) * s) / ppp_),
                          ImVec2(float(slot->x) * side, float(slot->y) * side),
                          ImVec2(float(slot->x + slot->w) * side, float(slot->y + slot->h) * side),
                          slot->color ? colour_tint_ : tint_);
    }

  private:
    ImDrawList* list_;
    Ui& ui_;
    FontBook& book_;
    float ppp_;
    ImU32 tint_, colour_tint_;
    // 0 means no texture has been pushed yet.
    TextureId bound_ = 0;
};

}  // namespace

Painter Painter::with_clip(const Rect& r) const {
    Painter p = *this;
    // Intersecting means a nested painter can narrow the clip but not widen it.
    p.clip_ = clip_.intersect(r);
    return p;
}

Painter Painter::with_opacity(float s) const {
    Painter p = *this;
    // Opacities multiply: 0.5 inside 0.5 gives 0.25. The clamp keeps a factor above 1 from
    // brightening what the parent dimmed.
    p.opacity_ = opacity_ * std::clamp(s, 0.0f, 1.0f);
    return p;
}

void Painter::record(PaintOp op) const {
    if (!ui_ || !ui_->recorder()) return;
    // Clip and layer are stamped here, so callers fill in only the shape.
    op.clip = clip_;
    op.layer = layer_;
    ui_->recorder()->ops.push_back(std::move(op));
}

// Runs one ImGui primitive under this painter's clip. ImGui's anti-aliasing fringe fades a colour
// to "same colour, alpha 0", which in premultiplied blending adds light; the fringe is made fully
// transparent instead. A colour whose own alpha is 0 (additive light) is drawn without a fringe.
template <class F>
void Painter::emit(Color c, F&& draw) {
    if (!list_) return;
    bool additive = c.a == 0;
    ImDrawListFlags saved = list_->Flags;
    if (additive) list_->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex);
    // `false` replaces the list's current clip instead of intersecting with it; clip_ already
    // holds the nested intersections.
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    // Vertices from here on belong to this primitive, so the patch below leaves earlier shapes
    // alone. `draw` must only append.
    int start = list_->VtxBuffer.Size;
    // ImGui skips alpha-0 colours, so additive ones are drawn with alpha 1 and patched back.
    draw(additive ? c.packed() | (1u << 24) : c.packed());
    for (int i = start; i < list_->VtxBuffer.Size; ++i) {
        ImU32& col = list_->VtxBuffer[i].col;
        if (additive) col = c.packed();
        else if ((col & IM_COL32_A_MASK) == 0) col = 0;
    }
    list_->PopClipRect();
    // Other painters may share the list, so the anti-aliasing flags must not stay changed.
    list_->Flags = saved;
}

void Painter::rect_filled(const Rect& r, float rounding, Color fill) {
    Color c = fade(fill);
    // Recorded before the visibility test, so an empty or transparent rectangle still leaves an
    // op.
    record(PaintOp::make(PaintOp::RectFill, r, c, 0, rounding));
    if (c == Color::transparent() || !r.is_positive()) return;
    emit(c, [&](ImU32 col) { list_->AddRectFilled(iv(r.min), iv(r.max), col, rounding); });
}

void Painter::rect_stroke(const Rect& r, float rounding, Stroke stroke, StrokeKind kind) {
    Color c = fade(stroke.color);
    float w = stroke.width;
    // ImGui centres a stroke on its path, so the path moves by half the width. With width 2 and
    // rounding 6, Inside shrinks the rectangle by 1 and rounds by 5, while Outside grows it by 1
    // and rounds by 7.
    float d = kind == StrokeKind::Inside ? w / 2 : kind == StrokeKind::Outside ? -w / 2 : 0;
    Rect path = r.shrink(d);
    float rr = std::max(0.0f, rounding - d);
    // The op keeps the caller's rectangle and rounding, not the shifted path.
    record(PaintOp::make(PaintOp::RectStroke, r, c, w, rounding));
    if (w <= 0 || c == Color::transparent()) return;
    emit(c, [&](ImU32 col) { list_->AddRect(iv(path.min), iv(path.max), col, rr, 0, w); });
}

void Painter::rect(const Rect& r, float rounding, Color fill, Stroke stroke, StrokeKind kind) {
    rect_filled(r, rounding, fill);
    // The stroke comes second so that it lies over the fill's edge.
    if (stroke.width > 0) rect_stroke(r, rounding, stroke, kind);
}

void Painter::circle_filled(Vec2 center, float radius, Color fill) {
    Color c = fade(fill);
    record(PaintOp::make(PaintOp::Circle, Rect::from_center(center, {radius * 2, radius * 2}), c));
    if (radius <= 0 || c == Color::transparent()) return;
    emit(c, [&](ImU32 col) { list_->AddCircleFilled(iv(center), radius, col, 0); });
}

void Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) {
    Color c = fade(stroke.color);
    record(PaintOp::make(PaintOp::CircleStroke, Rect::from_center(center, {radius * 2, radius * 2}), c, stroke.width));
    if (radius <= 0 || stroke.width <= 0 || c == Color::transparent()) return;
    emit(c, [&](ImU32 col) { list_->AddCircle(iv(center), radius, col, 0, stroke.width); });
}

void Painter::line(Vec2 a, Vec2 b, Stroke stroke) {
    Color c = fade(stroke.color);
    // The corners are sorted because the ends may come in either order; a level line is recorded
    // with zero height.
    record(PaintOp::make(PaintOp::Line, Rect({std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}), c,
            stroke.width));
    if (stroke.width <= 0 || c == Color::transparent()) return;
    emit(c, [&](ImU32 col) { list_->AddLine(iv(a), iv(b), col, stroke.width); });
}

static Rect bounds(const std::vector<Vec2>& pts) {
    // Without points the result stays Rect::nothing().
    Rect r = Rect::nothing();
    for (auto p : pts) {
        r.min.x = std::min(r.min.x, p.x), r.min.y = std::min(r.min.y, p.y);
        r.max.x = std::max(r.max.x, p.x), r.max.y = std::max(r.max.y, p.y);
    }
    return r;
}

void Painter::polyline(const std::vector<Vec2>& points, Stroke stroke, bool closed) {
    Color c = fade(stroke.color);
    record(PaintOp::make(PaintOp::Polyline, bounds(points), c, stroke.width));
    // ImGui needs at least two points for a line; shorter input is recorded but not drawn.
    if (points.size() < 2 || stroke.width <= 0 || c == Color::transparent()) return;
    std::vector<ImVec2> pts(points.size());
    for (size_t i = 0; i < points.size(); ++i) pts[i] = iv(points[i]);
    emit(c, [&](ImU32 col) { list_->AddPolyline(pts.data(), int(pts.size()), col, closed ? ImDrawFlags_Closed : 0, stroke.width); });
}

void Painter::convex_polygon(const std::vector<Vec2>& points, Color fill, Stroke stroke) {
    Color c = fade(fill);
    // The op carries the fill colour and the stroke's width, but not the stroke's colour.
    record(PaintOp::make(PaintOp::Polygon, bounds(points), c, stroke.width));
    if (points.size() >= 3 && c != Color::transparent()) {
        std::vector<ImVec2> pts(points.size());
        for (size_t i = 0; i < points.size(); ++i) pts[i] = iv(points[i]);
        emit(c, [&](ImU32 col) { list_->AddConvexPolyFilled(pts.data(), int(pts.size()), col); });
    }
    // This stands outside the fill's test, so a polygon with a transparent fill still gets its
    // outline.
    if (stroke.width > 0) {
        Painter p = *this;
        // Without ui_, record() returns at once, while the copy's list_ still lets polyline()
        // draw.
        if (p.ui_ && p.ui_->recorder()) p.ui_ = nullptr;  // recorded once, as the polygon
        p.polyline(points, stroke, true);
    }
}

void Painter::ellipse_filled(Vec2 center, Vec2 radii, Color fill) {
    Color c = fade(fill);
    record(PaintOp::make(PaintOp::Ellipse, Rect::from_center(center, radii * 2), c));
    if (c == Color::transparent() || radii.x <= 0 || radii.y <= 0) return;
    auto pts = ellipse_points(center, radii);
    std::vector<ImVec2> ip(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) ip[i] = iv(pts[i]);
    emit(c, [&](ImU32 col) { list_->AddConvexPolyFilled(ip.data(), int(ip.size()), col); });
}

void Painter::ellipse_stroke(Vec2 center, Vec2 radii, Stroke stroke) {
    Color c = fade(stroke.color);
    record(PaintOp::make(PaintOp::Ellipse, Rect::from_center(center, radii * 2), c, stroke.width));
    if (c == Color::transparent() || stroke.width <= 0) return;
    auto pts = ellipse_points(center, radii);
    std::vector<ImVec2> ip(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) ip[i] = iv(pts[i]);
    emit(c, [&](ImU32 col) { list_->AddPolyline(ip.data(), int(ip.size()), col, ImDrawFlags_Closed, stroke.width); });
}

void Painter::mesh(const Mesh& m) {
    Rect b = Rect::nothing();
    for (auto& v : m.vertices) b = bounds({b.min, b.max, v.pos});
    record(PaintOp::make(PaintOp::MeshOp, b, Color{}, 0, 0, m.texture));
    if (!list_ || m.vertices.empty() || m.indices.size() < 3) return;
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    if (m.texture) list_->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(m.texture)));
    // An untextured mesh samples the atlas's white pixel, so its vertex colours come through
    // unchanged.
    ImVec2 white = list_->_Data->TexUvWhitePixel;
    // 16-bit indices: split big meshes into triangle batches that each fit.
    size_t tri = 0, ntri = m.indices.size() / 3;
    while (tri < ntri) {
        // Each corner is written as its own vertex, so 20000 triangles take 60000 vertices, which
        // fit 16-bit indices. A mesh of 50000 triangles goes out as 20000, 20000 and 10000.
        size_t count = std::min<size_t>(ntri - tri, 20000);
        list_->PrimReserve(int(count * 3), int(count * 3));
        for (size_t t = tri; t < tri + count; ++t) {
            for (int k = 0; k < 3; ++k) {
                uint32_t idx = m.indices[t * 3 + size_t(k)];
                // An index past the end falls back to vertex 0, which exists because empty meshes
                // returned above.
                if (idx >= m.vertices.size()) idx = 0;
                const Vertex& v = m.vertices[idx];
                Color c = fade(v.color);
                // The index must be written before the vertex, because PrimWriteVtx moves
                // _VtxCurrentIdx on.
                list_->PrimWriteIdx(ImDrawIdx(list_->_VtxCurrentIdx));
                list_->PrimWriteVtx(iv(v.pos), m.texture ? iv(v.uv) : white, c.packed());
            }
        }
        tri += count;
    }
    if (m.texture) list_->PopTextureID();
    list_->PopClipRect();
}

void Painter::image(TextureId tex, const Rect& r, const Rect& uv, Color tint) {
    Color c = fade(tint);
    record(PaintOp::make(PaintOp::ImageOp, r, c, 0, 0, tex));
    if (!list_ || !tex || c == Color::transparent()) return;
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), iv(r.min), iv(r.max), iv(uv.min),
                    iv(uv.max), c.packed());
    list_->PopClipRect();
}

Vec2 Painter::text(Vec2 pos, const FontId& font, std::string_view s, Color color, float wrap_width) {
    // What the baked ranges cannot draw is laid out (cached), shaped, and drawn as a galley.
    if (ui_ && needs_shaping(s)) {
        // The colour is passed unfaded because galley() fades each section's colour itself; fading
        // here too would apply it twice.
        auto g = ui_->shaped_text(font, s, wrap_width, color);
        galley(pos, *g);
        return g->size;
    }
    Color c = fade(color);
    // A width of zero or less means no wrapping, which text_size takes as -1 and AddText below as
    // 0.
    Vec2 size = ui_ ? ui_->text_size(font, s, wrap_width > 0 ? wrap_width : -1.0f) : Vec2();
    PaintOp op = PaintOp::make(PaintOp::Text, Rect(pos, pos + size), c);
    op.text = std::string(s);
    op.font = font;
    record(std::move(op));
    // Noted even when the colour is transparent or there is no list, and only for the part inside
    // the clip.
    if (ui_) ui_->note_text(Rect(pos, pos + size).intersect(clip_), layer_, s);
    if (!list_ || !ui_ || s.empty() || c == Color::transparent()) return size;
    ImFont* f = ui_->fonts().font(font);
    if (!f) return size;
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    // AddText also gets the clip as a rectangle, with which it trims glyphs on the CPU.
    ImVec4 clip4(clip_.min.x, clip_.min.y, clip_.max.x, clip_.max.y);
    list_->AddText(f, font.size, iv(pos), c.packed(), s.data(), s.data() + s.size(), wrap_width > 0 ? wrap_width : 0.0f,
                   &clip4);
    list_->PopClipRect();
    return size;
}

Vec2 Painter::text_aligned(Vec2 anchor, Align h, Align v, const FontId& font, std::string_view s, Color color) {
    // Measured without wrapping, then shifted from the anchor: text 40 wide, centred on x 100,
    // starts at 80.
    Vec2 size = ui_ ? ui_->text_size(font, s) : Vec2();
    Vec2 pos = anchor;
    if (h == Align::Center) pos.x -= size.x / 2;
    if (h == Align::Max) pos.x -= size.x;
    if (v == Align::Center) pos.y -= size.y / 2;
    if (v == Align::Max) pos.y -= size.y;
    return text(pos, font, s, color);
}

// Cuts each visible row into runs of one section without hidden characters and, in bidi text, of
// one level. Each run is recorded and noted, drawn as shaped, mirrored or plain text, and then
// underlined.
void Painter::galley(Vec2 pos, const Galley& g) {
    if (!ui_) return;
    const std::string& text = g.job.text;
    // Control characters and the spaces U+2000 to U+200A end a run and are not drawn. Their gap
    // remains, because the next run starts at its own glyph's position. An ordinary space stays
    // inside the run.
    auto hidden = [](char32_t c) { return c < 0x20 || (c >= 0x2000 && c <= 0x200A); };
    for (const GalleyRow& row : g.rows) {
        if (pos.y + row.rect.max.y < clip_.min.y) continue;
        // Rows run from top to bottom, so the first one below the clip ends the work.
        if (pos.y + row.rect.min.y > clip_.max.y) break;
        if (row.begin == row.end) continue;
        size_t section = g.section(g.glyphs[row.begin]);
        // The section only moves forward, so this must be asked about glyphs in rising byte order,
        // as the loop below does.
        auto section_at = [&](size_t k) {
            while (g.glyphs[k].byte >= g.job.sections[section].end) ++section;
            return section;
        };
        for (size_t a = row.begin; a < row.end;) {
            if (hidden(g.chr(g.glyphs[a]))) {
                ++a;
                continue;
            }
            size_t sa = section_at(a), b = a + 1;
            // A run of one level is shown in one piece: left to right as laid out, or reversed.
            while (b < row.end && g.glyphs[b].byte < g.job.sections[sa].end && !hidden(g.chr(g.glyphs[b])) &&
                   (!g.bidi() || g.levels[b] == g.levels[a]))
                ++b;
            const Glyph& first = g.glyphs[a];
            // A run ends where the next glyph's bytes start; at the row's end there is no next
            // glyph, so the last one's length is added.
            uint32_t end_byte = b < row.end ? g.glyphs[b].byte : g.glyphs[b - 1].byte + g.length(g.glyphs[b - 1]);
            std::string_view run(text.data() + first.byte, end_byte - first.byte);
            const TextFormat& f = g.job.sections[sa].format;
            float x0 = pos.x + row.rect.min.x + first.x;
            float x1 = pos.x + row.rect.min.x + (b < row.end ? g.glyphs[b].x : row.rect.width());
            if (g.bidi()) {
                // In bidi text the first glyph of a run need not be the leftmost, so the extent is
                // taken over all its shown positions.
                float lo = g.shown_x[a], hi = lo;
                for (size_t k = a; k < b; ++k)
                    lo = std::min(lo, g.shown_x[k]), hi = std::max(hi, g.shown_x[k] + g.advance(row, k));
                x0 = pos.x + row.rect.min.x + lo;
                x1 = pos.x + row.rect.min.x + hi;
            }
            float baseline = pos.y + row.baseline;
            Vec2 top{x0, baseline - g.ascents[sa]};
            Color c = fade(f.color);
            PaintOp op = PaintOp::make(PaintOp::Text, Rect(top, {x1, top.y + f.font.size}), c);
            op.text = std::string(run);
            op.font = f.font;
            record(std::move(op));
            ui_->note_text(Rect(top, {x1, top.y + f.font.size}).intersect(clip_), layer_, run);
            // Shaped sections need their glyph ids drawn one by one; AddText would look characters
            // up in the font without shaping them.
            if (list_ && c != Color::transparent() && g.section_shaped(sa)) {
                if (g.bidi())
                    shaped_run_shown(g, a, b, pos.x + row.rect.min.x, baseline, c);
                else
                    shaped_run(g, first.byte, end_byte, x0, baseline, c);
            } else if (list_ && c != Color::transparent() && g.reads_rtl(a)) {
                // Neutral characters read right to left without shaping (punctuation between
                // right-to-left words): each where it is shown, brackets mirrored.
                if (ImFont* font = ui_->fonts().font(f.font)) {
                    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
                    ImVec4 clip4(clip_.min.x, clip_.min.y, clip_.max.x, clip_.max.y);
                    // One AddText for the whole run would lay it out left to right, so each
                    // character is placed by its own shown_x, and "(" is drawn as ")".
                    for (size_t k = a; k < b; ++k) {
                        const std::string s = kit::utf8::encode(char32_t(u_charMirror(UChar32(g.chr(g.glyphs[k])))));
                        list_->AddText(font, f.font.size, iv({pos.x + row.rect.min.x + g.shown_x[k], top.y}), c.packed(),
                                       s.data(), s.data() + s.size(), 0.0f, &clip4);
                    }
                    list_->PopClipRect();
                }
            } else if (list_ && c != Color::transparent()) {
                if (ImFont* font = ui_->fonts().font(f.font)) {
                    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
                    ImVec4 clip4(clip_.min.x, clip_.min.y, clip_.max.x, clip_.max.y);
                    list_->AddText(font, f.font.size, iv(top), c.packed(), run.data(), run.data() + run.size(), 0.0f,
                                   &clip4);
                    list_->PopClipRect();
                }
            }
            if (f.underline_width > 0) {
                // The underline's upper edge lies 0.12 of the font size below the baseline, and
                // line() takes the centre. At size 20 and width 1 that is 2.4 + 0.5 = 2.9 below.
                float uy = baseline + 0.12f * f.font.size + f.underline_width / 2;
                line({x0, uy}, {x1, uy}, {f.underline_width, f.underline_color});
            }
            // b starts at a + 1, so each turn makes progress.
            a = b;
        }
    }
}

// The glyphs of a shaped section's bytes [lo, hi), from x0 on: its runs in visual order (bidi), each
// run's glyphs as shaped. A glyph not baked yet is asked for and left out of this frame.
void Painter::shaped_run(const Galley& g, uint32_t lo, uint32_t hi, float x0, float baseline, Color c) {
    const auto& items = g.shaped.items;
    // Items are in byte order, so a binary search finds the first one that ends after `lo`.
    auto it = std::partition_point(items.begin(), items.end(), [&](const ShapedItem& item) { return item.end <= lo; });
    std::vector<const ShapedItem*> pieces;
    std::vector<UBiDiLevel> levels;
    for (; it != items.end() && it->begin < hi; ++it) {
        pieces.push_back(&*it);
        levels.push_back(it->level);
    }
    if (pieces.empty()) return;
    std::vector<int32_t> order(pieces.size());
    // When each level is 0 the visual order is the stored order, and ICU need not be asked.
    bool reorder = std::any_of(levels.begin(), levels.end(), [](UBiDiLevel l) { return l != 0; });
    if (reorder)
        ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
    else
        for (size_t k = 0; k < order.size(); ++k) order[k] = int32_t(k);
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    {
        // The inner scope ends the pen, which pops its texture, before the clip is popped.
        GlyphPen glyphs(list_, *ui_, c);
        float pen = x0;
        // order[k] is the piece shown in the k-th place from the left.
        for (int32_t k : order) {
            const ShapedItem& item = *pieces[size_t(k)];
            for (uint32_t gi = item.glyph_begin; gi < item.glyph_end; ++gi) {
                const ShapedGlyph& gl = g.shaped.glyphs[gi];
                // An item can reach beyond this run. Its outside glyphs are skipped without moving
                // the pen, so the first glyph inside starts at x0.
                if (gl.cluster < lo || gl.cluster >= hi) continue;
                glyphs.draw(item, gl, pen, baseline);
                // The pen moves on even when the glyph isn't baked yet, so the text doesn't shift
                // once it is.
                pen += gl.advance;
            }
        }
    }
    list_->PopClipRect();
}

// The glyphs of a shaped run of glyphs [a, b) of a row whose text reads right to left somewhere: each
// cluster's glyphs from where the layout shows its character, so drawing and the caret agree.
void Painter::shaped_run_shown(const Galley& g, size_t a, size_t b, float row_x, float baseline, Color c) {
    const uint32_t lo = g.glyphs[a].byte, hi = g.glyphs[b - 1].byte + g.length(g.glyphs[b - 1]);
    const auto& items = g.shaped.items;
    auto it = std::partition_point(items.begin(), items.end(), [&](const ShapedItem& item) { return item.end <= lo; });
    // The search is kept to this run's glyphs, whose bytes rise, as lower_bound needs.
    const auto first = g.glyphs.begin() + long(a), last = g.glyphs.begin() + long(b);
    list_->PushClipRect(iv(clip_.min), iv(clip_.max), false);
    {
        GlyphPen glyphs(list_, *ui_, c);
        for (; it != items.end() && it->begin < hi; ++it) {
            // No real cluster has this value, so the first glyph inside the run looks up its
            // position.
            uint32_t cluster = UINT32_MAX;
            float pen = 0;
            for (uint32_t gi = it->glyph_begin; gi < it->glyph_end; ++gi) {
                const ShapedGlyph& gl = g.shaped.glyphs[gi];
                if (gl.cluster < lo || gl.cluster >= hi) continue;
                if (gl.cluster != cluster) {
                    cluster = gl.cluster;
                    const auto at =
                        std::lower_bound(first, last, cluster, [](const Glyph& x, uint32_t v) { return x.byte < v; });
                    // Only a cluster's first glyph is placed by the layout; later ones, such as
                    // marks, follow by the advances before them. `at` is turned into an index over
                    // the whole galley, as shown_x is.
                    pen = row_x + g.shown_x[size_t(at - g.glyphs.begin())];
                }
                glyphs.draw(*it, gl, pen, baseline);
                pen += gl.advance;
            }
        }
    }
    list_->PopClipRect();
}

void Painter::paint_callback(const Rect& r, PaintCallback fn, std::optional<std::string> key) {
    record(PaintOp::make(PaintOp::Callback, r, Color{}));
    // Without a draw list the callback is recorded but not registered.
    if (!list_ || !ui_) return;
    ui_->add_paint_callback(list_, r, clip_, std::move(fn), std::move(key));
}

}  // namespace ui
