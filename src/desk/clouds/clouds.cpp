// The sky's shared slot, its paint callback and the rendering side's build-then-draw.
#include "desk/clouds/clouds.hpp"

#include <algorithm>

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
        rect, [slot = slot_, time, eased, ppp](const ui::PaintCallbackInfo& info) {
            draw(*slot, info, time, eased, kCornerRadius, ppp);
        },
        std::move(key));
}

std::pair<float, double> Clouds::paced(float sky_clock, double now) {
    if (!shown_at_ || now - *shown_at_ >= kPictureInterval || now < *shown_at_) {
        shown_ = sky_clock;
        shown_at_ = now;
    }
    return {shown_, *shown_at_ + kPictureInterval - now};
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
        platform::gl::draw_into(gl->picture, [&] {
            platform::gl::draw_covering_triangle(gl->program, [&] {
                platform::gl::set_vec2(gl->u_res, float(w), float(h));
                platform::gl::set_float(gl->u_time, time);
            });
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
