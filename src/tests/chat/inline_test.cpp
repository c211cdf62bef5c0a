// Inline spans of answer lines, their runs, and where links and code spans land once laid out.
#include "desk/chat/inline.hpp"

#include <gtest/gtest.h>

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

namespace chat = desk::chat;
using chat::Span;
using chat::SpanKind;
using ui::Color;

TEST(InlineSpans, Table) {
    using K = SpanKind;
    struct Case {
        std::string_view text;
        std::vector<Span> want;
    } cases[] = {
        {"a **b** c", {{K::Plain, "a ", {}}, {K::Bold, "b", {}}, {K::Plain, " c", {}}}},
        {"a **b c", {{K::Plain, "a ", {}}, {K::Bold, "b c", {}}}},
        {"end **", {{K::Plain, "end ", {}}}},
        {"*a* _b_ a\\*b", {{K::Plain, "*a* _b_ a\\*b", {}}}},
        {"use `x y` now", {{K::Plain, "use ", {}}, {K::Code, "x y", {}}, {K::Plain, " now", {}}}},
        {"a ` b", {{K::Plain, "a ` b", {}}}},
        {"[docs](https://x.org/a b)", {{K::Link, "docs", "https://x.org/a b"}}},
        {"[a[b](u) [c](d", {{K::Plain, "[a", {}}, {K::Link, "b", "u"}, {K::Plain, " [c](d", {}}}},
        {"https://a.org/x.", {{K::Link, "https://a.org/x", "https://a.org/x"}, {K::Plain, ".", {}}}},
        {"see https://a.org/?q=1!\"",
         {{K::Plain, "see ", {}},
          {K::Link, "https://a.org/?q=1", "https://a.org/?q=1"},
          {K::Plain, "!\"", {}}}},
        {"(http://a.org/x)",
         {{K::Plain, "(", {}}, {K::Link, "http://a.org/x", "http://a.org/x"}, {K::Plain, ")", {}}}},
        {"xhttps://a.org", {{K::Plain, "xhttps://a.org", {}}}},
        {"a\u3000https://b.org\u3000c",
         {{K::Plain, "a\u3000", {}}, {K::Link, "https://b.org", "https://b.org"}, {K::Plain, "\u3000c", {}}}},
        {"`a`https://b.org", {{K::Code, "a", {}}, {K::Link, "https://b.org", "https://b.org"}}},
        {"**[x](y)**", {{K::Link, "x", "y"}}},
    };
    for (auto& c : cases) EXPECT_EQ(chat::spans(c.text), c.want) << c.text;
}

TEST(InlineRuns, StylesMarkersAndMarks) {
    ui::LayoutJob job;
    const ui::FontId base{desk::glass::kInterface, 15};
    const Color quote = Color::rgb(0xcd, 0xcd, 0xd4);
    chat::Marks marks = chat::inline_(job, "a **b** `c` [d](u)", base, quote, 22.5f);
    EXPECT_EQ(job.text, "a b \u2009c\u2009 \u200Ad\u200A");
    ASSERT_EQ(job.sections.size(), 6u);
    const auto& f = job.sections;
    EXPECT_EQ(f[0].format, (ui::TextFormat{base, quote, 22.5f, 0, {}}));
    EXPECT_EQ(f[1].format,
              (ui::TextFormat{{desk::glass::kInterfaceStrong, 15}, Color::grey(0xed), 22.5f, 0, {}}));
    EXPECT_EQ(f[3].format.font.family, desk::glass::kCode);
    EXPECT_FLOAT_EQ(f[3].format.font.size, 12.9f);
    EXPECT_EQ(f[3].format.color, Color::rgb(0xe8, 0xc4, 0xa0));
    EXPECT_EQ(f[3].format.line_height, 0);
    EXPECT_EQ(f[5].format,
              (ui::TextFormat{base, Color::rgb(0x96, 0xac, 0xff), 22.5f, 1, Color{75, 86, 128, 128}}));
    ASSERT_EQ(marks.codes.size(), 1u);
    EXPECT_EQ(job.text.substr(marks.codes[0].begin, marks.codes[0].end - marks.codes[0].begin),
              "\u2009c\u2009");
    ASSERT_EQ(marks.links.size(), 1u);
    EXPECT_EQ(marks.links[0].url, "u");
    EXPECT_EQ(marks.links[0].end, job.text.size());
}

