// The answer renderer: block classification, heights, what each block paints, links and the cache.
#include "desk/chat/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"
#include "tests/support/long_answer.hpp"
#include "ui/harness.hpp"

namespace {

namespace chat = desk::chat;
using chat::BlockKind;
using ui::Color;
using ui::PaintOp;

TEST(MarkdownBlocks, OneDecisionPerLine) {
    using K = BlockKind;
    struct Case {
        std::string_view line;
        BlockKind kind;
        std::string_view text = {};
        int level = 0;
        std::string_view number = {};
    } cases[] = {
        {"---", K::Rule},
        {"***", K::Rule},
        {"___", K::Rule},
        {"-*-", K::Rule},
        {"--", K::Paragraph, "--"},
        {"--- ", K::Paragraph, "--- "},
        {"- - -", K::Bullet, "- -"},
        {"#x", K::Paragraph, "#x"},
        {"# Title", K::Heading, "Title", 1},
        {"####### deep", K::Heading, "deep", 7},
        {"12. twelve", K::Numbered, "twelve", 0, "12"},
        {"  3. nested", K::Numbered, "nested", 1, "3"},
        {"1234. x", K::Paragraph, "1234. x"},
        {"1.5 x", K::Paragraph, "1.5 x"},
        {"1.x", K::Paragraph, "1.x"},
        {"a. x", K::Paragraph, "a. x"},
        {"- item", K::Bullet, "item"},
        {"* item", K::Bullet, "item"},
        {"+ item", K::Bullet, "item"},
        {"  - nested", K::Bullet, "nested", 1},
        {"\t\t\t\t- deep", K::Bullet, "deep", 2},
        {"*x*", K::Paragraph, "*x*"},
        {">x", K::Paragraph, ">x"},
        {"> quoted", K::Quote, "quoted"},
        {">", K::Quote, ""},
        {"   plain text  ", K::Paragraph, "plain text  "},
        {"  ", K::Blank},
    };
    for (auto& c : cases) {
        auto bs = chat::blocks(c.line);
        ASSERT_EQ(bs.size(), 1u) << c.line;
        EXPECT_EQ(bs[0].kind, c.kind) << c.line;
        EXPECT_EQ(bs[0].text, c.text) << c.line;
        if (c.kind == K::Heading || c.kind == K::Bullet || c.kind == K::Numbered) {
            EXPECT_EQ(bs[0].level, c.level) << c.line;
        }
        EXPECT_EQ(bs[0].number, c.number) << c.line;
    }
}

TEST(MarkdownBlocks, FencesAndTables) {
    auto fenced = chat::blocks("```rust\n  let x = 1;\n\tfoo()\n```\nafter");
    ASSERT_EQ(fenced.size(), 2u);
    EXPECT_EQ(fenced[0].code, (std::vector<std::string_view>{"  let x = 1;", "\tfoo()"}));
    EXPECT_EQ(fenced[1].kind, BlockKind::Paragraph);

    auto open = chat::blocks("```\na\n\nb");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].code, (std::vector<std::string_view>{"a", "", "b"}));

    auto table = chat::blocks("| a | b |\n|:--|--:|\n| 1 |\n  |x||y|\n| | - |\ntext");
    ASSERT_EQ(table.size(), 2u);
    using Row = std::vector<std::string_view>;
    EXPECT_EQ(table[0].rows, (std::vector<Row>{{"a", "b"}, {"1"}, {"x", "", "y"}, {"", "-"}}));
    EXPECT_EQ(table[1].kind, BlockKind::Paragraph);
}

// A window with the answer fonts, whose frames measure or paint answers once the fonts are baked.
struct Answer {
    ui::Harness h{{1200, 2000}};
    Answer() { desk::glass::install_fonts(h.ui().fonts()); }

    float height(std::string_view text, float width = 600) {
        float out = 0;
        for (int i = 0; i < 2; ++i) h.frame([&](ui::Ui& ui) { out = chat::md_height(ui, text, width); });
        return out;
    }
    // Frames until a long answer is read whole at the width (a frame reads kReadPerFrame of it).
    void read_whole(std::string_view text, float width) {
        bool whole = false;
        for (int i = 0; !whole && i < 1000; ++i)
            h.frame([&](ui::Ui& ui) { whole = chat::laid_out(ui, text, width)->text.size() == text.size(); });
    }
    // Paints at (x, y) and returns the height; the recorder holds what was painted.
    float paint(std::string_view text, float x = 20, float y = 30, float width = 600) {
        float out = 0;
        for (int i = 0; i < 2; ++i)
            h.frame([&](ui::Ui& ui) {
                h.recorder().clear();
                links.clear();
                auto p = ui.painter();
                out = chat::md(p, text, true, x, y, width, &links);
            });
        return out;
    }
    // Paints two answers and expects the same height and the same paint, op by op; returns the height.
    float expect_same_paint(std::string_view one, std::string_view other) {
        const float h1 = paint(one);
        const auto first = h.recorder().ops;
        const float h2 = paint(other);
        const auto& second = h.recorder().ops;
        EXPECT_FLOAT_EQ(h1, h2) << one;
        EXPECT_EQ(first.size(), second.size()) << one;
        for (size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
            EXPECT_EQ(first[i].kind, second[i].kind) << one;
            EXPECT_EQ(first[i].rect, second[i].rect) << one;
            EXPECT_EQ(first[i].text, second[i].text) << one;
        }
        return h1;
    }
    std::vector<const PaintOp*> ops(PaintOp::Kind kind) {
        std::vector<const PaintOp*> out;
        for (auto& op : h.recorder().ops)
            if (op.kind == kind) out.push_back(&op);
        return out;
    }
    chat::Links links;
};

TEST(MarkdownHeights, Table) {
    Answer a;
    const float line = 22.5f;  // a 15-point text line
    struct Case {
        std::string_view text;
        float height;
    } cases[] = {
        {"", 0},
        {"one", line + 4},
        {"one\ntwo", 2 * (line + 4)},  // two blocks, not one paragraph
        {"\n\n\n", 18},
        {"a\n", line + 4},  // a final line feed adds nothing
        {"a\r\n\r\nb", 2 * (line + 4) + 6},
        {"```\n```", 24 + 14},
        {"```python\n  x = 1\ny\n```", 20 * 2 + 24 + 14},
        {"```\nnever closed\nstill code", 20 * 2 + 24 + 14},
        {"---", 20},
        {"|---|:-:|", 18},
        {"# Top", 31.5f + 6},
        {"\n# After a blank", 6 + 10 + 31.5f + 6},
        {"text\n## Two", line + 4 + 10 + 27 + 6},
        {"####### Seven", 24 + 6},
        {"#hashtag", line + 6},
        {"> # quoted", line + 4},
    };
    for (auto& c : cases) EXPECT_FLOAT_EQ(a.height(c.text), c.height) << c.text;
}

TEST(MarkdownHeights, TablesWithAndWithoutSeparatorAreTheSame) {
    Answer a;
    const char* with = "| Name | Value |\n|------|------:|\n| a | 1 |\n| b | 2 |";
    const char* without = "| Name | Value |\n| a | 1 |\n| b | 2 |";
    const float h1 = a.expect_same_paint(with, without);
    // Three rows of one 19.575-point line, each + 16.
    EXPECT_FLOAT_EQ(h1, 4 + 3 * (19.575f + 16) + 14);
    EXPECT_EQ(a.h.recorder().find_text("Name")->font, (ui::FontId{desk::glass::kInterfaceStrong, 13.5f}));
    EXPECT_EQ(a.h.recorder().find_text("a")->font, (ui::FontId{desk::glass::kInterface, 13.5f}));
    EXPECT_EQ(a.h.recorder().find_text("a")->color, Color::rgb(0xcd, 0xcd, 0xd4));
}

