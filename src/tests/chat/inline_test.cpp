// Inline spans of answer lines, their runs, and where links and code spans land once laid out.
#include "desk/chat/inline.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kit/utf8.hpp"

#include "desk/glass/glass.hpp"
#include "ui/harness.hpp"

namespace {

namespace chat = desk::chat;
using chat::Span;
using chat::SpanKind;
using ui::Color;

// Checks how inline markup is split into spans, styled as layout runs and mapped to rectangles on
// screen. Span tests call chat::spans directly and compare it with a table and with direct_spans,
// a slower scan kept here as the reference. Run tests pass a line through chat::inline_, which
// appends to a LayoutJob and returns Marks: byte ranges into the job's text. Geometry tests use
// Laid to turn that job into a galley, then give galley and marks to chat::links and
// chat::code_boxes, so the two must come from the same call.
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

// The scan as first written: every "[" searches the rest of the line. Obviously right, and quadratic.
std::vector<Span> direct_spans(std::string_view text) {
    std::vector<Span> out;
    // Start of the text not yet emitted, or npos when none is pending. For "a **b" it is 0 until
    // the marker at 2 flushes "a ".
    size_t buffer = std::string_view::npos;
    bool bold = false;
    auto flush = [&](size_t at) {
        if (buffer != std::string_view::npos && at > buffer)
            out.push_back({bold ? SpanKind::Bold : SpanKind::Plain, text.substr(buffer, at - buffer), {}});
        buffer = std::string_view::npos;
    };
    auto space_or_paren = [](std::string_view b) {
        if (b.empty() || b.back() == '(') return true;
        size_t at = kit::utf8::floor_boundary(b, b.size() - 1), len = 1;
        return kit::utf8::is_white_space(kit::utf8::decode(b, at, &len));
    };
    size_t i = 0;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("**")) {
            // Flushed before the toggle, since the pending text takes its style from `bold` as it
            // stood ahead of the marker.
            flush(i);
            bold = !bold;
            i += 2;
            continue;
        }
        if (text[i] == '[') {
            size_t mid = text.find("](", i + 1);
            // The target ends at the first ")" after "](", so it may hold spaces, line feeds and
            // brackets: "[a](b\n[c](d))" gives the target "b\n[c](d" and leaves a ")" as text.
            size_t close = mid == std::string_view::npos ? mid : text.find(')', mid + 2);
            if (close != std::string_view::npos) {
                std::string_view label = text.substr(i + 1, mid - i - 1);
                // A label holding another "[" is refused, so the innermost bracket wins: in
                // "[a[b](u)" the first "[" falls through to plain text and "b" becomes the link.
                if (label.find('\n') == std::string_view::npos && label.find('[') == std::string_view::npos) {
                    flush(i);
                    out.push_back({SpanKind::Link, label, text.substr(mid + 2, close - mid - 2)});
                    i = close + 1;
                    continue;
                }
            }
        } else if (text[i] == '`') {
            // Without a closing backtick this one falls through and stays in the text, as in "a `
            // b".
            size_t close = text.find('`', i + 1);
            if (close != std::string_view::npos) {
                flush(i);
                out.push_back({SpanKind::Code, text.substr(i + 1, close - i - 1), {}});
                i = close + 1;
                continue;
            }
        } else if ((rest.starts_with("https://") || rest.starts_with("http://")) &&
                   (buffer == std::string_view::npos || space_or_paren(text.substr(buffer, i - buffer)))) {
            size_t end = i;
            while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
            while (end > i && std::string_view(".,;:!?'\")").find(text[end - 1]) != std::string_view::npos) --end;
            flush(i);
            out.push_back({SpanKind::Link, text.substr(i, end - i), text.substr(i, end - i)});
            i = end;
            continue;
        }
        // Advancing a byte at a time cannot split a character, because the cuts fall at ASCII
        // markers and no byte of a multi-byte UTF-8 character is ASCII.
        if (buffer == std::string_view::npos) buffer = i;
        ++i;
    }
    // Emits the tail, still bold if its "**" was not closed: "a **b c" ends with a bold "b c".
    flush(text.size());
    return out;
}

