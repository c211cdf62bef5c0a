// bench_markdown: lays out a 1 MB answer (headings, paragraphs with bold, code spans and links,
// lists, quotes, tables, fenced code) at two widths in a headless window and prints the time of
// its first layout as a view showing its end needs it (measured, and the blocks within a view's
// height of that view laid out), of a cached re-layout (what every later frame pays), of painting
// one screenful from its middle (the first time, which lays that screen out, and once laid out),
// and of the first layout again once the cache has dropped it. Then the answers that used to freeze
// the window: a 444 KB single-line minified JSON answer (many "[" and no link), a ragged table (a
// 2,000-column header over 2,000 one-cell rows), and a streamed delta appended to each answer.
// Last, answers streamed delta by delta as a view at their end shows them: 2.4 MB of short lines,
// a 1000 x 1000 table (and opening it), a 300 KB line of "[" and backticks and a 1 MB "*a" line,
// with the worst frame and the resident memory. "first" times only the 1 MB answer's first layout, "code" a block of long code lines.
#include "desk/chat/markdown.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

// Processor time of this thread, in milliseconds.
double thread_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Every line differs, so no layout is shared between sections.
std::string answer(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        s += "## Section " + n + ": what changed\n\n";
        s += "The **parser " + n + "** reads each line once and calls `decode_" + n +
             "()` for every record; see [the notes](https://example.org/notes/" + n +
             ") or https://example.org/raw/" + n +
             ". It keeps going past the width of the column so the line wraps "
             "onto a second row at the usual widths.\n";
        s += "- first point about item " + n + " with `inline code`\n";
        s += "  - nested point " + n + "\n";
        s += n + ". numbered step with **bold** words\n";
        s += "> a quoted remark number " + n + " from the review\n\n";
        s += "| Name | Value " + n + " | Notes |\n|---|---:|---|\n";
        s += "| alpha | " + n + " | short |\n| beta | " + std::to_string(i * 7) +
             " | a longer cell that has to wrap inside its column |\n\n";
        s += "```rust\nfn handle_" + n +
             "(input: &str) -> Result<u32, Error> {\n    let value = input.parse::<u32>()?; // " + n +
             "\n    Ok(value * 2)\n}\n```\n---\n";
    }
    return s;
}

// Minified JSON on one line: brackets everywhere and never a link.
std::string json_line(size_t bytes) {
    std::string s = "[";
    for (int i = 0; s.size() < bytes; ++i) {
        if (i) s += ',';
        std::string n = std::to_string(i);
        s += "{\"id\":" + n + ",\"tags\":[\"a" + n + "\",\"b\"],\"v\":[[1,2],[3," + n + "]],\"ok\":true}";
    }
    return s + "]";
}

std::string ragged_table(int columns, int rows) {
    std::string s = "|";
    for (int j = 0; j < columns; ++j) s += " c" + std::to_string(j) + " |";
    s += "\n";
    for (int i = 0; i < rows; ++i) s += "| " + std::to_string(i) + " |\n";
    return s;
}

constexpr float kView = 1000;  // the view's height

// What the first frame showing an answer's end lays out: its height, and the blocks within a view's
// height of a view at its end (again while corrections move the end).
float show_end(ui::Ui& ui, std::string_view text, float width) {
    float height = desk::chat::md_height(ui, text, width);
    for (int pass = 0; pass < 8; ++pass) {
        if (desk::chat::md_reveal(ui, text, width, height - 2 * kView, height + kView, height - kView).all == 0) break;
        height = desk::chat::md_height(ui, text, width);
    }
    return height;
}

// The first layout of an answer, the first layout of the answer with a streamed delta appended
// (what every delta of a streaming answer pays), and painting one screenful from its middle.
void heavy(ui::Harness& h, const char* name, const std::string& text, float width) {
    double first = 0, delta = 0, paint = 1e9;
    float height = 0;
    h.frame([&](ui::Ui& ui) {
        auto t0 = std::chrono::steady_clock::now();
        height = show_end(ui, text, width);
        first = ms_since(t0);
    });
    const std::string grown = text + " and a few more words of the delta";
    h.frame([&](ui::Ui& ui) {
        auto t0 = std::chrono::steady_clock::now();
        show_end(ui, grown, width);
        delta = ms_since(t0);
    });
    for (int k = 0; k < 10; ++k)
        h.frame([&](ui::Ui& ui) {
            show_end(ui, grown, width);
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
            auto t0 = std::chrono::steady_clock::now();
            desk::chat::md(p, grown, true, 20, -height / 2, width);
            paint = std::min(paint, ms_since(t0));
        });
    h.run(nullptr, 4);
    std::printf("%s (%zu bytes) at width %.0f: first layout %.1f ms, a delta appended %.1f ms, "
                "paint one screen %.3f ms\n",
                name, text.size(), width, first, delta, paint);
}

