// Text in every script: faces found for what the baked ranges lack, shaped (joining, marks, emoji
// sequences), ordered right to left where it reads so, baked off the frame, and drawn in a real window
// unlike the replacement mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shot_window.hpp"
#include "kit/utf8.hpp"
#include "ui/chars.hpp"
#include "ui/harness.hpp"

namespace {

using ui::Color;
using ui::Harness;

const ui::FontId kFont{ui::kSans, 20};

struct Case {
    const char* name;
    const char* text;
};
// One row per script the program must draw; each is compared with as many replacement marks.
const Case kTexts[] = {
    {"Han", "中文标题测试"},
    {"kana", "ひらがなカタカナ"},
    {"Hangul", "한국어 제목"},
    {"Hebrew", "שלום עולם"},
    {"Arabic", "مرحبا بالعالم"},
    {"Devanagari", "नमस्ते दुनिया"},
    {"Thai", "สวัสดีครับ"},
    {"emoji", "🌴🎉😀"},
    {"ZWJ family", "👨‍👩‍👧"},
    {"skin tone", "👍🏽👋🏿"},
    {"combining", "cafe\u0301 n\u0303 a\u0308\u0304"},
    {"emoji among symbols", "\u2705\u2B50\u274C\u231A"},
};

std::string marks_like(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        kit::utf8::decode(text, i, &len);
        out += "\uFFFD";
        i += len;
    }
    return out;
}

// Lays a text out until its faces are known (the bake runs at the next frame without a baker).
std::shared_ptr<const ui::Galley> laid(Harness& h, const std::string& text, float wrap = 0) {
    std::shared_ptr<const ui::Galley> g;
    for (int i = 0; i < 4; ++i) {
        h.frame([&](ui::Ui& ui) { g = ui.shaped_text(kFont, text, wrap, Color::grey(255)); });
        if (!g->shaped.items.empty()) break;
    }
    return g;
}

TEST(Scripts, OnlyTextTheBakedRangesLackIsShaped) {
    for (const auto& c : kTexts) EXPECT_TRUE(ui::needs_shaping(std::string_view(c.text))) << c.name;
    for (const char* plain : {"plain ASCII", "Grüße, Ελληνικά, Кириллица", "⌘ ⇧ → ✓ … ·", ""})
        EXPECT_FALSE(ui::needs_shaping(std::string_view(plain))) << plain;
}

TEST(Scripts, EveryScriptFindsAFaceAndShapesWithoutReplacementMarks) {
    Harness h;
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.name);
        auto g = laid(h, c.text);
        ASSERT_FALSE(g->shaped.items.empty());
        // The replacement mark's glyph, shaped (a lone mark before it makes the text one to shape).
        auto mark = laid(h, "\u0301" + marks_like(c.text));
        ASSERT_FALSE(mark->shaped.glyphs.empty());
        const uint32_t fffd = mark->shaped.glyphs.back().id;
        const uint16_t mark_face = mark->shaped.items.back().face;
        for (auto& item : g->shaped.items)
            for (uint32_t k = item.glyph_begin; k < item.glyph_end; ++k)
                EXPECT_FALSE(item.face == mark_face && g->shaped.glyphs[k].id == fffd) << "a replacement mark at " << k;
        EXPECT_GT(g->size.x, 0);
    }
}

// A character no font on the machine has (an unassigned code point) is the only one drawn as the mark.
TEST(Scripts, OnlyACharacterNoFontHasIsDrawnAsTheReplacementMark) {
    Harness h;
    auto g = laid(h, "中\U00050000文");
    auto mark = laid(h, "\u0301\uFFFD");
    ASSERT_EQ(g->shaped.glyphs.size(), 3u);
    const uint32_t fffd = mark->shaped.glyphs.back().id;
    std::vector<uint32_t> clusters_drawn_as_mark;
    for (auto& item : g->shaped.items)
        for (uint32_t k = item.glyph_begin; k < item.glyph_end; ++k)
            if (item.face == mark->shaped.items.back().face && g->shaped.glyphs[k].id == fffd)
                clusters_drawn_as_mark.push_back(g->shaped.glyphs[k].cluster);
    EXPECT_EQ(clusters_drawn_as_mark, std::vector<uint32_t>{3});
}

