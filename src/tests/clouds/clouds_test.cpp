// The sky drawn for real under a private Xvfb with Mesa, read back from the window: fading in,
// the rounded frame's edge, stillness under reduced motion, and a failed build that stays quiet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "desk/clouds/clouds.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"
#include "ui/image.hpp"
#include "ui/ui.hpp"

namespace clouds = desk::clouds;
using ui::Color;
using ui::Rect;

namespace {

// Covers pixel columns 40 to 359 and rows 30 to 229. The probe points further down are window
// pixels worked out from these numbers, so moving the rectangle means moving them too.
const Rect kSky = Rect::from_xywh(40, 30, 320, 200);

// The sky as one pass over the whole picture, every cloud layer shaded at every pixel: what the
// picture drawn pass by pass must look like.
const char* const kWholeSky = R"(#version 330 core
in vec2 uv;
out vec4 frag;
uniform vec2 u_res;
uniform float u_time;

const vec3 CLOUD = vec3(0.984, 0.973, 0.949);
const vec3 SKY_TOP = vec3(0.220, 0.463, 0.729);
const vec3 SKY_BOTTOM = vec3(0.549, 0.749, 0.910);
const vec3 SUN = vec3(1.0, 0.95, 0.82);
const mat2 R = mat2(0.8, 0.6, -0.6, 0.8);  // columns: R(x, y) = (0.8x - 0.6y, 0.6x + 0.8y)

// Far to near.
const float SPEED[6] = float[6](0.006, 0.008, 0.011, 0.013, 0.016, 0.020);
const float PHASE[6] = float[6](0.10, 0.62, 0.33, 0.80, 0.05, 0.48);
const float HEIGHT[6] = float[6](0.84, 0.73, 0.60, 0.47, 0.35, 0.20);
const vec2 RADII[6] = vec2[6](vec2(0.20, 0.10), vec2(0.24, 0.12), vec2(0.34, 0.16), vec2(0.30, 0.15),
                              vec2(0.46, 0.20), vec2(0.56, 0.24));
const float SEED[6] = float[6](43.7, 71.3, 17.3, 29.9, 91.1, 57.2);
const float DISTANCE[6] = float[6](1.0, 0.85, 0.55, 0.45, 0.15, 0.0);

float hash(vec2 v) { return fract(sin(dot(v, vec2(41.31, 289.17))) * 26737.367); }

float noise(vec2 v) {
    vec2 i = floor(v);
    vec2 f = fract(v);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 v) {
    float sum = 0.0;
    float a = 0.5;
    for (int k = 0; k < 4; ++k) {
        sum += a * noise(v);
        v = R * v * 2.03 + 19.19;
        a *= 0.5;
    }
    return sum;
}

float billow(vec2 v) {
    float sum = 0.0;
    float a = 0.5;
    for (int k = 0; k < 5; ++k) {
        sum += a * (1.0 - abs(2.0 * noise(v) - 1.0));
        v = R * v * 2.11 + 13.37;
        a *= 0.5;
    }
    return sum;
}

// Flat-bottomed envelope roughened by warped billows; 0 well outside the layer's radii.
float density(vec2 p, vec2 centre, vec2 radii, float seed, float t) {
    vec2 q = p - centre;
    float ry = q.y > 0.0 ? radii.y : 0.42 * radii.y;
    float e = 1.0 - length(vec2(q.x / radii.x, q.y / ry));
    if (e < -0.35) return 0.0;
    vec2 v = q * (2.4 / radii.x) + seed;
    v += 0.6 * vec2(fbm(1.4 * v + 0.04 * t), fbm(1.4 * v + 7.7 - 0.03 * t));
    return e + (billow(1.6 * v) - 0.62) * 0.62;
}

void main() {
    float aspect = u_res.x / u_res.y;
    vec2 p = vec2(uv.x * aspect, uv.y);
    float t = u_time;

    vec3 sky = mix(SKY_BOTTOM, SKY_TOP, uv.y);
    vec3 colour = sky;
    colour = mix(colour, 1.06 * SKY_BOTTOM, (1.0 - smoothstep(0.0, 0.35, uv.y)) * 0.5);

    float sd_sun = distance(p, vec2(0.78 * aspect, 0.92));
    colour += SUN * exp(-5.0 * sd_sun * sd_sun) * 0.28;

    float band = smoothstep(0.55, 0.8, uv.y) * (1.0 - smoothstep(0.9, 1.0, uv.y));
    if (band > 0.01) {
        float w = smoothstep(0.52, 0.78, fbm(vec2(1.6 * p.x - 0.006 * t, 12.0 * p.y))) * band;
        colour = mix(colour, 0.98 * CLOUD, 0.35 * w);
    }
    vec3 clear = colour;

    // Across the middle the clouds are mixed away entirely: no need to shade them there.
    float m = smoothstep(0.18, 0.34, uv.y) * (1.0 - smoothstep(0.62, 0.76, uv.y));
    if (m < 1.0) {
        for (int i = 0; i < 6; ++i) {
            vec2 r = RADII[i];
            float x = mix(-r.x - 0.25, aspect + r.x + 0.25, fract(t * SPEED[i] + PHASE[i]));
            float y = HEIGHT[i] + 0.012 * sin(0.05 * t + 6.28318531 * PHASE[i]);
            vec2 centre = vec2(x, y);
            float d = density(p, centre, r, SEED[i], t);
            if (d < 0.02) continue;
            float above = density(p + vec2(0.0, 0.55 * r.y), centre, r, SEED[i], t);
            float o = clamp((above - d) * 1.1 + 0.55 * d, 0.0, 1.0);
            vec3 cloud = mix(1.04 * CLOUD, mix(0.6 * CLOUD, sky, 0.38), 0.85 * o);
            float alpha = smoothstep(0.02, 0.38, d);
            cloud += smoothstep(0.02, 0.14, d) * (1.0 - smoothstep(0.14, 0.40, d)) * 0.10;
            cloud = mix(cloud, sky, 0.35 * DISTANCE[i]);
            alpha *= mix(1.0, 0.8, DISTANCE[i]);
            colour = mix(colour, cloud, alpha);
        }
        colour = mix(colour, clear, m);
    } else {
        colour = clear;
    }
    frag = vec4(colour, 1.0);
}
)";