// Resident and peak resident memory of the process, in MB.
std::pair<double, double> resident_mb() {
    std::ifstream f("/proc/self/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

std::string short_lines(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) s += "Line " + std::to_string(i) + ": a short note.\n";
    return s;
}

std::string full_table(int columns, int rows) {
    std::string s = "|";
    for (int j = 0; j < columns; ++j) s += "h" + std::to_string(j % 10) + "|";
    s += "\n|";
    for (int j = 0; j < columns; ++j) s += "-|";
    s += "\n";
    for (int i = 0; i < rows; ++i) {
        s += "|";
        for (int j = 0; j < columns; ++j) s += char('a' + (i + j) % 26), s += char('a' + (i * 7 + j) % 26), s += "|";
        s += "\n";
    }
    return s;
}

std::string repeated(std::string_view unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

// Streams `text` in `delta`-byte pieces, one per frame, each frame measuring the answer, laying out
// what a 1,000-point view at its end shows and painting that view: the median and worst frame,
// and the memory at the end. Stops after `budget` seconds (the code before could take minutes).
void stream(ui::Harness& h, const char* name, const std::string& text, size_t delta, float width,
            double budget = 60) {
    std::vector<double> frames;
    const auto start = std::chrono::steady_clock::now();
    std::string shown;
    size_t at = 0;
    while (at < text.size() && ms_since(start) < budget * 1000) {
        at = std::min(text.size(), at + delta);
        shown.append(text, shown.size(), at - shown.size());
        h.frame([&](ui::Ui& ui) {
            auto t0 = std::chrono::steady_clock::now();
            const float height = show_end(ui, shown, width);
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
            desk::chat::md(p, shown, true, 20, kView - height, width);
            frames.push_back(ms_since(t0));
        });
    }
    const double total = ms_since(start) / 1000;
    if (std::getenv("BENCH_FRAMES"))
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i] > 20) std::printf("  frame %zu: %.1f ms\n", i, frames[i]);
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto [rss, peak] = resident_mb();
    std::printf("streamed %s (%zu bytes in %zu-byte deltas, width %.0f): %zu of %zu deltas in %.1f s, frame median "
                "%.2f ms, worst %.1f ms; resident %.0f MB (peak %.0f MB)\n",
                name, text.size(), delta, width, frames.size(), (text.size() + delta - 1) / delta, total,
                sorted.empty() ? 0 : sorted[sorted.size() / 2], sorted.empty() ? 0 : sorted.back(), rss, peak);
}

// Opening a thread that holds the answer: its first layout for a view at its end, then at its top.
void open_answer(ui::Harness& h, const char* name, const std::string& text, float width) {
    h.run(nullptr, 4);  // anything cached is dropped
    double first = 0, top = 0;
    h.frame([&](ui::Ui& ui) {
        auto t0 = std::chrono::steady_clock::now();
        const float height = show_end(ui, text, width);
        auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
        desk::chat::md(p, text, true, 20, kView - height, width);
        first = ms_since(t0);
    });
    h.frame([&](ui::Ui& ui) {
        auto t0 = std::chrono::steady_clock::now();
        desk::chat::md_reveal(ui, text, width, -kView, 2 * kView, 0);
        auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
        desk::chat::md(p, text, true, 20, 0, width);
        top = ms_since(t0);
    });
    std::printf("opened %s: first frame at its end %.1f ms, then its top %.1f ms\n", name, first, top);
}

// ---- "large": answers whose layout grows with their size -------------------------------------------

std::string letters(size_t lines) {
    std::string s;
    s.reserve(2 * lines);
    for (size_t i = 0; i < lines; ++i) s += char('a' + i % 26), s += '\n';
    return s;
}

