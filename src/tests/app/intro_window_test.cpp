// The intro in a real window with OpenGL: its first frame needs neither the bloom's model nor its GPU
// objects, which come once a character can be drawn, and its clock starts once they are ready.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.hpp"
#include "bloom/bloom.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

namespace {

class IntroWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.set("PELLARY_HOME", (dir_ / "home").string())
            .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()))
            .unset("PELLARY_START")
            .unset("PELLARY_SNAP")
            .unset("PELLARY_PERF");
        ShotWindowTest::SetUp();
    }

    testkit::EnvGuard env_;
    testkit::TempDir dir_;
};

TEST_F(IntroWindow, TheFirstFrameIsTheFillAloneAndTheBloomComesWithItsFirstCharacter) {
    std::unique_ptr<app::App> app;
    bool made_for_first_frame = true;
    double first_at = -1, made_at = -1;
    open([&](ui::Ui& ui) {
        if (!app) {
            app = app::App::create(ui, has_gl_);
            app->frame(ui);
            made_for_first_frame = app->bloom != nullptr;
            first_at = ui.time();
            return;
        }
        const bool had = app->bloom != nullptr;
        app->frame(ui);
        if (!had && app->bloom) made_at = ui.time();
    });
    ASSERT_TRUE(has_gl_);
    ui::Image first = screenshot();
    ASSERT_FALSE(first.rgba.empty());
    EXPECT_FALSE(made_for_first_frame);
    const ui::Color fill = bloom::FILL;
    size_t other = 0;
    for (size_t i = 0; i + 3 < first.rgba.size(); i += 4)
        if (std::abs(int(first.rgba[i]) - fill.r) > 2 || std::abs(int(first.rgba[i + 1]) - fill.g) > 2 ||
            std::abs(int(first.rgba[i + 2]) - fill.b) > 2)
            ++other;
    EXPECT_LT(other, first.rgba.size() / 4 / 100) << "the first frame is the fill, but for the window's corners";

    ASSERT_TRUE(window_->pump_until([&] { return app && app->bloom != nullptr; }, testkit::ceiling(30)));
    EXPECT_TRUE(app->bloom->gpu());
    EXPECT_TRUE(app->bloom->atlas_built());
    // The frame that made the glow compiled its shaders, seconds on a software renderer: the animation's
    // clock starts after it, with the first picture shown, unless the characters came too late to wait for.
    ASSERT_TRUE(window_->pump_until([&] { return app->intro_start != 0; }, testkit::ceiling(30)));
    if (made_at - first_at < app::INTRO_WAIT_LIMIT)
        EXPECT_GT(app->intro_start, made_at) << "the intro's clock ran while its shaders compiled";
    in_frame([&](ui::Ui&) { app->on_exit(true); });  // with the context current
    app.reset();
}

}  // namespace
