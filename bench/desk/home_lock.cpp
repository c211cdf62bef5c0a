// bench_home_lock: how long the interface thread waits for the home's lock when it saves a setting.
//  - While the thread index's writer saves 100,000 threads (or the count given as the first argument):
//    the setting is changed 20 ms after the index save began, five times.
//  - While a second copy of the program holds the lock for 2 s (or the seconds given as the second
//    argument).
// Each case gives the settings save's time on the calling (interface) thread and when the new value is
// in settings.json, first in the order the program had before (reproduced here with its own functions:
// the index writer made the whole text under the lock, and a settings save took the lock on the calling
// thread), then as the program saves now.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double cpu_spent = 0;  // the calling thread's processor time in the last save

// The order before: the settings save took the home's lock on the calling thread, read, and replaced.
void save_in_place(const desk::Desk& d, const fs::path& home) {
    kit::state_file::Lock lock(home);
    (void)kit::state_file::read(home / "settings.json");
    (void)kit::state_file::save(home / "settings.json", desk::settings::text(d));
}

// Flips the sky setting and saves it: the call's time, and when the file holds the new value.
std::pair<double, double> flip_and_save(desk::Desk& d, const fs::path& home, bool before) {
    d.sky = !d.sky;
    const std::string want = std::string("\"sky\": ") + (d.sky ? "true" : "false");
    const double t0 = wall_ms(), c0 = cpu_ms();
    if (before) save_in_place(d, home);
    else desk::settings::save(d);
    const double call = wall_ms() - t0;
    cpu_spent = cpu_ms() - c0;
    while (slurp(home / "settings.json").find(want) == std::string::npos && wall_ms() - t0 < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double landed = wall_ms() - t0;
    // What the file holds is what this copy saved last, as a save of its own would have noted.
    if (before) desk::settings::load(d, home);
    return {call, landed};
}

void while_index_saves(desk::Desk& d, const fs::path& home, std::size_t n, bool before) {
    if (d.chats.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            runner::Thread t;
            t.session = "1765" + std::to_string(1000000 + i) + "-" + std::to_string(1000 + i % 9000);
            t.title = "Thread number " + std::to_string(i) + " about something worth a long title";
            t.folder = home / "chats";
            (i % 10 == 3 ? d.sessions : d.chats).push_back(std::move(t));
        }
        d.save_index();
        d.index_writer.wait(600);
    }
    std::vector<double> calls, landed;
    for (int k = 0; k < 5; ++k) {
        // Every save writes the whole list again, as a changed title or a new thread does.
        d.chats.front().title = "Renamed " + std::to_string(k) + (before ? " before" : "");
        std::thread old_writer;
        if (before) {
            auto records = runner::save_threads(d.chats, d.sessions);
            old_writer = std::thread([records = std::move(records), home] {
                kit::state_file::Lock lock(home);
                (void)kit::state_file::save(home / runner::INDEX_FILE, runner::index_text(records));
            });
        } else {
            d.save_index();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto [call, in_file] = flip_and_save(d, home, before);
        calls.push_back(call);
        landed.push_back(in_file);
        if (old_writer.joinable()) old_writer.join();
        d.index_writer.wait(600);
    }
    std::sort(calls.begin(), calls.end());
    std::sort(landed.begin(), landed.end());
    std::printf("%s: settings change while the index writer saves %zu threads: interface thread median %.2f ms, "
                "worst %.2f ms; in the file after median %.0f ms, worst %.0f ms\n",
                before ? "before" : "now", n, calls[2], calls.back(), landed[2], landed.back());
}

void while_copy_holds(desk::Desk& d, const fs::path& home, double seconds, bool before) {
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
    auto [call, in_file] = flip_and_save(d, home, before);
    ::waitpid(child, nullptr, 0);
    std::printf("%s: settings change while a second copy holds the lock for %.1f s: interface thread %.2f ms "
                "(%.2f ms processor); in the file after %.0f ms\n",
                before ? "before" : "now", seconds, call, cpu_spent, in_file);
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
        for (bool before : {true, false}) while_copy_holds(d, home, hold, before);
        for (bool before : {true, false}) while_index_saves(d, home, threads, before);
    }
    fs::remove_all(scratch);
    return 0;
}