TEST(MarkdownPaint, TablePlatesRaggedRowsAndFitting) {
    Answer a;
    a.paint("| k | v |\n| only |");
    auto fills = a.ops(PaintOp::RectFill);
    ASSERT_GE(fills.size(), 2u);
    const PaintOp* plate = fills[0];
    EXPECT_EQ(plate->color, Color::black_alpha(40));
    EXPECT_FLOAT_EQ(plate->rounding, 10);
    EXPECT_FLOAT_EQ(plate->rect.width(), 120);  // two columns of the 60-point minimum
    EXPECT_FLOAT_EQ(plate->rect.min.y, 34);
    const PaintOp* band = fills[1];
    EXPECT_EQ(band->color, Color::white_alpha(8));
    EXPECT_FLOAT_EQ(band->clip.max.y, 34 + 19.575f + 16);  // square at the header's bottom
    auto lines = a.ops(PaintOp::Line);
    ASSERT_EQ(lines.size(), 1u);  // between the two rows
    EXPECT_FLOAT_EQ(lines[0]->rect.min.x, 21);
    EXPECT_FLOAT_EQ(lines[0]->rect.max.x, 139);
    EXPECT_EQ(a.h.recorder().find_text("only")->rect.min.x, 20 + 12);

    EXPECT_FLOAT_EQ(a.paint("|---|:-:|"), 18);
    EXPECT_TRUE(a.h.recorder().ops.empty());  // a table of separators alone shows nothing

    // Too wide: the narrow column keeps its width, the wide ones share the rest, the table ends at the edge.
    std::string wide = "| id | " + std::string(60, 'x') + " | " + std::string(90, 'y') + " |";
    a.paint(wide, 20, 30, 400);
    const PaintOp* fitted = a.ops(PaintOp::RectFill)[0];
    EXPECT_NEAR(fitted->rect.max.x, 420, 1e-3);
    const PaintOp* xs = nullptr;
    for (auto& op : a.h.recorder().ops)
        if (op.kind == PaintOp::Text && op.text.starts_with("xx")) {
            xs = &op;
            break;
        }
    ASSERT_TRUE(xs);
    EXPECT_FLOAT_EQ(xs->rect.min.x, 20 + 60 + 12);  // "id" stays at the 60-point minimum
}

TEST(MarkdownPaint, ItemsQuotesHeadingsRulesAndFences) {
    Answer a;
    a.paint(
        "12. twelve\n- top\n  - nested\n> said\n# One\n## Two\n### Three\n####### Seven\n---\n```\nlet "
        "x\n```",
        20, 30);
    auto& r = a.h.recorder();
    const PaintOp* number = r.find_text("12.");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->color, Color::grey(0x96));
    EXPECT_NEAR(number->rect.max.x, 20 + 26 - 8, 1e-3);
    EXPECT_NEAR(number->rect.center().y, 30 + 0.75f * 15, 1e-3);
    EXPECT_FLOAT_EQ(r.find_text("twelve")->rect.min.x, 20 + 26);

    auto dots = a.ops(PaintOp::Circle);
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_FLOAT_EQ(dots[0]->rect.center().x, 20 + 22 - 13);
    EXPECT_EQ(dots[0]->color, Color::rgb(0xcd, 0xcd, 0xd4));
    EXPECT_FLOAT_EQ(dots[1]->rect.center().x, 20 + 44 - 13);
    EXPECT_EQ(dots[1]->color, Color::grey(0x96));
    EXPECT_NEAR(dots[1]->rect.width(), 4.8f, 1e-4);
    EXPECT_FLOAT_EQ(r.find_text("nested")->rect.min.x, 20 + 44);

    const PaintOp* said = r.find_text("said");
    EXPECT_EQ(said->color, Color::rgb(0xcd, 0xcd, 0xd4));
    EXPECT_FLOAT_EQ(said->rect.min.x, 20 + 16);
    const PaintOp* bar = nullptr;
    for (auto* op : a.ops(PaintOp::RectFill))
        if (op->color == Color::white_alpha(40)) bar = op;
    ASSERT_TRUE(bar);
    EXPECT_FLOAT_EQ(bar->rect.min.x, 22);
    EXPECT_FLOAT_EQ(bar->rect.max.x, 25);
    EXPECT_FLOAT_EQ(bar->rect.height(), 22.5f - 4);

    EXPECT_EQ(r.find_text("One")->font, (ui::FontId{desk::glass::kInterfaceStrong, 21}));
    EXPECT_EQ(r.find_text("Two")->font.size, 18);
    EXPECT_EQ(r.find_text("Three")->font.size, 16);
    EXPECT_EQ(r.find_text("Seven")->font.size, 16);

    const PaintOp* rule = a.ops(PaintOp::Line).at(0);
    EXPECT_FLOAT_EQ(rule->rect.width(), 600);
    EXPECT_EQ(rule->color, Color::grey(0x34));

    const PaintOp* fence = nullptr;
    for (auto* op : a.ops(PaintOp::RectFill))
        if (op->color == Color::black_alpha(90)) fence = op;
    ASSERT_TRUE(fence);
    EXPECT_FLOAT_EQ(fence->rounding, 12);
    EXPECT_FLOAT_EQ(fence->rect.width(), 600);
    EXPECT_FLOAT_EQ(fence->rect.height(), 44);
    EXPECT_FLOAT_EQ(fence->rect.min.y, rule->rect.min.y - 10 + 20 + 4);
    const PaintOp* let = r.find_text("let");
    EXPECT_FLOAT_EQ(let->rect.min.x, 20 + 16);
    EXPECT_FLOAT_EQ(let->rect.center().y, fence->rect.min.y + 22);
    EXPECT_EQ(let->clip, fence->rect);
}

TEST(MarkdownPaint, LongCodeLinesArePaintedAsFarAsTheBlockShowsThem) {
    Answer a;
    std::string text = "```\n";
    for (int i = 0; i < 40; ++i) text += "let v" + std::to_string(i) + " = \"" + std::string(100 * 1024, 'x') + "\";\n";
    text += "```\n";
    a.read_whole(text, 600);
    a.paint(text, 20, 30, 600);
    const PaintOp* fence = nullptr;
    for (auto* op : a.ops(PaintOp::RectFill))
        if (op->color == Color::black_alpha(90)) fence = op;
    ASSERT_TRUE(fence);
    size_t lets = 0, bytes = 0;
    for (auto* op : a.ops(PaintOp::Text)) {
        bytes += op->text.size();
        lets += op->text == "let";
        EXPECT_EQ(op->clip, fence->rect);
        // The string runs on past the block's right edge: what the block shows of it is all there.
        if (op->text.starts_with("\"x")) {
            EXPECT_EQ(op->color, Color::rgb(0xa0, 0xe6, 0xaa));
            EXPECT_GT(op->rect.max.x, fence->rect.max.x);
        }
    }
    EXPECT_EQ(lets, 40u);
    // Each line is laid out and painted as far as the block's width reaches, not its 100 KB.
    EXPECT_LT(bytes, 40u * 8 * 1024);
}

TEST(MarkdownPaint, CodeSpanBackgroundAndBoldInAQuote) {
    Answer a;
    a.paint("> a **loud** `tick` here");
    auto& r = a.h.recorder();
    EXPECT_EQ(r.find_text("a ")->color, Color::rgb(0xcd, 0xcd, 0xd4));
    EXPECT_EQ(r.find_text("loud")->color, Color::grey(0xed));
    const PaintOp* tick = r.find_text("tick");
    EXPECT_EQ(tick->color, Color::rgb(0xe8, 0xc4, 0xa0));
    const PaintOp* box = nullptr;
    for (auto* op : a.ops(PaintOp::RectFill))
        if (op->color == Color::white_alpha(14)) box = op;
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->rounding, 5);
    EXPECT_LT(box->rect.min.x, tick->rect.min.x);  // the thin spaces pad the span
    EXPECT_GT(box->rect.max.x, tick->rect.max.x);
}

// A paragraph that reads right to left stands at the column's right, however short; its code span's
// background sits over the span where it is shown; a Latin paragraph stays at the left.
TEST(MarkdownPaint, RightToLeftParagraphsStandAtTheRightWithTheirCodeSpans) {
    Answer a;
    // Shapes are looked up off the frame: paint until the Hebrew is shaped.
    for (int i = 0; i < 4; ++i) a.paint("\u05E9\u05DC\u05D5\u05DD `tick` \u05E2\u05D5\u05DC\u05DD\n\nplain words");
    auto& r = a.h.recorder();
    const PaintOp* first = r.find_text("\u05E9\u05DC\u05D5\u05DD ");
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->rect.max.x, 20 + 600, 1.0f) << "the first word ends at the column's right";
    const PaintOp* tick = r.find_text("tick");
    ASSERT_TRUE(tick);
    EXPECT_LT(tick->rect.max.x, first->rect.min.x) << "the code span is shown left of the first word";
    const PaintOp* box = nullptr;
    for (auto* op : a.ops(PaintOp::RectFill))
        if (op->color == Color::white_alpha(14)) box = op;
    ASSERT_TRUE(box);
    EXPECT_LT(box->rect.min.x, tick->rect.min.x);
    EXPECT_GT(box->rect.max.x, tick->rect.max.x);
    EXPECT_NEAR(r.find_text("plain words")->rect.min.x, 20, 1.0f);
}

