// bench_markdown: lays out a 1 MB answer (headings, paragraphs with bold, code spans and links,
// lists, quotes, tables, fenced code) at two widths in a headless window and prints the time of
// its first layout as a view showing its end needs it (measured, and the blocks within a view's
// height of that view laid out), of a cached re-layout (what every later frame pays), of painting
// one screenful from its middle (the first time, which lays that screen out, and once laid out),
// and of the first layout again once the cache has dropped it. Then the answers that used to freeze
// the window: a 444 KB single-line minified JSON answer (many "[" and no link), a ragged table (a
// 2,000-column header over 2,000 one-cell rows), and a streamed delta appended to each answer.
#include "desk/chat/markdown.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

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

}  // namespace

int main() {
    ui::Harness h({1400, 1000});
    desk::glass::install_fonts(h.ui().fonts());
    const std::string text = answer(1 << 20);
    // Bake every face and size the answer uses before timing.
    for (int i = 0; i < 3; ++i) h.frame([&](ui::Ui& ui) { desk::chat::md_height(ui, answer(4000), 700); });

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
    return 0;
}
