// The real window under a private Xvfb with Mesa: size, pixels, premultiplied colours, repaint pace,
// paint callbacks, the minimum size under a window manager, and real input.
#include "platform/window.hpp"

#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/system/system.hpp"
#include "kit/clock.hpp"
#include "kit/spawn.hpp"
#include "platform/spawn.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"
#include "ui/image.hpp"
#include "ui/ui.hpp"

namespace {

using ui::Color;
using ui::Rect;

class WindowTest : public testsupport::ShotWindowTest {
  protected:
    // Once the window has shown a frame: activates it under the window manager and puts the pointer at
    // (x, y) inside it. The window's X id, empty when that failed.
    std::string activate_and_point(int x, int y) {
        // The first frame compiles the renderer's shaders: seconds on a loaded machine.
        if (!window_->pump_until([&] { return window_->frames() >= 1; }, testkit::ceiling(60))) return {};
        const double limit = testkit::ceiling(60);
        const std::string wid = active_window(limit);
        if (wid.empty() ||
            !x_.run({"xdotool", "mousemove", "--window", wid, "--sync", std::to_string(x), std::to_string(y)}, limit).ok())
            return {};
        return wid;
    }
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
    EXPECT_EQ(window_->samples(), 0) << "Mesa's software renderer under Xvfb draws without multisampling";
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

double luminance(Color c) {
    auto lin = [](uint8_t v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The focused control's pixels differ from its unfocused look by a ring that stands out 3:1 or more
// against what was there before, on a dark page and on a light one.
TEST_F(WindowTest, TheFocusRingChangesTheControlsPixelsWithThreeToOneContrast) {
    const Rect button = Rect::from_xywh(100, 100, 120, 32);
    Color page = Color::grey(38), fill = Color::grey(46);
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        p.rect_filled(ui.screen_rect(), 0, page);
        ui.interact(button, ui::id("button"), ui::Sense::clicks());
        p.rect_filled(button, 9, fill);
    });
    for (Color light : {Color::grey(38), Color::grey(235)}) {
        SCOPED_TRACE(int(light.r));
        page = light;
        fill = light == Color::grey(38) ? Color::grey(46) : Color::grey(220);
        in_frame([](ui::Ui& ui) { ui.surrender_focus(ui::id("button")); });
        in_frame([](ui::Ui&) {});
        const ui::Image before = screenshot();
        in_frame([](ui::Ui& ui) { ui.request_focus(ui::id("button"), true); });
        in_frame([](ui::Ui&) {});
        const ui::Image after = screenshot();
        ASSERT_EQ(before.width, after.width);
        int changed = 0;
        double best = 0;
        const Rect around = button.expand(8);
        for (int y = int(around.min.y); y < int(around.max.y); ++y)
            for (int x = int(around.min.x); x < int(around.max.x); ++x) {
                const Color a = before.pixel(x, y), b = after.pixel(x, y);
                if (a == b) continue;
                ++changed;
                const double la = luminance(a), lb = luminance(b);
                best = std::max(best, (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05));
            }
        EXPECT_GT(changed, int(2 * (button.width() + button.height()))) << "a ring all round the control";
        EXPECT_GE(best, 3.0);
    }
}

TEST_F(WindowTest, PremultipliedColoursBlendAsPremultiplied) {
    struct Probe {
        const char* what;
        Color under, over, want;
    };
    const Probe probes[] = {
        {"white at alpha 128 over black is half-bright", Color::rgb(0, 0, 0), Color::white_alpha(128), Color::grey(128)},
        {"an alpha-0 colour adds light", Color::grey(50), Color{100, 0, 0, 0}, Color::rgb(150, 50, 50)},
        {"opaque replaces", Color::grey(50), Color::rgb(10, 200, 30), Color::rgb(10, 200, 30)},
        {"premultiplied red at alpha 128 over white", Color::grey(255), Color{128, 0, 0, 128}, Color::rgb(255, 127, 127)},
    };
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        for (size_t i = 0; i < std::size(probes); ++i) {
            Rect r = Rect::from_xywh(20 + 100 * float(i), 20, 80, 80);
            p.rect_filled(r, 0, probes[i].under);
            p.rect_filled(r, 0, probes[i].over);
        }
        // Half opacity of the painter halves every channel of an opaque colour.
        p.rect_filled(Rect::from_xywh(20, 200, 80, 80), 0, Color::rgb(0, 0, 0));
        p.with_opacity(0.5f).rect_filled(Rect::from_xywh(20, 200, 80, 80), 0, Color::rgb(200, 100, 255));
    });
    ui::Image img = screenshot();
    ASSERT_FALSE(img.empty());
    for (size_t i = 0; i < std::size(probes); ++i)
        expect_near(img.pixel(60 + 100 * int(i), 60), probes[i].want, 2, probes[i].what);
    expect_near(img.pixel(60, 240), Color::rgb(100, 50, 128), 2, "opacity 0.5");
}

