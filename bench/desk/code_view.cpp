// bench_code_view: the studio's code view with a 100,000-line document. Prints the CPU time of the first
// frame, the median and worst of 200 idle frames with the editor focused, and of 200 frames that each type
// one character (the line table and the visible rows follow the edit).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dashboard/studio.hpp"
#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
    double median, second_worst, worst;
};

Figures time_frames(ui::Harness& h, const ui::Harness::Frame& frame, int n, const std::function<void()>& before) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        if (before) before();
        double t0 = thread_cpu_ms();
        h.frame(frame);
        ms.push_back(thread_cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() - 2], ms.back()};
}

}  // namespace

int main() {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<div class=\"row\" id='r" + std::to_string(i) + "'>{item #" + std::to_string(i) + "}</div>\n";

    dashboard::Studio s = dashboard::Studio::make();
    s.documents.push_back(dashboard::Document::make("long.html", text));
    s.active = s.documents.size() - 1;

    ui::Harness h({1280, 800});
    desk::glass::install_fonts(h.ui().fonts());
    auto frame = [&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };

    double t0 = thread_cpu_ms();
    h.frame(frame);
    const double first = thread_cpu_ms() - t0;
    for (int i = 0; i < 10; ++i) h.frame(frame);  // fonts baked
    h.click({294 + 54 + 10, 88 + 42 + 12});       // focus the editor on its first line
    h.settle(frame);
    for (int i = 0; i < 5; ++i) h.frame(frame);

    Figures idle = time_frames(h, frame, 200, nullptr);
    Figures typed = time_frames(h, frame, 200, [&] { h.type("x"); });

    std::printf("code view, 100,000 lines (%zu bytes)\n", text.size());
    std::printf("  first frame      %8.2f ms CPU\n", first);
    std::printf("  idle frame       %8.3f ms median, %8.3f ms second worst, %8.3f ms worst\n", idle.median,
                idle.second_worst, idle.worst);
    std::printf("  typed character  %8.3f ms median, %8.3f ms second worst, %8.3f ms worst\n", typed.median,
                typed.second_worst, typed.worst);
    return 0;
}
