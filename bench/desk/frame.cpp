// bench_frame: the headless workspace with 1,000 threads in the sidebar and one open thread with a long
// transcript. Prints the first frame's time and the median and worst CPU time of 300 idle frames; then
// the same for a 5,000-entry conversation scrolled to its end, and for paging up through it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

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
    // One turn in the long conversation's shape, so that its font sizes are baked before it opens and
    // its first frames time the layout, not the baking.
    d.chats[0].entries.emplace_back(transcript::Entry::User{"And the build?"});
    d.chats[0].entries.emplace_back(transcript::Entry::Tool{"c", "shell", kit::json{{"command", "make"}}, "ok", false, false});
    d.chats[0].entries.emplace_back(transcript::Entry::Assistant{
        "## Result\nThe build **passed** in `module.cpp`.\n- a [link](https://example.org)\n```\nint main() {}\n```", ""});
    d.chats[0].entries.emplace_back(transcript::Entry::Notice{"Context compacted."});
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

    // The sorted CPU times of n frames, each after `before` (input for it, say).
    auto cpu_frames = [&](int n, const std::function<void()>& before) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            if (before) before();
            const double t0 = bench::thread_cpu_ms();
            h.frame(frame);
            out.push_back(bench::thread_cpu_ms() - t0);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<double> ms = cpu_frames(300, nullptr);
    std::printf("first frame %.1f ms; idle frames (300): median %.3f ms, worst %.3f ms CPU\n", first,
                ms[ms.size() / 2], ms.back());

    // A long conversation: 5,000 entries of markdown answers with code, tool groups and notices,
    // scrolled to the end; then paging up through it.
    {
        runner::Thread t;
        t.title = "A long conversation";
        t.session = "1765000000-long";
        t.loaded = true;
        for (int i = 0; t.entries.size() < 5000; ++i) {
            const std::string n = std::to_string(i);
            t.entries.emplace_back(transcript::Entry::User{"Question " + n + ": can you check the build again?"});
            t.entries.emplace_back(transcript::Entry::Assistant{"I'll run it and read the log.", ""});
            t.entries.emplace_back(transcript::Entry::Tool{
                "c" + n, "shell", kit::json{{"command", "make -j4 target_" + n}}, "ok\nbuilt " + n, false, false});
            t.entries.emplace_back(transcript::Entry::Tool{
                "r" + n, "read_file", kit::json{{"path", "src/module_" + n + ".cpp"}}, "int x = " + n + ";", false, false});
            t.entries.emplace_back(transcript::Entry::Assistant{
                "## Result " + n + "\nThe build **passed** after the fix in `module_" + n +
                    ".cpp`.\n- first point\n- second point with a [link](https://example.org/" + n + ")\n```\nint main() { return " +
                    n + "; }\n```\nThat is all for step " + n + ".",
                ""});
            if (i % 10 == 0) t.entries.emplace_back(transcript::Entry::Notice{"Context compacted."});
        }
        d.chats.insert(d.chats.begin(), std::move(t));
        d.go(desk::kind::CHAT_HOME, 0);
        d.go(desk::kind::CHAT, 0);

        // The first frame of the opened thread, and the slowest of the first frames.
        double opened = 0, layout = 0;
        for (int i = 0; i < 30; ++i) {
            const auto w0 = std::chrono::steady_clock::now();
            h.frame(frame);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
            if (i == 0) opened = ms;
            layout = std::max(layout, ms);
        }
        const std::vector<double> idle = cpu_frames(300, nullptr);
        h.move({700, 400});
        const std::vector<double> paging = cpu_frames(100, [&] { h.scroll({0, 700}); });
        std::printf("5,000-entry transcript: first frame %.1f ms, slowest of the first 30 %.1f ms; at the end (300 frames): median %.3f ms, "
                    "worst %.3f ms CPU; a page up per frame (100): median %.3f ms, worst %.3f ms CPU\n",
                    opened, layout, idle[idle.size() / 2], idle.back(), paging[paging.size() / 2], paging.back());
    }
    // A very long history: 100,000 chats, every one listed, on the chat home.
    {
        desk::Desk big;
        big.first_frame_done = true;
        big.sky = false;
        big.recent = 3;
        for (int i = 0; i < 100000; ++i) {
            runner::Thread t;
            t.title = "Thread number " + std::to_string(i) + " about something worth a long title";
            t.session = "1765000000-" + std::to_string(i);
            t.starred = i % 5000 == 0;
            if (i % 1000 == 7) t.parent = "1765000000-" + std::to_string(i - 7);
            t.loaded = true;
            big.chats.push_back(std::move(t));
        }
        auto big_frame = [&](ui::Ui& ui) { big.ui(ui); };
        const auto w0 = std::chrono::steady_clock::now();
        h.frame(big_frame);
        const double first_big =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
        for (int i = 0; i < 30; ++i) h.frame(big_frame);
        std::vector<double> out;
        for (int i = 0; i < 300; ++i) {
            const double t0 = bench::thread_cpu_ms();
            h.frame(big_frame);
            out.push_back(bench::thread_cpu_ms() - t0);
        }
        std::sort(out.begin(), out.end());
        std::printf("100,000 threads, all listed: first frame %.1f ms; idle frames (300): median %.3f ms, "
                    "worst %.3f ms CPU\n",
                    first_big, out[out.size() / 2], out.back());
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