// Text draws from the atlas's coverage as premultiplied colour: a glyph's pixel is the text's colour
// scaled by its coverage (edges partly covered, none brighter), for the first size and for one baked on
// a thread and uploaded over several frames.
TEST_F(WindowTest, TextIsItsColourScaledByTheGlyphsCoverage) {
    const Color red = Color::rgb(200, 30, 40);
    float size = 13;
    open([&](ui::Ui& ui) { ui.painter().text({20, 20}, {ui::kSans, size}, "Pellary \u25A0", red); });
    for (float s : {13.0f, 40.0f}) {
        SCOPED_TRACE(s);
        size = s;
        window_->request_frame();  // the frames that follow are the window's own, until the bake lands
        ASSERT_TRUE(window_->pump_until(
            [&] { return window_->ui().fonts().baked({ui::kSans, s}) && !window_->ui().fonts().baking(); }, testkit::ceiling(20)));
        const ui::Image img = screenshot();
        ASSERT_FALSE(img.empty());
        int lit = 0, full = 0, partial = 0, top = img.height, bottom = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 500; ++x) {
                const Color c = img.pixel(x, y);
                if (c.r == 0 && c.g == 0 && c.b == 0) continue;
                ++lit;
                top = std::min(top, y), bottom = std::max(bottom, y);
                EXPECT_LE(c.r, red.r + 2);
                EXPECT_NEAR(c.g, c.r * 30.0 / 200, 3) << x << "," << y;
                EXPECT_NEAR(c.b, c.r * 40.0 / 200, 3) << x << "," << y;
                full += c.r >= red.r - 2;
                partial += c.r > 20 && c.r < 180;
            }
        EXPECT_GT(lit, 100);
        EXPECT_GT(full, 20);
        EXPECT_GT(partial, 20) << "anti-aliased edges";
        EXPECT_GT(bottom - top, s * 0.6f) << "drawn at its own size";
    }
}

TEST_F(WindowTest, IdleRepaintsAtTheRequestedPaceAndAnimationsKeepFramesComing) {
    bool animate = false;
    float value = 0;
    // A loaded machine runs fewer frames a second: the animation lasts as much longer, so as many fit in it.
    const float glide = 0.5f * float(testkit::slowdown());
    open([&](ui::Ui& ui) {
        value = ui.animate_bool(ui::id("anim"), animate, glide);
        ui.request_repaint_after(0.25);
    });
    ASSERT_TRUE(window_->pump_until([&] { return window_->frames() >= 1; }, testkit::ceiling(5)));
    window_->pump_for(0.3);  // let start-up frames pass
    // Idle frames keep coming, never faster than the pace asked for; a loaded machine only delays them.
    uint64_t start = window_->frames();
    const double idle_from = kit::steady_now();
    EXPECT_TRUE(window_->pump_until([&] { return window_->frames() >= start + 3; }, testkit::ceiling(5)))
        << "idle frames stopped";
    window_->pump_for(1.0);
    const double idle_for = kit::steady_now() - idle_from;
    EXPECT_LE(double(window_->frames() - start), idle_for / 0.25 + 2) << "over " << idle_for << " s";

    animate = true;
    window_->request_frame();
    start = window_->frames();
    ASSERT_TRUE(window_->pump_until([&] { return value >= 1.0f; }, testkit::ceiling(5)));
    EXPECT_GE(window_->frames() - start, 8u) << "a moving value keeps frames coming";
    window_->pump_for(0.3);
    start = window_->frames();
    window_->pump_for(0.6);
    EXPECT_LE(window_->frames() - start, 4u) << "a settled value lets the window idle";
}

