// bench_code_view: the studio's code view with a 100,000-line document. Prints the CPU time of the first
// frame, the median and worst of 200 idle frames with the editor focused, and of 200 frames that each type
// one character (the line table and the visible rows follow the edit). Then long lines: a 10 MB line of
// tags pasted into an empty document (the paste's frame, idle frames, typed characters, undo and redo of
// the paste), and a 1 MB line of tags typed into in its middle.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dashboard/studio.hpp"
#include "desk/glass/glass.hpp"
#include "ui/editor.hpp"
#include "ui/harness.hpp"
#include "measure.hpp"

namespace {

struct Figures {
    double median, second_worst, worst;
};

Figures time_frames(ui::Harness& h, const ui::Harness::Frame& frame, int n, const std::function<void()>& before) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        if (before) before();
        double t0 = bench::thread_cpu_ms();
        h.frame(frame);
        ms.push_back(bench::thread_cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() - 2], ms.back()};
}

// The CPU time of the frames that take the queued input (a key's press and release may take two).
double settle_frames(ui::Harness& h, const ui::Harness::Frame& frame) {
    const double t0 = bench::thread_cpu_ms();
    h.settle(frame);
    return bench::thread_cpu_ms() - t0;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-16s %8.3f ms median, %8.3f ms second worst, %8.3f ms worst\n", what, f.median, f.second_worst,
                f.worst);
}

std::string tags(size_t bytes) {
    std::string line;
    for (int i = 0; line.size() < bytes; ++i)
        line += "<div class=\"row\" id='r" + std::to_string(i) + "'>{item #" + std::to_string(i) + "}</div>";
    line.resize(bytes);
    return line;
}

// A studio with one document, its editor focused with the caret at `caret`.
struct LongLine {
    dashboard::Studio s = dashboard::Studio::make();
    ui::Harness h{{1280, 800}};
    ui::Harness::Frame frame = [this](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); };

    LongLine(std::string text, size_t caret) {
        s.documents.push_back(dashboard::Document::make("long.html", std::move(text)));
        s.active = s.documents.size() - 1;
        desk::glass::install_fonts(h.ui().fonts());
        for (int i = 0; i < 10; ++i) h.frame(frame);
        h.click({294 + 54 + 10, 88 + 42 + 12});
        h.settle(frame);
        h.frame([&](ui::Ui& ui) {
            auto& st = ui.temp<ui::EditorState>(ui::id("code-document", int64_t(s.active)));
            st.cursor = st.anchor = caret;
            s.paint(ui, ui.screen_rect(), {});
        });
        h.key(ui::Key::ArrowLeft);  // scrolls the caret into view
        for (int i = 0; i < 5; ++i) h.frame(frame);
    }
};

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

    double t0 = bench::thread_cpu_ms();
    h.frame(frame);
    const double first = bench::thread_cpu_ms() - t0;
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

    {
        LongLine v("", 0);
        v.h.clipboard().set_text(tags(10'000'000));
        v.h.key(ui::Key::V, ui::Mods::Ctrl());
        const double paste = settle_frames(v.h, v.frame);
        for (int i = 0; i < 3; ++i) v.h.frame(v.frame);
        std::printf("a 10 MB line of tags pasted into an empty document\n");
        std::printf("  paste (its frames) %6.1f ms CPU\n", paste);
        print("idle frame", time_frames(v.h, v.frame, 50, nullptr));
        print("typed character", time_frames(v.h, v.frame, 20, [&] { v.h.type("x"); }));
        v.h.key(ui::Key::Z, ui::Mods::Ctrl());  // the typing, one step
        const double undo_typing = settle_frames(v.h, v.frame);
        v.h.key(ui::Key::Z, ui::Mods::Ctrl());
        const double undo = settle_frames(v.h, v.frame);
        const size_t undone = v.s.documents[v.s.active].text.size();
        v.h.key(ui::Key::Y, ui::Mods::Ctrl());
        const double redo = settle_frames(v.h, v.frame);
        std::printf("  undo of the typing %6.1f ms CPU, of the paste %6.1f ms CPU (%zu bytes left), redo of the paste "
                    "%6.1f ms CPU (%zu bytes)\n",
                    undo_typing, undo, undone, redo, v.s.documents[v.s.active].text.size());
    }
    {
        const std::string line = tags(1'000'000);
        LongLine v(line, line.size() / 2);
        std::printf("a 1 MB line of tags, typed into in its middle\n");
        print("idle frame", time_frames(v.h, v.frame, 50, nullptr));
        print("typed character", time_frames(v.h, v.frame, 40, [&] { v.h.type("x"); }));
    }
    return 0;
}
