// bench_watched: remote control with a phone that watches six threads of 50,000 entries each (about
// 18 MB of session file apiece), none of them loaded yet. Prints the interface thread's time of every
// publish tick until all six have been published, then of ticks while one thread grows by an entry
// per tick and of ticks with nothing new.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "desk/desk.hpp"
#include "desk/remote/publish.hpp"
#include "kit/fs.hpp"
#include "store/home.hpp"
#include "ui/harness.hpp"

namespace {

namespace fs = std::filesystem;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds one session file as JSON lines. Even entries are user turns with a plain string as
// content, odd ones assistant turns with a list holding one text block. The prefix "k.i" makes
// each line differ within and between threads: entry 7 of thread 2 reads "Answer 2.7".
std::string session_text(int k, std::size_t entries) {
    const std::string filler(300, 'w');
    std::string out;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string n = std::to_string(k) + "." + std::to_string(i);
        if (i % 2 == 0)
            out += "{\"content\":\"Question " + n + " " + filler.substr(0, 40) + "\",\"role\":\"user\"}\n";
        else
            out += "{\"content\":[{\"text\":\"Answer " + n + " " + filler + "\",\"type\":\"text\"}],\"role\":\"assistant\"}\n";
    }
    return out;
}

}  // namespace

int main() {
    char scratch[] = "/tmp/pellary-bench-watched-XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array.
    if (!mkdtemp(scratch)) return 1;
    const fs::path root = scratch;
    setenv("PELLARY_HOME", (root / "home").c_str(), 1);
    setenv("PELLARY_URL", "http://127.0.0.1:9", 1);
    fs::create_directories(root / "home/sessions");
    (void)kit::fs::write_whole(root / "home/account.json", "{\"token\":\"pd_bench\"}");
    account::forget_token();

    desk::Desk d;
    d.first_frame_done = true;
    // The benchmark plays the far side of remote control: it keeps the sender of commands and the
    // receiver of output, and the desk gets the opposite ends.
    auto [cmd_tx, cmd_rx] = runner::channel<kit::json>();
    auto [out_tx, out_rx] = runner::channel<kit::json>();
    d.remote.commands = std::move(cmd_rx);
    d.remote.out = std::move(out_tx);

    std::vector<std::string> ids;
    double bytes = 0;
    for (int k = 0; k < 6; ++k) {
        const std::string id = "1765000000-" + std::to_string(1000 + k);
        const fs::path file = root / "home/sessions" / (id + ".jsonl");
        (void)kit::fs::write_whole(file, session_text(k, 50000));
        bytes += double(fs::file_size(file));
        // Only the title and session id are set; the entries stay in the file just written, so
        // reading them is part of what the first ticks have to bring about.
        runner::Thread t;
        t.title = "Watched " + std::to_string(k);
        t.session = id;
        d.chats.push_back(std::move(t));
        ids.push_back(id);
    }
    {
        // The watch list and phone count sit behind a mutex, and the block ends the lock before
        // the first tick runs.
        std::lock_guard lock(d.remote.shared->mu);
        d.remote.shared->watch = ids;
        d.remote.shared->phones = 1;
    }
    std::printf("six watched threads of 50,000 entries, %.1f MB of session files\n", bytes / 1e6);

    ui::Harness h({1280, 800});
    std::size_t published = 0;
    std::vector<double> ticks;
    // Runs one publish tick and returns how many patches it sent. The clock is moved by hand to
    // just past the publish interval, so ticks fall due without sleeping.
    auto tick = [&] {
        d.now += remote::PUBLISH_EVERY + 0.01;
        const double w = wall_ms();
        h.frame([&](ui::Ui& ui) { d.remote_tick(ui); });
        ticks.push_back(wall_ms() - w);
        // Draining comes after the time is taken, so it isn't in the figure. Emptying the channel
        // each time keeps one tick's patches out of the next one's count.
        std::size_t patches = 0;
        while (auto v = out_rx.try_recv())
            if (v->contains("patch")) ++patches;
        return patches;
    };
    // Waiting stops once six patches have been counted, or after 120 seconds.
    const double start = wall_ms();
    while (published < ids.size() && wall_ms() - start < 120000) published += tick();
    const double all = wall_ms() - start;
    std::printf("  until all six were published: %.0f ms, %zu ticks, worst tick %.0f ms\n", all, ticks.size(),
                *std::max_element(ticks.begin(), ticks.end()));

    // Clears the earlier times first, so the median and worst cover this run's ticks alone.
    auto report = [&](const char* what, int n, bool grow) {
        ticks.clear();
        std::size_t patches = 0;
        for (int i = 0; i < n; ++i) {
            // Threads take turns, so 30 ticks give each of the six five new entries; tick 7 adds
            // "more 7" to thread 1. The append happens before the tick's timer starts.
            if (grow) d.chats[i % 6].entries.emplace_back(transcript::Entry::Notice{"more " + std::to_string(i)});
            patches += tick();
        }
        std::sort(ticks.begin(), ticks.end());
        std::printf("  %s (%d): median %.2f ms, worst %.2f ms, %zu patches\n", what, n, ticks[ticks.size() / 2],
                    ticks.back(), patches);
    };
    report("ticks with one thread grown by an entry", 30, true);
    report("ticks with nothing new", 30, false);
    fs::remove_all(root);
    return 0;
}