TEST_F(WindowTest, AFrameEqualToTheOneShownIsNeitherDrawnNorShownAgain) {
    Color colour = Color::rgb(200, 30, 40);
    std::optional<std::string> key = "sky at 1";
    Color image_colour = Color::rgb(0, 0, 255);
    bool update_image = false;
    ui::Texture texture;
    double ask_after = 0.02;
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        p.rect_filled(Rect::from_xywh(10, 10, 100, 50), 8, colour);
        p.paint_callback(
            Rect::from_xywh(200, 10, 40, 40), [](const ui::PaintCallbackInfo&) {}, key);
        ui::Image img(4, 4);
        for (int i = 0; i < 16; ++i) img.set_pixel(i % 4, i / 4, image_colour);
        if (!texture) texture = ui.load_texture("probe", img);
        if (update_image) texture.update(img), update_image = false;
        p.image(texture.id(), Rect::from_xywh(300, 10, 40, 40), Rect({0, 0}, {1, 1}), Color::grey(255));
        ui.request_repaint_after(ask_after);
    });
    ASSERT_TRUE(window_->pump_until([&] { return window_->painted() >= 1; }, testkit::ceiling(5)));
    window_->pump_for(0.2);
    // Frames keep running and none of them is drawn. A loaded machine may still be drawing what came
    // before, or run fewer frames, in one stretch: the next stretch is tried, within a bound.
    auto settled = [&] {
        for (int i = 0; i < 20; ++i) {
            uint64_t frames = window_->frames(), painted = window_->painted();
            window_->pump_for(0.4);
            if (window_->frames() >= frames + 4 && window_->painted() == painted) return true;
        }
        return false;
    };
    EXPECT_TRUE(settled()) << "an unchanged frame is not drawn";

    struct Change {
        const char* what;
        std::function<void()> apply;
        ui::Vec2 probe;
        Color want;
    };
    const Change changes[] = {
        {"a new colour", [&] { colour = Color::rgb(10, 200, 30); }, {60, 35}, Color::rgb(10, 200, 30)},
        {"a paint callback's new key", [&] { key = "sky at 2"; }, {60, 35}, Color::rgb(10, 200, 30)},
        {"new pixels in the same texture",
         [&] { image_colour = Color::rgb(255, 255, 0), update_image = true; },
         {320, 30},
         Color::rgb(255, 255, 0)},
    };
    for (const Change& c : changes) {
        uint64_t painted = window_->painted();
        c.apply();
        EXPECT_TRUE(window_->pump_until([&] { return window_->painted() > painted; }, testkit::ceiling(5))) << c.what;
        ui::Image img = screenshot();
        ASSERT_FALSE(img.empty()) << c.what;
        expect_near(img.pixel(int(c.probe.x), int(c.probe.y)), c.want, 2, c.what);
        window_->pump_for(0.1);
        EXPECT_TRUE(settled()) << "drawn once after " << c.what;
    }

    // A callback that gives no key may draw anything: every frame is drawn.
    key.reset();
    uint64_t frames = window_->frames(), painted = window_->painted();
    EXPECT_TRUE(window_->pump_until([&] { return window_->painted() >= painted + 4; }, testkit::ceiling(10)));
    EXPECT_GE(window_->painted() - painted + 2, window_->frames() - frames);

    // Frames asked for at once come no faster than the display's refresh.
    ask_after = 0;
    window_->pump_for(0.1);
    frames = window_->frames();
    double begun = kit::steady_now();
    window_->pump_for(0.5);
    double rate = double(window_->frames() - frames) / (kit::steady_now() - begun);
    EXPECT_LE(rate, 66.0);
    EXPECT_GT(window_->frames(), frames);  // they keep coming
}

