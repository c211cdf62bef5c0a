// Start-up time of the desktop application: from starting the process to its first painted frame,
// with 1,000 threads in desk.json (PELLARY_BENCH_THREADS for another count), on a private Xvfb, and where that time goes. The program marks each
// phase in a trace file (PELLARY_STARTUP_TRACE) against the moment this benchmark started it.
// A desktop session has a message bus (the toolkit's accessibility bridge talks over it); without one
// the benchmark runs itself inside a private bus, as `dbus-run-session` gives.
// Beside it, in the same runs, the floor: a bare GTK window whose OpenGL area only clears, started the
// same way (this program with --bare-window), marking the same phases.
//   bench_startup [path/to/pellary_desktop] [runs]
#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/spawn.hpp"
#include "platform/startup.hpp"
#include "platform/xvfb.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string LAST = "first frame painted";

// The floor: GTK, a window, an OpenGL area that clears, and its first paint.
int bare_window() {
    platform::startup::mark("loaded");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    platform::startup::mark("toolkit");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1472, 876);
    GtkWidget* area = gtk_gl_area_new();
    gtk_gl_area_set_required_version(GTK_GL_AREA(area), 3, 3);
    gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
    g_signal_connect(area, "render", G_CALLBACK(+[](GtkGLArea*, GdkGLContext*, gpointer) -> gboolean {
                         glClearColor(0.13f, 0.13f, 0.13f, 1.0f);
                         glClear(GL_COLOR_BUFFER_BIT);
                         platform::startup::mark("first frame drawn");
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(area, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         gtk_gl_area_make_current(GTK_GL_AREA(w));
                         platform::startup::mark("GL context");
                         g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint",
                                          G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                                              platform::startup::mark(LAST.c_str());
                                              std::exit(0);
                                          }),
                                          nullptr);
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
    platform::startup::mark("window made");
    gtk_widget_show_all(window);
    gtk_gl_area_queue_render(GTK_GL_AREA(area));
    gtk_main();
    return 0;
}

struct Phases {
    std::vector<std::string> order;  // as they first appear
    std::map<std::string, std::vector<double>> at;
    std::vector<double> totals;
};

// One start of `argv` to its first painted frame; false when it never painted.
bool run_once(const std::vector<std::string>& argv, const fs::path& trace, Phases& into) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ::setenv(platform::startup::TRACE_VAR, trace.c_str(), 1);
    ::setenv(platform::startup::T0_VAR, std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec).c_str(), 1);
    kit::proc::Options o;
    o.argv = argv;
    o.out = o.err = kit::proc::Stream::Null;
    auto begun = Clock::now();
    auto child = kit::proc::spawn(o);
    if (!child.ok()) return false;
    std::vector<std::pair<std::string, double>> seen;
    auto painted = [&] {
        seen.clear();
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find('\t');
            if (tab != std::string::npos) seen.emplace_back(line.substr(0, tab), std::atof(line.c_str() + tab + 1));
        }
        return !seen.empty() && seen.back().first == LAST;
    };
    while (!painted() && Clock::now() - begun < std::chrono::seconds(90))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::kill(-child.pid, SIGTERM);
    kit::proc::wait(child.pid);
    if (seen.empty() || seen.back().first != LAST) return false;
    for (auto& [phase, ms] : seen) {
        if (!into.at.count(phase)) into.order.push_back(phase);
        into.at[phase].push_back(ms);
    }
    into.totals.push_back(seen.back().second);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* title, const Phases& p) {
    std::printf("%s (median ms since the process was started; the phase's own time)\n", title);
    double before = 0;
    for (auto& phase : p.order) {
        double m = median(p.at.at(phase));
        std::printf("  %-22s %8.1f  %+8.1f\n", phase.c_str(), m, m - before);
        before = m;
    }
    auto t = p.totals;
    std::sort(t.begin(), t.end());
    std::printf("  first painted frame: median %.1f ms, best %.1f ms, worst %.1f ms (%zu runs)\n", t[t.size() / 2],
                t.front(), t.back(), t.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bare-window") return bare_window();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && ::access("/usr/bin/dbus-run-session", X_OK) == 0) {
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/usr/bin/dbus-run-session", args.data());
    }
    fs::path self = fs::read_symlink("/proc/self/exe");
    std::string binary = argc > 1 ? argv[1] : (self.parent_path() / "pellary_desktop").string();
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::exists(binary)) {
        std::fprintf(stderr, "no program at %s\n", binary.c_str());
        return 1;
    }
    platform::XServer x;
    if (auto st = x.start(1600, 1000); !st.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", st.error().c_str());
        return 1;
    }
    fs::path root = fs::temp_directory_path() / ("pellary-startup-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    // PELLARY_BENCH_THREADS sets how many threads desk.json lists (1,000 by default).
    const char* count = std::getenv("PELLARY_BENCH_THREADS");
    const long threads = count ? std::max(1L, std::atol(count)) : 1000;
    kit::json index = kit::json::array();
    for (long i = 0; i < threads; ++i)
        index.push_back({{"id", "t" + std::to_string(i)}, {"title", "Thread number " + std::to_string(i)},
                         {"kind", i % 4 == 0 ? "code" : "chat"}, {"folder", root.string()}});
    (void)kit::fs::write_whole(root / "home/desk.json", index.dump(2));
    ::setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    ::unsetenv("PELLARY_START");  // the first frame a new start shows: the intro's
    // A login shell whose profile is slow runs beside start-up and only competes for the processor;
    // PELLARY_BENCH_SHELL=keep measures with the user's own.
    if (const char* keep = std::getenv("PELLARY_BENCH_SHELL"); !keep || std::string(keep) != "keep")
        ::setenv("SHELL", "/bin/sh", 1);

    Phases program, bare;
    for (int r = 0; r < runs; ++r) {
        // Turn about, so both see the same load.
        if (!run_once({binary}, root / ("trace" + std::to_string(r) + ".txt"), program)) {
            std::fprintf(stderr, "run %d: no first frame\n", r);
            return 1;
        }
        if (!run_once({self.string(), "--bare-window"}, root / ("bare" + std::to_string(r) + ".txt"), bare)) {
            std::fprintf(stderr, "run %d: the bare window painted nothing\n", r);
            return 1;
        }
    }
    fs::remove_all(root);
    report(("pellary_desktop, " + std::to_string(threads) + " threads").c_str(), program);
    report("a bare GTK window with an OpenGL area that only clears", bare);
    return 0;
}
