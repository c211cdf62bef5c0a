// The animated daytime sky behind the home views: one fragment shader drawn through a paint
// callback. The program is built on the first paint; a failed build is kept and the sky is then
// silently left out for the rest of the run.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/gl_program.hpp"
#include "ui/painter.hpp"

namespace desk::clouds {

inline constexpr float kCornerRadius = 13;  // points, the page's rounded frame
inline constexpr float kStillTime = 40;     // sky seconds shown under reduced motion
inline constexpr float kTimeScale = 6;      // sky seconds per second of the workspace's sky clock

// The sky is drawn into a picture this many times smaller each way and scaled up over the page: its
// features are soft, and a software renderer pays for every pixel the cloud shader shades.
inline constexpr int kDownscale = 4;
// Seconds between two pictures of the moving sky; frames in between show the last one. On a software
// renderer each picture costs a whole window drawn by the processor: while nothing else asks for
// frames the sky moves on fewer times a second there, in coarser steps, for a third of the cost.
inline constexpr double kPictureInterval = 1.0 / 24;
inline constexpr double kSoftwareIdleInterval = 1.0 / 8;

// The cloud layers, far to near: speed and phase of their drift across the page, height of their
// centre, radii (in page heights), the seed of their noise and their distance (aerial perspective).
struct Layer {
    float speed, phase, height, rx, ry, seed, distance;
};
inline constexpr Layer kLayers[] = {
    {0.006f, 0.10f, 0.84f, 0.20f, 0.10f, 43.7f, 1.0f},  {0.008f, 0.62f, 0.73f, 0.24f, 0.12f, 71.3f, 0.85f},
    {0.011f, 0.33f, 0.60f, 0.34f, 0.16f, 17.3f, 0.55f}, {0.013f, 0.80f, 0.47f, 0.30f, 0.15f, 29.9f, 0.45f},
    {0.016f, 0.05f, 0.35f, 0.46f, 0.20f, 91.1f, 0.15f}, {0.020f, 0.48f, 0.20f, 0.56f, 0.24f, 57.2f, 0.0f},
};
// A layer's centre at sky time `t` on a page `aspect` heights wide (x in page heights, y upwards).
ui::Vec2 layer_centre(const Layer& layer, float t, float aspect);
// The picture's pixels (x, y, width, height, origin bottom-left) that a layer's envelope can reach,
// for a picture `width` × `height` of a page `aspect` heights wide.
std::array<int, 4> layer_reach(const Layer& layer, ui::Vec2 centre, float aspect, int width, int height);

// The built sky programs and their uniforms (a location the compiler dropped is absent): the sky
// itself, drawn into `picture` only when its time or size changed, and the pass that scales the picture
// over the page, clips it to the rounded frame and fades it.
struct Gl {
    platform::gl::Program program;
    std::optional<int> u_res, u_time, u_pass, u_streaks, u_centre, u_radii, u_seed, u_distance;
    platform::gl::Program composite;
    std::optional<int> c_res, c_fade, c_radius, c_sky;
    platform::gl::Target picture;
    float picture_time = -1;
    int picture_w = 0, picture_h = 0;  // the page's size in pixels the picture was drawn for
};

struct Shaders {
    std::string vertex, fragment;
    std::string composite;  // empty: the sky's own
};
// The sky's own shader sources.
const Shaders& sky_shaders();

// What the paint callbacks share: nothing yet, the built program, or the error of a failed build.
struct Slot {
    std::mutex mu;
    std::variant<std::monostate, Gl, std::string> state;
    Shaders sources;
};

class Clouds {
public:
    Clouds();
    // Builds from other sources; tests use it to make the build fail.
    explicit Clouds(Shaders sources);

    // Adds the sky's paint callback over `rect`. `sky_clock` is the workspace's sky clock and
    // `fade` the animated 0..1 value, eased here.
    void paint(ui::Painter& painter, const ui::Rect& rect, float sky_clock, float fade, bool reduce_motion) const;

    bool built() const;
    std::optional<std::string> error() const;

    // The sky clock to show in a frame at `now` (seconds): it moves on at most every `interval`, and
    // the seconds until it next moves.
    std::pair<float, double> paced(float sky_clock, double now, double interval = kPictureInterval);

private:
    std::shared_ptr<Slot> slot_;
    float shown_ = 0;
    std::optional<double> shown_at_;
};

float sky_time(float sky_clock, bool reduce_motion);
float ease_fade(float fade);

// Rendering side: builds on first use, then draws one frame of the sky into the callback's viewport.
void draw(Slot& slot, const ui::PaintCallbackInfo& info, float time, float fade, float radius, float ppp);

}  // namespace desk::clouds