TEST_F(WindowTest, PaintCallbackDrawsInsideItsRectangleAndRestoresState) {
    Rect target = Rect::from_xywh(100, 100, 50, 40);
    GLint program_seen = -1;
    GLboolean blend_seen = GL_FALSE;
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        p.paint_callback(target, [](const ui::PaintCallbackInfo&) {
            // Clear everything we can reach, and leave a mess behind.
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_BLEND);
            glUseProgram(0);
            glBindVertexArray(0);
            glViewport(0, 0, 1, 1);
            glDisable(GL_SCISSOR_TEST);
        });
        p.paint_callback(Rect::from_xywh(0, 0, 1, 1), [&](const ui::PaintCallbackInfo&) {
            glGetIntegerv(GL_CURRENT_PROGRAM, &program_seen);
            blend_seen = glIsEnabled(GL_BLEND);
        });
        // Drawn after the callbacks: must still blend premultiplied with ImGui's own program.
        p.rect_filled(Rect::from_xywh(300, 100, 50, 50), 0, Color::white_alpha(128));
    });
    ui::Image img = screenshot();
    ASSERT_FALSE(img.empty());
    expect_near(img.pixel(125, 120), Color::rgb(0, 255, 0), 0, "inside the callback's rectangle");
    for (auto [x, y] : {std::pair{99, 120}, {151, 120}, {125, 99}, {125, 141}})
        expect_near(img.pixel(x, y), Color::rgb(0, 0, 0), 0, "outside at " + std::to_string(x) + "," + std::to_string(y));
    expect_near(img.pixel(325, 125), Color::grey(128), 2, "drawing after the callbacks");
    EXPECT_NE(program_seen, 0);
    EXPECT_TRUE(blend_seen);
}

TEST_F(WindowTest, WindowManagerKeepsTheMinimumSize) {
    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    open([](ui::Ui& ui) { ui.painter().rect_filled(ui.screen_rect(), 8, Color::rgb(33, 33, 33)); });
    ASSERT_TRUE(window_->pump_until([&] { return window_->frames() >= 1; }, testkit::ceiling(5)));
    EXPECT_EQ(window_->inner_size(), ui::Vec2(884, 552));
    gtk_window_resize(window_->gtk_window(), 500, 300);
    window_->pump_for(0.5);
    EXPECT_EQ(window_->inner_size(), ui::Vec2(884, 552));
    gtk_window_resize(window_->gtk_window(), 1000, 700);  // larger is fine
    EXPECT_TRUE(window_->pump_until([&] { return window_->inner_size() == ui::Vec2(1000, 700); }, testkit::ceiling(5)));

    // Window commands from a frame, and the state the next frames see.
    in_frame([](ui::Ui& ui) { ui.send(ui::cmd::InnerSize{{950, 600}}); });
    EXPECT_TRUE(window_->pump_until([&] { return window_->inner_size() == ui::Vec2(950, 600); }, testkit::ceiling(5)));
    std::optional<bool> maximized;
    std::optional<ui::Vec2> monitor;
    in_frame([](ui::Ui& ui) { ui.send(ui::cmd::Maximized{true}); });
    EXPECT_TRUE(window_->pump_until(
        [&] {
            in_frame([&](ui::Ui& ui) { maximized = ui.viewport().maximized, monitor = ui.viewport().monitor_size; });
            return maximized == std::optional<bool>(true);
        },
        testkit::ceiling(5)));
    EXPECT_EQ(monitor, std::optional<ui::Vec2>(ui::Vec2(1600, 1200)));
}

