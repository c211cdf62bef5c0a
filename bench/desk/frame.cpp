// bench_frame: the headless workspace with 1,000 threads in the sidebar and one open thread with a long
// transcript. Prints the first frame's time and the median and worst CPU time of 300 idle frames.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    char scratch[] = "/tmp/pellary-bench-frame-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    setenv("PELLARY_HOME", (std::string(scratch) + "/home").c_str(), 1);

    desk::Desk d;
    d.first_frame_done = true;  // no usage fetch or connector check
    for (int i = 0; i < 1000; ++i) {
        runner::Thread t;
        t.title = "Thread number " + std::to_string(i) + " about something worth a long title";
        t.session = "1765000000-" + std::to_string(i);
        t.starred = i % 50 == 0;
        t.loaded = true;
        d.chats.push_back(std::move(t));
    }
    for (int i = 0; i < 200; ++i) {
        d.chats[0].entries.emplace_back(transcript::Entry::User{"Question " + std::to_string(i)});
        d.chats[0].entries.emplace_back(transcript::Entry::Assistant{
            "An answer of a few sentences, long enough to wrap over more than one line in the column. " +
                std::to_string(i),
            ""});
    }
    d.recent = 3;  // every thread listed
    d.go(desk::kind::CHAT, 0);

    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    auto frame = [&](ui::Ui& ui) { d.ui(ui); };

    const auto wall = std::chrono::steady_clock::now();
    h.frame(frame);
    const double first =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    for (int i = 0; i < 30; ++i) h.frame(frame);  // fonts baked, animations settled

    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
        const double t0 = thread_cpu_ms();
        h.frame(frame);
        ms.push_back(thread_cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("first frame %.1f ms; idle frames (300): median %.3f ms, worst %.3f ms CPU\n", first,
                ms[ms.size() / 2], ms.back());
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