TEST(Scripts, MarksAddNoWidthAndSequencesJoinIntoOneGlyph) {
    Harness h;
    // Shaped or not, a mark on its letter takes the room of the letter alone (hinted widths aside).
    const float marked = laid(h, "cafe\u0301")->size.x;
    EXPECT_TRUE(h.ui().fonts().baked(kFont));
    EXPECT_NEAR(marked, laid(h, "cafe")->size.x, 2.0f);
    EXPECT_NEAR(marked, laid(h, "caf\u00E9")->size.x, 2.0f);
    // A family of three joined by ZWJ, and a hand with a skin tone: one glyph each in a colour emoji face.
    EXPECT_EQ(laid(h, "👨‍👩‍👧")->shaped.glyphs.size(), 1u);
    EXPECT_EQ(laid(h, "👍🏽")->shaped.glyphs.size(), 1u);
    // Arabic letters take their joined forms: the word's glyphs are not its letters drawn alone.
    auto word = laid(h, "بب");
    auto alone = laid(h, "ب");
    ASSERT_EQ(word->shaped.glyphs.size(), 2u);
    EXPECT_NE(word->shaped.glyphs[0].id, alone->shaped.glyphs[0].id);
    EXPECT_NE(word->shaped.glyphs[1].id, alone->shaped.glyphs[0].id);
}

TEST(Scripts, RightToLeftRunsAreOrderedRightToLeft) {
    Harness h;
    // "abc שלום def": the Hebrew run is one item at an odd level, its glyphs last letter first.
    auto g = laid(h, "abc שלום def");
    const ui::ShapedItem* hebrew = nullptr;
    for (auto& item : g->shaped.items)
        if (item.level & 1) hebrew = &item;
    ASSERT_NE(hebrew, nullptr);
    std::vector<uint32_t> clusters;
    for (uint32_t k = hebrew->glyph_begin; k < hebrew->glyph_end; ++k) clusters.push_back(g->shaped.glyphs[k].cluster);
    ASSERT_GE(clusters.size(), 4u);
    EXPECT_TRUE(std::is_sorted(clusters.rbegin(), clusters.rend())) << "visual order is the reverse of logical";
    // Measuring and laying out agree, with and without shaping.
    h.frame([&](ui::Ui& ui) {
        for (const auto& c : kTexts) {
            const float w = ui.text_size(kFont, c.text).x;
            EXPECT_NEAR(w, float(ui::TextWidths(ui.fonts(), kFont)(c.text)), 0.5f) << c.name;
            EXPECT_NEAR(w, ui.shaped_text(kFont, c.text, 0, Color::grey(200))->size.x, 0.01f) << c.name;
        }
    });
}