TEST(InlineSpans, BracketsGiveWhatTheDirectScanGives) {
    std::vector<std::string> lines = {
        "[a](b)",
        "[a] (b) [c](d)",
        "[[a](b)",
        "[a[b](c)",
        "[a](b[c](d)",
        "[a\nb](c)",
        "[a](b\n[c](d))",
        "](x) [a)(b](c)",
        "[a](",
        "[a](b",
        "[ ](x) [](y) [z]()",
        "[`a`](b) `[c](d)`",
        "**[a](b** c)",
        "[a](https://x.org) https://y.org/[b](c)",
        "[1,[2,3],[4,[5]]]",
        "{\"a\":[1,2],\"b\":[\"](\",\")\"]}",
    };
    // And lines drawn from the pieces that matter, the same each run.
    const char* pieces[] = {"[", "]", "(", ")", "](", "`", "**", "x", " ", "\n", "https://a.b", "[t](u)"};
    // The standard fixes this engine's output for a given seed, and the remainders below avoid
    // library distributions, whose results may differ between implementations.
    std::mt19937 random(46);
    for (int k = 0; k < 3000; ++k) {
        std::string line;
        // Zero to 23 pieces, so empty lines are drawn too.
        for (int n = int(random() % 24); n > 0; --n) line += pieces[random() % std::size(pieces)];
        lines.push_back(line);
    }
    for (const std::string& line : lines) EXPECT_EQ(chat::spans(line), direct_spans(line)) << line;
}

TEST(InlineSpans, ABigBracketLineIsScannedOnce) {
    // 200,000 "[" with the link's "](" only at the end, and a minified JSON line of 444 KB: a scan
    // that searches the rest of the line at every "[" would not finish for minutes.
    const std::string brackets = std::string(200000, '[') + "](u)";
    // The last of the 200,000 brackets opens a link with an empty label; the 199,999 before it
    // stay plain.
    EXPECT_EQ(chat::spans(brackets),
              (std::vector<Span>{{SpanKind::Plain, std::string_view(brackets).substr(0, 199999), {}},
                                 {SpanKind::Link, "", "u"}}));
    std::string json = "[";
    for (int i = 0; json.size() < 444 * 1024; ++i) json += "{\"id\":" + std::to_string(i) + ",\"v\":[[1,2],[3]]},";
    // Replaces the comma left by the last element. The text contains no "](", so it must come back
    // as one plain span.
    json.back() = ']';
    EXPECT_EQ(chat::spans(json), (std::vector<Span>{{SpanKind::Plain, json, {}}}));
}

TEST(InlineRuns, StylesMarkersAndMarks) {
    ui::LayoutJob job;
    const ui::FontId base{desk::glass::kInterface, 15};
    const Color quote = Color::rgb(0xcd, 0xcd, 0xd4);
    chat::Marks marks = chat::inline_(job, "a **b** `c` [d](u)", base, quote, 22.5f);
    EXPECT_EQ(job.text, "a b \u2009c\u2009 \u200Ad\u200A");
    // The runs are "a ", "b", " ", the code, " " and the link, so f[2] and f[4] are the plain
    // spaces between.
    ASSERT_EQ(job.sections.size(), 6u);
    const auto& f = job.sections;
    EXPECT_EQ(f[0].format, (ui::TextFormat{base, quote, 22.5f, 0, {}}));
    // Bold takes its own colour instead of the caller's quote colour.
    EXPECT_EQ(f[1].format,
              (ui::TextFormat{{desk::glass::kInterfaceStrong, 15}, Color::grey(0xed), 22.5f, 0, {}}));
    EXPECT_EQ(f[3].format.font.family, desk::glass::kCode);
    EXPECT_FLOAT_EQ(f[3].format.font.size, 12.9f);
    EXPECT_EQ(f[3].format.color, Color::rgb(0xe8, 0xc4, 0xa0));
    EXPECT_EQ(f[3].format.line_height, 0);
    EXPECT_EQ(f[5].format,
              (ui::TextFormat{base, Color::rgb(0x96, 0xac, 0xff), 22.5f, 1, Color{75, 86, 128, 128}}));
    ASSERT_EQ(marks.codes.size(), 1u);
    // The range counts bytes and includes the padding: "a b " takes 4 and each thin space 3, so it
    // runs from 4 to 11.
    EXPECT_EQ(job.text.substr(marks.codes[0].begin, marks.codes[0].end - marks.codes[0].begin),
              "\u2009c\u2009");
    ASSERT_EQ(marks.links.size(), 1u);
    EXPECT_EQ(marks.links[0].url, "u");
    EXPECT_EQ(marks.links[0].end, job.text.size());
}