struct Laid {
    ui::Harness h;
    Laid() { desk::glass::install_fonts(h.ui().fonts()); }
    // Lays the line out (twice, so that the second time the fonts are baked).
    std::shared_ptr<const ui::Galley> line(std::string_view text, float wrap, chat::Marks& marks) {
        std::shared_ptr<const ui::Galley> g;
        for (int i = 0; i < 2; ++i)
            h.frame([&](ui::Ui& ui) {
                ui::LayoutJob job;
                job.wrap_width = wrap;
                marks = chat::inline_(job, text, {desk::glass::kInterface, 15}, Color::grey(0xed), 22.5f);
                g = ui.layout(std::move(job));
            });
        return g;
    }
};

TEST(InlineLinks, OneRectanglePerLinkInOrder) {
    Laid laid;
    chat::Marks marks;
    auto g = laid.line("see [one](u1) and [two](u2) then https://x.org.", 1000, marks);
    chat::Links links;
    chat::links(*g, marks.links, {100, 50}, links);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, "u1");
    EXPECT_EQ(links[1].url, "u2");
    EXPECT_EQ(links[2].url, "https://x.org");
    // From the opening marker's left edge to the closing marker's left edge, over the row.
    const ui::Glyph& open = g->glyphs[4];
    EXPECT_EQ(g->chr(open), U'\u200A');
    EXPECT_FLOAT_EQ(links[0].rect.min.x, 100 + open.x);
    EXPECT_FLOAT_EQ(links[0].rect.max.x, 100 + g->glyphs[8].x);
    EXPECT_FLOAT_EQ(links[0].rect.min.y, 50);
    EXPECT_FLOAT_EQ(links[0].rect.max.y, 72.5f);
    EXPECT_LT(links[0].rect.max.x, links[1].rect.min.x);
    EXPECT_EQ(chat::link_at(links, links[1].rect.center())->url, "u2");
    EXPECT_EQ(chat::link_at(links, {99, 60}), nullptr);
}

TEST(InlineLinks, AWrappedLinkGivesARectanglePerRow) {
    Laid laid;
    chat::Marks marks;
    auto g = laid.line("intro [a link whose text wraps](https://w.org) tail", 120, marks);
    ASSERT_GE(g->rows.size(), 2u);
    chat::Links links;
    chat::links(*g, marks.links, {10, 0}, links);
    ASSERT_GE(links.size(), 2u);
    for (auto& l : links) EXPECT_EQ(l.url, "https://w.org");
    EXPECT_FLOAT_EQ(links[0].rect.max.x, 10 + g->rows[0].rect.width());
    EXPECT_FLOAT_EQ(links[1].rect.min.x, 10);
    EXPECT_FLOAT_EQ(links[1].rect.min.y, links[0].rect.max.y);
}

TEST(InlineCode, BackgroundsSitOnTheSpanAndFollowAWrap) {
    Laid laid;
    chat::Marks marks;
    auto g = laid.line("run `make test` now", 1000, marks);
    auto boxes = chat::code_boxes(*g, marks.codes, {0, 0});
    ASSERT_EQ(boxes.size(), 1u);
    const ui::Glyph& open = g->glyphs[4];
    const ui::Glyph& close = g->glyphs[14];
    EXPECT_EQ(g->chr(open), U'\u2009');
    EXPECT_EQ(g->chr(close), U'\u2009');
    const float h = 12.9f, baseline = g->rows[0].baseline;
    EXPECT_FLOAT_EQ(boxes[0].min.x, open.x);
    EXPECT_FLOAT_EQ(boxes[0].max.x, close.x + g->advance(g->rows[0], 14));
    EXPECT_NEAR(boxes[0].center().y, baseline - 0.3f * h, 1e-4);
    EXPECT_NEAR(boxes[0].height(), 1.24f * h, 1e-4);

    auto wrapped = laid.line("x `one two three four five six` y", 90, marks);
    auto parts = chat::code_boxes(*wrapped, marks.codes, {0, 0});
    ASSERT_GE(parts.size(), 2u);
    for (auto& r : parts) EXPECT_GT(r.width(), 0);
    EXPECT_GT(parts[1].min.y, parts[0].min.y);
}

}  // namespace