TEST(MarkdownLinks, MeasuringThenPaintingRecordsEachLinkOnce) {
    Answer a;
    const char* text = "See [the guide](https://g.org/a b) or https://x.org.\n| c | [cell](https://t.org) |";
    float measured = 0, painted = 0;
    for (int i = 0; i < 2; ++i)
        a.h.frame([&](ui::Ui& ui) {
            a.links.clear();
            auto p = ui.painter();
            measured = chat::md(p, text, false, 0, 0, 600, &a.links);
            EXPECT_TRUE(a.links.empty());
            painted = chat::md(p, text, true, 10, 20, 600, &a.links);
        });
    EXPECT_FLOAT_EQ(measured, painted);
    ASSERT_EQ(a.links.size(), 3u);
    EXPECT_EQ(a.links[0].url, "https://g.org/a b");
    EXPECT_EQ(a.links[1].url, "https://x.org");
    EXPECT_EQ(a.links[2].url, "https://t.org");
    EXPECT_GT(a.links[2].rect.min.y, a.links[0].rect.max.y);
}

TEST(MarkdownCache, SameTextAndWidthIsLaidOutOnce) {
    Answer a;
    std::shared_ptr<const chat::Laid> first, again, other_width, changed;
    for (int i = 0; i < 2; ++i) a.h.frame([&](ui::Ui& ui) { first = chat::laid_out(ui, "# A\nb", 300); });
    a.h.frame([&](ui::Ui& ui) {
        std::string copy = "# A\nb";  // equal content at another address
        again = chat::laid_out(ui, copy, 300);
        other_width = chat::laid_out(ui, copy, 301);
        changed = chat::laid_out(ui, "# A\nc", 300);
    });
    EXPECT_EQ(again, first);
    EXPECT_NE(other_width, first);
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->blocks.back().text.galley->job.text, "c");
    a.h.run(nullptr, 4);
    a.h.frame([&](ui::Ui& ui) { EXPECT_NE(chat::laid_out(ui, "# A\nb", 300), first); });  // unused for frames
}

TEST(MarkdownPaint, OnlyBlocksInsideTheClipArePainted) {
    Answer a;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    for (int i = 0; i < 2; ++i)
        a.h.frame([&](ui::Ui& ui) {
            a.h.recorder().clear();
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 265, 800, 50));
            chat::md(p, text, true, 0, 0, 600);
        });
    // Blocks are 26.5 points apart: only lines 10 and 11 cross 265..315.
    EXPECT_EQ(a.h.recorder().texts(), (std::vector<std::string>{"line 10", "line 11"}));
}

TEST(MarkdownTables, ARaggedTableKeepsOnlyTheCellsWrittenAndPaintsTheRowsInTheClip) {
    Answer a;
    // A wide header over many one-cell rows: the rows' missing cells are empty, nothing to lay out.
    std::string ragged = "|";
    for (int j = 0; j < 300; ++j) ragged += " c" + std::to_string(j) + " |";
    ragged += "\n";
    for (int i = 0; i < 300; ++i) ragged += "| r" + std::to_string(i) + " |\n";
    std::shared_ptr<const chat::Laid> laid;
    for (int i = 0; i < 2; ++i) a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, ragged, 600); });
    ASSERT_EQ(laid->blocks.size(), 301u);  // a block per row
    const chat::Table& table = *laid->blocks[0].table;
    EXPECT_EQ(table.widths.size(), 300u);
    EXPECT_EQ(table.rows, 301u);
    size_t cells = 0;
    for (const chat::Placed& pl : laid->blocks) {
        EXPECT_EQ(pl.table.get(), &table);
        cells += pl.grid->cells.size();
    }
    EXPECT_EQ(cells, 300u + 300u);

    // Painted with row 150 at the top of a 60-point window: only the rows crossing it.
    const float y0 = 30 - laid->blocks[150].top;
    const ui::Rect window = ui::Rect::from_xywh(0, 30, 1200, 60);
    for (int i = 0; i < 2; ++i)
        a.h.frame([&](ui::Ui& ui) {
            a.h.recorder().clear();
            auto p = ui.painter().with_clip(window);
            chat::md(p, ragged, true, 20, y0, 600);
        });
    auto lines = a.ops(PaintOp::Line);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 4u);
    for (const PaintOp* line : lines) {
        EXPECT_GE(line->rect.min.y, window.min.y);
        EXPECT_LE(line->rect.min.y, window.max.y);
    }
    EXPECT_FLOAT_EQ(lines[0]->rect.min.y, window.min.y);  // row 150's top line

    // A short row looks exactly like the same row with its empty cells written out.
    a.expect_same_paint("| a | b | c |\n| 1 |\n| 2 | x |", "| a | b | c |\n| 1 | | |\n| 2 | x | |");
}

// Two layouts of an answer place the same blocks with the same texts (within `slack` points when
// given: corrections add up in another order than a layout from the top).
void expect_same(const chat::Laid& got, const chat::Laid& want, std::string_view what, float slack = 0) {
    auto expect_at = [&](float g, float w, size_t i) {
        if (slack > 0)
            EXPECT_NEAR(g, w, slack) << what << " block " << i;
        else
            EXPECT_FLOAT_EQ(g, w) << what << " block " << i;
    };
    expect_at(got.height, want.height, got.blocks.size());
    ASSERT_EQ(got.blocks.size(), want.blocks.size()) << what;
    for (size_t i = 0; i < got.blocks.size(); ++i) {
        const chat::Placed &g = got.blocks[i], &w = want.blocks[i];
        EXPECT_EQ(g.kind, w.kind) << what << " block " << i;
        expect_at(g.top, w.top, i);
        expect_at(g.bottom, w.bottom, i);
        EXPECT_EQ(g.number, w.number) << what << " block " << i;
        ASSERT_EQ(bool(g.text.galley), bool(w.text.galley)) << what << " block " << i;
        if (g.text.galley) EXPECT_EQ(g.text.galley->job.text, w.text.galley->job.text) << what << " block " << i;
        ASSERT_EQ(bool(g.grid), bool(w.grid)) << what << " block " << i;
        ASSERT_EQ(bool(g.table), bool(w.table)) << what << " block " << i;
        if (g.table) EXPECT_EQ(g.table->widths, w.table->widths) << what << " block " << i;
        if (g.grid) {
            EXPECT_EQ(g.grid->code.size(), w.grid->code.size()) << what << " block " << i;
            EXPECT_EQ(g.grid->heights, w.grid->heights) << what << " block " << i;
            EXPECT_EQ(g.grid->cells.size(), w.grid->cells.size()) << what << " block " << i;
        }
    }
}

TEST(MarkdownStreaming, AGrowingAnswerKeepsItsSettledBlocks) {
    Answer a;
    const std::string head = "# Plan\n\nFirst **line** with `code`.\n12. step\n- item\n> quote\n---\n";
    struct Case {
        std::string before, delta;
        size_t reused;  // blocks kept from the earlier layout
    } cases[] = {
        {head + "a partial li", "ne and more\nnext", 6},
        {head, "tail", 6},
        {head + "```\nint x;\n", "int y;\n```\nafter", 6},          // an open fence grows
        {head + "```\nint x;\n``", "`\nafter", 6},                   // its closing fence completes
        {head + "| a | b |\n| 1 | 2 |\n", "| 3 | 4 |\nafter", 7},   // a table grows by a row (each row a block)
        {head + "| a | b |\n  ", "| 3 |\n", 6},                      // a blank-looking line becomes a row
        {head + "| a |\nafter\n", "more", 8},                        // a table ended by a complete line
        {head + "line\r", "\nnext", 6},                              // a carriage return before its feed
        {"4. four", "2. more", 0},
        {"text\n\n\n", "# Heading", 1},                              // blank lines after a kept block
    };
    for (const Case& c : cases) {
        const std::string after = c.before + c.delta;
        a.h.frame([&](ui::Ui& ui) {
            auto earlier = chat::lay_out(ui, c.before, 500);
            auto grown = chat::lay_out(ui, after, 500, earlier.get());
            auto fresh = chat::lay_out(ui, after, 500);
            EXPECT_EQ(grown->reused, c.reused) << c.before << "|" << c.delta;
            expect_same(*grown, *fresh, after);
            for (size_t i = 0; i < grown->reused; ++i) {
                EXPECT_EQ(grown->blocks[i].text.galley, earlier->blocks[i].text.galley);
                EXPECT_EQ(grown->blocks[i].grid, earlier->blocks[i].grid);
            }
        });
    }

    // Through the window's cache: each frame's longer text reuses the previous frame's layout.
    std::string streamed;
    std::shared_ptr<const chat::Laid> last;
    for (int i = 0; i < 40; ++i) {
        streamed += "Paragraph " + std::to_string(i) + " of the streamed answer, with [a link](https://x.org/" +
                    std::to_string(i) + ").\n";
        a.h.frame([&](ui::Ui& ui) { last = chat::laid_out(ui, streamed, 500); });
    }
    EXPECT_EQ(last->reused, 39u);
    a.h.frame([&](ui::Ui& ui) { expect_same(*last, *chat::lay_out(ui, streamed, 500), "streamed"); });
}

