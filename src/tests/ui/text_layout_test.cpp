// Rich text layout: wrapping, rows and baselines of mixed runs, painting what was measured, the cache.
#include <gtest/gtest.h>

#include "ui/harness.hpp"

namespace {

using ui::Color;
using ui::Harness;
using ui::LayoutJob;
using ui::PaintOp;
using ui::TextFormat;

// Checks text layout from three sides: the rows and glyphs that ui::layout returns, the operations
// the painter records, and whether the cache hands out the same galley again. The layout and
// painting tests send their body through `baked`, which runs it in two frames of one harness,
// while the cache test has its own FontBook and steps the frames by hand. Both formats are shared:
// the body text asks for a line height of 22.5, and the mono text leaves it at zero, which gives a
// row as high as its font size.
const TextFormat kBody{{ui::kSans, 15}, Color::grey(237), 22.5f, 0, {}};
const TextFormat kSmallMono{{ui::kMono, 12.9f}, Color::rgb(232, 196, 160), 0, 0, {}};

// Runs the body twice so the second run sees the sizes baked.
template <class F>
void baked(Harness& h, F&& f) {
    // The body runs in both frames, so its checks must hold before and after baking, and anything
    // it records has to be cleared at its start.
    h.frame([&](ui::Ui& ui) { f(ui); });
    h.frame([&](ui::Ui& ui) { f(ui); });
}

TEST(TextLayout, WrapsAfterBlanksBreaksLongWordsAndKeepsLineFeeds) {
    Harness h;
    baked(h, [&](ui::Ui& ui) {
        float word = ui.text_size(kBody.font, "alpha ").x;
        LayoutJob job;
        job.append("alpha beta gamma delta", kBody);
        // Room for two and a half words: "alpha " and "beta " fit, "gamma " does not, so the
        // second row starts at the g.
        job.wrap_width = 2.5f * word;
        ui::Galley g = ui::layout(ui.fonts(), job);
        ASSERT_EQ(g.rows.size(), 2u);
        auto first = g.row_glyphs(g.rows[0]);
        EXPECT_EQ(g.chr(first.back()), U' ');  // the row ends after a blank
        EXPECT_EQ(g.chr(g.row_glyphs(g.rows[1]).front()), U'g');
        EXPECT_EQ(g.rows[1].rect.min.y, g.rows[0].rect.max.y);
        EXPECT_FLOAT_EQ(g.rows[0].rect.height(), 22.5f);
        EXPECT_FLOAT_EQ(g.size.y, 45);

        LayoutJob unbroken;
        unbroken.append("abcdefghijklmnopqrstuvwxyz", kBody);
        unbroken.wrap_width = 40;
        ui::Galley u = ui::layout(ui.fonts(), unbroken);
        EXPECT_GT(u.rows.size(), 3u);
        // The extra 0.01 absorbs rounding from adding up the advances. A word without blanks has
        // to break between letters to stay inside 40.
        for (auto& row : u.rows) EXPECT_LE(row.rect.width(), 40.01f);

        LayoutJob lines;
        lines.append("one\n\nthree\n", kBody);
        // The four rows are "one", an empty one, "three", and an empty one after the final line
        // feed. A job without text has no rows at all.
        EXPECT_EQ(ui::layout(ui.fonts(), lines).rows.size(), 4u);
        EXPECT_TRUE(ui::layout(ui.fonts(), LayoutJob{}).rows.empty());
    });
}

TEST(TextLayout, AdvancesMatchTheMeasuredWidth) {
    Harness h;
    baked(h, [&](ui::Ui& ui) {
        LayoutJob job;
        job.append("Résumé — naïve 42 \U0001F600!", kBody);
        ui::Galley g = ui::layout(ui.fonts(), job);
        ASSERT_EQ(g.rows.size(), 1u);
        EXPECT_NEAR(g.size.x, ui.text_size(kBody.font, "Résumé — naïve 42 \U0001F600!").x, 0.01f);
        EXPECT_EQ(g.chr(g.glyphs[1]), U'é');
        // Glyphs count characters while `byte` counts UTF-8 bytes: R takes byte 0, é bytes 1 and
        // 2, so the s that follows starts at byte 3.
        EXPECT_EQ(g.glyphs[2].byte, 3u);  // é takes two bytes
    });
}

TEST(TextLayout, MixedRunsShareOneBaselineAndTheLargerLine) {
    Harness h;
    baked(h, [&](ui::Ui& ui) {
        LayoutJob job;
        job.append("see ", kBody);
        job.append("\u2009code\u2009", kSmallMono);
        job.append(" here", kBody);
        ui::Galley g = ui::layout(ui.fonts(), job);
        ASSERT_EQ(g.rows.size(), 1u);
        EXPECT_NEAR(g.rows[0].rect.height(), 22.5f, 0.01f);
        EXPECT_EQ(g.job.sections.size(), 3u);
        // "see " fills glyphs 0 to 3, so glyph 4 is the thin space that opens the mono run and
        // carries that run's size.
        EXPECT_FLOAT_EQ(g.font_height(g.glyphs[4]), 12.9f);
        EXPECT_GT(g.advance(g.rows[0], 4), 0);  // the thin space takes room even where a font lacks it

        LayoutJob alone;
        alone.append("code", kSmallMono);
        EXPECT_FLOAT_EQ(ui::layout(ui.fonts(), alone).size.y, 12.9f);
    });
}

TEST(TextLayout, PaintsEachRunInItsColourSkipsMarkersAndUnderlines) {
    Harness h;
    TextFormat link = kBody;
    link.color = Color::rgb(150, 172, 255);
    link.underline_width = 1;
    link.underline_color = Color{75, 86, 128, 128};
    baked(h, [&](ui::Ui& ui) {
        // Drops what the first frame painted; otherwise each run would appear twice in the
        // recorded texts.
        h.recorder().clear();
        LayoutJob job;
        job.append("read ", kBody);
        job.append("\u200Athe docs\u200A", link);
        job.append(" first", kBody);
        ui.painter().galley({10, 20}, *ui.layout(job));
    });
    std::vector<std::string> texts;
    const PaintOp* underline = nullptr;
    for (auto& op : h.recorder().ops) {
        if (op.kind == PaintOp::Text) texts.push_back(op.text);
        if (op.kind == PaintOp::Line) underline = &op;
    }
    // The hair spaces around the link text are laid out but must not reach the painted strings.
    EXPECT_EQ(texts, (std::vector<std::string>{"read ", "the docs", " first"}));
    const PaintOp* docs = h.recorder().find_text("the docs");
    ASSERT_TRUE(docs && underline);
    EXPECT_EQ(docs->color, Color::rgb(150, 172, 255));
    EXPECT_EQ(underline->color, (Color{75, 86, 128, 128}));
    EXPECT_NEAR(underline->rect.min.x, docs->rect.min.x, 0.01f);
    EXPECT_GT(underline->rect.min.y, docs->rect.min.y);
}

TEST(TextLayout, PaintsOnlyTheRowsInsideTheClip) {
    Harness h;
    baked(h, [&](ui::Ui& ui) {
        h.recorder().clear();
        LayoutJob job;
        job.append("r0\nr1\nr2\nr3\nr4", kBody);
        // The clip covers y 30 to 60. With rows of 22.5, r1 spans 22.5 to 45 and r2 45 to 67.5, so
        // both are painted though each is only partly inside; r0 ends at 22.5 and r3 starts at
        // 67.5.
        ui.painter().with_clip(ui::Rect::from_xywh(0, 30, 500, 30)).galley({0, 0}, *ui.layout(job));
    });
    EXPECT_EQ(h.recorder().texts(), (std::vector<std::string>{"r1", "r2"}));
}

TEST(GalleyCache, KeepsWhatRecentFramesUsedAndDropsItOnRebake) {
    ui::FontBook fonts;
    ui::GalleyCache cache;
    LayoutJob job;
    job.append("cached", kBody);
    cache.next_frame(0);
    auto a = cache.get(fonts, job);
    EXPECT_EQ(cache.get(fonts, job), a);
    cache.next_frame(0);
    EXPECT_EQ(cache.get(fonts, job), a);  // used in the frame before
    LayoutJob other = job;
    other.wrap_width = 10;
    EXPECT_NE(cache.get(fonts, other), a);
    cache.next_frame(0);
    cache.next_frame(0);
    EXPECT_NE(cache.get(fonts, job), a);  // unused for a whole frame
    auto b = cache.get(fonts, job);
    // `b` was fetched in the current frame, so its age would keep it; only the changed argument, 0
    // to 1, accounts for a new galley.
    cache.next_frame(1);
    EXPECT_NE(cache.get(fonts, job), b);
}

}  // namespace