// Where a paragraph reads right to left its rows stand at the right; the caret for each place in a mixed
// row stands where the desktop's text views put it, and a press there finds that place again.
TEST(Scripts, RightToLeftParagraphsAlignRightAndCaretPlacesFollowWhatIsShown) {
    Harness h;
    const std::string he = "\u05E9\u05DC\u05D5\u05DD";  // read right to left
    auto g = laid(h, he + "\nhello there, wide world");
    ASSERT_EQ(g->rows.size(), 2u);
    EXPECT_TRUE(g->rows[0].rtl);
    EXPECT_FALSE(g->rows[1].rtl);
    EXPECT_NEAR(g->rows[0].rect.max.x, g->size.x, 0.01f) << "aligned right in the galley's width";
    EXPECT_GT(g->rows[0].rect.min.x, 10);
    EXPECT_EQ(g->rows[1].rect.min.x, 0);
    // Its start is at its right end and each later place further left.
    const auto& r0 = g->rows[0];
    float prev = 1e9f;
    for (uint32_t b = 0; b <= he.size(); b += 2) {
        const float x = g->caret_x(r0, b);
        EXPECT_LT(x, prev) << b;
        prev = x;
    }
    EXPECT_NEAR(g->caret_x(r0, 0), r0.rect.width(), 0.01f);
    EXPECT_NEAR(g->caret_x(r0, uint32_t(he.size())), 0, 0.01f);

    // "ab \u05D0\u05D1 cd" in a left-to-right paragraph: the Hebrew word is shown reversed between the Latin
    // ones; the caret before it stands at its left, inside it between its letters, after it at its right.
    const std::string mixed = "ab \u05D0\u05D1 cd";
    auto m = laid(h, mixed);
    ASSERT_EQ(m->rows.size(), 1u);
    const auto& row = m->rows[0];
    const size_t alef = 3, bet = 4;  // glyph indexes
    EXPECT_GT(m->visual_x(alef), m->visual_x(bet)) << "the first Hebrew letter is shown right of the second";
    EXPECT_NEAR(m->caret_x(row, 3), m->visual_x(bet), 0.01f);
    EXPECT_NEAR(m->caret_x(row, 5), m->visual_x(alef), 0.01f);
    EXPECT_NEAR(m->caret_x(row, 7), m->visual_x(alef) + m->advance(row, alef), 0.01f);
    // (At the Hebrew word's edges two places share an x, as in GTK; elsewhere a press finds its place.)
    for (uint32_t b : {0u, 1u, 2u, 5u, 8u, 9u, 10u}) {
        const float x = m->caret_x(row, b);
        const uint32_t back = m->byte_at_x(row, x);
        EXPECT_NEAR(m->caret_x(row, back), x, 0.01f) << "a press at the caret of " << b << " found " << back;
    }
    // Selecting the Latin "b" and the first Hebrew letter shows two spans apart.
    EXPECT_EQ(m->spans(row, 1, 5).size(), 2u);
    // Painted as shown: the Hebrew run between the Latin ones.
    h.frame([&](ui::Ui& ui) { ui.painter().galley({0, 0}, *m); });
    std::vector<std::pair<float, std::string>> runs;
    for (auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::Text) runs.push_back({op.rect.min.x, op.text});
    std::sort(runs.begin(), runs.end());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].second, "ab ");
    EXPECT_EQ(runs[1].second, "\u05D0\u05D1");
    EXPECT_EQ(runs[2].second, " cd");
}

// Rows break where the script lets them: at Unicode's line break opportunities, never inside a cluster,
// never before closing punctuation, and each row holds what fits before its break.
TEST(Scripts, RowsBreakAtTheScriptsOpportunitiesAndHoldWhatFits) {
    Harness h;
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const Case cases[] = {
        {"Han with punctuation", "中文标点，测试一下。我们再来一次，好吗？"},
        {"Latin word before ideographs", "000 中文中文中文中文中文中文中文中文中文中文中文中文"},
        {"ZWJ families", "👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"},
        {"flags and tones", "Trip 🇫🇷🇩🇪👍🏽🇯🇵👋🏿🇫🇷🇩🇪👍🏽🇯🇵👋🏿 plans"},
        {"Arabic words", "مرحبا بالعالم كيف حالك اليوم يا صديقي العزيز "},
        {"Hindi words", "नमस्ते दुनिया आप कैसे हैं मेरे प्रिय मित्र "},
        {"Thai without blanks", "สวัสดีครับยินดีต้อนรับสู่ประเทศไทย"},
    };
    for (const auto& c : cases) {
        const std::string text = times(c.text, 4);
        for (float wrap : {70.0f, 130.0f, 210.0f, 330.0f}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(wrap)));
            auto g = laid(h, text, wrap);
            ASSERT_FALSE(g->shaped.items.empty());
            ASSERT_GT(g->rows.size(), 1u);
            ui::LineBreaks breaks(text);
            for (size_t r = 0; r + 1 < g->rows.size(); ++r) {
                const uint32_t begin = g->row_begin_byte(g->rows[r]), end = g->row_begin_byte(g->rows[r + 1]);
                // A row that is one word too long for its width is cut between two clusters.
                const bool cut = breaks.at_or_before(end) <= begin;
                if (!cut) EXPECT_EQ(breaks.at_or_before(end), end) << "row " << r + 1 << " starts where no row may";
                EXPECT_EQ(ui::prev_grapheme(text, ui::next_grapheme(text, end)), end) << "inside a cluster";
                EXPECT_FALSE(text.compare(end, 3, "，") == 0 || text.compare(end, 3, "。") == 0);
                // It holds all that fits: its text with the next row's first word (or cluster) does not.
                size_t word = cut ? ui::next_grapheme(text, end) : breaks.after(end);
                while (word > end && text[word - 1] == ' ') --word;
                h.frame([&](ui::Ui& ui) {
                    EXPECT_GT(ui::text_width(ui.fonts(), kFont, std::string_view(text).substr(begin, word - begin)),
                              wrap - 0.5f)
                        << "room left for \"" << text.substr(end, word - end) << "\"";
                });
            }
        }
    }
}

