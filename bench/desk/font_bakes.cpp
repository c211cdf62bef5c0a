// bench_font_bakes: the headless workspace (100 threads, 1280 x 800) as the window runs it, new font sizes
// baked on a thread. For each first use of new sizes — Ctrl+K's search, Settings, a zoom to 110 % and one
// back — prints the worst frame until the bake has landed (CPU of the interface thread and wall clock),
// how many frames that took, and the wall time from the frame that asked to the frame that drew with them.
// Then the same in the real window on a private Xvfb (Mesa's software OpenGL), where the atlas goes to the
// driver: the worst and median frame (from its start to the end of the window system's paint) from the
// frame that asked until the new sizes are drawn, and the interface thread's processor time from one
// frame's view to the next (the worst, and the one a bake lands in). First of all (alone with "first"): a
// window's first frames on the chat home, the first bake's cost and the heading's face until its size lands.
// Last in each: the first frames that meet Chinese, emoji, Hebrew and Arabic titles, whose faces are found
// and glyphs baked on the bake thread ("new sizes drawn" is then when they are drawn shaped).
#include <glib.h>
#include <gtk/gtk.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/texts.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fill(desk::Desk& d) {
    d.first_frame_done = true;
    for (int i = 0; i < 100; ++i) {
        runner::Thread t;
        t.title = "Thread number " + std::to_string(i);
        t.session = "1765000000-" + std::to_string(i);
        t.loaded = true;
        d.chats.push_back(std::move(t));
    }
    d.recent = 3;
}

// Chinese, an emoji, Hebrew and Arabic in the first titles of the sidebar.
void retitle(desk::Desk& d) {
    const char* titles[] = {"中文标题测试", "Trip 🌴 plans", "שלום עולם مرحبا"};
    for (size_t k = 0; k < std::size(titles) && k < d.chats.size(); ++k) d.chats[k].title = titles[k];
}

void key(ui::Ui& ui, ui::Key k, ui::Mods m = {}) {
    ui.input().push(ui::event::KeyChanged{k, true, false, m});
    ui.input().push(ui::event::KeyChanged{k, false, false, m});
}

// The real window: each first use runs the main loop until the bake has landed and the loop is quiet.
void in_window() {
    platform::XServer x;
    if (auto why = bench::start_display(x)) {
        std::printf("window: %s\n", why->c_str());
        return;
    }
    desk::Desk d;
    fill(d);
    float zoom = 1;
    double last_cpu = -1, turn_worst = 0, turn_landing = 0;
    platform::WindowOptions options;
    options.inner_size = {1280, 800};
    auto window = platform::Window::open(options, [&](platform::CreationContext& cc) {
        desk::glass::install_fonts(cc.ui.fonts());
        platform::AppHooks hooks;
        hooks.frame = [&](ui::Ui& ui) {
            // The interface thread's processor time since the last frame's view ran: the rest of that
            // frame, its drawing (uploads run on this thread) and this frame's start, where a bake lands.
            const double cpu = bench::thread_cpu_ms();
            if (last_cpu >= 0) {
                turn_worst = std::max(turn_worst, cpu - last_cpu);
                if (ui.fonts_rebuilt()) turn_landing = std::max(turn_landing, cpu - last_cpu);
            }
            last_cpu = cpu;
            if (std::abs(ui.zoom_factor() - zoom) > 1e-3f) ui.set_zoom_factor(zoom);
            d.ui(ui);
        };
        return hooks;
    });
    if (!window) {
        std::printf("window: %s\n", window.error().c_str());
        return;
    }
    platform::Window& w = **window;
    ui::Ui& ui = w.ui();
    auto settled = [&] { return !ui.fonts().baking() && !ui.fonts().needs_rebuild(ui.pixels_per_point()); };
    w.pump_until([&] { return w.frames() > 3 && settled(); }, 60);
    w.pump_for(0.5);
    auto measure = [&](const char* what, const std::function<void()>& act) {
        const std::size_t before = w.frame_seconds().size();
        const int bakes = ui.fonts().rebuild_count();
        const double start = now_ms();
        act();
        last_cpu = -1, turn_worst = turn_landing = 0;
        w.request_frame();
        double drawn = 0;
        const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (now_ms() - start < 60000) {
            g_main_context_iteration(nullptr, TRUE);
            if (!drawn && ui.fonts().rebuild_count() > bakes && settled()) drawn = now_ms() - start;
            if (drawn && now_ms() - start > drawn + 300) break;  // and the frames just after
        }
        g_source_remove(tick);
        std::vector<double> times = w.frame_seconds();
        times.erase(times.begin(), times.begin() + std::ptrdiff_t(std::min(before, times.size())));
        std::sort(times.begin(), times.end());
        const double worst = times.empty() ? 0 : times.back() * 1e3, median = times.empty() ? 0 : times[times.size() / 2] * 1e3;
        std::printf("  %-20s worst frame %6.1f ms, median %5.1f ms; %3zu frames drawn, new sizes drawn after %5.0f ms; "
                    "interface thread between frames: worst %5.1f ms CPU, a bake landing %5.1f ms\n",
                    what, worst, median, times.size(), drawn, turn_worst, turn_landing);
        w.pump_for(0.3);
    };
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("font bakes in the window (Xvfb, software OpenGL, 1280 x 800), load average %.1f\n", load[0]);
    measure("first Ctrl+K", [&] { key(ui, ui::Key::K, ui::Mods::Ctrl()); });
    key(ui, ui::Key::Escape);
    w.request_frame();
    w.pump_for(0.5);
    measure("first Settings", [&] { key(ui, ui::Key::Comma, ui::Mods::Ctrl()); });
    measure("zoom to 110 %", [&] { zoom = 1.1f; });
    measure("zoom back to 100 %", [&] { zoom = 1.0f; });
    measure("first new scripts", [&] { retitle(d); });
    window->reset();
}