TEST_F(WindowTest, WakesFromOtherThreadsAndUsesTheDesktopClipboard) {
    open(nullptr);
    ASSERT_TRUE(window_->pump_until([&] { return window_->frames() >= 1; }, testkit::ceiling(5)));
    // Start-up's own frames (the fonts' second bake, late configure events on a loaded machine) end;
    // then nothing asks for one.
    uint64_t idle = window_->frames();
    for (int i = 0; i < 30; ++i) {
        window_->pump_for(1.0);
        if (window_->frames() == idle && !window_->ui().repaint_after()) break;
        idle = window_->frames();
    }
    window_->pump_for(0.3);
    EXPECT_EQ(window_->frames(), idle) << "nothing asked for a frame";
    std::thread([waker = window_->ui().waker()] { waker->wake(); }).join();
    EXPECT_TRUE(window_->pump_until([&] { return window_->frames() > idle; }, testkit::ceiling(5)));

    ui::Clipboard* clip = window_->ui().clipboard();
    ASSERT_NE(clip, nullptr);
    clip->set_text("héllo ⌘");
    EXPECT_EQ(clip->text(), "héllo ⌘");
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guint8* px = gdk_pixbuf_get_pixels(pb);
    const guint8 straight[] = {255, 0, 0, 128, 0, 0, 255, 255};
    std::copy(std::begin(straight), std::end(straight), px);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pb);
    g_object_unref(pb);
    auto img = clip->image();
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, 2);
    EXPECT_EQ(img->pixel(0, 0), (Color{128, 0, 0, 128}));  // premultiplied for the painter
    EXPECT_EQ(img->pixel(1, 0), (Color{0, 0, 255, 255}));
}

// LINE asked deep in a text no shown rows break, longer than any window of characters around the offset:
// the line runs from the line feed before the offset to the one after it, however far they are.
TEST_F(WindowTest, ALineDeepInALongUnwrappedTextRunsBetweenItsLineFeeds) {
    const std::string text = "first\n" + std::string(10000, 'x') + "\nlast";
    const gint chars = 6 + 10000 + 1 + 4;
    open([&](ui::Ui& ui) {
        ui.publish_text(ui::id("long text"), Rect::from_xywh(10, 10, 400, 20), ui::Role::StaticText, text);
    });
    AtkObject* canvas = gtk_widget_get_accessible(window_->canvas());  // a reader arrives
    ASSERT_TRUE(canvas);
    AtkText* found = nullptr;
    ASSERT_TRUE(window_->pump_until(
        [&] {
            for (gint i = 0; i < atk_object_get_n_accessible_children(canvas) && !found; ++i) {
                AtkObject* c = atk_object_ref_accessible_child(canvas, i);
                if (c && ATK_IS_TEXT(c) && atk_text_get_character_count(ATK_TEXT(c)) == chars)
                    found = ATK_TEXT(g_object_ref(c));
                if (c) g_object_unref(c);
            }
            return found != nullptr;
        },
        testkit::ceiling(30)));
    for (const gint offset : {9000, 4200, 10005}) {
        gint start = -1, end = -1;
        gchar* line = atk_text_get_string_at_offset(found, offset, ATK_TEXT_GRANULARITY_LINE, &start, &end);
        EXPECT_EQ(start, 6) << offset;
        EXPECT_EQ(end, 10007) << offset;
        EXPECT_TRUE(line && std::string(line) == std::string(10000, 'x') + "\n") << offset << ": its own characters";
        g_free(line);
    }
    g_object_unref(found);
}