// ---- long answers ---------------------------------------------------------------------------------

// The blocks laid out so far, rules aside (they need no layout).
std::vector<size_t> laid_blocks(const chat::Laid& laid) {
    std::vector<size_t> out;
    for (size_t i = 0; i < laid.blocks.size(); ++i)
        if (laid.blocks[i].laid && laid.blocks[i].kind != BlockKind::Rule) out.push_back(i);
    return out;
}

TEST(MarkdownLong, OnlyTheBlocksCrossingWhatIsShownAreLaidOutAndEveryCorrectionIsExact) {
    Answer a;
    const std::string text = testmd::long_answer(120);
    ASSERT_GT(text.size(), chat::kLaidWhole);
    std::shared_ptr<chat::Laid> laid;
    a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, text, 600); });
    EXPECT_TRUE(laid_blocks(*laid).empty()) << "measuring lays nothing out";
    EXPECT_EQ(laid->estimated, laid->blocks.size() - 120);

    // Painted with the answer's middle in a 300-point clip: the blocks crossing it are laid out and
    // painted, nothing else.
    const ui::Rect clip = ui::Rect::from_xywh(0, 600, 1200, 300);
    const float y0 = 600 - laid->height / 2;
    a.h.frame([&](ui::Ui& ui) {
        a.h.recorder().clear();
        a.links.clear();
        auto p = ui.painter().with_clip(clip);
        chat::md(p, text, true, 20, y0, 600, &a.links);
    });
    const auto shown = laid_blocks(*laid);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LT(shown.size(), 12u);
    for (size_t i : shown) {
        EXPECT_LE(y0 + laid->blocks[i].top, clip.max.y) << i;
        EXPECT_GE(y0 + laid->blocks[i].bottom, clip.min.y) << i;
    }
    size_t texts = 0;
    for (const auto& op : a.h.recorder().ops)
        if (op.kind == PaintOp::Text) {
            ++texts;
            EXPECT_TRUE(op.rect.max.y >= clip.min.y && op.rect.min.y <= clip.max.y) << op.text;
        }
    EXPECT_GT(texts, 0u);

    // Laid out block by block in windows from the end up, it ends exactly as laid out whole.
    a.h.frame([&](ui::Ui& ui) {
        for (float top = laid->height; top > -600; top -= 600) chat::reveal(ui, *laid, top - 600, top, top);
        EXPECT_EQ(laid->estimated, 0u);
        expect_same(*laid, *chat::lay_out(ui, text, 600, nullptr, SIZE_MAX), "revealed", 0.05f);
    });
}

TEST(MarkdownLong, ACorrectionAboveTheAnchorMovesTheBlockThereByWhatItReports) {
    Answer a;
    const std::string text = testmd::long_answer(120);
    struct Case {
        float view;  // the view's top as a share of the answer's height
        float reach;
    } cases[] = {{0.5f, 900}, {0.1f, 300}, {0.9f, 2000}, {0.0f, 900}};
    for (const Case& c : cases) {
        a.h.frame([&](ui::Ui& ui) {
            auto laid = chat::lay_out(ui, text, 600);
            float anchor = c.view * laid->height;
            const float height = laid->height;
            // The block at the anchor, and where it is on the screen of a caller scrolled to the anchor.
            const size_t at = size_t(std::lower_bound(laid->blocks.begin(), laid->blocks.end(), anchor,
                                                      [](const chat::Placed& pl, float y) { return pl.bottom <= y; }) -
                                     laid->blocks.begin());
            ASSERT_LT(at, laid->blocks.size());
            // In a run of lines, its first: the line at the anchor once the run is read apart.
            if (laid->blocks[at].run) anchor = laid->blocks[at].top;
            const float on_screen = laid->blocks[at].top - anchor;
            const size_t start = laid->blocks[at].start;
            const chat::Growth g = chat::reveal(ui, *laid, anchor - c.reach, anchor + 1000 + c.reach, anchor);
            // Found again by where it starts: the runs read apart before it moved it along the list.
            const size_t at_now =
                size_t(std::find_if(laid->blocks.begin(), laid->blocks.end(),
                                    [&](const chat::Placed& pl) { return pl.start == start; }) -
                       laid->blocks.begin());
            ASSERT_LT(at_now, laid->blocks.size());
            EXPECT_NE(g.all, 0) << c.view << ": the estimates were off";
            EXPECT_FLOAT_EQ(laid->height, height + g.all) << c.view;
            // The caller moves its offset by `above`: the block is where it was on screen.
            EXPECT_NEAR(laid->blocks[at_now].top - (anchor + g.above), on_screen, 0.01) << c.view;
            if (c.view == 0) EXPECT_EQ(g.above, 0);
            // Everything within the reach of the moved view is laid out.
            const float from = anchor + g.above - c.reach, to = anchor + g.above + 1000 + c.reach;
            for (const chat::Placed& pl : laid->blocks)
                if (pl.bottom >= from && pl.top <= to) EXPECT_TRUE(pl.laid) << c.view << " at " << pl.top;
        });
    }
}

TEST(MarkdownLong, AStreamedDeltaLaysOutOnlyTheTail) {
    Answer a;
    std::string streamed = testmd::long_answer(120);
    a.height(testmd::long_answer(2) + "**bold** `code`\n");  // every face and size, baked before
    // What a view kept at the answer's end lays out (again while corrections move the end).
    auto show_end = [&](ui::Ui& ui) {
        auto laid = chat::laid_out(ui, streamed, 600);
        for (float h = 0; h != laid->height;) {
            h = laid->height;
            chat::md_reveal(ui, streamed, 600, h - 2000, h + 1000, h - 1000);
        }
        return laid;
    };
    std::shared_ptr<chat::Laid> before;
    a.h.frame([&](ui::Ui& ui) { before = show_end(ui); });
    ASSERT_GT(before->estimated, 100u);
    for (std::string_view delta : {"A tail **that gr", "ows** in pieces", " and ends.\n", "Next `line", "`\n| a |"}) {
        size_t settled = 0;
        while (settled < before->blocks.size() && before->blocks[settled].settled) ++settled;
        const std::vector<chat::Placed> was = before->blocks;
        const size_t estimated = before->estimated;
        streamed += delta;
        std::shared_ptr<chat::Laid> now;
        a.h.frame([&](ui::Ui& ui) { now = show_end(ui); });
        EXPECT_EQ(now.get(), before.get()) << delta << ": extended in place";
        EXPECT_EQ(now->reused, settled) << delta;
        EXPECT_LE(now->blocks.size() - now->reused, 2u) << delta;
        for (size_t i = 0; i < now->reused; ++i) {
            EXPECT_EQ(now->blocks[i].laid, was[i].laid) << delta << " block " << i;
            EXPECT_EQ(now->blocks[i].text.galley, was[i].text.galley) << delta << " block " << i;
            EXPECT_EQ(now->blocks[i].grid, was[i].grid) << delta << " block " << i;
        }
        for (size_t i = now->reused; i < now->blocks.size(); ++i) EXPECT_TRUE(now->blocks[i].laid) << delta;
        EXPECT_EQ(now->estimated, estimated) << delta << ": nothing above the tail was laid out";
        before = now;
    }
}

// ---- streaming in place ----------------------------------------------------------------------------

// What a view kept at an answer's end lays out (again while corrections move the end).
std::shared_ptr<chat::Laid> show_end(ui::Ui& ui, std::string_view text, float width) {
    auto laid = chat::laid_out(ui, text, width);
    for (float h = 0; h != laid->height;) {
        h = laid->height;
        chat::md_reveal(ui, text, width, h - 2000, h + 1000, h - 1000);
    }
    return laid;
}

