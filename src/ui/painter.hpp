// The painter views draw with: shapes, text, images, meshes and custom OpenGL callbacks, all in
// points with premultiplied colours, under a clip rectangle and an opacity multiplier.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.hpp"
#include "ui/geom.hpp"
#include "ui/text_layout.hpp"
#include "ui/textures.hpp"

struct ImDrawList;

namespace ui {

class Ui;

enum class StrokeKind { Inside, Middle, Outside };

struct Stroke {
    float width = 0;
    Color color;
    bool visible() const { return width > 0 && color.a + color.r + color.g + color.b > 0; }
};

struct Vertex {
    Vec2 pos;
    Vec2 uv;
    Color color;
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;  // triangles
    TextureId texture = 0;          // 0 = untextured (solid colours)
};

enum class Align { Min, Center, Max };

// What a paint callback gets: its rectangle in points and the matching OpenGL viewport in pixels
// (origin bottom-left). The viewport and a scissor to the clip are set; all state is restored after.
struct PaintCallbackInfo {
    Rect rect;
    Rect clip;
    float pixels_per_point = 1;
    int viewport[4] = {0, 0, 0, 0};
    int scissor[4] = {0, 0, 0, 0};
    Vec2 screen_size_px;
};
using PaintCallback = std::function<void(const PaintCallbackInfo&)>;

// What the headless recorder keeps of each paint operation.
struct PaintOp {
    enum Kind { RectFill, RectStroke, Circle, CircleStroke, Line, Polyline, Polygon, Ellipse, MeshOp, ImageOp, Text, Callback };
    Kind kind;
    Rect rect;
    Color color;       // fill, stroke, text colour or tint, after opacity
    float width = 0;   // stroke width
    float rounding = 0;
    std::string text;
    FontId font;
    TextureId texture = 0;
    Rect clip;
    int layer = 0;

    static PaintOp make(Kind kind, Rect rect, Color color, float width = 0, float rounding = 0, TextureId texture = 0) {
        PaintOp op{kind, rect, color, width, rounding, {}, {}, texture, {}, 0};
        return op;
    }
};

class Painter {
public:
    Painter() = default;
    Painter(Ui* ui, ImDrawList* list, Rect clip, int layer) : ui_(ui), list_(list), clip_(clip), layer_(layer) {}

    Rect clip_rect() const { return clip_; }
    Painter with_clip(const Rect& r) const;
    void set_clip_rect(const Rect& r) { clip_ = r; }
    float opacity() const { return opacity_; }
    Painter with_opacity(float s) const;  // multiplies with the current opacity
    void set_opacity(float s) { opacity_ = s; }
    int layer() const { return layer_; }
    Ui* ui() const { return ui_; }

    void rect_filled(const Rect& r, float rounding, Color fill);
    void rect_stroke(const Rect& r, float rounding, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
    void rect(const Rect& r, float rounding, Color fill, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
    void circle_filled(Vec2 center, float radius, Color fill);
    void circle_stroke(Vec2 center, float radius, Stroke stroke);
    void line(Vec2 a, Vec2 b, Stroke stroke);
    void polyline(const std::vector<Vec2>& points, Stroke stroke, bool closed = false);
    void convex_polygon(const std::vector<Vec2>& points, Color fill, Stroke stroke = {});
    void ellipse_filled(Vec2 center, Vec2 radii, Color fill);
    void ellipse_stroke(Vec2 center, Vec2 radii, Stroke stroke);
    void mesh(const Mesh& m);
    void image(TextureId tex, const Rect& r, const Rect& uv = Rect({0, 0}, {1, 1}), Color tint = Color::grey(255));

    // Text with its top-left at pos; wrap_width > 0 wraps. Returns the laid-out size.
    Vec2 text(Vec2 pos, const FontId& font, std::string_view text, Color color, float wrap_width = 0);
    // Text placed relative to an anchor (e.g. Center/Center draws it centred on the point).
    Vec2 text_aligned(Vec2 anchor, Align h, Align v, const FontId& font, std::string_view text, Color color);
    // A laid-out text with its top-left at pos: the rows inside the clip, each run in its own colour
    // and underline. Control characters and the typographic spaces U+2000..U+200A are never drawn.
    void galley(Vec2 pos, const Galley& galley);

    // `key`: callbacks given equal keys over equal rectangles draw equal pixels, so a frame that
    // changed nothing else need not be drawn again; without one the frame is always drawn.
    void paint_callback(const Rect& r, PaintCallback fn, std::optional<std::string> key = std::nullopt);

private:
    template <class F>
    void emit(Color c, F&& draw);
    void shaped_run(const Galley& g, uint32_t lo, uint32_t hi, float x0, float baseline, Color c);
    void shaped_run_shown(const Galley& g, size_t a, size_t b, float row_x, float baseline, Color c);
    void record(PaintOp op) const;
    Color fade(Color c) const { return opacity_ >= 1.0f ? c : c.gamma_multiply(opacity_); }

    Ui* ui_ = nullptr;
    ImDrawList* list_ = nullptr;
    Rect clip_ = Rect::everything();
    float opacity_ = 1.0f;
    int layer_ = 0;
};

}  // namespace ui