// Opens one window per test and leaves what is drawn to paint_. A test sets paint_ and then takes
// shots, and can swap it between shots without opening the window again.
class CloudsTest : public testsupport::ShotWindowTest {
protected:
    void SetUp() override {
        ShotWindowTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the code would go on to open a window after a failed setup.
        if (HasFatalFailure()) return;
        open([this](ui::Ui& ui) {
            // Calling an empty std::function throws, and frames may be drawn before a test has set
            // one.
            if (paint_) paint_(ui);
        });
    }

    ui::Image shot(Color clear) {
        clear_ = clear;
        return screenshot(20);
    }

    // The sky's coverage at each pixel, from the same frame over black and over white.
    struct Coverage {
        ui::Image black, white;
        // With coverage a, black shows a times the sky's colour and white shows the same plus (1 -
        // a) times 255. Subtracting cancels the colour and leaves what shines through. If the two
        // differ by 51 in each channel, 51 / 255 = 0.2 shines through and the coverage is 0.8.
        float alpha(int x, int y) const {
            Color b = black.pixel(x, y), w = white.pixel(x, y);
            float through = (float(w.r - b.r) + float(w.g - b.g) + float(w.b - b.b)) / (3 * 255.0f);
            return 1 - through;
        }
    };
    Coverage coverage() {
        // Both shots must come from the same paint_ and clock, since the subtraction works only if
        // the sky itself is identical in the two frames.
        Coverage c{shot(Color::rgb(0, 0, 0)), shot(Color::rgb(255, 255, 255))};
        // ASSERT macros need a function that returns void, so the empty checks in this one are
        // EXPECTs.
        EXPECT_FALSE(c.black.empty());
        EXPECT_FALSE(c.white.empty());
        return c;
    }

    // Nothing is drawn yet: this stores the painting for the next shot. The sky is held by
    // reference and must still exist when that shot is taken, while the numbers are copied.
    void paint_sky(const clouds::Clouds& sky, float clock, float fade, bool reduce_motion) {
        paint_ = [&sky, clock, fade, reduce_motion](ui::Ui& ui) {
            auto p = ui.painter();
            sky.paint(p, kSky, clock, fade, reduce_motion);
        };
    }

