// bench_thread_list: a long-time user's thread list, 100,000 and 1,000,000 threads in desk.json (or the
// counts given as arguments). Prints, for the interface thread: the start-up (the index read off the
// frame, the frames until it lands and the one that takes it in), a send (a new chat, the index saved,
// the next frame), and the search overlay (a new query and the idle frames after it).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "kit/fs.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"
#include "scripts.hpp"

namespace {

namespace fs = std::filesystem;

// Wall and CPU time of the interface thread for `f`.
struct Cost {
    double wall = 0, cpu = 0;
};
Cost cost(const std::function<void()>& f) {
    const double w = bench::wall_ms(), c = bench::thread_cpu_ms();
    f();
    return {bench::wall_ms() - w, bench::thread_cpu_ms() - c};
}

std::string index_text(std::size_t n, const fs::path& folder) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        const bool code = i % 10 == 3;
        out += i ? ",\n  {\n" : "\n  {\n";
        out += "    \"cwd\": \"" + (code ? folder.string() : std::string("/home/user/.pellary/chats")) + "\",\n";
        out += "    \"id\": \"1765" + std::to_string(1000000 + i) + "-" + std::to_string(1000 + i % 9000) + "\",\n";
        out += std::string("    \"kind\": \"") + (code ? "code" : "chat") + "\",\n";
        out += "    \"parent\": null,\n    \"remote\": false,\n";
        out += std::string("    \"starred\": ") + (i % 5000 == 0 ? "true" : "false") + ",\n";
        // PELLARY_BENCH_TITLES=scripts: every other title in Chinese, Arabic or with emoji.
        static const bool scripts = [] {
            const char* t = std::getenv("PELLARY_BENCH_TITLES");
            return t && std::string_view(t) == "scripts";
        }();
        const bench::Script script = scripts ? bench::Script(i % 4) : bench::Script::Latin;
        out += "    \"title\": \"Thread number " + std::to_string(i) +
               (script == bench::Script::Latin ? std::string(" about Something worth a long title")
                                               : " " + bench::script_words(script, i)) +
               "\"\n  }";
    }
    out += n ? "\n]" : "]";
    return out;
}