// A press finds a caret place between clusters wherever it lands on a row, and each caret place is found
// again by a press where its caret stands.
TEST(Scripts, PressesLandBetweenClustersAndFindTheCaretPlaceAgain) {
    Harness h;
    for (const std::string text : {"Trip 🇫🇷 plans 👍🏽 cafe\u0301 नमस्ते 👨‍👩‍👧!", "שלום 🇫🇷 עולם 👍🏽 abc"}) {
        SCOPED_TRACE(text);
        auto g = laid(h, text);
        ASSERT_EQ(g->rows.size(), 1u);
        const ui::GalleyRow& row = g->rows[0];
        auto boundary = [&](uint32_t b) { return ui::prev_grapheme(text, ui::next_grapheme(text, b)) == b; };
        for (float x = -4; x < row.rect.width() + 4; x += 0.25f)
            for (bool under : {false, true}) {
                const uint32_t b = g->byte_at_x(row, x, under);
                EXPECT_TRUE(b == text.size() || boundary(b)) << "x " << x << (under ? " under" : "") << ": " << b;
            }
        if (g->bidi()) continue;  // (at a right-to-left run's edges two places share an x)
        for (uint32_t b = 0; b < text.size(); b = uint32_t(ui::next_grapheme(text, b)))
            EXPECT_EQ(g->byte_at_x(row, g->caret_x(row, b)), b);
        // A press on the right part of the flag is after it.
        const size_t flag = text.find("🇫🇷");
        const float left = g->caret_x(row, uint32_t(flag)), right = g->caret_x(row, uint32_t(flag + 8));
        EXPECT_EQ(g->byte_at_x(row, left + 0.8f * (right - left)), flag + 8);
    }
}

// In a paragraph that reads right to left, a bracket before Latin text is shaped with its paragraph's level,
// so it faces the way it is ordered (mirrored), as the desktop draws it.
TEST(Scripts, BracketsAreShapedWithTheirParagraphsLevels) {
    Harness h;
    std::shared_ptr<const ui::Galley> g, closing;
    for (int i = 0; i < 4; ++i)
        h.frame([&](ui::Ui& ui) {
            ui::LayoutJob job;
            job.append("(abc) \u05E9\u05DC\u05D5\u05DD", {kFont});
            job.direction = ui::TextDirection::RightToLeft;
            g = ui.layout(job);
            closing = ui.shaped_text(kFont, "a) \u05E9", 0, Color::grey(255));
        });
    ASSERT_FALSE(g->shaped.glyphs.empty());
    ASSERT_FALSE(closing->shaped.glyphs.empty());
    auto glyph_of = [](const ui::Galley& gl, uint32_t cluster) {
        for (const auto& sg : gl.shaped.glyphs)
            if (sg.cluster == cluster) return sg.id;
        return uint32_t(0);
    };
    EXPECT_TRUE(g->reads_rtl(0)) << "the bracket takes the paragraph's direction";
    EXPECT_EQ(glyph_of(*g, 0), glyph_of(*closing, 1)) << "drawn mirrored, as \")\" is drawn";
}

