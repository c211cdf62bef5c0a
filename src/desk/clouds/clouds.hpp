// The animated daytime sky behind the home views: one fragment shader drawn through a paint
// callback. The program is built on the first paint; a failed build is kept and the sky is then
// silently left out for the rest of the run.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/gl_program.hpp"
#include "ui/painter.hpp"

namespace desk::clouds {

inline constexpr float kCornerRadius = 13;  // points, the page's rounded frame
inline constexpr float kStillTime = 40;     // sky seconds shown under reduced motion
inline constexpr float kTimeScale = 6;      // sky seconds per second of the workspace's sky clock

// The built sky program and its uniforms (a location the compiler dropped is absent).
struct Gl {
    platform::gl::Program program;
    std::optional<int> u_res, u_time, u_fade, u_radius;
};

struct Shaders {
    std::string vertex, fragment;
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

private:
    std::shared_ptr<Slot> slot_;
};

float sky_time(float sky_clock, bool reduce_motion);
float ease_fade(float fade);

// Rendering side: builds on first use, then draws one frame of the sky into the callback's viewport.
void draw(Slot& slot, const ui::PaintCallbackInfo& info, float time, float fade, float radius, float ppp);

}  // namespace desk::clouds