TEST(MarkdownStreaming, ADeltaExtendsTheLayoutInPlaceAndKeepsItsSettledBlocks) {
    Answer a;
    // (A streaming answer is known by its first 64 bytes.)
    std::string streamed = "# A plan long enough for the start that the cache knows the answer by\n";
    a.height(streamed + "**bold** `code`\n| a |\n|---|\n| b |");  // every face and size, baked before
    std::shared_ptr<chat::Laid> first;
    a.h.frame([&](ui::Ui& ui) { first = show_end(ui, streamed, 500); });
    std::vector<std::shared_ptr<const ui::Galley>> galleys;
    for (int i = 0; i < 60; ++i) {
        streamed += "Line " + std::to_string(i) + " with **bold** and `code`";
        a.h.frame([&](ui::Ui& ui) { show_end(ui, streamed, 500); });
        streamed += i % 7 == 0 ? "\n| a | b" + std::to_string(i) + " |\n" : "\n";
        std::shared_ptr<chat::Laid> now;
        a.h.frame([&](ui::Ui& ui) { now = show_end(ui, streamed, 500); });
        ASSERT_EQ(now.get(), first.get()) << i << ": one layout, extended, not a copy per delta";
        EXPECT_EQ(now->text, streamed);
        // Every block laid out before keeps its galley: none was laid out again.
        for (size_t b = 0; b < galleys.size(); ++b)
            if (galleys[b]) EXPECT_EQ(now->blocks[b].text.galley, galleys[b]) << i << " block " << b;
        galleys.clear();
        for (const chat::Placed& pl : now->blocks) galleys.push_back(pl.settled ? pl.text.galley : nullptr);
    }
    a.h.frame([&](ui::Ui& ui) { expect_same(*first, *chat::lay_out(ui, streamed, 500), "streamed in place"); });

    // The shorter text, asked for again, gets a layout of its own; the extended one is untouched.
    const std::string shorter = streamed.substr(0, streamed.size() / 2);
    a.h.frame([&](ui::Ui& ui) {
        auto other = chat::laid_out(ui, shorter, 500);
        EXPECT_NE(other.get(), first.get());
        EXPECT_EQ(other->text, shorter);
        EXPECT_EQ(first->text, streamed);
    });
    // Two texts with the same start shown in one frame: the longer one copies the layout of the shorter.
    a.h.frame([&](ui::Ui& ui) {
        auto one = chat::laid_out(ui, shorter, 500);
        auto two = chat::laid_out(ui, shorter + "tail", 500);
        EXPECT_NE(one.get(), two.get());
        EXPECT_EQ(one->text, shorter);
        expect_same(*two, *chat::lay_out(ui, shorter + "tail", 500), "copied");
    });
}

TEST(MarkdownStreaming, AnAnswerSentFasterThanFramesIsReadABoundedAmountAFrameUntilShownWhole) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");  // every face and size, baked before
    struct Case {
        std::string_view what, start;  // a start shorter than the 64 bytes that name a growing answer, or longer
        std::string unit;              // what a megabyte arrives in
    } cases[] = {
        {"short lines after a short start", "Sure.\n", "Line: a short note.\n"},
        {"short lines after a long start", "# A plan long enough for the start that the cache knows the answer by\n",
         "- item with **bold** and `code`\n"},
        {"one long line", "Sure: ", "\u00e9*a "},
    };
    for (const Case& c : cases) {
        std::string streamed(c.start);
        a.h.frame([&](ui::Ui& ui) { show_end(ui, streamed, 600); });
        while (streamed.size() < 1024 * 1024) streamed += c.unit;
        std::shared_ptr<chat::Laid> laid;
        size_t before = c.start.size(), frames = 0;
        for (; frames < 40; ++frames) {
            a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, streamed, 600); });
            ASSERT_TRUE(streamed.starts_with(laid->text)) << c.what;
            EXPECT_LE(laid->text.size() - before, chat::kReadPerFrame) << c.what;
            if (laid->text.size() == streamed.size()) break;
            EXPECT_GT(laid->text.size(), before) << c.what;
            EXPECT_TRUE(kit::utf8::valid(laid->text)) << c.what;
            // The rest is read in the next frames, which the window is asked for.
            EXPECT_EQ(a.h.ui().repaint_after(), 0.0) << c.what;
            before = laid->text.size();
        }
        EXPECT_LE(frames, streamed.size() / chat::kReadPerFrame + 1) << c.what;
        // Caught up, the answer is the one a layout of the whole text gives, every block of it.
        a.h.frame([&](ui::Ui& ui) {
            auto fresh = chat::lay_out(ui, streamed, 600);
            constexpr float kAll = 1e9f;
            chat::reveal(ui, *fresh, -kAll, kAll, -kAll);
            chat::md_reveal(ui, streamed, 600, -kAll, kAll, -kAll);
            expect_same(*laid, *fresh, c.what, 0.5f);
        });
    }
}

TEST(MarkdownStreaming, ALongStreamedAnswerKeepsOnlyTheLayoutNearTheView) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");  // every face and size, baked before
    std::string streamed;
    std::shared_ptr<chat::Laid> laid;
    for (int i = 0; streamed.size() < 600 * 1024; ++i) {
        for (int k = 0; k < 40; ++k) streamed += "Line " + std::to_string(i) + "." + std::to_string(k) + ": a short note.\n";
        a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, streamed, 600); });
    }
    // Every line was laid out at the end once; only those near the end keep their galleys.
    EXPECT_LE(laid->laid_bytes, 2 * 256 * 1024u);
    EXPECT_GT(laid->estimated, laid->blocks.size() / 2);
    EXPECT_TRUE(laid->blocks.back().laid);
    // Scrolled back to the top, the lines there are laid out again where they were: nothing moves.
    const float height = laid->height;
    a.h.frame([&](ui::Ui& ui) {
        const chat::Growth g = chat::md_reveal(ui, streamed, 600, -1000, 2000, 0);
        EXPECT_EQ(g.all, 0);
    });
    EXPECT_TRUE(laid->blocks.front().laid);
    EXPECT_EQ(laid->height, height);
}

// ---- tables, row by row -----------------------------------------------------------------------------

std::string table_text(int columns, int rows, int widen_at = -1) {
    std::string s = "|";
    for (int j = 0; j < columns; ++j) s += " h" + std::to_string(j) + " |";
    s += "\n|";
    for (int j = 0; j < columns; ++j) s += "---|";
    s += "\n";
    for (int i = 0; i < rows; ++i) {
        s += "|";
        for (int j = 0; j < columns; ++j)
            s += " " + (i == widen_at && j == 1 ? std::string(40, 'w') : std::to_string(i * columns + j)) + " |";
        s += "\n";
    }
    return s;
}

TEST(MarkdownTables, AStreamedTableEndsAsLaidOutWholeAndLaysOutOnlyTheRowsNearTheView) {
    Answer a;
    struct Case {
        std::string text;
        size_t delta;
    } cases[] = {
        {"Before\n" + table_text(4, 30, 20) + "after\n", 7},   // a later row widens a column
        {table_text(3, 40) + "\n|---|\n| x |\n", 5},           // two tables apart, separators in the way
        {"|---|\n" + table_text(2, 6) + "---\n", 3},             // separators before the header
    };
    for (const Case& c : cases) {
        std::string streamed;
        std::shared_ptr<chat::Laid> laid;
        for (size_t at = 0; at < c.text.size(); at += c.delta) {
            streamed = c.text.substr(0, at + c.delta);
            a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, streamed, 500); });
        }
        a.h.frame([&](ui::Ui& ui) { expect_same(*laid, *chat::lay_out(ui, c.text, 500), c.text); });
    }

    // A 600 x 12 table (over the size laid out whole): measuring lays out no row, showing its end only
    // the rows near the view; a delta lays out only the new rows.
    const std::string big = table_text(12, 600);
    ASSERT_GT(big.size(), chat::kLaidWhole);
    std::shared_ptr<chat::Laid> laid;
    a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, big, 700); });
    EXPECT_EQ(laid->estimated, laid->blocks.size());
    a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, big, 700); });
    const size_t shown = laid->blocks.size() - laid->estimated;
    EXPECT_GT(shown, 10u);
    EXPECT_LT(shown, 150u);
    std::vector<std::shared_ptr<const chat::Placed::Grid>> grids;
    for (const chat::Placed& pl : laid->blocks) grids.push_back(pl.grid);
    const std::string grown = big + "| 1 | 2 |\n| 3 |\n";
    a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, grown, 700); });
    EXPECT_EQ(laid->reused, 600u);  // the header and every row but the last
    EXPECT_EQ(laid->blocks.size(), 603u);
    for (size_t i = 0; i < 600; ++i) EXPECT_EQ(laid->blocks[i].grid, grids[i]) << "row " << i << " laid out again";
    // Revealed whole, it is what a layout of the whole text gives.
    a.h.frame([&](ui::Ui& ui) {
        chat::reveal(ui, *laid, 0, laid->height, 0);
        expect_same(*laid, *chat::lay_out(ui, grown, 700, nullptr, SIZE_MAX), "revealed", 0.05f);
    });
}

