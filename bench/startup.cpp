// Start-up time of the desktop application: from starting the process to its first painted frame,
// with 1,000 threads in desk.json, on a private Xvfb, and where that time goes. The program marks each
// phase in a trace file (PELLARY_STARTUP_TRACE) against the moment this benchmark started it.
// A desktop session has a message bus (the toolkit's accessibility bridge talks over it); without one
// the benchmark runs itself inside a private bus, as `dbus-run-session` gives.
//   bench_startup [path/to/pellary_desktop] [runs]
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
#include <sstream>
#include <optional>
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

int main(int argc, char** argv) {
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
    kit::json index = kit::json::array();
    for (int i = 0; i < 1000; ++i)
        index.push_back({{"id", "t" + std::to_string(i)}, {"title", "Thread number " + std::to_string(i)},
                         {"kind", i % 4 == 0 ? "code" : "chat"}, {"folder", root.string()}});
    (void)kit::fs::write_whole(root / "home/desk.json", index.dump(2));
    ::setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    ::unsetenv("PELLARY_START");  // the first frame a new start shows: the intro's
    ::setenv("PELLARY_URL", "http://127.0.0.1:9", 1);

    // Phases in the order they first appear, and each run's time at each.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> at;
    std::vector<double> times;
    const std::string last = "first frame painted";
    for (int r = 0; r < runs; ++r) {
        fs::path trace = root / ("trace" + std::to_string(r) + ".txt");
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ::setenv(platform::startup::TRACE_VAR, trace.c_str(), 1);
        ::setenv(platform::startup::T0_VAR, std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec).c_str(), 1);
        kit::proc::Options o;
        o.argv = {binary};
        o.out = o.err = kit::proc::Stream::Null;
        auto begun = Clock::now();
        auto child = kit::proc::spawn(o);
        if (!child.ok()) {
            std::fprintf(stderr, "cannot start %s\n", binary.c_str());
            return 1;
        }
        auto marks = [&] {
            std::vector<std::pair<std::string, double>> out;
            std::ifstream in(trace);
            std::string line;
            while (std::getline(in, line)) {
                auto tab = line.find('\t');
                if (tab != std::string::npos) out.emplace_back(line.substr(0, tab), std::atof(line.c_str() + tab + 1));
            }
            return out;
        };
        std::vector<std::pair<std::string, double>> seen;
        auto painted = [&] {
            seen = marks();
            return !seen.empty() && seen.back().first == last;
        };
        while (!painted() && Clock::now() - begun < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        ::kill(-child.pid, SIGTERM);
        kit::proc::wait(child.pid);
        if (seen.empty() || seen.back().first != last) {
            std::fprintf(stderr, "run %d: no first frame\n", r);
            return 1;
        }
        for (auto& [phase, ms] : seen) {
            if (!at.count(phase)) order.push_back(phase);
            at[phase].push_back(ms);
        }
        times.push_back(seen.back().second);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("phase (median ms since the process was started; its own time)\n");
    double before = 0;
    for (auto& phase : order) {
        double m = median(at[phase]);
        std::printf("  %-22s %8.1f  %+8.1f\n", phase.c_str(), m, m - before);
        before = m;
    }
    fs::remove_all(root);
    std::sort(times.begin(), times.end());
    std::printf("start to first painted frame, 1,000 threads: median %.1f ms, best %.1f ms, worst %.1f ms (%d runs)\n",
                times[times.size() / 2], times.front(), times.back(), runs);
    return 0;
}
