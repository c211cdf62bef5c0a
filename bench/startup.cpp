// Start-up time of the desktop application: from starting the process to its first painted frame,
// with 1,000 threads in desk.json (PELLARY_BENCH_THREADS for another count), on a private Xvfb, and where that time goes. The program marks each
// phase in a trace file (PELLARY_STARTUP_TRACE) against the moment this benchmark started it.
// A desktop session has a message bus (the toolkit's accessibility bridge talks over it); without one
// the benchmark runs itself inside a private bus, as `dbus-run-session` gives.
// Beside it, in the same runs, the floor: a bare GTK window whose OpenGL area only clears, started the
// same way (this program with --bare-window), marking the same phases.
//   bench_startup [path/to/pellary_desktop] [runs]
// `bench_startup first-second [program] [runs]` opens the workspace itself (signed in, 100,000 threads
// unless PELLARY_BENCH_THREADS says otherwise) and prints, from the program's frame timing
// (PELLARY_PERF), how long after the first frame the second one came and the longest interval between
// frames in the second after the first. Intervals include the paced ones of an idle window (the sky's
// 8 pictures a second on a software renderer), so it also prints, from the program's marks of its
// first frames, the longest a frame took from its start to its paint.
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
#include <iterator>
#include <map>
#include <sstream>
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
    std::vector<double> main_cpu, all_cpu;  // processor time to the first paint: its main thread, every thread
};

// Processor time of a running process so far, in ms: its main thread's (nanoseconds, from schedstat) and
// every thread's, ended ones too (clock ticks, from stat). Less moved by other work on the machine than
// the wall-clock phases are.
std::pair<double, double> cpu_ms(pid_t pid) {
    double main = 0, all = 0;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    if (double ns = 0; sched >> ns) main = ns / 1e6;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (auto close = text.rfind(')'); close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: user and system ticks
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        all = (utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    return {main, all};
}

// The trace's marks in order: "<phase>\t<milliseconds>" a line.
std::vector<std::pair<std::string, double>> read_marks(const fs::path& trace) {
    std::vector<std::pair<std::string, double>> marks;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (auto tab = line.find('\t'); tab != std::string::npos)
            marks.emplace_back(line.substr(0, tab), std::atof(line.c_str() + tab + 1));
    return marks;
}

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
        seen = read_marks(trace);
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].first == LAST) {
                seen.resize(i + 1);  // the first frames' own marks follow
                return true;
            }
        return false;
    };
    while (!painted() && Clock::now() - begun < std::chrono::seconds(90))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto [main_cpu, all_cpu] = cpu_ms(child.pid);
    ::kill(-child.pid, SIGTERM);
    kit::proc::wait(child.pid);
    if (seen.empty() || seen.back().first != LAST) return false;
    for (auto& [phase, ms] : seen) {
        if (!into.at.count(phase)) into.order.push_back(phase);
        into.at[phase].push_back(ms);
    }
    into.totals.push_back(seen.back().second);
    into.main_cpu.push_back(main_cpu);
    into.all_cpu.push_back(all_cpu);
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
    std::printf("  processor time to it: main thread median %.1f ms, every thread median %.0f ms\n", median(p.main_cpu),
                median(p.all_cpu));
}

// The workspace's first second: each run starts the program straight into the workspace for 3 s and
// reads its frame intervals ("seconds interval_ms" a line).
int first_second(const std::string& binary, int runs, const fs::path& root) {
    ::setenv("PELLARY_START", "desk", 1);
    std::vector<double> seconds, worst, work;
    for (int r = 0; r < runs; ++r) {
        const fs::path perf = root / ("perf" + std::to_string(r) + ".txt");
        const fs::path trace = root / ("marks" + std::to_string(r) + ".txt");
        ::setenv("PELLARY_PERF", perf.c_str(), 1);
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ::setenv(platform::startup::TRACE_VAR, trace.c_str(), 1);
        ::setenv(platform::startup::T0_VAR, std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec).c_str(), 1);
        kit::proc::Options o;
        o.argv = {binary};
        o.out = o.err = kit::proc::Stream::Null;
        auto child = kit::proc::spawn(o);
        if (!child.ok()) return 1;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(-child.pid, SIGTERM);
        kit::proc::wait(child.pid);
        std::vector<std::pair<double, double>> frames;
        std::ifstream in(perf);
        // "seconds interval" first on each line; the processor times after them are not used here.
        for (std::string line; std::getline(in, line);)
            if (double t, ms; std::sscanf(line.c_str(), "%lf %lf", &t, &ms) == 2) frames.emplace_back(t, ms);
        if (frames.size() < 2) {
            std::fprintf(stderr, "run %d: fewer than two frames\n", r);
            return 1;
        }
        double longest = 0;
        for (size_t i = 1; i < frames.size() && frames[i].first <= frames[0].first + 1.0; ++i)
            longest = std::max(longest, frames[i].second);
        seconds.push_back(frames[1].second);
        worst.push_back(longest);
        // "frame N start" ... "painted N": a frame's time runs from the first frame started after the
        // last paint to the next paint (a frame equal to the one shown is not painted again).
        double since = -1, slowest = -1, first_paint = -1;
        for (const auto& [what, ms] : read_marks(trace)) {
            if (what.rfind("frame ", 0) == 0 && what.find(" start") != std::string::npos && since < 0) since = ms;
            if (what.rfind("painted ", 0) == 0) {
                if (first_paint < 0) first_paint = ms;
                if (since >= 0 && ms <= first_paint + 1000) slowest = std::max(slowest, ms - since);
                since = -1;
            }
        }
        if (slowest >= 0) work.push_back(slowest);
        std::printf("  run %d: first frame at %.0f ms of the window's clock, the second %.1f ms after it, "
                    "longest interval in the next second %.1f ms, longest frame start to paint %s\n",
                    r, frames[0].first * 1000, frames[1].second, longest,
                    slowest < 0 ? "(not marked)" : (std::to_string(int(slowest + 0.5)) + " ms").c_str());
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(worst.begin(), worst.end());
    std::printf("second frame after the first: median %.1f ms (%.1f-%.1f); longest interval in the first second: "
                "median %.1f ms (%.1f-%.1f), %d runs\n",
                seconds[seconds.size() / 2], seconds.front(), seconds.back(), worst[worst.size() / 2], worst.front(),
                worst.back(), runs);
    if (!work.empty()) {
        std::sort(work.begin(), work.end());
        std::printf("longest frame, start to paint, in the second after the first paint: median %.1f ms (%.1f-%.1f)\n",
                    work[work.size() / 2], work.front(), work.back());
    }
    return 0;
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
    const bool first_second_mode = argc > 1 && std::string(argv[1]) == "first-second";
    if (first_second_mode) {
        --argc;
        ++argv;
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
    const long threads = count ? std::max(1L, std::atol(count)) : first_second_mode ? 100000 : 1000;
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

    if (first_second_mode) {
        std::printf("pellary_desktop straight into the workspace, %ld threads\n", threads);
        const int status = first_second(binary, runs, root);
        fs::remove_all(root);
        return status;
    }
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