TEST(MarkdownTables, AStreamThatPausesIsExtendedWhereItStoppedAndLosesNoRow) {
    Answer a;
    a.height("| **h** |\n| c |\n| 漢字かなカナ漢字 |");  // both faces, and the wide characters' own, found before
    // A stream pausing while its answer is shown unchanged for frames: its next rows extend the layout
    // it has (whatever the length of its start), and none is lost.
    for (const std::string start : {std::string("Sure.\n"), "Here is the table you asked for, every row of it:\n" +
                                                                table_text(12, 700)}) {
        std::string streamed = start;
        std::shared_ptr<chat::Laid> laid, paused;
        for (int pause = 0; pause < 3; ++pause) {
            for (int i = 0; i < 5; ++i) a.h.frame([&](ui::Ui& ui) { paused = show_end(ui, streamed, 700); });
            if (laid) EXPECT_EQ(paused.get(), laid.get()) << pause;
            const size_t kept = paused->blocks.size() - 1;
            streamed += "| " + std::to_string(pause) + " | x |\n| y |\n";
            a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, streamed, 700); });
            EXPECT_EQ(laid.get(), paused.get()) << pause << ": extended, not read again from its start";
            EXPECT_GE(laid->reused, kept) << pause;
            EXPECT_EQ(laid->text, streamed);
        }
        a.h.frame([&](ui::Ui& ui) {
            chat::reveal(ui, *laid, 0, laid->height, 0);
            expect_same(*laid, *chat::lay_out(ui, streamed, 700, nullptr, SIZE_MAX), start.substr(0, 5), 0.05f);
        });
    }
}

TEST(MarkdownTables, AColumnIsAsWideAsItsWidestCellLaidOutWhetherTheTableIsOpenedOrStreamed) {
    Answer a;
    a.height("| **h** |\n| c |\n| 漢字かなカナ漢字 |");  // both faces, and the wide characters' own, found before
    // Cells in a middle row that a font's own measure counts otherwise than the layout: accents, wide
    // characters, a tab, control characters (which show nothing), typographic spaces, and white space
    // of other kinds around them.
    const std::vector<std::string> wide = {"plain words here",          "café résumé naïve",
                                           "漢字かなカナ漢字",          "tab\tinside a cell",
                                           "xxxxxx\x01\x02\x03\x04\x05\x06\x07\x08yyyyyy", "thin\u2009\u200a\u2009spaces\u2002here",
                                           "\u00a0 padded around\u3000"};
    std::string text = "|";
    for (size_t j = 0; j < wide.size(); ++j) text += " h" + std::to_string(j) + " |";
    text += "\n|";
    for (size_t j = 0; j < wide.size(); ++j) text += "---|";
    text += "\n";
    for (int i = 0; text.size() < chat::kLaidWhole + 4000; ++i) {
        text += "|";
        for (size_t j = 0; j < wide.size(); ++j)
            text += " " + (i == 300 ? wide[j] : j == 0 ? std::string(16, 'i') : std::to_string(i)) + " |";
        text += "\n";
    }
    const float width = 1150;  // wide enough that the columns are not fitted
    std::shared_ptr<chat::Laid> streamed;
    for (size_t at = 0; at < text.size(); at += 997) {
        const std::string part = text.substr(0, at + 997);
        a.h.frame([&](ui::Ui& ui) { streamed = show_end(ui, part, width); });
    }
    a.h.frame([&](ui::Ui& ui) {
        const auto opened = chat::lay_out(ui, text, width);
        const chat::Table& table = *opened->blocks[0].table;
        EXPECT_EQ(table.widths, streamed->blocks[0].table->widths);
        EXPECT_EQ(table.natural, streamed->blocks[0].table->natural);
        ASSERT_EQ(table.natural.size(), wide.size());
        for (size_t j = 0; j < wide.size(); ++j) {
            ui::LayoutJob job;
            job.append(kit::utf8::trim(wide[j]), {{desk::glass::kInterfaceStrong, 13.5f}});
            const float laid_out = ui.layout(std::move(job))->size.x;
            EXPECT_NEAR(table.natural[j], std::max(60.0f, laid_out + 24), 1e-3) << j;
            EXPECT_EQ(table.widths[j], table.natural[j]) << j;
        }
        // Every row is estimated in the columns all rows give, those before the widening one too.
        const float row = opened->blocks[2].bottom - opened->blocks[2].top;
        for (size_t i = 1; i + 1 < opened->blocks.size(); ++i)
            if (i != 301) EXPECT_NEAR(opened->blocks[i].bottom - opened->blocks[i].top, row, 0.01f) << "row " << i;
    });
}

// ---- long lines ------------------------------------------------------------------------------------

TEST(MarkdownLong, ALongLineShownAtItsEndLaysOutOnlyItsTailUntilTheViewReachesTheRest) {
    Answer a;
    a.height("**bold** `code` [x](https://x.org)");  // every face and size, baked before
    for (std::string_view unit : {std::string_view("[`"), std::string_view("*a"), std::string_view("word ")}) {
        SCOPED_TRACE(unit);
        std::string line = "Start ";
        while (line.size() < 300 * 1024) line += unit;
        // Streamed: every delta lays out only the line's last part.
        std::shared_ptr<chat::Laid> laid;
        for (int k = 0; k < 5; ++k) {
            line += unit;
            a.h.frame([&](ui::Ui& ui) { laid = show_end(ui, line, 700); });
            ASSERT_EQ(laid->blocks.size(), 1u);
            const chat::Placed& pl = laid->blocks[0];
            ASSERT_TRUE(pl.laid);
            EXPECT_GT(pl.text.skipped, 0);
            EXPECT_LE(pl.text.galley->job.text.size(), 4 * chat::kLineTail) << "only the tail laid out";
        }
        // Scrolled to its top: laid out whole, as a layout of the whole text gives.
        a.h.frame([&](ui::Ui& ui) {
            chat::md_reveal(ui, line, 700, 0, 1000, 0);
            EXPECT_EQ(laid->blocks[0].text.skipped, 0);
            expect_same(*laid, *chat::lay_out(ui, line, 700, nullptr, SIZE_MAX), "whole");
        });
    }
}

// ---- long answers read in slices ------------------------------------------------------------------

// Short lines with headings, lists, fences and tables among them: a long answer whose lines are
// mostly read into runs.
std::string short_lines_answer(size_t bytes) {
    std::string s = "# Notes\n\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "Line " + std::to_string(i) + ": a note.\n";
        if (i % 1000 == 0) s += "\n## Part " + std::to_string(i) + "\n- item\n1. step\n> quote\n\n";
        if (i % 5000 == 7)
            s += "```\nint x = " + std::to_string(i) + ";\n```\n| k | v |\n|---|---|\n| a | b |\n\nafter\n";
    }
    return s + "The end.";
}

TEST(MarkdownSlices, ALongAnswerNewToTheWindowIsReadInSlicesAndShownWholeAfterThem) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");  // every face and size, baked before
    const std::string text = short_lines_answer(5 * chat::kReadPerFrame / 2);
    struct Case {
        std::string_view what;
        std::string_view before;  // what the window showed of it the frame before
    } cases[] = {
        {"arrived whole (or opened)", ""},
        {"its first small delta shown, then the rest at once", std::string_view(text).substr(0, 512)},
    };
    for (const Case& c : cases) {
        a.h.run(nullptr, 4);  // nothing cached
        if (!c.before.empty()) a.h.frame([&](ui::Ui& ui) { show_end(ui, c.before, 600); });
        std::shared_ptr<chat::Laid> laid;
        size_t before = c.before.size(), frames = 0;
        float height = 0;
        for (; frames < 20; ++frames) {
            a.h.frame([&](ui::Ui& ui) {
                laid = show_end(ui, text, 600);
                height = chat::md_height(ui, text, 600);
            });
            ASSERT_TRUE(text.starts_with(laid->text)) << c.what;
            EXPECT_LE(laid->text.size() - before, chat::kReadPerFrame) << c.what;
            if (laid->text.size() == text.size()) break;
            // Until read whole, the rest keeps an estimated height, and the next frame is asked for.
            EXPECT_GT(height, laid->height) << c.what;
            EXPECT_EQ(a.h.ui().repaint_after(), 0.0) << c.what;
            before = laid->text.size();
        }
        EXPECT_GE(frames, 2u) << c.what;
        EXPECT_LE(frames, text.size() / chat::kReadPerFrame + 1) << c.what;
        EXPECT_EQ(height, laid->height) << c.what;
        // Shown whole: a record for far fewer blocks than its lines, and every block the layout of the
        // whole text at once gives.
        EXPECT_LT(laid->blocks.size(), size_t(std::count(text.begin(), text.end(), '\n')) / 10) << c.what;
        a.h.frame([&](ui::Ui& ui) {
            constexpr float kAll = 1e9f;
            auto fresh = chat::lay_out(ui, text, 600);
            chat::reveal(ui, *fresh, -kAll, kAll, -kAll);
            chat::md_reveal(ui, text, 600, -kAll, kAll, -kAll);
            expect_same(*laid, *fresh, c.what, 0.5f);
        });
    }
}