// The frame never runs the bake: with a baker that holds the work, frames go on drawing the text plain,
// and the frame after the work is done draws it shaped.
TEST(Scripts, TheBakeRunsOffTheFrameAndTheNextFrameShapes) {
    Harness h;
    for (int i = 0; i < 2; ++i) h.frame([](ui::Ui& ui) { ui.text_size(kFont, "x"); });  // its size baked
    std::vector<std::function<void()>> held;
    h.ui().fonts().set_baker([&](std::function<void()> work) { held.push_back(std::move(work)); });
    const std::string text = "Trip 🌴 plans 中文";
    std::shared_ptr<const ui::Galley> g;
    h.frame([&](ui::Ui& ui) { g = ui.shaped_text(kFont, text, 0, Color::grey(255)); });
    EXPECT_TRUE(g->shaped.items.empty()) << "drawn plain while its faces are looked up";
    h.frame([&](ui::Ui& ui) { g = ui.shaped_text(kFont, text, 0, Color::grey(255)); });
    ASSERT_EQ(held.size(), 1u) << "handed to the baker, not run by a frame";
    EXPECT_TRUE(g->shaped.items.empty());
    std::thread(held.front()).join();
    h.frame([&](ui::Ui& ui) { g = ui.shaped_text(kFont, text, 0, Color::grey(255)); });
    EXPECT_FALSE(g->shaped.items.empty());
    // Its glyphs were baked with its faces: nothing more to ask for.
    h.frame([&](ui::Ui& ui) { ui.painter().text({10, 10}, kFont, text, Color::grey(255)); });
    h.frame([&](ui::Ui& ui) { ui.painter().text({10, 10}, kFont, text, Color::grey(255)); });
    EXPECT_EQ(held.size(), 1u);
    EXPECT_FALSE(h.ui().fonts().needs_rebuild(h.ui().pixels_per_point()));
}

// ---- glyph pages over a long session -------------------------------------------------------------

// `count` ideographs from `first`, `per_line` to a line.
std::string ideographs(char32_t first, size_t count, size_t per_line = 10) {
    std::string out;
    for (size_t k = 0; k < count; ++k) {
        if (k && k % per_line == 0) out += '\n';
        kit::utf8::append(out, char32_t(first + k));
    }
    return out;
}

// The slot the book has now for every glyph a galley draws (null when not baked).
std::vector<const ui::GlyphSlot*> slots_of(ui::Ui& ui, const ui::Galley& g) {
    std::vector<const ui::GlyphSlot*> out;
    for (const auto& item : g.shaped.items)
        for (uint32_t k = item.glyph_begin; k < item.glyph_end; ++k)
            out.push_back(ui.fonts().glyph(item.face, g.shaped.glyphs[k].id, item.em * ui.pixels_per_point()));
    return out;
}

bool all_drawn(ui::Ui& ui, const ui::Galley& g) {
    if (g.shaped.items.empty()) return false;
    for (const ui::GlyphSlot* slot : slots_of(ui, g))
        if (!slot || slot->w <= 0) return false;
    return true;
}

// Paints texts (at `at`, a column each) frame after frame until every glyph of each is drawn from a
// page; the frames it took, or -1 after 20.
int draw_until_drawn(Harness& h, const ui::FontId& font, const std::vector<std::string>& texts,
                     const std::function<void(ui::Ui&)>& each_frame = nullptr) {
    for (int frame = 1; frame <= 20; ++frame) {
        bool drawn = true;
        h.frame([&](ui::Ui& ui) {
            for (size_t k = 0; k < texts.size(); ++k) {
                auto g = ui.shaped_text(font, texts[k], 0, Color::grey(255));
                ui.painter().galley({10 + 500 * float(k), 10}, *g);
                drawn = drawn && all_drawn(ui, *g);
            }
            if (each_frame) each_frame(ui);
        });
        if (drawn) return frame;
    }
    return -1;
}

