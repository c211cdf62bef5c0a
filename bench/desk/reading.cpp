// bench_reading: a long session of reading answers in every script, headless, glyphs baked on a thread as
// the window bakes them. Each answer (Chinese from a 3,000-character vocabulary, one cycling through all
// 20,992 ideographs, Japanese, Korean, Arabic, Hebrew, Devanagari, Thai, emoji, and Chinese with Latin) is
// read from its end up to its top and back down in wheel steps of 40 points, a frame a step; then all of
// them again at a zoom of 125 % (new pixel sizes: more glyphs than the pages hold in all). After a step
// whose frame lacks a glyph or a face, frames go on (each once the bake has landed) until it draws whole.
// Prints, per answer and for the session: wheel steps, glyph pages, glyphs baked, pages and glyphs freed,
// glyphs baked again, the most frames a step waited to draw whole, the worst frame (processor time of the
// interface thread) and the bake thread's processor time; last, whether the top of the first Chinese
// answer, read again at the end, draws whole.
//   bench_reading [kilobytes of each answer, default 160]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desk/chat/markdown.hpp"
#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"
#include "measure.hpp"
#include "ui/harness.hpp"

namespace {

constexpr float kWidth = 760, kView = 900, kStep = 40;

// Paragraphs of `bytes` whose words come from `word`, a heading every 40 paragraphs and bold now and then.
std::string answer(size_t bytes, const std::function<std::string(size_t)>& word, const char* space) {
    std::string out;
    size_t w = 0;
    for (size_t p = 0; out.size() < bytes; ++p) {
        if (p % 40 == 0) {
            out += "## " + word(w) + word(w + 1) + " " + std::to_string(p / 40) + "\n";
            w += 2;
        }
        for (int k = 0; k < 24; ++k) {
            if (k == 6) out += "**";
            out += word(w++);
            if (k == 8) out += "**";
            out += space;
        }
        out += "\n";
    }
    return out;
}

std::string chars(std::initializer_list<char32_t> cs) {
    std::string out;
    for (char32_t c : cs) kit::utf8::append(out, c);
    return out;
}

struct Case {
    const char* name;
    std::function<std::string(size_t)> word;
    const char* space;
};

uint32_t lcg(size_t k) { return uint32_t(k * 2654435761u >> 7); }

std::vector<Case> cases() {
    auto from = [](char32_t first, uint32_t count, uint32_t stride, int len) {
        return [=](size_t w) {
            std::string s;
            for (int k = 0; k < len; ++k) kit::utf8::append(s, char32_t(first + lcg(w * 7 + size_t(k)) % count * stride));
            return s;
        };
    };
    return {
        {"Chinese, 3,000 characters", from(0x4E00, 3000, 7, 4), "\uFF0C"},
        {"all 20,992 ideographs",
         [](size_t w) {
             std::string s;
             for (int k = 0; k < 4; ++k) kit::utf8::append(s, char32_t(0x4E00 + (w * 4 + size_t(k)) % 20992));
             return s;
         },
         ""},
        {"Japanese",
         [](size_t w) {
             std::string s;
             kit::utf8::append(s, char32_t(0x4E00 + lcg(w) % 2000 * 10));
             kit::utf8::append(s, char32_t(0x3041 + lcg(w + 1) % 83));
             kit::utf8::append(s, char32_t(0x30A1 + lcg(w + 2) % 89));
             return s;
         },
         "\u3001"},
        {"Korean", from(0xAC00, 2000, 5, 3), " "},
        {"Arabic", [](size_t w) { return chars({0x0628, char32_t(0x0627 + lcg(w) % 26), 0x0644, 0x0645, char32_t(0x0646 + lcg(w + 1) % 5)}); }, " "},
        {"Hebrew", from(0x05D0, 27, 1, 5), " "},
        {"Devanagari", [](size_t w) { return chars({char32_t(0x0915 + lcg(w) % 35), 0x094D, char32_t(0x0915 + lcg(w + 1) % 35), 0x093E, char32_t(0x0915 + lcg(w + 2) % 35)}); }, " "},
        {"Thai", from(0x0E01, 46, 1, 5), " "},
        {"emoji", [](size_t w) { return chars({char32_t(0x1F300 + lcg(w) % 0x350)}); }, " "},
        {"Chinese with Latin", [](size_t w) { return w % 3 ? chars({char32_t(0x4E00 + lcg(w) % 3000 * 7), char32_t(0x4E00 + lcg(w + 9) % 3000 * 7)}) : std::string("parser"); }, " "},
    };
}

// Waits for another thread's work (no main loop runs here).
template <class F>
void wait_for(F&& done) {
    for (const double until = bench::wall_ms() + 60000; !done() && bench::wall_ms() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

struct Totals {
    long steps = 0, waited_steps = 0;
    int most_frames = 0;
    double worst_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const size_t bytes = size_t((argc > 1 ? std::atof(argv[1]) : 160) * 1024);
    ui::Harness h({1400, kView});
    desk::glass::install_fonts(h.ui().fonts());
    // Bakes on threads of their own, as the window runs them; their processor time is summed.
    std::atomic<double> bake_ms{0};
    std::atomic<int> baking{0};
    h.ui().fonts().set_baker([&](std::function<void()> work) {
        ++baking;
        std::thread([&bake_ms, &baking, work = std::move(work)] {
            const double t0 = bench::thread_cpu_ms();
            work();
            double was = bake_ms.load();
            while (!bake_ms.compare_exchange_weak(was, was + bench::thread_cpu_ms() - t0)) {
            }
            --baking;
        }).detach();
    });
    ui::FontBook& fonts = h.ui().fonts();
    float height = 0;  // of the answer, as the last frame measured it
    auto frame_at = [&](const std::string& text, float& y) {
        double ms = 0;
        h.frame([&](ui::Ui& ui) {
            const double t0 = bench::thread_cpu_ms();
            height = desk::chat::md_height(ui, text, kWidth);
            y = std::clamp(y, 0.0f, std::max(0.0f, height - kView));
            const auto grown = desk::chat::md_reveal(ui, text, kWidth, y - kView, y + 2 * kView, y);
            y += grown.above;
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1400, kView));
            desk::chat::md(p, text, true, 20, -y, kWidth);
            ms = bench::thread_cpu_ms() - t0;
        });
        return ms;
    };
    // Frames until the view at y draws whole (no glyph missing, every text shaped); each after the bake landed.
    auto until_whole = [&](const std::string& text, float& y, Totals& t) {
        int frames = 0;
        for (;;) {
            const ui::GlyphStats before = fonts.glyph_stats();
            t.worst_ms = std::max(t.worst_ms, frame_at(text, y));
            ++frames;
            const ui::GlyphStats after = fonts.glyph_stats();
            if ((after.missing == before.missing && after.unshaped == before.unshaped) || frames > 200) break;
            wait_for([&] { return fonts.needs_rebuild(h.ui().pixels_per_point()); });
        }
        t.most_frames = std::max(t.most_frames, frames);
        t.waited_steps += frames > 1;
        return frames;
    };
    auto print_stats = [&](const char* name, const Totals& t, const ui::GlyphStats& a, const ui::GlyphStats& b) {
        std::printf("%-28s %6ld steps, %2zu pages, %6llu baked, %3llu pages (%6llu glyphs) freed, %6llu baked again, "
                    "%llu dropped; %4ld steps waited, at most %d frames; worst frame %.1f ms\n",
                    name, t.steps, b.pages, (unsigned long long)(b.baked - a.baked),
                    (unsigned long long)(b.pages_evicted - a.pages_evicted), (unsigned long long)(b.evicted - a.evicted),
                    (unsigned long long)(b.rebaked - a.rebaked), (unsigned long long)(b.dropped - a.dropped), t.waited_steps,
                    t.most_frames, t.worst_ms);
        std::fflush(stdout);
    };

    h.run(nullptr, 3);
    Totals session;
    const double t0 = bench::wall_ms(), cpu0 = bench::thread_cpu_ms();
    std::string first_text;
    const std::vector<Case> all_cases = cases();
    for (const float zoom : {1.0f, 1.25f})
    for (const Case& c : all_cases) {
        if (&c == &all_cases.front()) {
            h.frame([&](ui::Ui& ui) { ui.set_zoom_factor(zoom); });
            h.run(nullptr, 2);
            std::printf("at %.0f %%:\n", double(zoom) * 100);
        }
        const std::string text = answer(bytes, c.word, c.space);
        if (first_text.empty()) first_text = text;
        const ui::GlyphStats start = fonts.glyph_stats();
        Totals t;
        // Read whole at the width first, as an answer opened and left is, from its end.
        float y = 1e9f;
        for (int k = 0; k < 2000; ++k) {
            bool whole = false;
            h.frame([&](ui::Ui& ui) { whole = desk::chat::laid_out(ui, text, kWidth)->text.size() == text.size(); });
            if (whole) break;
            frame_at(text, y);
        }
        until_whole(text, y, t);
        for (; y > 0; y -= kStep, ++t.steps) until_whole(text, y, t);
        for (; y < height - kView; y += kStep, ++t.steps) until_whole(text, y, t);
        print_stats(c.name, t, start, fonts.glyph_stats());
        session.steps += t.steps;
        session.waited_steps += t.waited_steps;
        session.most_frames = std::max(session.most_frames, t.most_frames);
        session.worst_ms = std::max(session.worst_ms, t.worst_ms);
    }
    // The first answer again, at its top: every glyph there drawn.
    float top = 0;
    Totals again;
    h.frame([&](ui::Ui& ui) { ui.set_zoom_factor(1.0f); });
    const int frames = until_whole(first_text, top, again);
    print_stats("session", session, {}, fonts.glyph_stats());
    const ui::GlyphStats all = fonts.glyph_stats();
    std::printf("the first answer's top read again at 100 %%: drawn whole after %d frame(s); glyphs resident %zu on %zu pages "
                "(%.0f MB); wall %.0f s, interface thread %.0f ms, bake thread %.0f ms\n",
                frames, all.resident, all.pages, double(all.pages) * ui::kGlyphPageSide * ui::kGlyphPageSide * 4 / 1048576.0,
                (bench::wall_ms() - t0) / 1000, bench::thread_cpu_ms() - cpu0, bake_ms.load());
    wait_for([&] { return baking == 0; });
    return 0;
}