    static bool all_pixels(const ui::Image& img, Color want) {
        // The comparison is exact, so a single pixel off by one level is enough to fail.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.pixel(x, y) != want) return false;
        return true;
    }

    // Run for each frame the window draws; it stays in place until a test replaces it.
    std::function<void(ui::Ui&)> paint_;
};

// Compares the layered drawing with a reference that shades the same sky in one go. Both go
// through the same paint call and vertex shader, so a difference comes from the fragment work or
// the passes.
TEST_F(CloudsTest, DrawnPassByPassTheSkyLooksAsWhenShadedWhole) {
    clouds::Clouds passes;
    clouds::Clouds whole({clouds::sky_shaders().vertex, kWholeSky});
    const Rect page = Rect::from_xywh(10, 10, 864, 532);
    // Times that put clouds across the edges, over each other and into the partly clear bands.
    for (float clock : {0.0f, 2.5f, 7.0f, 11.3f, 31.0f}) {
        // Takes the sky as a parameter so that the reference and the tested picture get the same
        // page, clock and background.
        auto picture = [&](const clouds::Clouds& sky) {
            paint_ = [&sky, page, clock](ui::Ui& ui) {
                auto p = ui.painter();
                sky.paint(p, page, clock, 1, false);
            };
            return shot(Color::rgb(0, 0, 0));
        };
        ui::Image want = picture(whole), got = picture(passes);
        // Fatal because the loop below reads both pictures at the same coordinates.
        ASSERT_EQ(got.width, want.width);
        int worst = 0;
        long total = 0;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                Color a = got.pixel(x, y), b = want.pixel(x, y);
                // A pixel's error is its worst channel, so a shift in one colour is not thinned
                // out by two that match.
                int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                worst = std::max(worst, d);
                total += d;
            }
        // Each pass rounds to 8 bits where the whole sky rounds once.
        EXPECT_LE(worst, 8) << "sky clock " << clock;
        // The worst pixel may be off by 8 levels, but the mean has to stay under half a level. If
        // every second pixel were off by one, the mean would be exactly 0.5 and fail, so this
        // catches a faint error spread over the page.
        EXPECT_LT(double(total) / (got.width * got.height), 0.5) << "sky clock " << clock;
    }
    // A sky that fails to build draws nothing, so the reference is confirmed to be a real picture
    // and not a blank one.
    EXPECT_TRUE(whole.built()) << whole.error().value_or("");
}

// For fade 0.4 the eased value is 0.16 × 2.2 = 0.352, times 1.25 is 0.44, and smoothstep gives
// 0.1936 × 2.12 = 0.4104. At fade 1 the product is 1.25, which smoothstep clamps to full coverage.
TEST_F(CloudsTest, FadesInFromNothingAlongTheEasedCurve) {
    clouds::Clouds sky;
    struct Case {
        float fade, alpha;
    };
    // Eased fade f = v²(3 − 2v); coverage = smoothstep(0, 1, 1.25 f).
    for (Case c : {Case{0, 0}, Case{0.4f, 0.4104f}, Case{1, 1}}) {
        paint_sky(sky, 0, c.fade, false);
        Coverage cov = coverage();
        // The point is the centre of kSky, far from the rounded edge, so the fade alone sets its
        // coverage. The tolerance of 0.012 is about 3 levels out of 255.
        EXPECT_NEAR(cov.alpha(200, 130), c.alpha, 0.012f) << "fade " << c.fade;
        // The centre says nothing about the rest of the window, so at fade 0 each pixel is
        // compared with the background.
        if (c.fade == 0) {
            EXPECT_TRUE(all_pixels(cov.black, Color::rgb(0, 0, 0))) << "nothing drawn at fade 0";
            EXPECT_TRUE(all_pixels(cov.white, Color::rgb(255, 255, 255))) << "nothing drawn at fade 0";
        }
    }
    EXPECT_TRUE(sky.built()) << sky.error().value_or("");
    // Fully faded in, the page is sky-blue at the top rather than the page's grey.
    Color top = coverage().black.pixel(200, 40);
    // paint_ still holds fade 1 from the last round of the loop. The pixel lies 10 rows below the
    // sky's top edge; a grey has equal channels, so the required lead of blue over red rules it
    // out.
    EXPECT_GT(int(top.b), int(top.r) + 40);
}