TEST(ScriptPages, ATextWithOneNewCharacterBakesOnlyThatGlyph) {
    Harness h;
    const std::string known = ideographs(0x4E00, 40);
    ASSERT_GT(draw_until_drawn(h, kFont, {known}), 0);
    const ui::GlyphStats before = h.ui().fonts().glyph_stats();
    // The same characters and one not drawn before: its face is looked up and only its glyph is baked.
    ASSERT_GT(draw_until_drawn(h, kFont, {known + "\u9F8D"}), 0);
    const ui::GlyphStats after = h.ui().fonts().glyph_stats();
    EXPECT_EQ(after.baked - before.baked, 1u);
    EXPECT_EQ(after.pages, before.pages);
    EXPECT_EQ(after.resident, before.resident + 1);
}

// A session that meets more glyphs than the pages hold: each new screen is drawn whole within a few
// frames, what every frame draws is never freed, and the pages stay within their bound. Each glyph
// drawn last shows its own pixels, those a fresh book bakes for it.
TEST(ScriptPages, MoreGlyphsThanThePagesHoldAreAllDrawnFromTheLeastRecentlyDrawnPages) {
    Harness h({1200, 800});
    const ui::FontId big{ui::kSans, 96};  // about 49 glyphs a page: 64 pages hold about 3,100
    const std::string kept = ideographs(0x4E00, 4, 2);  // drawn in every frame
    ASSERT_GT(draw_until_drawn(h, big, {kept}), 0);
    bool kept_drawn = true;
    auto check_kept = [&](ui::Ui& ui) { kept_drawn = kept_drawn && all_drawn(ui, *ui.shaped_text(big, kept, 0, Color::grey(255))); };
    std::string last;
    for (int screen = 0; screen < 80; ++screen) {
        last = ideographs(char32_t(0x4E10 + 49 * screen), 49, 7);
        const int frames = draw_until_drawn(h, big, {kept, last}, check_kept);
        ASSERT_GT(frames, 0) << "screen " << screen << " never drawn whole";
        EXPECT_LE(frames, 4) << "screen " << screen;
        ASSERT_TRUE(kept_drawn) << "a glyph drawn in every frame was freed at screen " << screen;
    }
    const ui::GlyphStats stats = h.ui().fonts().glyph_stats();
    EXPECT_LE(stats.pages, 64u);
    EXPECT_GT(stats.pages_evicted, 0u);
    EXPECT_EQ(stats.dropped, 0u);

    Harness fresh({1200, 800});
    ASSERT_GT(draw_until_drawn(fresh, big, {last}), 0);
    std::shared_ptr<const ui::Galley> mine, theirs;
    h.frame([&](ui::Ui& ui) { mine = ui.shaped_text(big, last, 0, Color::grey(255)); });
    fresh.frame([&](ui::Ui& ui) { theirs = ui.shaped_text(big, last, 0, Color::grey(255)); });
    const auto a = slots_of(h.ui(), *mine), b = slots_of(fresh.ui(), *theirs);
    ASSERT_EQ(a.size(), 49u);
    ASSERT_EQ(a.size(), b.size());
    const auto& pages_a = h.ui().fonts().glyph_pages();
    const auto& pages_b = fresh.ui().fonts().glyph_pages();
    for (size_t k = 0; k < a.size(); ++k) {
        const ui::GlyphSlot &sa = *a[k], &sb = *b[k];
        ASSERT_EQ(std::tie(sa.w, sa.h, sa.left, sa.top), std::tie(sb.w, sb.h, sb.left, sb.top)) << k;
        for (int y = 0; y < sa.h; ++y)
            for (int x = 0; x < sa.w; ++x)
                ASSERT_EQ(pages_a[sa.page].image.pixel(sa.x + x, sa.y + y), pages_b[sb.page].image.pixel(sb.x + x, sb.y + y))
                    << "glyph " << k << " at " << x << "," << y;
    }
}