std::string paragraphs(size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "Paragraph " + std::to_string(i) +
             " says what the change does and why it was made, in words long enough to wrap onto a few rows "
             "at the usual widths of the column, with a second sentence for good measure.\n\n";
    return s;
}

// One frame as the transcript draws it: the answer measured, the blocks near a 1,000-point view laid
// out and that view painted, the view `at` its end or its top. Returns the processor time; `done` says
// whether the answer was then laid out whole at the width.
double view_frame(ui::Harness& h, std::string_view text, float width, bool at_end, bool* done = nullptr,
                  bool* shown = nullptr) {
    double ms = 0;
    h.frame([&](ui::Ui& ui) {
        const double t0 = thread_ms();
        const float height = at_end ? show_end(ui, text, width) : desk::chat::md_height(ui, text, width);
        if (!at_end) desk::chat::md_reveal(ui, text, width, -kView, 2 * kView, 0);
        auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
        h.recorder().clear();
        desk::chat::md(p, text, true, 20, at_end ? kView - height : 0, width);
        ms = thread_ms() - t0;
        if (shown)
            *shown = std::any_of(h.recorder().ops.begin(), h.recorder().ops.end(),
                                 [](const ui::PaintOp& op) { return op.kind == ui::PaintOp::Text; });
        if (done) {
            auto laid = desk::chat::laid_out(ui, text, width);
            *done = laid->width == width && laid->text.size() == text.size();
        }
    });
    return ms;
}

// Frames drawn until the answer is laid out whole at the width (at most `cap`): their count, the
// worst and the total processor time.
struct Frames {
    int count = 0, worst_at = 0;
    int shown_at = -1;  // the first frame whose view painted some of the answer
    double worst = 0, total = 0;
    void add(double ms) {
        if (ms > worst) worst = ms, worst_at = count;
        ++count, total += ms;
    }
};

Frames until_whole(ui::Harness& h, std::string_view text, float width, bool at_end, int cap = 20000) {
    Frames f;
    bool done = false, shown = false;
    while (!done && f.count < cap) {
        f.add(view_frame(h, text, width, at_end, &done, &shown));
        if (shown && f.shown_at < 0) f.shown_at = f.count;
    }
    return f;
}

void print(const char* what, const Frames& f) {
    std::printf("%s: %d frames until whole, worst %.1f ms (frame %d), all %.0f ms; shown from frame %d\n", what,
                f.count, f.worst, f.worst_at, f.total, f.shown_at);
}