TEST(MarkdownSlices, ARunIsReadApartOnlyWhereShownAndNothingElseMoves) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    const std::string text = short_lines_answer(100 * 1024);
    std::shared_ptr<chat::Laid> laid;
    a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, text, 600); });
    ASSERT_EQ(laid->text.size(), text.size());
    const size_t records = laid->blocks.size();
    const float height = laid->height;
    const float mid = height / 2;
    chat::Growth g;
    a.h.frame([&](ui::Ui& ui) { g = chat::md_reveal(ui, text, 600, mid, mid + 500, mid); });
    EXPECT_GT(laid->blocks.size(), records) << "the runs in the window were read apart";
    EXPECT_LT(laid->blocks.size(), records + 2 * 1024 + 100) << "and no others";
    // The window moved with what was corrected above it.
    for (const chat::Placed& pl : laid->blocks) {
        if (pl.bottom < mid + g.above || pl.top > mid + g.above + 500) continue;
        EXPECT_FALSE(pl.run);
        EXPECT_TRUE(pl.laid || pl.kind == BlockKind::Rule);
        if (pl.laid && pl.kind == BlockKind::Paragraph)
            EXPECT_TRUE(pl.text.galley->job.text.starts_with("Line "));
    }
    EXPECT_FLOAT_EQ(laid->height, height + g.all);
}

TEST(MarkdownSlices, WhileANewWidthIsReadTheWholeLayoutAtTheOldWidthStandsIn) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    const std::string text = short_lines_answer(3 * chat::kReadPerFrame);
    std::shared_ptr<chat::Laid> old;
    for (int i = 0; i < 10 && !(old && old->text.size() == text.size()); ++i)
        a.h.frame([&](ui::Ui& ui) { old = show_end(ui, text, 600); });
    ASSERT_EQ(old->text.size(), text.size());
    // Resized a point a frame: each new width is shown by the whole layout at 600 meanwhile.
    for (float w = 599; w > 595; --w)
        a.h.frame([&](ui::Ui& ui) {
            EXPECT_EQ(show_end(ui, text, w), old) << w;
            EXPECT_EQ(chat::md_height(ui, text, w), old->height) << w;
        });
    // Held at the last width, its own layout is read in slices and then shown whole.
    std::shared_ptr<chat::Laid> now;
    int frames = 0;
    for (; frames < 10; ++frames) {
        a.h.frame([&](ui::Ui& ui) { now = show_end(ui, text, 596); });
        if (now->width == 596) break;
    }
    EXPECT_GE(frames, 2);
    ASSERT_EQ(now->width, 596);
    EXPECT_EQ(now->text.size(), text.size());
    // One whole layout is kept per answer: back at 600, the one at 596 stands in while 600 is read again.
    a.h.frame([&](ui::Ui& ui) { EXPECT_EQ(show_end(ui, text, 600), now); });
}

TEST(MarkdownSlices, AReadStoppedMidwayKeepsWhatItReadWhileShownAgainSoon) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    const std::string text = short_lines_answer(4 * chat::kReadPerFrame);
    std::shared_ptr<chat::Laid> first;
    a.h.frame([&](ui::Ui& ui) { first = show_end(ui, text, 600); });
    const size_t read = first->text.size();
    ASSERT_LT(read, text.size());
    // Another width for a frame (nothing whole to stand in), then back: the first read goes on.
    a.h.frame([&](ui::Ui& ui) { EXPECT_EQ(show_end(ui, text, 601)->width, 601); });
    a.h.frame([&](ui::Ui& ui) {
        auto again = show_end(ui, text, 600);
        EXPECT_EQ(again, first);
        EXPECT_GT(again->text.size(), read);
        EXPECT_LE(again->text.size(), read + chat::kReadPerFrame);
    });
    // Not shown for a few frames, it is dropped: shown again, it is read from its start.
    a.h.run(nullptr, 4);
    a.h.frame([&](ui::Ui& ui) {
        auto later = show_end(ui, text, 600);
        EXPECT_NE(later, first);
        EXPECT_LE(later->text.size(), chat::kReadPerFrame);
    });
}

TEST(MarkdownSlices, ALongFenceLaysOutOnlyTheLinesNearWhatIsShownAndReadsWhole) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    std::string text = "Some code:\n\n```\n";
    for (int i = 0; i < 20000; ++i) text += "line_" + std::to_string(i) + "();\n";
    text += "```\nAfter.\n";
    std::shared_ptr<chat::Laid> laid;
    for (int i = 0; i < 10 && !(laid && laid->text.size() == text.size()); ++i)
        a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, text, 600); });
    ASSERT_EQ(laid->text.size(), text.size());
    const size_t at = size_t(std::find_if(laid->blocks.begin(), laid->blocks.end(),
                                          [](const chat::Placed& pl) { return pl.kind == BlockKind::Code; }) -
                             laid->blocks.begin());
    ASSERT_LT(at, laid->blocks.size());
    const chat::Placed* fence = &laid->blocks[at];
    const float mid = (fence->top + fence->bottom) / 2;
    a.h.frame([&](ui::Ui& ui) {
        a.h.recorder().clear();
        auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, 1000));
        chat::md(p, text, true, 20, -mid, 600);
    });
    fence = &laid->blocks[at];
    ASSERT_TRUE(fence->grid);
    const chat::Placed::Grid& g = *fence->grid;
    ASSERT_EQ(g.code.size(), 20000u);
    EXPECT_GT(g.laid_lines, 40u);
    EXPECT_LT(g.laid_lines, 200u);
    const size_t middle = size_t((mid - fence->top) / 20);
    ASSERT_TRUE(g.code[middle]);
    EXPECT_EQ(g.code[middle]->job.text, chat::code_line(*laid, *fence, middle));
    EXPECT_EQ(chat::code_line(*laid, *fence, 12345), "line_12345();");
    EXPECT_FALSE(g.code[0]);
    // Scrolled far along the block, again and again: what is kept stays bounded.
    const float top = fence->top, bottom = fence->bottom;  // the blocks after it may be read apart meanwhile
    for (float y = top; y < bottom; y += 5000)
        a.h.frame([&](ui::Ui& ui) {
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, 1000));
            chat::md(p, text, true, 20, -y, 600);
        });
    EXPECT_LE(g.laid_lines, 4096u + 200u);
}

// ---- plain text, last parts first, long fences --------------------------------------------------

// A pasted log: short lines, empty ones, and one line of 200 KB of words (read as pieces).
std::string pasted_log(size_t bytes) {
    std::string s;
    s.reserve(bytes + 64);
    for (int i = 0; s.size() < bytes; ++i) {
        s += "2026-12-18 06:18:" + std::to_string(i % 60) + " INFO worker[" + std::to_string(i) +
             "] served /api/items in 12 ms\n";
        if (i % 997 == 0) s += "\n";
        if (i == 3000)
            while (s.size() < 400 * 1024) s += "stacktrace frame at module.function(file.cc:123) ";
    }
    return s + "the last line of the log";
}

TEST(PlainSlices, AMessageOfMegabytesIsReadInSlicesAndEqualsALayoutMadeAtOnce) {
    Answer a;
    a.height("x");
    const std::string log = pasted_log(10 << 20);
    constexpr float kWrap = 430;
    std::shared_ptr<chat::Laid> laid;
    size_t before = 0, frames = 0;
    for (; frames < 100; ++frames) {
        a.h.frame([&](ui::Ui& ui) { laid = chat::plain_laid_out(ui, log, kWrap, false); });
        ASSERT_TRUE(std::string_view(log).starts_with(laid->text));
        EXPECT_LE(laid->text.size() - before, chat::kReadPerFrame);
        before = laid->text.size();
        if (before == log.size()) break;
    }
    EXPECT_LE(frames, log.size() / chat::kReadPerFrame + 1);
    ASSERT_EQ(laid->text.size(), log.size());
    EXPECT_LT(laid->blocks.size(), size_t(std::count(log.begin(), log.end(), '\n')) / 100) << "lines kept in runs";
    // The same blocks as a layout of the whole text at once, and once the same places are shown (its
    // start, the long line, its end), the same rows there.
    a.h.frame([&](ui::Ui& ui) {
        auto fresh = chat::lay_out(ui, log, kWrap, nullptr, chat::kLaidWhole, true);
        expect_same(*laid, *fresh, "read", 0.5f);
        for (float at : {0.0f, 45000.0f, laid->height / 3, laid->height - 500}) {
            chat::plain_reveal(ui, log, kWrap, at, at + 1000, at);
            chat::reveal(ui, *fresh, at, at + 1000, at);
        }
        expect_same(*laid, *fresh, "shown", 0.5f);
    });
    // A line of megabytes is read as pieces of at most kPiece bytes, each ended after a blank: they
    // make up the line, and a layout of them costs a piece at a time.
    const size_t from = log.find("stacktrace"), to = log.find('\n', from);
    const std::string_view line = std::string_view(log).substr(from, to - from);
    a.h.frame([&](ui::Ui& ui) {
        auto whole = chat::lay_out(ui, line, kWrap, nullptr, SIZE_MAX, true);
        std::string joined;
        for (const chat::Placed& pl : whole->blocks) {
            ASSERT_TRUE(pl.laid);
            EXPECT_LE(pl.next - pl.start, chat::kPiece);
            if (pl.next < line.size()) EXPECT_EQ(line[pl.next - 1], ' ');
            joined += pl.text.galley->job.text;
        }
        EXPECT_GT(whole->blocks.size(), 10u);
        EXPECT_EQ(joined, line);
    });
}