// Measuring thousands of characters (a paste cycling through the ideographs) shapes each once.
TEST(ScriptPages, AdvancesOfThousandsOfCharactersAreShapedOnce) {
    Harness h;
    constexpr char32_t kFirst = 0x4E00, kCount = 6000;
    auto measure_all = [&](std::vector<float>& out) {
        out.clear();
        h.frame([&](ui::Ui& ui) {
            for (char32_t c = kFirst; c < kFirst + kCount; ++c)
                if (auto w = ui.fonts().nominal_advance(kFont, c)) out.push_back(*w);
        });
    };
    std::vector<float> first, again;
    for (int i = 0; i < 10 && first.size() < kCount; ++i) measure_all(first);
    ASSERT_EQ(first.size(), size_t(kCount)) << "their faces found";
    const uint64_t shaped = h.ui().fonts().glyph_stats().advances_shaped;
    EXPECT_EQ(shaped, uint64_t(kCount));
    measure_all(again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(h.ui().fonts().glyph_stats().advances_shaped, shaped) << "measured again instead of kept";
}

// ---- the real window ------------------------------------------------------------------------------

class ScriptWindow : public testsupport::ShotWindowTest {
protected:
    void SetUp() override {
        ShotWindowTest::SetUp();
        if (HasFatalFailure()) return;
        clear_ = Color{255, 255, 255, 255};
        // Each text on the left, as many replacement marks on the right.
        open([this](ui::Ui& ui) {
            auto p = ui.painter();
            for (size_t k = 0; k < rows_.size(); ++k) {
                p.text({10, 10 + 36 * float(k)}, kFont, rows_[k], Color::grey(0));
                p.text({kColumn + 10, 10 + 36 * float(k)}, kFont, marks_like(rows_[k]), Color::grey(0));
            }
        });
    }
    static constexpr float kColumn = 300;
    // Pixels of row k in a column, as RGB.
    static std::vector<Color> row(const ui::Image& img, size_t k, int column, float ppp) {
        std::vector<Color> out;
        const int y0 = int((10 + 36 * float(k)) * ppp), y1 = int((10 + 36 * float(k) + 30) * ppp);
        const int x0 = int(float(column) * kColumn * ppp), x1 = int((float(column) + 1) * kColumn * ppp);
        for (int y = y0; y < std::min(y1, img.height); ++y)
            for (int x = x0; x < std::min(img.width, x1); ++x) out.push_back(img.pixel(x, y));
        return out;
    }
    std::vector<std::string> rows_;
};

TEST_F(ScriptWindow, EveryScriptDrawsUnlikeTheReplacementMark) {
    for (const auto& c : kTexts) rows_.push_back(c.text);
    float ppp = 1;
    in_frame([&](ui::Ui& ui) { ppp = ui.pixels_per_point(); });
    // Frames go on while the faces and glyphs are baked on the side; the test waits until every row
    // differs from its replacement marks (a generous ceiling), then looks at each.
    ui::Image shot;
    auto differs = [&](size_t k) { return row(shot, k, 0, ppp) != row(shot, k, 1, ppp); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        shot = screenshot(20);
        ASSERT_FALSE(shot.empty());
        bool all = true;
        for (size_t k = 0; k < std::size(kTexts); ++k) all = all && differs(k);
        if (all) break;
        window_->pump_for(0.05);
    }
    for (size_t k = 0; k < std::size(kTexts); ++k) {
        SCOPED_TRACE(kTexts[k].name);
        const auto px = row(shot, k, 0, ppp);
        ASSERT_FALSE(px.empty());
        EXPECT_NE(px, row(shot, k, 1, ppp)) << "drawn as replacement marks";
        const long ink = std::count_if(px.begin(), px.end(), [](Color c) { return c.r < 128; });
        EXPECT_GT(ink, 40) << "nothing drawn";
    }
    // Emoji come in colour, those in the symbol blocks too: some pixels of their rows are far from grey.
    for (size_t k : {size_t(7), std::size(kTexts) - 1}) {
        const auto emoji = row(shot, k, 0, ppp);
        const long coloured = std::count_if(emoji.begin(), emoji.end(), [](Color c) {
            return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80;
        });
        EXPECT_GT(coloured, 50) << kTexts[k].name;
    }
}

}  // namespace
