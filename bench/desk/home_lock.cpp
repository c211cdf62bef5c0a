// bench_home_lock: how long the interface thread waits for the home's lock when it saves a setting.
//  - While the thread index's writer saves 100,000 threads (or the count given as the first argument):
//    the setting is changed 20 ms after the index save began, five times.
//  - While a second copy of the program holds the lock for 2 s (or the seconds given as the second
//    argument).
// Each case gives the settings save's time on the calling (interface) thread and when the new value is
// in settings.json.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "desk/desk.hpp"
#include "desk/settings/settings.hpp"
#include "kit/state_file.hpp"

namespace {

namespace fs = std::filesystem;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Flips the sky setting and saves it: the call's time, and when the file holds the new value.
std::pair<double, double> flip_and_save(desk::Desk& d, const fs::path& home) {
    d.sky = !d.sky;
    const std::string want = std::string("\"sky\": ") + (d.sky ? "true" : "false");
    const double t0 = wall_ms();
    desk::settings::save(d);
    const double call = wall_ms() - t0;
    while (slurp(home / "settings.json").find(want) == std::string::npos && wall_ms() - t0 < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {call, wall_ms() - t0};
}

void while_index_saves(desk::Desk& d, const fs::path& home, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        runner::Thread t;
        t.session = "1765" + std::to_string(1000000 + i) + "-" + std::to_string(1000 + i % 9000);
        t.title = "Thread number " + std::to_string(i) + " about something worth a long title";
        t.folder = home / "chats";
        (i % 10 == 3 ? d.sessions : d.chats).push_back(std::move(t));
    }
    d.save_index();
    d.index_writer.wait(600);
    std::vector<double> calls, landed;
    for (int k = 0; k < 5; ++k) {
        // Every save writes the whole list again, as a changed title or a new thread does.
        d.chats.front().title = "Renamed " + std::to_string(k);
        d.save_index();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto [call, in_file] = flip_and_save(d, home);
        calls.push_back(call);
        landed.push_back(in_file);
        d.index_writer.wait(600);
    }
    std::sort(calls.begin(), calls.end());
    std::sort(landed.begin(), landed.end());
    std::printf("settings change while the index writer saves %zu threads: interface thread median %.2f ms, worst "
                "%.2f ms; in the file after median %.0f ms, worst %.0f ms\n",
                n, calls[2], calls.back(), landed[2], landed.back());
}

void while_copy_holds(desk::Desk& d, const fs::path& home, double seconds) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        kit::state_file::Lock lock(home);
        (void)!::write(ready[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        ::_exit(0);
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    auto [call, in_file] = flip_and_save(d, home);
    ::waitpid(child, nullptr, 0);
    std::printf("settings change while a second copy holds the lock for %.1f s: interface thread %.2f ms; in the "
                "file after %.0f ms\n",
                seconds, call, in_file);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t threads = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const double hold = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char scratch[] = "/tmp/pellary-bench-home-lock-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const fs::path home = fs::path(scratch) / "home";
    setenv("PELLARY_HOME", home.c_str(), 1);
    fs::create_directories(home);
    {
        desk::Desk d;
        desk::settings::load(d, home);
        // Forked while this process runs no thread that may hold a lock.
        while_copy_holds(d, home, hold);
        while_index_saves(d, home, threads);
    }
    fs::remove_all(scratch);
    return 0;
}
