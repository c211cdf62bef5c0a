// The sky drawn for real under a private Xvfb with Mesa, read back from the window: fading in,
// the rounded frame's edge, stillness under reduced motion, and a failed build that stays quiet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

const Rect kSky = Rect::from_xywh(40, 30, 320, 200);

class CloudsTest : public testsupport::ShotWindowTest {
protected:
    void SetUp() override {
        ShotWindowTest::SetUp();
        if (HasFatalFailure()) return;
        open([this](ui::Ui& ui) {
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
        float alpha(int x, int y) const {
            Color b = black.pixel(x, y), w = white.pixel(x, y);
            float through = (float(w.r - b.r) + float(w.g - b.g) + float(w.b - b.b)) / (3 * 255.0f);
            return 1 - through;
        }
    };
    Coverage coverage() {
        Coverage c{shot(Color::rgb(0, 0, 0)), shot(Color::rgb(255, 255, 255))};
        EXPECT_FALSE(c.black.empty());
        EXPECT_FALSE(c.white.empty());
        return c;
    }

    void paint_sky(const clouds::Clouds& sky, float clock, float fade, bool reduce_motion) {
        paint_ = [&sky, clock, fade, reduce_motion](ui::Ui& ui) {
            auto p = ui.painter();
            sky.paint(p, kSky, clock, fade, reduce_motion);
        };
    }

    static bool all_pixels(const ui::Image& img, Color want) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.pixel(x, y) != want) return false;
        return true;
    }

    std::function<void(ui::Ui&)> paint_;
};

TEST_F(CloudsTest, FadesInFromNothingAlongTheEasedCurve) {
    clouds::Clouds sky;
    struct Case {
        float fade, alpha;
    };
    // Eased fade f = v²(3 − 2v); coverage = smoothstep(0, 1, 1.25 f).
    for (Case c : {Case{0, 0}, Case{0.4f, 0.4104f}, Case{1, 1}}) {
        paint_sky(sky, 0, c.fade, false);
        Coverage cov = coverage();
        EXPECT_NEAR(cov.alpha(200, 130), c.alpha, 0.012f) << "fade " << c.fade;
        if (c.fade == 0) {
            EXPECT_TRUE(all_pixels(cov.black, Color::rgb(0, 0, 0))) << "nothing drawn at fade 0";
            EXPECT_TRUE(all_pixels(cov.white, Color::rgb(255, 255, 255))) << "nothing drawn at fade 0";
        }
    }
    EXPECT_TRUE(sky.built()) << sky.error().value_or("");
    // Fully faded in, the page is sky-blue at the top rather than the page's grey.
    Color top = coverage().black.pixel(200, 40);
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

TEST_F(CloudsTest, ReducedMotionHoldsThePictureStill) {
    clouds::Clouds sky;
    auto frame_at = [&](float clock, bool reduce) {
        paint_sky(sky, clock, 1, reduce);
        return shot(Color::rgb(0, 0, 0)).rgba;
    };
    EXPECT_EQ(frame_at(0, true), frame_at(3.7f, true));
    EXPECT_NE(frame_at(0, false), frame_at(3.7f, false)) << "the clouds drift when motion is allowed";
}

TEST_F(CloudsTest, FailedBuildIsNeverDrawnNorRetriedAndSaysNothing) {
    clouds::Clouds broken({clouds::sky_shaders().vertex, "#version 330 core\nvoid main() { not glsl }\n"});
    clouds::Slot slot;
    slot.sources = {clouds::sky_shaders().vertex, "#version 330 core\nout vec4 frag;\nvoid main() { frag = 1; }\n"};
    paint_ = [&](ui::Ui& ui) {
        auto p = ui.painter();
        broken.paint(p, kSky, 0, 1, false);
        p.paint_callback(Rect::from_xywh(400, 30, 200, 200), [&](const ui::PaintCallbackInfo& info) {
            clouds::draw(slot, info, 40, 1, 13, 1);
        });
    };
    testkit::StderrCapture err;
    EXPECT_TRUE(all_pixels(shot(Color::rgb(0, 0, 0)), Color::rgb(0, 0, 0)));
    auto first = broken.error();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty()) << "the compiler's log is kept";
    ASSERT_TRUE(std::holds_alternative<std::string>(slot.state));

    // Even with sources that would build, a stored failure is final.
    slot.sources = clouds::sky_shaders();
    EXPECT_TRUE(all_pixels(shot(Color::rgb(0, 0, 0)), Color::rgb(0, 0, 0)));
    EXPECT_TRUE(std::holds_alternative<std::string>(slot.state));
    EXPECT_EQ(broken.error(), first);
    EXPECT_FALSE(broken.built());
    EXPECT_EQ(err.text(), "");
}

}  // namespace
