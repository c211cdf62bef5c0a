// The intro: a flower of 63,080 points that grows, opens, turns and scatters, drawn as coloured
// ASCII characters into a 960 x 760 raster with a glow, composited on the GPU or in software.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace platform::bloom_gpu {
struct GpuBloom;
}

namespace bloom {

// ---- sizes and fixed texts ---------------------------------------------------------------------

inline constexpr int COLS = 160, ROWS = 76;
inline constexpr int CELL_W = 6, CELL_H = 10;
inline constexpr int WIDTH = COLS * CELL_W, HEIGHT = ROWS * CELL_H;  // 960 x 760
inline constexpr int GLOW_W = 192, GLOW_H = 152;
inline constexpr int HALO_W = 53, HALO_H = 42;
inline constexpr int PETALS = 21, PETAL_ROWS = 64, PETAL_COLS = 45;
inline constexpr int PETAL_POINTS = PETAL_ROWS * PETAL_COLS;  // 2,880
inline constexpr int DISC_POINTS = 2600;
inline constexpr int POINTS = PETALS * PETAL_POINTS + DISC_POINTS;  // 63,080
inline constexpr int CELLS = COLS * ROWS;                            // 12,160
inline constexpr int TITLE_ROW = 42;
inline constexpr float ATLAS_FONT_SIZE = 10;

inline constexpr std::string_view TITLE = "bloom()";
inline constexpr std::string_view SYMBOLS = "01<>{}[]#$%&*+=?!ABXZ";
inline constexpr std::string_view RAMP = ".:;=+*xo%#";
inline constexpr std::string_view MOTTO = "let it bloom ";
inline constexpr std::string_view FLYING = "letitbloom";
inline constexpr std::string_view FALLBACK_NOTICE = "GPU bloom unavailable; using software fallback: ";
inline constexpr const char* REFERENCE_TEXTURE = "bloom-reference";
inline constexpr const char* HALO_TEXTURE = "bloom-halo";
inline constexpr ui::Color FILL = ui::Color::rgb(33, 33, 33);

// ---- model -------------------------------------------------------------------------------------

struct Petal {
    double azimuth, length, width, open_angle, open_start, open_end, curl, brightness, leave;
};
extern const std::array<Petal, PETALS> PETAL_TABLE;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

struct Point {
    Vec3 scatter;
    uint32_t seed = 0;
    Vec3 colour;
    double shade = 1;
    double leave = 0;
};

struct Cell {
    double brightness = 0;
    Vec3 colour;
    double depth = -3;
    uint32_t seed = 0;
    bool flying = false;
};

// The fixed random draws: one scatter vector and seed per point, one glitch duration per cell.
struct Tables {
    std::vector<Vec3> scatter;
    std::vector<uint32_t> seeds;
    std::vector<double> glitch;
};
const Tables& tables();

double smooth(double x);  // smoothstep of x clamped to 0..1
// The flower's scale at intro time t.
double scale(double t);
uint32_t lowbias32(uint32_t v);

struct Raster {
    Raster();
    std::optional<double> geometry_time;  // when positions and normals were last computed
    std::array<Petal, PETALS> petals;
    std::vector<Point> points;
    std::vector<Vec3> position, normal;
    std::vector<Cell> cells;
    std::vector<double> glitch, first_seen;
    double previous = -1;

    void geometry(double t);
    void project(double t, double a);
};

// 6 x 10 coverage masks, one per character code below 128.
using Atlas = std::array<std::array<uint8_t, CELL_W * CELL_H>, 128>;

// Area-averaging reduction of a 960 x 760 RGBA raster into width x height pixels, alpha 255.
void downsample(const std::vector<uint8_t>& source, std::vector<uint8_t>& dest, int width, int height);
// The software glow: the raster plus its bilinearly enlarged 192 x 152 reduction (into `reference`),
// and the 53 x 42 reduction of that with alpha 0 (into `halo`).
void software_glow(const std::vector<uint8_t>& raster, std::vector<uint8_t>& glow, std::vector<uint8_t>& reference,
                   std::vector<uint8_t>& halo);
// Opacity of the intro at time t: it fades out from 9.35 s to 10 s.
float opacity(double t);
// Where the 960 x 760 image lies on a screen: scaled to cover it, centred.
ui::Rect cover(const ui::Rect& screen);

class Bloom {
public:
    Bloom();
    ~Bloom();
    Bloom(Bloom&&) noexcept;
    Bloom& operator=(Bloom&&) noexcept;

    // Prepares the GPU path when there is a GL context (current now). On failure writes the fallback
    // notice once to standard error and stays on the software path.
    void prepare_gpu(bool has_gl);
    // The same with other shader sources; tests make the build fail with it.
    void prepare_gpu_with(std::string_view vertex, std::string_view fragment);
    bool gpu() const { return gpu_ != nullptr; }
    // Frees the GPU objects (GL context current); nothing without them.
    void release_gpu();

    // Builds the glyph atlas from the toolkit's monospace family; false while its font is not baked.
    bool build_atlas(ui::FontBook& fonts);
    // Whether that font is baked yet, asking for it when not. Until it is no frame has a character, so
    // on the GPU path a frame shows the fill alone (see paint_blank).
    static bool characters_ready(ui::FontBook& fonts);
    // What paint shows on the GPU path while no character can be drawn, without a model or GPU objects.
    static void paint_blank(ui::Painter& painter, const ui::Rect& screen, double t);
    void set_atlas(const Atlas& atlas) { atlas_ = atlas, atlas_built_ = true; }
    bool atlas_built() const { return atlas_built_; }

    // Computes the frame for t into the pixel raster.
    void compose_glyphs(double t);
    void stamp(char c, int col, int row, const Vec3& colour);
    // Composes the frame for t and paints it over the screen rectangle.
    void paint(ui::Ui& ui, ui::Painter& painter, const ui::Rect& screen, double t);

    const std::vector<uint8_t>& raster() const { return raster_; }
    const Raster& model() const { return model_; }
    // What the software path uploaded last (960 x 760 and 53 x 42 RGBA).
    const std::vector<uint8_t>& reference() const { return reference_; }
    const std::vector<uint8_t>& halo() const { return halo_; }

private:
    void title(double t, uint32_t frame);
    void paint_software(ui::Ui& ui, ui::Painter& painter, const ui::Rect& target, float o);

    Raster model_;
    std::vector<uint8_t> raster_, glow_, reference_, halo_;
    Atlas atlas_{};
    bool atlas_built_ = false;
    std::shared_ptr<platform::bloom_gpu::GpuBloom> gpu_;
    ui::Texture reference_tex_, halo_tex_;
};

}  // namespace bloom