// Painted texts, in reading order.
std::vector<std::string> painted(ui::Harness& h) {
    std::vector<std::string> out;
    for (const auto& op : h.recorder().ops)
        if (op.kind == PaintOp::Text) out.push_back(op.text);
    return out;
}

// Whether a painted text holds `what` (a code line is painted a token at a time).
bool holds(const std::vector<std::string>& texts, std::string_view what) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(what) != std::string::npos; });
}

// A line without blanks longer than a piece is cut between clusters: no family, flag or accented letter is
// split between two pieces.
TEST(PlainSlices, ALongLineWithoutBlanksIsCutBetweenClusters) {
    Answer a;
    for (const std::string unit : {"👨‍👩‍👧", "🇫🇷", "e\u0301\u0302"}) {
        std::string line;
        while (line.size() < 2 * chat::kPiece + 100) line += unit;
        a.h.frame([&](ui::Ui& ui) {
            auto whole = chat::lay_out(ui, line, 430, nullptr, SIZE_MAX, true);
            ASSERT_GT(whole->blocks.size(), 1u);
            std::string joined;
            for (const chat::Placed& pl : whole->blocks) {
                EXPECT_EQ(pl.start % unit.size(), 0u) << unit << " split at " << pl.start;
                joined += pl.text.galley->job.text;
            }
            EXPECT_EQ(joined, line);
        });
    }
}

TEST(PlainSlices, ALongTextNewToTheWindowShowsItsEndInItsFirstFrame) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    std::string fenced = short_lines_answer(3 << 20) + "\n\n```\n";
    for (int i = 0; i < 100000; ++i) fenced += "fenced_line_" + std::to_string(i) + "();\n";
    struct Case {
        std::string_view what;
        std::string text;
        bool plain;
        std::string_view last, first;
    } cases[] = {
        {"an answer", short_lines_answer(10 << 20), false, "The end.", "Notes"},
        {"an answer ending in an open fence", fenced, false, "fenced_line_99999", "Notes"},
        {"a user's message", pasted_log(10 << 20), true, "the last line of the log", "worker[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.h.run(nullptr, 4);  // nothing cached
        constexpr float kWidth = 600, kView = 1000;
        bool shown = false;
        a.h.frame([&](ui::Ui& ui) {
            a.h.recorder().clear();
            float height = c.plain ? chat::plain_height(ui, c.text, kWidth) : chat::md_height(ui, c.text, kWidth);
            // The view at the end: its window laid out, then painted.
            if (c.plain)
                chat::plain_reveal(ui, c.text, kWidth, height - 2 * kView, height + kView, height - kView);
            else
                chat::md_reveal(ui, c.text, kWidth, height - 2 * kView, height + kView, height - kView);
            height = c.plain ? chat::plain_height(ui, c.text, kWidth) : chat::md_height(ui, c.text, kWidth);
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, kView));
            const float y = kView - height;
            if (c.plain)
                chat::plain_paint(p, c.text, 20, y, kWidth);
            else
                chat::md(p, c.text, true, 20, y, kWidth);
            // Still being read from its start.
            auto reading = c.plain ? chat::plain_laid_out(ui, c.text, kWidth, false) : chat::laid_out(ui, c.text, kWidth);
            EXPECT_LT(reading->text.size(), c.text.size());
        });
        const auto texts = painted(a.h);
        shown = holds(texts, c.last);
        EXPECT_TRUE(shown) << "its last line in the first frame";
        EXPECT_GT(texts.size(), 10u);
        EXPECT_LT(texts.size(), 500u) << "a screenful";
        // Meanwhile a view at its top shows its start.
        a.h.frame([&](ui::Ui& ui) {
            a.h.recorder().clear();
            if (c.plain) {
                chat::plain_reveal(ui, c.text, kWidth, -kView, 2 * kView, 0);
                auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, kView));
                chat::plain_paint(p, c.text, 20, 0, kWidth);
            } else {
                chat::md_reveal(ui, c.text, kWidth, -kView, 2 * kView, 0);
                auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, kView));
                chat::md(p, c.text, true, 20, 0, kWidth);
            }
        });
        EXPECT_TRUE(holds(painted(a.h), c.first)) << "its start at the top";
        // Once read whole, its own layout shows the same end.
        for (int i = 0; i < 200; ++i) {
            bool whole = false;
            a.h.frame([&](ui::Ui& ui) {
                auto r = c.plain ? chat::plain_laid_out(ui, c.text, kWidth, false) : chat::laid_out(ui, c.text, kWidth);
                whole = r->text.size() == c.text.size();
                auto s = c.plain ? chat::plain_laid_out(ui, c.text, kWidth) : chat::shown_layout(ui, c.text, kWidth);
                if (whole) EXPECT_EQ(r, s) << "the stand-in goes once read whole";
            });
            if (whole) break;
        }
        a.h.frame([&](ui::Ui& ui) {
            a.h.recorder().clear();
            float height = c.plain ? chat::plain_height(ui, c.text, kWidth) : chat::md_height(ui, c.text, kWidth);
            for (int k = 0; k < 4; ++k) {
                if (c.plain)
                    chat::plain_reveal(ui, c.text, kWidth, height - 2 * kView, height + kView, height - kView);
                else
                    chat::md_reveal(ui, c.text, kWidth, height - 2 * kView, height + kView, height - kView);
                height = c.plain ? chat::plain_height(ui, c.text, kWidth) : chat::md_height(ui, c.text, kWidth);
            }
            auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, kView));
            if (c.plain)
                chat::plain_paint(p, c.text, 20, kView - height, kWidth);
            else
                chat::md(p, c.text, true, 20, kView - height, kWidth);
        });
        const auto later = painted(a.h);
        EXPECT_TRUE(holds(later, c.last)) << "read whole";
    }
}

TEST(MarkdownSlices, AFenceOpenWhereASliceEndsIsReadOnFromWhereItStopped) {
    Answer a;
    a.height(testmd::long_answer(2) + "**bold** `code`\n");
    std::string text = "Some code:\n\n```\n";
    for (int i = 0; i < 200000; ++i) text += "line_" + std::to_string(i) + "();\n";
    text += "```\nAfter.\n";
    const size_t open = text.find("```");
    std::shared_ptr<chat::Laid> laid;
    size_t lines = 0, frames = 0;
    for (; frames < 100 && !(laid && laid->text.size() == text.size()); ++frames) {
        a.h.frame([&](ui::Ui& ui) { laid = chat::laid_out(ui, text, 600); });
        if (laid->text.size() == text.size()) break;
        // The block still open where the slice ended: its reading stopped at the last whole line.
        EXPECT_EQ(laid->fence.start, open);
        EXPECT_GT(laid->fence.lines, lines) << "read on, not again";
        EXPECT_EQ(laid->fence.pos, laid->text.size()) << "slices end after a line feed";
        lines = laid->fence.lines;
    }
    ASSERT_EQ(laid->text.size(), text.size());
    EXPECT_GE(frames, 8u);
    auto fence = [&] {
        return &*std::find_if(laid->blocks.begin(), laid->blocks.end(),
                              [](const chat::Placed& pl) { return pl.kind == BlockKind::Code; });
    };
    EXPECT_EQ(fence()->row, 200000u);
    EXPECT_FLOAT_EQ(fence()->bottom - fence()->top, 20 * 200000 + 24 + 14);
    // Shown at its end, its last lines are found without a record a line of the block's text.
    const float bottom = fence()->bottom;
    a.h.frame([&](ui::Ui& ui) {
        a.h.recorder().clear();
        auto p = ui.painter().with_clip(ui::Rect::from_xywh(0, 0, 1200, 1000));
        chat::md(p, text, true, 20, 900 - bottom, 600);
    });
    const auto texts = painted(a.h);
    EXPECT_TRUE(holds(texts, "line_199999"));
    ASSERT_TRUE(fence()->grid);
    EXPECT_EQ(chat::code_line(*laid, *fence(), 123456), "line_123456();");
}

}  // namespace
