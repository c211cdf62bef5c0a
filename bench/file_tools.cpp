// Times edit_file (one line changed), write_file (the whole content) and a one-hunk patch on a 40 MB
// file, and edit_file on a 4 KB one, as the agent calls them: wall-clock and this thread's processor time, medians of several runs.
// Usage: bench_file_tools [runs] [folder]   (default 7 runs in a fresh folder under the system temp
// folder, removed after; a folder on a particular filesystem can be given)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/json.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/files.hpp"
#include "tools/state.hpp"

namespace {

namespace fs = std::filesystem;

double thread_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Figures {
    double wall_ms, cpu_ms;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs one call `runs` times; a failed call stops the program, as its figures would mean nothing.
Figures time_it(int runs, const std::function<tools::Outcome(int)>& call) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_seconds();
        tools::Outcome out = call(i);
        cpu.push_back((thread_seconds() - c0) * 1e3);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!out.ok()) {
            std::fprintf(stderr, "call failed: %s\n", out.error().c_str());
            std::exit(1);
        }
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool own = argc <= 2;
    const fs::path dir = own ? fs::temp_directory_path() / ("bench_file_tools_" + std::to_string(::getpid())) : fs::path(argv[2]);
    fs::create_directories(dir);

    std::string text;
    for (int i = 0; text.size() < (40u << 20); ++i)
        text += "line " + std::to_string(i) + " of a big generated file, with some words to pad it out\n";
    const fs::path file = dir / "big.txt";
    store::Home home = store::Home::at(dir / "home");
    tools::SharedState state;
    tools::ToolCtx ctx{dir.string(), home, state};
    (void)tools::write_file({{"path", file.string()}, {"content", text}}, ctx);
    (void)tools::read_file({{"path", file.string()}, {"limit", 1}}, ctx);

    const std::string middle = "line 300000 of a big generated file";
    const char* marks[] = {"line 300000 of a big CHANGED file", "line 300000 of a big generated file"};
    Figures edit = time_it(runs, [&](int i) {
        return tools::edit_file({{"path", file.string()}, {"old_string", i % 2 ? marks[0] : middle}, {"new_string", marks[i % 2]}},
                                ctx);
    });
    Figures write = time_it(runs, [&](int i) {
        return tools::write_file({{"path", file.string()}, {"content", i % 2 ? text : text + "one more line\n"}}, ctx);
    });
    const std::string plain = "line 300001 of a big generated file, with some words to pad it out";
    const std::string patched = "line 300001 PATCHED";
    Figures patch = time_it(runs, [&](int i) {
        const std::string& from = i % 2 ? patched : plain;
        const std::string& to = i % 2 ? plain : patched;
        return tools::patch_tool({{"patch", "*** Update File: big.txt\n@@\n-" + from + "\n+" + to + "\n"}}, ctx);
    });

    // A small file, where the flush before the rename is most of a write's time.
    const fs::path small = dir / "small.txt";
    (void)tools::write_file({{"path", small.string()}, {"content", text.substr(0, 4096)}}, ctx);
    (void)tools::read_file({{"path", small.string()}, {"limit", 1}}, ctx);
    Figures edit_small = time_it(runs * 4, [&](int i) {
        return tools::edit_file({{"path", small.string()}, {"old_string", i % 2 ? "line 7 OF" : "line 7 of"},
                                 {"new_string", i % 2 ? "line 7 of" : "line 7 OF"}},
                                ctx);
    });

    std::printf("40 MB file (%zu bytes), %d runs each, medians: wall ms / thread processor ms\n", text.size(), runs);
    std::printf("  edit_file, one line:    %8.1f / %8.1f\n", edit.wall_ms, edit.cpu_ms);
    std::printf("  write_file, whole file: %8.1f / %8.1f\n", write.wall_ms, write.cpu_ms);
    std::printf("  patch, one hunk:        %8.1f / %8.1f\n", patch.wall_ms, patch.cpu_ms);
    std::printf("4 KB file, %d runs: edit_file, one line: %8.2f / %8.2f\n", runs * 4, edit_small.wall_ms, edit_small.cpu_ms);
    if (own) fs::remove_all(dir);
    return 0;
}
