// The sky's shared slot, its paint callback and the rendering side's build-then-draw.
#include "desk/clouds/clouds.hpp"

#include <algorithm>
#include <cmath>

#include "ui/ui.hpp"

namespace desk::clouds {

Clouds::Clouds() : Clouds(sky_shaders()) {}

Clouds::Clouds(Shaders sources) : slot_(std::make_shared<Slot>()) { slot_->sources = std::move(sources); }

float sky_time(float sky_clock, bool reduce_motion) {
    return reduce_motion ? kStillTime : kStillTime + kTimeScale * sky_clock;
}

float ease_fade(float fade) {
    float f = std::clamp(fade, 0.0f, 1.0f);
    return f * f * (3 - 2 * f);
}

void Clouds::paint(ui::Painter& painter, const ui::Rect& rect, float sky_clock, float fade, bool reduce_motion) const {
    float time = sky_time(sky_clock, reduce_motion);
    float eased = ease_fade(fade);
    float ppp = painter.ui() ? painter.ui()->pixels_per_point() : 1.0f;
    const float drawn[] = {time, eased, kCornerRadius, ppp};
    std::string key(reinterpret_cast<const char*>(drawn), sizeof drawn);
    painter.paint_callback(
        rect,
        [slot = slot_, time, eased, ppp](const ui::PaintCallbackInfo& info) {
            draw(*slot, info, time, eased, kCornerRadius, ppp);
        },
        std::move(key));
}

std::pair<float, double> Clouds::paced(float sky_clock, double now, double interval) {
    if (!shown_at_ || now - *shown_at_ >= interval || now < *shown_at_) {
        shown_ = sky_clock;
        shown_at_ = now;
    }
    return {shown_, *shown_at_ + interval - now};
}

ui::Vec2 layer_centre(const Layer& layer, float t, float aspect) {
    const float drift = t * layer.speed + layer.phase;
    const float along = drift - std::floor(drift);
    const float from = -layer.rx - 0.25f, to = aspect + layer.rx + 0.25f;
    return {from + (to - from) * along,
            layer.height + 0.012f * std::sin(0.05f * t + 6.28318531f * layer.phase)};
}

std::array<int, 4> layer_reach(const Layer& layer, ui::Vec2 centre, float aspect, int width, int height) {
    // The envelope is 0 beyond 1.35 radii (0.42 of the vertical one below the centre); two pixels
    // of margin cover the difference between this arithmetic and the shader's.
    const float reach = 1.35f;
    const float x0 = (centre.x - reach * layer.rx) / aspect, x1 = (centre.x + reach * layer.rx) / aspect;
    const float y0 = centre.y - reach * 0.42f * layer.ry, y1 = centre.y + reach * layer.ry;
    const int px0 = std::clamp(int(std::floor(x0 * float(width))) - 2, 0, width);
    const int px1 = std::clamp(int(std::ceil(x1 * float(width))) + 2, 0, width);
    const int py0 = std::clamp(int(std::floor(y0 * float(height))) - 2, 0, height);
    const int py1 = std::clamp(int(std::ceil(y1 * float(height))) + 2, 0, height);
    return {px0, py0, px1 - px0, py1 - py0};
}

bool Clouds::built() const {
    std::lock_guard<std::mutex> lock(slot_->mu);
    return std::holds_alternative<Gl>(slot_->state);
}

std::optional<std::string> Clouds::error() const {
    std::lock_guard<std::mutex> lock(slot_->mu);
    if (auto* e = std::get_if<std::string>(&slot_->state)) return *e;
    return std::nullopt;
}

namespace {
// The picture's passes (the shader's u_pass) and the heights where the middle is mixed back clear:
// wholly clear between kClearFrom and kClearTo, partly from kMixFrom to kMixTo.
constexpr int kPassSky = -1, kPassLayer = 0, kPassClearMiddle = 1;
constexpr float kMixFrom = 0.18f, kClearFrom = 0.34f, kClearTo = 0.62f, kMixTo = 0.76f;
constexpr float kStreaksFrom = 0.55f;

void build(Slot& slot) {
    auto program = platform::gl::build(slot.sources.vertex, slot.sources.fragment);
    if (!program.ok()) {
        slot.state = program.error();
        return;
    }
    const std::string& composite_source =
        slot.sources.composite.empty() ? sky_shaders().composite : slot.sources.composite;
    auto composite = platform::gl::build(slot.sources.vertex, composite_source);
    if (!composite.ok()) {
        slot.state = composite.error();
        return;
    }
    Gl gl;
    gl.program = *program;
    gl.u_res = platform::gl::uniform(gl.program, "u_res");
    gl.u_time = platform::gl::uniform(gl.program, "u_time");
    gl.u_pass = platform::gl::uniform(gl.program, "u_pass");
    gl.u_streaks = platform::gl::uniform(gl.program, "u_streaks");
    gl.u_centre = platform::gl::uniform(gl.program, "u_centre");
    gl.u_radii = platform::gl::uniform(gl.program, "u_radii");
    gl.u_seed = platform::gl::uniform(gl.program, "u_seed");
    gl.u_distance = platform::gl::uniform(gl.program, "u_distance");
    gl.composite = *composite;
    gl.c_res = platform::gl::uniform(gl.composite, "u_res");
    gl.c_fade = platform::gl::uniform(gl.composite, "u_fade");
    gl.c_radius = platform::gl::uniform(gl.composite, "u_radius");
    gl.c_sky = platform::gl::uniform(gl.composite, "u_sky");
    slot.state = gl;
}
}  // namespace

void draw(Slot& slot, const ui::PaintCallbackInfo& info, float time, float fade, float radius, float ppp) {
    std::lock_guard<std::mutex> lock(slot.mu);
    if (std::holds_alternative<std::monostate>(slot.state)) build(slot);
    Gl* gl = std::get_if<Gl>(&slot.state);
    if (!gl) return;  // a failed build is final and quiet
    const int w = info.viewport[2], h = info.viewport[3];
    if (w <= 0 || h <= 0) return;
    // The picture is drawn again only when the sky has moved or the page changed size.
    const int pw = (w + kDownscale - 1) / kDownscale, ph = (h + kDownscale - 1) / kDownscale;
    const bool resized = gl->picture.width != pw || gl->picture.height != ph;
    if (!platform::gl::ensure_target(gl->picture, pw, ph)) return;
    if (resized || gl->picture_time != time || gl->picture_w != w || gl->picture_h != h) {
        const float aspect = float(w) / float(h);
        auto common = [&](int pass, bool streaks = false) {
            platform::gl::set_vec2(gl->u_res, float(w), float(h));
            platform::gl::set_float(gl->u_time, time);
            platform::gl::set_int(gl->u_pass, pass);
            platform::gl::set_int(gl->u_streaks, streaks ? 1 : 0);
        };
        // A software renderer shades every branch a block of pixels takes, so each pass is drawn only
        // over the rows (and columns) where its work shows.
        auto draw_rows = [&](int y0, int y1, int x0, int x1, const std::function<void()>& uniforms) {
            const int rect[4] = {x0, std::max(0, y0), x1 - x0, std::min(ph, y1) - std::max(0, y0)};
            platform::gl::draw_covering_triangle_within(gl->program, rect, uniforms);
        };
        // The streaks' band starts above this row; rows below it skip them.
        const int streaks_from = int(std::floor(kStreaksFrom * float(ph))) - 1;
        auto sky_rows = [&](int pass, int y0, int y1) {
            draw_rows(y0, std::min(y1, streaks_from), 0, pw, [&] { common(pass); });
            draw_rows(std::max(y0, streaks_from), y1, 0, pw, [&] { common(pass, true); });
        };
        // Rows where the middle is kept wholly clear need no clouds, and the sky drawn first is
        // already what they show; the middle is mixed back only where it is partly clear.
        const int mix_from = int(std::floor(kMixFrom * float(ph))) - 1;
        const int clear_from = int(std::ceil(kClearFrom * float(ph))) + 1;
        const int clear_to = int(std::floor(kClearTo * float(ph))) - 1;
        const int mix_to = int(std::ceil(kMixTo * float(ph))) + 1;
        platform::gl::draw_into(gl->picture, [&] {
            sky_rows(kPassSky, 0, ph);
            for (const Layer& layer : kLayers) {
                const ui::Vec2 centre = layer_centre(layer, time, aspect);
                const auto reach = layer_reach(layer, centre, aspect, pw, ph);
                auto uniforms = [&] {
                    common(kPassLayer);
                    platform::gl::set_vec2(gl->u_centre, centre.x, centre.y);
                    platform::gl::set_vec2(gl->u_radii, layer.rx, layer.ry);
                    platform::gl::set_float(gl->u_seed, layer.seed);
                    platform::gl::set_float(gl->u_distance, layer.distance);
                };
                const int x0 = reach[0], x1 = reach[0] + reach[2], y0 = reach[1], y1 = reach[1] + reach[3];
                if (clear_to <= clear_from) {  // a picture too small to have a clear middle
                    draw_rows(y0, y1, x0, x1, uniforms);
                    continue;
                }
                draw_rows(y0, std::min(y1, clear_from), x0, x1, uniforms);
                draw_rows(std::max(y0, clear_to), y1, x0, x1, uniforms);
            }
            if (clear_to <= clear_from) {
                sky_rows(kPassClearMiddle, mix_from, mix_to);
            } else {
                sky_rows(kPassClearMiddle, mix_from, clear_from);
                sky_rows(kPassClearMiddle, clear_to, mix_to);
            }
        });
        gl->picture_time = time;
        gl->picture_w = w;
        gl->picture_h = h;
    }
    platform::gl::draw_covering_triangle(
        gl->composite,
        [&] {
            platform::gl::set_vec2(gl->c_res, float(w), float(h));
            platform::gl::set_float(gl->c_fade, fade);
            platform::gl::set_float(gl->c_radius, radius * ppp);
            platform::gl::set_int(gl->c_sky, 0);
        },
        gl->picture.texture);
}

}  // namespace desk::clouds