// A window with the answer fonts installed before its first frame, shared by the geometry tests.
struct Laid {
    ui::Harness h;
    Laid() { desk::glass::install_fonts(h.ui().fonts()); }
    // Lays the line out (twice, so that the second time the fonts are baked).
    std::shared_ptr<const ui::Galley> line(std::string_view text, float wrap, chat::Marks& marks) {
        std::shared_ptr<const ui::Galley> g;
        for (int i = 0; i < 2; ++i)
            h.frame([&](ui::Ui& ui) {
                // Built anew each pass because layout takes the job by move; marks are replaced
                // along with the galley, so both come from the last pass.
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
    // "see " fills glyphs 0 to 3, the opening marker is 4, "one" is 5 to 7 and the closing marker
    // 8.
    EXPECT_EQ(g->chr(open), U'\u200A');
    EXPECT_FLOAT_EQ(links[0].rect.min.x, 100 + open.x);
    EXPECT_FLOAT_EQ(links[0].rect.max.x, 100 + g->glyphs[8].x);
    EXPECT_FLOAT_EQ(links[0].rect.min.y, 50);
    // The origin's 50 plus the 22.5 line height.
    EXPECT_FLOAT_EQ(links[0].rect.max.y, 72.5f);
    EXPECT_LT(links[0].rect.max.x, links[1].rect.min.x);
    EXPECT_EQ(chat::link_at(links, links[1].rect.center())->url, "u2");
    // On the row's height, but one point left of the text's origin at 100.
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
    // The first piece reaches the end of its row, the second starts at the origin's x, and the two
    // meet vertically without a gap.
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
    // Glyph 4 opens the span, the nine of "make test" follow, and 14 closes it.
    const ui::Glyph& close = g->glyphs[14];
    EXPECT_EQ(g->chr(open), U'\u2009');
    EXPECT_EQ(g->chr(close), U'\u2009');
    const float h = 12.9f, baseline = g->rows[0].baseline;
    EXPECT_FLOAT_EQ(boxes[0].min.x, open.x);
    // Unlike a link's rectangle, the box also covers the closing space, hence its advance.
    EXPECT_FLOAT_EQ(boxes[0].max.x, close.x + g->advance(g->rows[0], 14));
    // The box is placed from the baseline and the code size, not the row: its centre is 3.87
    // points above the baseline and it is about 16 high.
    EXPECT_NEAR(boxes[0].center().y, baseline - 0.3f * h, 1e-4);
    EXPECT_NEAR(boxes[0].height(), 1.24f * h, 1e-4);

    auto wrapped = laid.line("x `one two three four five six` y", 90, marks);
    auto parts = chat::code_boxes(*wrapped, marks.codes, {0, 0});
    ASSERT_GE(parts.size(), 2u);
    for (auto& r : parts) EXPECT_GT(r.width(), 0);
    EXPECT_GT(parts[1].min.y, parts[0].min.y);
}

TEST(InlineGeometry, AClipKeepsTheBoxesAndLinksOfTheRowsItCrosses) {
    Laid laid;
    chat::Marks marks;
    std::string line;
    for (int i = 0; i < 60; ++i) line += "word `code " + std::to_string(i) + "` and [link](u" + std::to_string(i) + ") ";
    auto g = laid.line(line, 200, marks);
    ASSERT_GT(g->rows.size(), 20u);
    const ui::Vec2 at{10, 40};
    // Starts one point inside row 7 and is three rows high, so with rows of equal height it ends
    // just inside row 10.
    const ui::Rect clip = ui::Rect::from_xywh(0, at.y + g->rows[7].rect.min.y + 1, 400, g->rows[1].rect.height() * 3);
    // Whether the row a rectangle sits on crosses the clip.
    auto crosses = [&](const ui::Rect& r) {
        for (const ui::GalleyRow& row : g->rows)
            if (r.center().y >= at.y + row.rect.min.y && r.center().y < at.y + row.rect.max.y)
                return at.y + row.rect.max.y >= clip.min.y && at.y + row.rect.min.y <= clip.max.y;
        return false;
    };

    std::vector<ui::Rect> all_boxes = chat::code_boxes(*g, marks.codes, at), want_boxes;
    for (auto& r : all_boxes)
        if (crosses(r)) want_boxes.push_back(r);
    EXPECT_EQ(chat::code_boxes(*g, marks.codes, at, &clip), want_boxes);
    // Two empty lists would also compare equal, so this makes sure the clip caught something.
    EXPECT_FALSE(want_boxes.empty());

    chat::Links all_links, clipped;
    chat::links(*g, marks.links, at, all_links);
    chat::links(*g, marks.links, at, clipped, &clip);
    // A link that wraps adds its address once for each of its rows, so the comparison covers
    // repeats and order too.
    std::vector<std::string> want_urls, got_urls;
    for (auto& l : all_links)
        if (crosses(l.rect)) want_urls.push_back(l.url);
    for (auto& l : clipped) got_urls.push_back(l.url);
    EXPECT_EQ(got_urls, want_urls);
    EXPECT_FALSE(got_urls.empty());
}

}  // namespace
