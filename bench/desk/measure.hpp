// What the benchmarks measure with: processor time of this thread, this process and another process,
// a private display, and the main loop run as the program runs it.
#pragma once
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window.hpp"
#include "platform/xvfb.hpp"

namespace bench {

// Processor time of the calling thread, in milliseconds.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Wall-clock time, in milliseconds.
inline double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the main loop as the program does (sleeping until something is due) until `done` holds; false when
// `seconds` went by first.
template <class F>
bool loop_until(F&& done, double seconds) {
    const double until = wall_ms() + seconds * 1000;
    while (!done()) {
        if (wall_ms() > until) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// A long answer as models write them, of about `bytes`: a heading every 40 paragraphs, each paragraph with
// bold and a code span, and with `item_every`, a list item after every that many paragraphs.
inline std::string answer_paragraphs(size_t bytes, size_t item_every = 0) {
    std::string out;
    out.reserve(bytes + 256);
    for (size_t i = 0; out.size() < bytes; ++i) {
        if (i % 40 == 0) out += "## Part " + std::to_string(i / 40) + "\n";
        out += "Paragraph " + std::to_string(i) +
               " explains the **parser** and why the loop in `parse()` checks the end before it skips the blanks.\n";
        if (item_every && i % item_every == 0) out += "- a list item to read\n";
    }
    return out;
}

// Starts a private X server and GTK on it: nothing when both run, else why not.
inline std::optional<std::string> start_display(platform::XServer& x) {
    if (auto st = x.start(1600, 1000); !st.ok()) return "Xvfb: " + st.error();
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
    return std::nullopt;
}

inline double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc.
inline double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Runs the main loop as the program does, sleeping until something is due (the window's own
// pump_until polls, which would be counted as the window's processor time).
inline void run_loop_for(double seconds) {
    bool done = false;
    g_timeout_add(
        guint(seconds * 1000),
        [](gpointer p) -> gboolean {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

// What the window did over a stretch of the main loop: frames drawn and run, the painted frames'
// median and worst time, and the processor time of this process and of the X server.
struct Figures {
    std::size_t frames = 0, run = 0;  // frames drawn, frames the interface ran (when known)
    double median_ms = 0, worst_ms = 0, cpu = 0, x_cpu = 0;
};

inline Figures measure_stretch(platform::Window& w, double seconds, pid_t xvfb) {
    const std::size_t before = w.frame_seconds().size();
    const std::uint64_t painted0 = w.painted(), run0 = w.frames();
    const double cpu0 = own_cpu_seconds(), x0 = process_cpu_seconds(xvfb);
    run_loop_for(seconds);
    Figures f;
    f.cpu = own_cpu_seconds() - cpu0;
    f.x_cpu = process_cpu_seconds(xvfb) - x0;
    f.frames = w.painted() - painted0;
    f.run = w.frames() - run0;
    std::vector<double> times = w.frame_seconds();
    times.erase(times.begin(), times.begin() + std::ptrdiff_t(std::min(before, times.size())));
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        f.median_ms = times[times.size() / 2] * 1e3;
        f.worst_ms = times.back() * 1e3;
    }
    return f;
}

}  // namespace bench
