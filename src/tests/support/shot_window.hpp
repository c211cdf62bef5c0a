// A real window on a private Xvfb whose frames a test paints and reads back.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "ui/image.hpp"
#include "ui/ui.hpp"

namespace testsupport {

class ShotWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto st = x_.start();
        ASSERT_TRUE(st.ok()) << st.error();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // Opens the window; frame paints every frame over clear_.
    void open(std::function<void(ui::Ui&)> frame) {
        frame_ = std::move(frame);
        auto w = platform::Window::open(platform::WindowOptions{}, [this](platform::CreationContext& cc) {
            has_gl_ = cc.has_gl;
            platform::AppHooks hooks;
            hooks.clear_color = [this] { return clear_; };
            hooks.frame = [this](ui::Ui& ui) {
                if (frame_) frame_(ui);
                if (once_) {
                    auto f = std::move(once_);
                    once_ = nullptr;
                    f(ui);
                }
            };
            return hooks;
        });
        ASSERT_TRUE(w.ok()) << w.error();
        window_ = std::move(*w);
    }

    // The next frame's pixels; empty when none came within the limit (on an idle machine).
    ui::Image screenshot(double limit_seconds = 10) {
        auto shot = window_->screenshot(testkit::ceiling(limit_seconds));
        EXPECT_TRUE(shot.has_value());
        return shot.value_or(ui::Image());
    }

    // Runs f inside the next frame.
    void in_frame(std::function<void(ui::Ui&)> f) {
        once_ = std::move(f);
        window_->request_frame();
        window_->pump_until([this] { return !once_; }, testkit::ceiling(5));
    }

    platform::XServer x_;
    std::unique_ptr<platform::Window> window_;
    std::function<void(ui::Ui&)> frame_, once_;
    ui::Color clear_ = ui::Color{0, 0, 0, 255};
    bool has_gl_ = false;
};

}  // namespace testsupport