void run(std::size_t n) {
    char scratch[] = "/tmp/pellary-bench-threads-XXXXXX";
    if (!mkdtemp(scratch)) return;
    const fs::path root = scratch;
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    fs::create_directories(root / "home/sessions");
    const fs::path index = root / "home/desk.json";
    (void)kit::fs::write_whole(index, index_text(n, root));
    // A few conversations spread over the list that the search overlay's content search finds.
    for (std::size_t k = 1; k <= 10 && n; ++k) {
        const std::size_t i = n - 1 - (n - 1) * (k - 1) / 10;
        const std::string id = "1765" + std::to_string(1000000 + i) + "-" + std::to_string(1000 + i % 9000);
        (void)kit::fs::write_whole(root / "home/sessions" / (id + ".jsonl"),
                                   "{\"role\":\"user\",\"content\":\"a question about whales\"}\n");
    }
    std::printf("%zu threads (desk.json %.0f MB)\n", n, double(fs::file_size(index)) / 1e6);

    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    auto frame = [&](ui::Ui& ui) { d.ui(ui); };
    {
        // The harness bakes fonts in the frame: bake what these frames show first, so the figures are
        // the list's own.
        desk::Desk warm;
        warm.first_frame_done = true;
        warm.sky = false;
        for (auto kind : {runner::Kind::chat, runner::Kind::code}) {
            runner::Thread t;
            t.title = "Thread number 1 about Something worth a long title";
            t.kind = kind;
            t.folder = root;
            (kind == runner::Kind::code ? warm.sessions : warm.chats).push_back(std::move(t));
        }
        h.run([&](ui::Ui& ui) { warm.ui(ui); }, 10);
        warm.search_open = warm.now;
        warm.search_query = "thread";
        h.run([&](ui::Ui& ui) { warm.ui(ui); }, 10);
    }

    // As the window starts: the index is read off the interface thread and taken in by a frame.
    const Cost load = cost([&] { d.load_index_in_background(); });
    const Cost first = cost([&] { h.frame(frame); });
    const double t0 = bench::wall_ms();
    std::vector<double> waiting;
    while (d.index_reading) waiting.push_back(cost([&] { h.frame(frame); }).wall);
    const double landed = bench::wall_ms() - t0;
    std::sort(waiting.begin(), waiting.end());
    const Cost after = cost([&] { h.frame(frame); });
    std::printf("  start-up: index read started in %.1f ms, first frame %.0f ms; listed %.0f ms later (%zu frames, worst "
                "%.1f ms, the last took the list in), next frame %.0f ms; %zu chats, %zu sessions\n",
                load.wall, first.wall, landed, waiting.size(), waiting.empty() ? 0.0 : waiting.back(), after.wall,
                d.chats.size(), d.sessions.size());
    h.run(frame, 20);

    // A send of a new chat (no key here, so the turn fails at once; the index is saved all the same).
    std::vector<double> send, next;
    for (int i = 0; i < 5; ++i) {
        struct stat before {};
        ::stat(index.c_str(), &before);
        d.chat_text = "A question number " + std::to_string(i);
        send.push_back(cost([&] { d.send_chat(false, 0); }).wall);
        next.push_back(cost([&] { h.frame(frame); }).wall);
        const double t0 = bench::wall_ms();
        for (struct stat now {}; ::stat(index.c_str(), &now) == 0 && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                                now.st_mtim.tv_sec == before.st_mtim.tv_sec && bench::wall_ms() - t0 < 60000;)
            h.frame(frame);
        h.run(frame, 5);
    }
    std::sort(send.begin(), send.end());
    std::sort(next.begin(), next.end());
    std::printf("  send (5): interface thread median %.1f ms, worst %.1f ms; next frame median %.1f ms, worst %.1f ms\n",
                send[2], send[4], next[2], next[4]);
    // A 10 MB draft sent into the open chat, in each script: the send and the frames after it.
    if (const char* mb = std::getenv("PELLARY_BENCH_DRAFT_MB")) {
        for (const char* script : {"latin", "zh", "ar", "emoji"}) {
            d.chat_text = bench::script_log(bench::script_named(script), size_t(std::atof(mb) * 1024 * 1024));
            h.run(frame, 3);
            const double sent = cost([&] { d.send_chat(true, 0); }).cpu;
            std::vector<double> after_send;
            for (int i = 0; i < 60; ++i) after_send.push_back(cost([&] { h.frame(frame); }).cpu);
            std::sort(after_send.begin(), after_send.end());
            std::printf("  %s MB draft sent (%s): the send %.1f ms; the 60 frames after it median %.1f ms, worst %.1f ms\n",
                        mb, script, sent, after_send[30], after_send.back());
            h.run(frame, 5);
        }
    }

    // The search overlay: a query typed, then idle frames with it open.
    d.go(desk::kind::CHAT_HOME);
    d.search_open = d.now;
    const Cost opened = cost([&] { h.frame(frame); });
    std::printf("  search: the frame that opens the overlay %.1f ms\n", opened.wall);
    h.run(frame, 20);
    std::vector<double> typed, idle;
    for (const char* q : {"n", "nu", "num", "numb", "thread number 12345", "something", "zzz", "whales"}) {
        d.search_query = q;
        typed.push_back(cost([&] { h.frame(frame); }).wall);
        for (int i = 0; i < 10; ++i) idle.push_back(cost([&] { h.frame(frame); }).cpu);
    }
    // The content search's hits, once they land (it reads the session files on a thread).
    std::vector<double> until;
    for (const double t0 = bench::wall_ms(); d.search_cache.first != "whales" && bench::wall_ms() - t0 < 60000;)
        until.push_back(cost([&] { h.frame(frame); }).wall);
    std::sort(until.begin(), until.end());
    std::printf("  content search: %zu frames until its hits landed, worst %.1f ms\n", until.size(),
                until.empty() ? 0.0 : until.back());
    std::sort(typed.begin(), typed.end());
    std::sort(idle.begin(), idle.end());
    std::printf("  search: frame after a new query median %.1f ms, worst %.1f ms; idle frames (%zu) median %.1f ms, "
                "worst %.1f ms CPU\n",
                typed[typed.size() / 2], typed.back(), idle.size(), idle[idle.size() / 2], idle.back());
    d.search_open.reset();
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100000, 1000000};
    for (std::size_t n : sizes) run(n);
    return 0;
}
