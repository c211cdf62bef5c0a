// A real window on a private Xvfb whose frames a test paints and reads back.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

    // How many pixels of the next frame inside `area` have a green channel above `level`: text drawn light on
    // a dark page.
    int pixels_above(const ui::Rect& area, int level) {
        window_->request_frame();
        const ui::Image img = screenshot();
        int n = 0;
        for (int y = std::max(0, int(area.min.y)); y < int(area.max.y) && y < img.height; ++y)
            for (int x = std::max(0, int(area.min.x)); x < int(area.max.x) && x < img.width; ++x) n += img.pixel(x, y).g > level;
        return n;
    }

    // The program's window, mapped and active; empty when that failed. A window mapped while the window
    // manager was taking windows in hand can stay unmapped on a busy machine, so it is asked to map again.
    std::string active_window(double limit = testkit::ceiling(60)) {
        auto id = x_.run({"xdotool", "search", "--sync", "--name", "^Pellary$"}, limit);
        if (!id.ok()) return {};
        const std::string wid = id->substr(0, id->find('\n'));
        if (!x_.run({"xdotool", "windowmap", "--sync", wid}, limit).ok() ||
            !x_.run({"xdotool", "windowactivate", "--sync", wid}, limit).ok())
            return {};
        return wid;
    }

    // Writes the next frame to screens/<name>.png, kept with the screen gallery's pictures.
    void keep_screenshot(const std::string& name) {
        window_->request_frame();
        ui::Image shot = screenshot();
        ASSERT_FALSE(shot.empty());
        for (std::size_t i = 3; i < shot.rgba.size(); i += 4) shot.rgba[i] = 255;
        std::filesystem::create_directories("screens");
        EXPECT_TRUE(stbi_write_png(("screens/" + name + ".png").c_str(), shot.width, shot.height, 4, shot.rgba.data(),
                                   shot.width * 4));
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
