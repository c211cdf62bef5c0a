// bench_browser_panel: the real window on a private Xvfb (Mesa's software OpenGL) with the workspace and
// a thread that is busy (its spinner asks for every frame), first with the browser panel closed, then
// opened for the first time on a page served from 127.0.0.1, then open. Prints the longest stall of the
// main loop while the panel first opens (and where the first open's time went), and for each busy
// stretch the frames drawn, the median and worst frame time (from the frame's start to the end of the
// window system's paint) and the processor seconds of this process and of the X server.
//   bench_browser_panel [seconds per stretch, default 6]
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "desk/browser/browser.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "login/login.hpp"
#include "measure.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace fs = std::filesystem;

namespace {

using bench::process_cpu_seconds;

constexpr const char* PAGE = R"(<!doctype html><html><head><title>Bench page</title></head>
<body style="font:16px sans-serif;margin:24px"><h1>A page in the panel</h1>
<p>Some text, a <a href="/">link</a> and a form.</p><form><input name="q" placeholder="Search"></form>
<ul><li>one</li><li>two</li><li>three</li></ul></body></html>)";

// The longest time the main loop went without running a high-priority 2 ms timer: how long the window
// could not answer input or draw.
struct StallMeter {
    double last = 0, worst = 0;
    guint id = 0;
    void start() {
        last = kit::steady_now();
        worst = 0;
        id = g_timeout_add_full(G_PRIORITY_HIGH, 2,
                                [](gpointer p) -> gboolean {
                                    auto* m = static_cast<StallMeter*>(p);
                                    double now = kit::steady_now();
                                    m->worst = std::max(m->worst, now - m->last);
                                    m->last = now;
                                    return G_SOURCE_CONTINUE;
                                },
                                this, nullptr);
    }
    double stop() {
        if (id) g_source_remove(id);
        id = 0;
        return std::max(worst, kit::steady_now() - last);
    }
};

bool engine_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libwebkit2gtk") != std::string::npos;
}

using Stretch = bench::Figures;

Stretch measure(platform::Window& w, double seconds, pid_t xvfb) { return bench::measure_stretch(w, seconds, xvfb); }

void print(const char* what, const Stretch& s, double seconds) {
    std::printf("%-30s %4zu frames drawn (%.1f/s), frame median %.1f ms, worst %.1f ms; processor %.2f s "
                "(%.2f cores) + X server %.2f s\n",
                what, s.frames, double(s.frames) / seconds, s.median_ms, s.worst_ms, s.cpu, s.cpu / seconds,
                s.x_cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 6.0;
    platform::XServer x;
    if (auto why = bench::start_display(x)) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("pellary-panel-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    ::setenv("PELLARY_START", "desk", 1);
    ::setenv("PELLARY_URL", "http://127.0.0.1:9", 1);
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::unsetenv("PELLARY_SNAP");
    ::unsetenv("PELLARY_PERF");
    (void)kit::fs::write_whole(root / "home" / "settings.json", "{\"sky\": false}");

    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PAGE, "text/html"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    platform::WindowOptions options;
    options.icon = login::art::mark();
    std::shared_ptr<app::App> app;
    auto window = platform::Window::open(options, [&](platform::CreationContext& cc) {
        app = app::App::create(cc.ui, cc.has_gl);
        app->web_host = platform::webkit_host(cc.window, browser::data_dir());
        platform::AppHooks hooks;
        hooks.clear_color = [a = app] { return a->clear_color(); };
        hooks.frame = [a = app](ui::Ui& ui) { a->frame(ui); };
        hooks.on_exit = [a = app](bool has_gl) { a->on_exit(has_gl); };
        return hooks;
    });
    if (!window) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        return 1;
    }
    platform::Window& w = **window;
    // The workspace's start, in which the panel readies the web engine.
    StallMeter starting;
    starting.start();
    w.pump_for(3.0);  // sized to the monitor, fonts baked

    // A thread whose turn runs for the whole benchmark: its spinner animates, so every frame is drawn.
    desk::Desk& d = app->desk;
    runner::Thread busy;
    busy.title = "A long tool call";
    busy.loaded = true;
    busy.busy = true;
    busy.entries.emplace_back(transcript::Entry::User{"Open the page and look at it."});
    d.chats.push_back(std::move(busy));
    d.go(desk::kind::CHAT, d.chats.size() - 1);
    w.pump_for(1.0);
    const double start_stall = starting.stop();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("busy thread, 1600 x 1000 screen, %.0f s per stretch, load average %.1f\n", seconds, load[0]);
    print("panel closed:", measure(w, seconds, x.pid()), seconds);

    // The first open: the web engine's context, view, processes and first page (its libraries are
    // loaded by then when the panel readies them while closed).
    std::printf("web engine loaded before the first open: %s; longest main-loop stall in the 4 s from the "
                "window's opening: %.0f ms\n",
                engine_loaded() ? "yes" : "no", start_stall * 1e3);
    d.browser.address_text = url;
    d.browser.panel_open = true;
    StallMeter meter;
    meter.start();
    const double opened = kit::steady_now();
    double view_at = -1, page_at = -1;
    w.pump_until(
        [&] {
            if (view_at < 0 && d.browser.web_view) view_at = kit::steady_now() - opened;
            if (page_at < 0 && d.browser.page_url == url) page_at = kit::steady_now() - opened;
            return page_at >= 0 && kit::steady_now() - opened > 3.0;
        },
        30);
    const double stall = meter.stop();
    std::printf("first open: longest main-loop stall %.0f ms; view made after %.0f ms, its address %s after %.0f ms\n",
                stall * 1e3, view_at * 1e3, url.c_str(), page_at * 1e3);
    print("panel open, page shown:", measure(w, seconds, x.pid()), seconds);

    d.browser.panel_open = false;
    w.pump_for(1.0);
    print("panel closed again:", measure(w, seconds, x.pid()), seconds);

    d.chats.back().busy = false;
    d.browser.web_view.reset();  // views go before their window
    window->reset();
    server.stop();
    listener.join();
    fs::remove_all(root);
    return 0;
}