void large(ui::Harness& h, bool only_opened, bool only_table) {
    constexpr float kWidth = 700;
    if (only_table) {
        stream(h, "10,000 x 50 table", full_table(50, 10000), 4096, kWidth);
        return;
    }
    if (!only_opened) {
        const std::string text = letters(1200000);
        h.run(nullptr, 4);
        print("2.4 MB of 1.2 M one-letter lines arriving in one delta", until_whole(h, text, kWidth, true));
        h.run(nullptr, 4);
        // Unpaced deltas: the first shows, the rest land before the next frame.
        view_frame(h, std::string_view(text).substr(0, 512), kWidth, true);
        print("the same in unpaced 512-byte deltas", until_whole(h, text, kWidth, true));
    }
    for (size_t mb : {10, 50}) {
        for (bool lines : {true, false}) {
            // 10 MB of one-letter lines, 50 MB of "Line N: a short note." (2.3 M lines)
            const std::string text = !lines     ? paragraphs(mb << 20)
                                     : mb == 10 ? letters(mb << 19)
                                                : short_lines(mb << 20);
            for (bool at_end : {true, false}) {
                h.run(nullptr, 4);
                const std::string what = std::to_string(mb) + " MB of " +
                                         (!lines     ? "paragraphs"
                                          : mb == 10 ? "one-letter lines"
                                                     : "short lines") +
                                         " opened at its " + (at_end ? "end" : "top");
                print(what.c_str(), until_whole(h, text, kWidth, at_end));
            }
        }
    }
    // An answer ending in a long fenced block without its closing fence, opened at its end.
    for (size_t lines : {100000, 1000000}) {
        std::string text = paragraphs(8 * 1024) + "```\n";
        for (size_t i = 0; i < lines; ++i)
            text += "let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        h.run(nullptr, 4);
        const std::string what = "an answer ending in a " + std::to_string(lines) + "-line fenced block opened at its end";
        print(what.c_str(), until_whole(h, text, kWidth, true));
    }
    if (only_opened) return;
    {
        const std::string text = letters(5 << 20);
        h.run(nullptr, 4);
        until_whole(h, text, kWidth, true);
        Frames resize;
        for (int k = 1; k <= 60; ++k) resize.add(view_frame(h, text, kWidth - float(k), true));
        print("10 MB of one-letter lines resized a point a frame for 60 frames (frames: the resize)", resize);
        print("  then until whole at the last width", until_whole(h, text, kWidth - 60, true));
        h.frame([](ui::Ui& ui) { ui.set_zoom_factor(1.1f); });
        print("  a zoom step (the column 10 % narrower in points)",
              until_whole(h, text, (kWidth - 60) / 1.1f, true));
        h.frame([](ui::Ui& ui) { ui.set_zoom_factor(1.0f); });
    }
    for (size_t lines : {100000, 1000000}) {
        std::string text = paragraphs(8 * 1024) + "```\n";
        for (size_t i = 0; i < lines; ++i)
            text += "let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        text += "```\nAfter the code.\n";
        h.run(nullptr, 4);
        until_whole(h, text, kWidth, false);  // the top shown, the block below the view
        // Scrolled so that the block's middle fills the view.
        Frames f;
        h.frame([&](ui::Ui& ui) {
            const double t0 = thread_ms();
            const float height = desk::chat::md_height(ui, text, kWidth);
            const float y = height / 2;
            desk::chat::md_reveal(ui, text, kWidth, y - kView, y + 2 * kView, y);
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
            desk::chat::md(p, text, true, 20, -y, kWidth);
            f.add(thread_ms() - t0);
        });
        for (int k = 0; k < 5; ++k)
            h.frame([&](ui::Ui& ui) {
                const double t0 = thread_ms();
                const float y = desk::chat::md_height(ui, text, kWidth) / 2;
                auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
                desk::chat::md(p, text, true, 20, -y, kWidth);
                f.add(thread_ms() - t0);
            });
        const std::string what =
            std::to_string(lines) + "-line fenced block scrolled into view (frames: that one and 5 more)";
        print(what.c_str(), f);
    }
    h.run(nullptr, 4);
    stream(h, "10,000 x 50 table", full_table(50, 10000), 4096, kWidth);
}

}  // namespace

int main(int argc, char** argv) {
    // "stream" runs only the streamed answers, "table" only the streamed and opened table.
    const bool only_table = argc > 1 && std::strcmp(argv[1], "table") == 0;
    const bool only_streams = only_table || (argc > 1 && std::strcmp(argv[1], "stream") == 0);
    ui::Harness h({1400, 1000});
    desk::glass::install_fonts(h.ui().fonts());
    const std::string text = answer(1 << 20);
    // Bake every face and size the answer uses before timing.
    for (int i = 0; i < 3; ++i) h.frame([&](ui::Ui& ui) { desk::chat::md_height(ui, answer(4000), 700); });

    // "code": a fenced block of forty 100 KB lines shown in a 1,000-point view: its first frame and idle
    // frames (measured and painted), in processor time of this thread.
    if (argc > 1 && std::strcmp(argv[1], "large") == 0) {
        large(h, argc > 2 && std::strcmp(argv[2], "opened") == 0,
              argc > 2 && std::strcmp(argv[2], "table") == 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "code") == 0) {
        std::string fence = "Some code:\n\n```\n";
        for (int i = 0; i < 40; ++i)
            fence += "let line_" + std::to_string(i) + " = \"" + std::string(100 * 1024, 'x') + "\"; // " +
                     std::to_string(i) + "\n";
        fence += "```\n";
        std::vector<double> ms;
        for (int k = 0; k < 60; ++k)
            h.frame([&](ui::Ui& ui) {
                const double t0 = thread_ms();
                desk::chat::md_height(ui, fence, 700);
                auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
                desk::chat::md(p, fence, true, 20, 0, 700);
                ms.push_back(thread_ms() - t0);
            });
        const double first = ms.front();
        ms.erase(ms.begin());
        std::sort(ms.begin(), ms.end());
        std::printf("forty 100 KB code lines: first frame %.1f ms, idle frames median %.2f ms, worst %.2f ms\n", first,
                    ms[ms.size() / 2], ms.back());
        return 0;
    }

    // "first [runs]": only the 1 MB answer's first layout, in processor time of this thread, each run on
    // a text of its own (nothing cached), as medians and the spread.
    if (argc > 1 && std::strcmp(argv[1], "first") == 0) {
        const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
        for (float width : {600.0f, 900.0f}) {
            std::vector<double> ms;
            size_t blocks = 0;
            for (int r = 0; r < runs; ++r) {
                const std::string own = text + std::to_string(r);
                h.frame([&](ui::Ui& ui) {
                    const double t0 = thread_ms();
                    show_end(ui, own, width);
                    ms.push_back(thread_ms() - t0);
                    blocks = desk::chat::laid_out(ui, own, width)->blocks.size();
                });
                h.run(nullptr, 4);  // dropped before the next run
            }
            std::sort(ms.begin(), ms.end());
            std::printf("1 MB answer (%zu blocks) at width %.0f, first layout: median %.2f ms, %.2f-%.2f ms over %d runs\n",
                        blocks, width, ms[ms.size() / 2], ms.front(), ms.back(), runs);
        }
        return 0;
    }

    if (!only_streams) {
    std::printf("answer: %zu bytes, %zu lines\n", text.size(),
                size_t(std::count(text.begin(), text.end(), '\n')));
    for (float width : {600.0f, 900.0f}) {
        double first = 0, cached = 1e9, first_paint = 0, paint = 1e9, again = 0;
        float height = 0;
        h.frame([&](ui::Ui& ui) {
            auto t0 = std::chrono::steady_clock::now();
            height = show_end(ui, text, width);
            first = ms_since(t0);
        });
        for (int k = 0; k < 20; ++k)
            h.frame([&](ui::Ui& ui) {
                auto t0 = std::chrono::steady_clock::now();
                show_end(ui, text, width);
                cached = std::min(cached, ms_since(t0));
                auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
                auto t1 = std::chrono::steady_clock::now();
                desk::chat::md(p, text, true, 20, -height / 2, width);  // a screenful from the middle
                (k == 0 ? first_paint : paint) = k == 0 ? ms_since(t1) : std::min(paint, ms_since(t1));
            });
        size_t blocks = 0, estimated = 0;
        h.frame([&](ui::Ui& ui) {
            auto laid = desk::chat::laid_out(ui, text, width);
            blocks = laid->blocks.size();
            estimated = laid->estimated;
        });
        h.run(nullptr, 4);  // unused for a few frames: dropped
        h.frame([&](ui::Ui& ui) {
            auto t0 = std::chrono::steady_clock::now();
            show_end(ui, text, width);
            again = ms_since(t0);
        });
        std::printf(
            "width %.0f: height %.0f pt, first layout %.1f ms (%zu of %zu blocks still estimated), cached re-layout "
            "%.3f ms, paint one screen from the middle %.3f ms the first time, then %.3f ms, first layout "
            "again after eviction %.1f ms\n",
            width, height, first, estimated, blocks, cached, first_paint, paint, again);
    }
    {
        const std::string json = json_line(444 * 1024);
        auto t0 = std::chrono::steady_clock::now();
        size_t n = desk::chat::spans(json).size();
        std::printf("444 KB JSON line: inline spans %.1f ms (%zu spans)\n", ms_since(t0), n);
        heavy(h, "444 KB JSON line", json, 700);
    }
    heavy(h, "ragged table", ragged_table(2000, 2000), 700);
    heavy(h, "1 MB answer", text, 700);
    }
    h.run(nullptr, 4);
    std::printf("before streaming: resident %.0f MB\n", resident_mb().first);
    if (!only_table) stream(h, "2.4 MB of short lines", short_lines(2400 * 1024), 512, 700);
    h.run(nullptr, 4);
    const std::string table = full_table(1000, 1000);
    stream(h, "1000 x 1000 table", table, 4096, 700);
    open_answer(h, "1000 x 1000 table", table, 700);
    if (only_table) return 0;
    h.run(nullptr, 4);
    stream(h, "300 KB line of [ and backticks", repeated("[`", 300 * 1024), 512, 700, 30);
    h.run(nullptr, 4);
    stream(h, "1 MB line of *a", repeated("*a", 1024 * 1024), 512, 700, 30);
    return 0;
}
