// bench_sky: the real window on a private Xvfb (Mesa's software OpenGL), showing the idle workspace's
// chat home for a fixed time with the sky on and then off. Prints the frames drawn (and run: a frame
// equal to the one shown is not drawn), the median and
// worst frame time (from the frame's start to the end of the window system's paint) and the processor
// seconds of this process (every renderer thread included) and of the X server.
// With a program, it runs that build of the desktop instead, as a child, and reads its frames from its
// timing lines (the first 13 s only): the frames are then those the interface ran, and the frame times
// printed the gaps between them.
//   bench_sky [seconds per run, default 8] [path/to/pellary_desktop]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/spawn.hpp"
#include "login/login.hpp"
#include "measure.hpp"
#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace fs = std::filesystem;

namespace {

using bench::process_cpu_seconds;

using bench::Figures;

Figures run(const fs::path& home, bool sky, double seconds, pid_t xvfb) {
    (void)kit::fs::write_whole(home / "settings.json", std::string("{\"sky\": ") + (sky ? "true" : "false") + "}");
    platform::WindowOptions options;
    options.icon = login::art::mark();
    std::shared_ptr<app::App> app;
    auto window = platform::Window::open(options, [&](platform::CreationContext& cc) {
        app = app::App::create(cc.ui, cc.has_gl);
        platform::AppHooks hooks;
        hooks.clear_color = [a = app] { return a->clear_color(); };
        hooks.frame = [a = app](ui::Ui& ui) { a->frame(ui); };
        hooks.on_exit = [a = app](bool has_gl) { a->on_exit(has_gl); };
        return hooks;
    });
    if (!window) {
        std::fprintf(stderr, "window: %s\n", window.error().c_str());
        std::exit(1);
    }
    platform::Window& w = **window;
    w.pump_for(3.0);  // sized to the monitor, fonts baked, the sky faded in
    Figures f = bench::measure_stretch(w, seconds, xvfb);
    window->reset();
    return f;
}

// The same with another build of the program as a child process.
Figures run_program(const std::string& program, const fs::path& home, bool sky, double seconds, pid_t xvfb) {
    (void)kit::fs::write_whole(home / "settings.json", std::string("{\"sky\": ") + (sky ? "true" : "false") + "}");
    const fs::path perf = home / "perf.txt";
    fs::remove(perf);
    ::setenv("PELLARY_PERF", perf.c_str(), 1);
    // Start-up reads PATH from a login shell (up to 10 s); a quick one keeps that out of the figures.
    const char* shell = std::getenv("SHELL");
    const std::string user_shell = shell ? shell : "";
    ::setenv("SHELL", "/bin/sh", 1);
    kit::proc::Options o;
    o.argv = {program};
    o.out = o.err = kit::proc::Stream::Null;
    auto child = kit::proc::spawn(o);
    ::unsetenv("PELLARY_PERF");
    if (shell) (void)::setenv("SHELL", user_shell.c_str(), 1);
    if (!shell) (void)::unsetenv("SHELL");
    if (!child.ok()) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    const double warm = 3.0, begun = kit::steady_now();
    while (kit::steady_now() - begun < warm) g_usleep(10000);
    const double cpu0 = process_cpu_seconds(child.pid), x0 = process_cpu_seconds(xvfb);
    while (kit::steady_now() - begun < warm + seconds) g_usleep(10000);
    Figures f;
    f.cpu = process_cpu_seconds(child.pid) - cpu0;
    f.x_cpu = process_cpu_seconds(xvfb) - x0;
    ::kill(-child.pid, SIGTERM);
    kit::proc::wait(child.pid);
    // Timing lines: the program's clock, then the gap since the previous frame in milliseconds.
    std::ifstream in(perf);
    double at = 0, gap = 0, first = -1;
    std::vector<double> gaps;
    for (std::string line; std::getline(in, line);) {
        if (std::sscanf(line.c_str(), "%lf %lf", &at, &gap) != 2) continue;
        if (first < 0) first = at;
        if (at - first >= warm && at - first < warm + seconds) gaps.push_back(gap);
    }
    f.frames = gaps.size();
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        f.median_ms = gaps[gaps.size() / 2];
        f.worst_ms = gaps.back();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 8.0;
    const std::string program = argc > 2 ? argv[2] : "";
    if (!program.empty() && seconds > 9) {
        std::fprintf(stderr, "a program's timing lines cover 13 s: at most 9 s per run\n");
        return 1;
    }
    platform::XServer x;
    if (auto why = bench::start_display(x)) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("pellary-sky-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    ::setenv("PELLARY_START", "desk", 1);  // the chat home, where the sky shows
    ::setenv("PELLARY_URL", "http://127.0.0.1:9", 1);
    ::unsetenv("PELLARY_SNAP");
    ::unsetenv("PELLARY_PERF");

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("idle workspace, 1600 x 1000 screen, %.0f s per run, load average %.1f\n", seconds, load[0]);
    for (bool sky : {true, false}) {
        Figures f = program.empty() ? run(root / "home", sky, seconds, x.pid())
                                    : run_program(program, root / "home", sky, seconds, x.pid());
        std::printf("sky %-3s: %zu frames%s (%.1f/s)", sky ? "on" : "off", f.frames,
                    program.empty() ? " drawn" : "", double(f.frames) / seconds);
        if (program.empty()) std::printf(" of %zu run", f.run);
        std::printf(
            ", frame median %.2f ms, worst %.2f ms; processor %.2f s (%.2f cores) + X server %.2f s\n",
            f.median_ms, f.worst_ms, f.cpu, f.cpu / seconds, f.x_cpu);
    }
    fs::remove_all(root);
    return 0;
}
