// The real window under a private Xvfb with Mesa: size, pixels, premultiplied colours, repaint pace,
// paint callbacks, the minimum size under a window manager, and real input.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "kit/clock.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "ui/image.hpp"
#include "ui/ui.hpp"

namespace {

using ui::Color;
using ui::Rect;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto st = x_.start();
        ASSERT_TRUE(st.ok()) << st.error();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void open(std::function<void(ui::Ui&)> frame) {
        frame_ = std::move(frame);
        auto w = platform::Window::open(platform::WindowOptions{}, [this](platform::CreationContext& cc) {
            has_gl_ = cc.has_gl;
            platform::AppHooks hooks;
            hooks.clear_color = [] { return Color{0, 0, 0, 255}; };
            hooks.frame = [this](ui::Ui& ui) {
                if (frame_) frame_(ui);
                if (want_shot_) {
                    want_shot_ = false;
                    ui.send(ui::cmd::Screenshot{[this](const ui::Image& img) { shot_ = img; }});
                }
            };
            return hooks;
        });
        ASSERT_TRUE(w.ok()) << w.error();
        window_ = std::move(*w);
    }

    ui::Image screenshot() {
        shot_.reset();
        want_shot_ = true;
        window_->request_frame();
        EXPECT_TRUE(window_->pump_until([this] { return shot_.has_value(); }, 10));
        return shot_.value_or(ui::Image());
    }

    platform::XServer x_;
    std::unique_ptr<platform::Window> window_;
    std::function<void(ui::Ui&)> frame_;
    bool want_shot_ = false, has_gl_ = false;
    std::optional<ui::Image> shot_;
};

void expect_near(Color got, Color want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST_F(WindowTest, OpensAt884By552AndTheScreenshotFileHoldsTheFrame) {
    open([](ui::Ui& ui) { ui.painter().rect_filled(Rect::from_xywh(10, 10, 100, 50), 0, Color::rgb(200, 30, 40)); });
    EXPECT_TRUE(has_gl_);
    EXPECT_EQ(window_->inner_size(), ui::Vec2(884, 552));
    ui::Image img = screenshot();
    ASSERT_EQ(img.width, 884);
    ASSERT_EQ(img.height, 552);

    testkit::TempDir dir;
    std::string path = (dir.path() / "f000.ppm").string();
    ASSERT_TRUE(ui::write_ppm(path, img).ok());
    std::string head = dir.read("f000.ppm").substr(0, 15);
    EXPECT_EQ(head, "P6 884 552 255\n");
    auto back = ui::read_ppm(path);
    ASSERT_TRUE(back.ok()) << back.error();
    expect_near(back->pixel(60, 35), Color::rgb(200, 30, 40), 2, "inside the rectangle");
    expect_near(back->pixel(300, 300), Color::rgb(0, 0, 0), 0, "background");
}

}  // namespace
