// Start-up time of the desktop application: from starting the process to its first painted frame,
// with 1,000 threads in desk.json, on a private Xvfb. The first frame's screenshot (PELLARY_SNAP)
// marks the moment the frame was painted.
//   bench_startup [path/to/pellary_desktop] [runs]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/spawn.hpp"
#include "platform/xvfb.hpp"
#include "ui/image.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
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

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        fs::path snaps = root / ("snaps" + std::to_string(r));
        fs::create_directories(snaps);
        ::setenv("PELLARY_SNAP", snaps.c_str(), 1);
        kit::proc::Options o;
        o.argv = {binary};
        o.out = o.err = kit::proc::Stream::Null;
        auto begun = Clock::now();
        auto child = kit::proc::spawn(o);
        if (!child.ok()) {
            std::fprintf(stderr, "cannot start %s\n", binary.c_str());
            return 1;
        }
        // The first frame's screenshot is f000.ppm, or a later index when the frame came after 0.7 s.
        auto first_shot = [&]() -> std::optional<fs::path> {
            for (auto& e : fs::directory_iterator(snaps))
                if (ui::read_ppm(e.path().string()).ok()) return e.path();
            return std::nullopt;
        };
        std::optional<fs::path> first;
        while (!(first = first_shot()) && Clock::now() - begun < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        ::kill(-child.pid, SIGTERM);
        kit::proc::wait(child.pid);
        if (!first) {
            std::fprintf(stderr, "run %d: no first frame\n", r);
            return 1;
        }
        times.push_back(ms);
    }
    fs::remove_all(root);
    std::sort(times.begin(), times.end());
    std::printf("start to first painted frame, 1,000 threads: median %.1f ms, best %.1f ms, worst %.1f ms (%d runs)\n",
                times[times.size() / 2], times.front(), times.back(), runs);
    return 0;
}