TEST_F(WindowTest, RealPointerAndKeysReachTheFrame) {
    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    int clicks = 0;
    std::string text;
    bool had_focus = false;
    Rect button = Rect::from_xywh(40, 40, 120, 40);
    Rect field = Rect::from_xywh(40, 120, 300, 30);
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        clicks += ui.interact(button, ui::id("button"), ui::Sense::clicks()).clicked;
        had_focus |= ui.text_field(p, field, ui::id("field"), text, {}).has_focus;
    });
    const std::string wid = activate_and_point(100, 60);
    ASSERT_FALSE(wid.empty());
    ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
    EXPECT_TRUE(window_->pump_until([&] { return clicks == 1; }, testkit::ceiling(30)));
    ASSERT_TRUE(x_.run({"xdotool", "mousemove", "--window", wid, "--sync", "100", "135"}).ok());
    ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
    EXPECT_TRUE(window_->pump_until([&] { return had_focus; }, testkit::ceiling(30)));
    ASSERT_TRUE(x_.run({"xdotool", "type", "--delay", "20", "hi there"}).ok());
    EXPECT_TRUE(window_->pump_until([&] { return text == "hi there"; }, testkit::ceiling(30))) << text;
    EXPECT_EQ(clicks, 1);
}

// A link pressed while the login shell is still asked for its PATH holds no frame: the window does not
// wait for the shell (a profile that sleeps is common), and the link's opener still runs.
TEST_F(WindowTest, ALinkPressedWhileTheLoginShellIsAskedHoldsNoFrame) {
    const double frame_budget = testkit::ceiling(0.5);  // far below the shell's hold, which lasts till "go"
    testkit::TempDir dir;
    testkit::EnvGuard env;
    auto script = [&](const std::string& name, const std::string& body) {
        auto p = dir.write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
        return p;
    };
    // The desktop's opener, as found on PATH, noting what it was given.
    script("bin/xdg-open", "printf %s \"$1\" > '" + (dir / "opened").string() + "'");
    auto shell = script("shell", "while [ ! -e '" + (dir / "go").string() + "' ]; do /bin/sleep 0.01; done\n"
                                 "printf %s \"$PATH\"");
    const char* path = std::getenv("PATH");
    env.set("PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).set("SHELL", shell.string());

    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    const Rect link = Rect::from_xywh(40, 40, 160, 30);
    double clicked_at = -1, next_at = -1;
    open([&](ui::Ui& ui) {
        if (clicked_at >= 0 && next_at < 0) next_at = kit::steady_now();
        if (ui.interact(link, ui::id("link"), ui::Sense::clicks()).clicked) {
            clicked_at = kit::steady_now();
            ui.open_url("https://example.org/site", true);
            ui.request_repaint();
        }
    });
    ASSERT_FALSE(activate_and_point(100, 55).empty());
    // The press is made by a program started before the query, so only the window meets the gate.
    auto presser = platform::spawn_program(
        {"/bin/sh", "-c", "while [ ! -e '" + (dir / "press").string() + "' ]; do /bin/sleep 0.01; done; exec xdotool click 1"});
    ASSERT_TRUE(presser.ok()) << presser.error();

    desk::system::begin_login_path(8);
    dir.write("press", "");
    EXPECT_TRUE(window_->pump_until([&] { return next_at >= 0; }, testkit::ceiling(20)));
    ASSERT_GE(clicked_at, 0);
    EXPECT_LT(next_at - clicked_at, frame_budget);

    dir.write("go", "");
    desk::system::end_login_path();
    EXPECT_TRUE(window_->pump_until([&] { return dir.read("opened") == "https://example.org/site"; }, testkit::ceiling(20)))
        << dir.read("opened");
    kit::proc::wait(*presser);
    kit::proc::set_start_gate(nullptr);
}

// GTK's own input method in the real window: a hex entry (Ctrl+Shift+U) and a dead key show their
// composition at the caret while typed, in a one-line field and in a wrapped one, and commit there; a click
// on another field ends a composition in the field it was typed in, so the next field starts clean.
TEST_F(WindowTest, AnInputMethodsCompositionShowsAtTheCaretAndEndsInItsOwnField) {
    testkit::EnvGuard env;
    env.set("GTK_IM_MODULE", "gtk-im-context-simple");
    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    const Rect rects[] = {Rect::from_xywh(40, 120, 400, 30), Rect::from_xywh(40, 200, 400, 60),
                          Rect::from_xywh(40, 300, 400, 30)};
    std::string texts[3];
    std::optional<Rect> caret;
    std::string preedit;
    int focused = -1;
    open([&](ui::Ui& ui) {
        auto p = ui.painter();
        focused = -1;
        for (int i = 0; i < 3; ++i) {
            ui::TextFieldOptions o;
            o.multiline = i == 1;
            if (ui.text_field(p, rects[i], ui::id("field", i), texts[i], o).has_focus) focused = i;
        }
        caret = ui.text_cursor();
        preedit = ui.preedit();
    });
    const std::string wid = activate_and_point(100, 60);
    ASSERT_FALSE(wid.empty());
    auto keys = [&](const std::vector<std::string>& names) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_TRUE(x_.run(argv).ok());
    };
    // Keys typed before the frame took the click would go to the input method ahead of it.
    auto click = [&](int field) {
        const Rect& r = rects[field];
        const auto x = std::to_string(int(r.max.x) - 20), y = std::to_string(int(r.min.y) + 15);
        ASSERT_TRUE(x_.run({"xdotool", "mousemove", "--window", wid, "--sync", x, y}).ok());
        ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
        ASSERT_TRUE(window_->pump_until([&] { return focused == field; }, testkit::ceiling(30)));
    };
    // Light pixels just right of where the caret stood: the text typed there.
    auto ink_after = [&](const Rect& at) { return pixels_above({{at.max.x + 2, at.min.y}, {at.max.x + 30, at.max.y}}, 60); };

    struct Case {
        const char* name;
        int field;
        std::vector<std::string> start;
        std::string composing;
        std::vector<std::string> finish;
        std::string typed;
    };
    const Case cases[] = {
        {"hex entry in one line", 0, {"ctrl+shift+u", "4", "f", "6", "0"}, "u4f60", {"space"}, "\u4f60"},
        {"dead key in a wrapped field", 1, {"dead_acute"}, "\u00b4", {"e"}, "\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.field);
        ASSERT_TRUE(x_.run({"xdotool", "type", "--delay", "20", "ab"}).ok());
        ASSERT_TRUE(window_->pump_until([&] { return texts[c.field] == "ab"; }, testkit::ceiling(30))) << texts[c.field];
        ASSERT_TRUE(caret);
        const Rect before = *caret;
        EXPECT_LT(ink_after(before), 2);
        keys(c.start);
        ASSERT_TRUE(window_->pump_until([&] { return preedit == c.composing; }, testkit::ceiling(30))) << preedit;
        EXPECT_GT(ink_after(before), 3) << "the composition is drawn at the caret";
        EXPECT_EQ(texts[c.field], "ab");
        keys(c.finish);
        EXPECT_TRUE(window_->pump_until([&] { return texts[c.field] == "ab" + c.typed; }, testkit::ceiling(30)))
            << texts[c.field];
        EXPECT_EQ(preedit, "");
    }

    // A composition left by a click on another field does not follow the keyboard there.
    click(0);
    keys({"ctrl+shift+u", "4", "f", "6", "0"});
    ASSERT_TRUE(window_->pump_until([&] { return preedit == "u4f60"; }, testkit::ceiling(30))) << preedit;
    click(2);
    ASSERT_TRUE(window_->pump_until([&] { return preedit.empty(); }, testkit::ceiling(30))) << preedit;
    keys({"1", "space"});
    EXPECT_TRUE(window_->pump_until([&] { return texts[2] == "1 "; }, testkit::ceiling(30))) << texts[2];
    EXPECT_EQ(texts[0], "ab\u4f60");
}

}  // namespace