// A window's first frames on the chat home, as the window starts them: the first bake in place (Latin-1),
// later ones on a thread. The heading's serif is measured in the first frame and once everything has
// landed: a stand-in from another family takes other room than the serif's own glyphs.
void first_frames(int run) {
    desk::Desk d;
    d.first_frame_done = true;
    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    h.ui().fonts().set_quick_first_bake(true);
    h.ui().fonts().set_baker([](std::function<void()> work) { std::thread(std::move(work)).detach(); });
    const ui::FontId heading{desk::glass::kSerif, 36};
    auto settled = [&] { return !h.ui().fonts().baking() && !h.ui().fonts().needs_rebuild(h.ui().pixels_per_point()); };
    double first_cpu = 0, first_wall = 0, worst_cpu = 0, own_at = 0;
    float first_width = 0, width = 0;
    int frames = 0, first_atlas = 0;
    const double start = now_ms();
    while (frames < 5000) {
        const double c0 = bench::thread_cpu_ms(), w0 = now_ms();
        h.frame([&](ui::Ui& ui) {
            d.ui(ui);
            width = desk::glass::text_w(ui, desk::texts::CHAT_HERO, heading);
        });
        const double cpu = bench::thread_cpu_ms() - c0;
        if (frames == 0) {
            first_cpu = cpu, first_wall = now_ms() - w0, first_width = width;
            const ImFontAtlas* atlas = h.ui().fonts().atlas();
            first_atlas = atlas ? atlas->TexWidth * atlas->TexHeight : 0;
        } else {
            worst_cpu = std::max(worst_cpu, cpu);
        }
        if (!own_at && h.ui().fonts().baked(heading)) own_at = now_ms() - start;
        ++frames;
        if (frames > 1 && settled() && own_at) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("  run %d: first frame %6.1f ms CPU %6.1f ms wall (first atlas %5.2f Mpixel), later frames worst %5.1f ms "
                "CPU; heading's own size drawn after %5.0f ms (%d frames); first frame's heading width %5.1f pt, its "
                "own %5.1f pt (%+.1f %%)\n",
                run, first_cpu, first_wall, first_atlas / 1e6, worst_cpu, own_at, frames, first_width, width,
                width > 0 ? (first_width - width) / width * 100 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    char scratch[] = "/tmp/pellary-bench-fonts-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    setenv("PELLARY_HOME", (std::string(scratch) + "/home").c_str(), 1);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("first frames (chat home, 1280 x 800), load average %.1f\n", load[0]);
    for (int run = 1; run <= 5; ++run) first_frames(run);
    if (argc > 1 && std::string(argv[1]) == "first") return 0;

    desk::Desk d;
    fill(d);

    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    // As the window does: bakes after the first run on a thread.
    h.ui().fonts().set_baker([](std::function<void()> work) { std::thread(std::move(work)).detach(); });
    float zoom = 1;
    auto frame = [&](ui::Ui& ui) {
        if (std::abs(ui.zoom_factor() - zoom) > 1e-3f) ui.set_zoom_factor(zoom);
        d.ui(ui);
    };
    auto settled = [&] { return !h.ui().fonts().baking() && !h.ui().fonts().needs_rebuild(h.ui().pixels_per_point()); };
    // Until nothing is being baked or asked for.
    auto settle = [&] {
        for (int i = 0; i < 2000; ++i) {
            h.frame(frame);
            if (settled()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    settle();

    // Runs frames from `act` on until the bake it caused has landed, as a window at 60 Hz would.
    auto measure = [&](const char* what, const std::function<void()>& act) {
        const int bakes = h.ui().fonts().rebuild_count();
        act();
        double worst_cpu = 0, worst_wall = 0, first_cpu = 0, landing_cpu = 0;
        int frames = 0;
        const double start = now_ms();
        while (frames < 5000) {
            const double c0 = bench::thread_cpu_ms(), w0 = now_ms();
            const int before = h.ui().fonts().rebuild_count();
            h.frame(frame);
            const double cpu = bench::thread_cpu_ms() - c0;
            if (frames == 0) first_cpu = cpu;
            if (h.ui().fonts().rebuild_count() != before) landing_cpu = std::max(landing_cpu, cpu);
            worst_cpu = std::max(worst_cpu, cpu);
            worst_wall = std::max(worst_wall, now_ms() - w0);
            ++frames;
            if (h.ui().fonts().rebuild_count() > bakes && settled()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        std::printf("  %-20s worst frame %6.1f ms CPU %6.1f ms wall (first %6.1f, a bake landing %6.1f ms CPU); %3d frames, "
                    "new sizes drawn after %5.0f ms\n",
                    what, worst_cpu, worst_wall, first_cpu, landing_cpu, frames, now_ms() - start);
        settle();
    };

    std::printf("font bakes (workspace, 1280 x 800)\n");
    measure("first Ctrl+K", [&] { h.key(ui::Key::K, ui::Mods::Ctrl()); });
    h.key(ui::Key::Escape);
    settle();
    measure("first Settings", [&] { h.key(ui::Key::Comma, ui::Mods::Ctrl()); });
    measure("zoom to 110 %", [&] { zoom = 1.1f; });
    measure("zoom back to 100 %", [&] { zoom = 1.0f; });
    // Titles in scripts the atlas does not hold: their faces are looked up, shaped and baked on the side.
    measure("first new scripts", [&] { retitle(d); });

    in_window();
    return 0;
}
