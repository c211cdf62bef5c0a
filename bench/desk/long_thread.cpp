// bench_long_thread: a 50,000-entry chat thread (an 18 MB session file) in the headless workspace.
// Prints the frames of opening it (the session is read from disk), then scrolls through it from the
// end to the top, a view and a half per frame so every row gets measured, and prints the CPU time of
// idle frames at the top and of wheel frames up and down.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "kit/json.hpp"
#include "store/home.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

constexpr int kEntries = 50000;

// Questions and answers of a few hundred bytes each, with some markdown.
void write_session(const std::filesystem::path& file) {
    std::ofstream out(file);
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        kit::json m;
        if (i % 2 == 0) {
            m = {{"role", "user"}, {"content", "Question " + n + ": could you look at the parser again and tell me why the "
                                               "third case fails when the input has a trailing comma?"}};
        } else {
            m = {{"role", "assistant"},
                 {"content", kit::json::array({{{"type", "text"},
                                                {"text", "## Step " + n + "\nThe **parser** stops at the comma in `parse_" + n +
                                                             "()` because the loop checks the end before it skips "
                                                             "blanks.\n- move the check after the skip\n- add a test with "
                                                             "a trailing comma and one without, so both stay covered\n"
                                                             "That should be all for this one; the rest of the file reads "
                                                             "fine and the other cases pass as they are."}}})}};
        }
        out << kit::dump(m) << "\n";
    }
}

}  // namespace

// Usage: bench_long_thread [frames]: scroll up at most that many frames (default: to the top).
int main(int argc, char** argv) {
    const int most = argc > 1 ? std::atoi(argv[1]) : 100000;
    char scratch[] = "/tmp/pellary-bench-long-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const std::string home = std::string(scratch) + "/home";
    setenv("PELLARY_HOME", home.c_str(), 1);
    const store::Home h_store = store::Home::open();
    const std::string id = "1765000000-beef";
    write_session(*h_store.session_path(id));
    std::printf("session: %.1f MB\n", double(std::filesystem::file_size(*h_store.session_path(id))) / 1e6);

    desk::Desk d;
    d.first_frame_done = true;  // no usage fetch or connector check
    d.sky = false;
    runner::Thread t;
    t.title = "A very long thread";
    t.session = id;
    d.chats.push_back(std::move(t));
    for (int i = 0; i < 20; ++i) {
        runner::Thread o;
        o.title = "Another thread " + std::to_string(i);
        o.session = "1765000001-" + std::to_string(1000 + i);
        o.loaded = true;
        d.chats.push_back(std::move(o));
    }
    // A short thread of the same shape, opened first, so that the font sizes are baked before the long
    // one opens and its frames time the reading and the layout, not the baking.
    d.chats[1].entries = transcript::entries_from(
        {kit::json{{"role", "user"}, {"content", "Question?"}},
         kit::json{{"role", "assistant"},
                   {"content", kit::json::array({{{"type", "text"}, {"text", "## Step\nThe **parser** in `parse()`.\n- a"}}})}}});
    d.go(desk::kind::CHAT, 1);

    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    auto frame = [&](ui::Ui& ui) { d.ui(ui); };
    for (int i = 0; i < 30; ++i) h.frame(frame);  // fonts baked, animations settled
    d.go(desk::kind::CHAT_HOME, 0);
    for (int i = 0; i < 30; ++i) h.frame(frame);

    // Opening: the slowest frame until its entries show and a few frames after.
    d.go(desk::kind::CHAT, 0);
    const auto open0 = std::chrono::steady_clock::now();
    double worst_open = 0, first_open = 0, shown_after = -1;
    for (int i = 0; i < 2000 && (shown_after < 0 || i < 40); ++i) {
        const auto w0 = std::chrono::steady_clock::now();
        h.frame(frame);
        const double ms = ms_since(w0);
        if (i == 0) first_open = ms;
        worst_open = std::max(worst_open, ms);
        if (shown_after < 0 && d.chats[0].entries.size() >= kEntries) shown_after = ms_since(open0);
        if (shown_after < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("open: first frame %.1f ms, slowest frame %.1f ms, entries shown after %.0f ms\n", first_open,
                worst_open, shown_after);

    auto cpu_frames = [&](int n, const std::function<void(int)>& before) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i) {
            if (before) before(i);
            const double t0 = bench::thread_cpu_ms();
            h.frame(frame);
            out.push_back(bench::thread_cpu_ms() - t0);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto at_end = cpu_frames(200, nullptr);
    std::printf("at the end before scrolling (200 idle frames): median %.3f ms, worst %.3f ms CPU\n",
                at_end[at_end.size() / 2], at_end.back());

    // Through the whole thread to its top.
    h.move({640, 400});
    const auto s0 = std::chrono::steady_clock::now();
    double worst_step = 0;
    int steps = 0;
    for (; steps < most; ++steps) {
        h.scroll({0, 1000});
        const double t0 = bench::thread_cpu_ms();
        h.frame(frame);
        worst_step = std::max(worst_step, bench::thread_cpu_ms() - t0);
        if (d.scroll <= 0) break;
    }
    std::printf("scrolled up %d frames (%s), %.1f s, worst frame %.1f ms CPU\n", steps,
                d.scroll <= 0 ? "to the top" : "part of the way", ms_since(s0) / 1000, worst_step);

    const auto idle = cpu_frames(300, nullptr);
    std::printf("idle after the scroll (300 frames): median %.3f ms, worst %.3f ms CPU\n",
                idle[idle.size() / 2], idle.back());
    const auto wheel = cpu_frames(200, [&](int i) { h.scroll({0, i % 2 ? 120.0f : -120.0f}); });
    std::printf("wheel down and up there (200 frames): median %.3f ms, worst %.3f ms CPU\n",
                wheel[wheel.size() / 2], wheel.back());
    // Back to the end, where the offsets are largest.
    for (int i = 0; i < 100000 && !d.stick_bottom; ++i) {
        h.scroll({0, -1000000});
        h.frame(frame);
    }
    const auto wheel_end = cpu_frames(200, [&](int i) { h.scroll({0, i % 2 ? -120.0f : 120.0f}); });
    std::printf("wheel up and down at the end, offset %.0f pt (200 frames): median %.3f ms, worst %.3f ms CPU\n",
                double(d.scroll), wheel_end[wheel_end.size() / 2], wheel_end.back());

    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return 0;
}