TEST_F(CloudsTest, RoundedFrameIsTransparentInTheCornerAndOpaqueInside) {
    clouds::Clouds sky;
    paint_sky(sky, 0, 1, false);
    Coverage cov = coverage();
    struct Probe {
        int x, y;
        float alpha;
        const char* what;
    };
    // The last column is 40 + 320 - 1 = 359 and the last row is 30 + 200 - 1 = 229. Pairs on
    // either side of an edge, such as x = 39 and x = 40, would catch a frame that is one pixel
    // off.
    const Probe probes[] = {
        {40, 30, 0, "top-left corner pixel"},
        {359, 229, 0, "bottom-right corner pixel"},
        {43, 33, 0.065f, "on the corner's curve, mostly outside"},
        {44, 34, 1, "just inside the curve"},
        {40, 130, 1, "the left edge's first column"},
        {39, 130, 0, "one pixel left of the frame"},
        {200, 229, 1, "the bottom edge's last row"},
        {200, 130, 1, "the middle"},
    };
    for (const Probe& p : probes) EXPECT_NEAR(cov.alpha(p.x, p.y), p.alpha, 0.012f) << p.what;
}

// Compares two clock times with motion reduced, then the same two with motion allowed.
TEST_F(CloudsTest, ReducedMotionHoldsThePictureStill) {
    clouds::Clouds sky;
    auto frame_at = [&](float clock, bool reduce) {
        paint_sky(sky, clock, 1, reduce);
        // The return type is deduced as a value, so the pixels outlive the temporary image they
        // came from.
        return shot(Color::rgb(0, 0, 0)).rgba;
    };
    EXPECT_EQ(frame_at(0, true), frame_at(3.7f, true));
    // Also guards the check above, since two blank pictures would be equal as well.
    EXPECT_NE(frame_at(0, false), frame_at(3.7f, false)) << "the clouds drift when motion is allowed";
}

// Covers both ways into the drawing code: a Clouds object painted as usual, and a bare Slot passed
// to clouds::draw inside a paint callback.
TEST_F(CloudsTest, FailedBuildIsNeverDrawnNorRetriedAndSaysNothing) {
    // The vertex shader is the real one, so the broken fragment source is what makes this build
    // fail.
    clouds::Clouds broken({clouds::sky_shaders().vertex, "#version 330 core\nvoid main() { not glsl }\n"});
    clouds::Slot slot;
    // Well-formed text this time, but it assigns an int to a vec4, which GLSL rejects as a type
    // error.
    slot.sources = {clouds::sky_shaders().vertex, "#version 330 core\nout vec4 frag;\nvoid main() { frag = 1; }\n"};
    paint_ = [&](ui::Ui& ui) {
        auto p = ui.painter();
        broken.paint(p, kSky, 0, 1, false);
        // Starts at x = 400, to the right of kSky's last column at 359, so neither drawing could
        // hide something the other left behind.
        p.paint_callback(Rect::from_xywh(400, 30, 200, 200), [&](const ui::PaintCallbackInfo& info) {
            clouds::draw(slot, info, 40, 1, 13, 1);
        });
    };
    // Placed before the first shot so that it also captures what the first build attempts print.
    testkit::StderrCapture err;
    EXPECT_TRUE(all_pixels(shot(Color::rgb(0, 0, 0)), Color::rgb(0, 0, 0)));
    auto first = broken.error();
    // Fatal because the next line dereferences the optional.
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty()) << "the compiler's log is kept";
    // A string in the state is the stored failure. It has to be there before the sources are
    // swapped, or the second half would show a first build and not a refused retry.
    ASSERT_TRUE(std::holds_alternative<std::string>(slot.state));

    // Even with sources that would build, a stored failure is final.
    slot.sources = clouds::sky_shaders();
    EXPECT_TRUE(all_pixels(shot(Color::rgb(0, 0, 0)), Color::rgb(0, 0, 0)));
    EXPECT_TRUE(std::holds_alternative<std::string>(slot.state));
    // The log from the first attempt must come back unchanged after more frames have been drawn.
    EXPECT_EQ(broken.error(), first);
    EXPECT_FALSE(broken.built());
    // Checked last, so it covers the frames drawn both before and after the sources were swapped.
    EXPECT_EQ(err.text(), "");
}

}  // namespace
