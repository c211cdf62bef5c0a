// The animated daytime sky behind the home views: one fragment shader drawn through a paint
// callback. The program is built on the first paint; a failed build is kept and the sky is then
// silently left out for the rest of the run.
#pragma once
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
// Seconds between two pictures of the moving sky; frames in between show the last one.
inline constexpr double kPictureInterval = 1.0 / 24;

// The built sky programs and their uniforms (a location the compiler dropped is absent): the sky
// itself, drawn into `picture` only when its time or size changed, and the pass that scales the picture
// over the page, clips it to the rounded frame and fades it.
struct Gl {
    platform::gl::Program program;
    std::optional<int> u_res, u_time;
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

    // The sky clock to show in a frame at `now` (seconds): it moves on at most every kPictureInterval,
    // and the seconds until it next moves.
    std::pair<float, double> paced(float sky_clock, double now);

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
