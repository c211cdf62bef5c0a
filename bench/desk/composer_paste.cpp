// bench_composer_paste: the chat composer's text field (headless, focused) given a 10 MB paste: the CPU
// time of the interface thread for the paste's frames, then the median and worst of idle frames and of
// frames that each type one character at the end. Two pastes: 10 MB of log lines, and one 10 MB line.
//   bench_composer_paste [megabytes, default 10]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/chat/composer.hpp"
#include "desk/glass/glass.hpp"
#include "measure.hpp"
#include "ui/harness.hpp"

namespace {

const ui::Rect kField = ui::Rect::from_xywh(200, 600, 720, 90);

struct Figures {
    double median, worst;
};

void run(const char* name, const std::string& pasted) {
    ui::Harness h({1200, 800});
    desk::glass::install_fonts(h.ui().fonts());
    std::string text;
    const ui::Id id = ui::id("chat_text", "bench");
    const ui::Harness::Frame frame = [&](ui::Ui& ui) {
        auto p = ui.painter();
        desk::chat::text_area(ui, p, kField, text, "Give Pellary a task or ask anything", id);
    };
    h.run(frame, 3);
    h.click(kField.center());
    h.settle(frame);
    h.type("draft: ");
    h.settle(frame);

    h.clipboard().set_text(pasted);
    h.key(ui::Key::V, ui::Mods::Ctrl());
    const double t0 = bench::thread_cpu_ms();
    h.settle(frame);
    const double paste = bench::thread_cpu_ms() - t0;

    auto timed = [&](int n, bool typing) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            if (typing) h.type("x");
            const double s = bench::thread_cpu_ms();
            h.frame(frame);
            ms.push_back(bench::thread_cpu_ms() - s);
        }
        std::sort(ms.begin(), ms.end());
        return Figures{ms[ms.size() / 2], ms.back()};
    };
    const Figures idle = timed(50, false), typed = timed(30, true);
    std::printf("%s (%zu bytes kept of %zu pasted): paste %.0f ms; idle frames median %.3f ms, worst %.3f ms; "
                "a typed character median %.3f ms, worst %.3f ms\n",
                name, text.size() - 7 - 30, pasted.size(), paste, idle.median, idle.worst, typed.median, typed.worst);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t bytes = size_t((argc > 1 ? std::atof(argv[1]) : 10) * 1024 * 1024);
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i)
        lines += "2024-05-0" + std::to_string(i % 9 + 1) + " worker " + std::to_string(i) + ": request served in 12 ms\n";
    run("log lines", lines);
    run("one line", std::string(bytes, 'w'));
    return 0;
}
