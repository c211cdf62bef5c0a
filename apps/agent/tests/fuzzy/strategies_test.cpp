// Each match strategy on its own: which byte ranges of the file it reports for a quote.
#include <gtest/gtest.h>

#include "fuzzy/fuzzy.hpp"
#include "kit/utf8.hpp"

namespace {

using fuzzy::Range;
using fuzzy::Ranges;

// The strategy is a function taking the file and then the quote. The expected ranges are byte
// offsets with the end excluded, listed in file order.
struct StrategyCase {
    const char* what;
    fuzzy::StrategyFn strategy;
    std::string file;
    std::string old;
    Ranges expected;
};

// EXPECT lets the table run on after a mismatch, so one run shows every failing row. Whole lists
// are compared, so a missing, extra or reordered range fails.
void run_cases(const std::vector<StrategyCase>& cases) {
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.strategy(c.file, c.old), c.expected);
    }
}

// UTF-8 lengths used below.
constexpr std::size_t kCurly = 3;  // U+201C, U+201D, U+2014
constexpr std::size_t kE = 2;      // U+00E9

TEST(Lines, LinesOfAndWindows) {
    // A range leaves out the line feed but keeps a CR before it. Empty text is one empty line, and
    // a final line feed is followed by one more empty line, here at 2 to 2.
    EXPECT_EQ(fuzzy::lines_of(""), (Ranges{{0, 0}}));
    EXPECT_EQ(fuzzy::lines_of("a\n"), (Ranges{{0, 1}, {2, 2}}));
    EXPECT_EQ(fuzzy::lines_of("ab\r\nc"), (Ranges{{0, 3}, {4, 5}}));

    Ranges lines = fuzzy::lines_of("a\nb\nc");
    auto all = [](std::size_t) { return true; };
    // A window runs from the start of its first line to the end of its last: with two lines each,
    // 0 to 3 and then 2 to 5.
    EXPECT_EQ(fuzzy::windows(lines, 2, all), (Ranges{{0, 3}, {2, 5}}));
    EXPECT_EQ(fuzzy::windows(lines, 3, all), (Ranges{{0, 5}}));
    // More lines than the file has, or none at all, must give an empty list and not a window
    // reaching past the end.
    EXPECT_TRUE(fuzzy::windows(lines, 4, all).empty());
    EXPECT_TRUE(fuzzy::windows(lines, 0, all).empty());
    // The predicate gets a line index counted from 0, so refusing 1 drops the line b.
    EXPECT_EQ(fuzzy::windows(lines, 1, [](std::size_t i) { return i != 1; }), (Ranges{{0, 1}, {4, 5}}));
}

TEST(Strategies, Exact) {
    run_cases({
        {"non-overlapping, resuming after each", fuzzy::exact, "aaaa", "aa", {{0, 2}, {2, 4}}},
        {"empty old finds nothing", fuzzy::exact, "abc", "", {}},
        {"case matters", fuzzy::exact, "Foo foo", "foo", {{4, 7}}},
    });
}

TEST(Strategies, LineWindows) {
    // A quote ending in a line feed counts as having one more, empty line. "x, y" with a final
    // line feed is therefore three lines: it fails against z, but matches a line of two blanks and
    // ends at byte 6. Although lines are compared trimmed, the range covers them with their
    // blanks, as in 2 to 12 for an indented foo();.
    run_cases({
        {"line_trimmed: trailing blanks in old, indentation in file", fuzzy::line_trimmed, "a\n    foo();\nb",
         "foo();  ", {{2, 12}}},
        {"line_trimmed: old ending in LF needs a blank line after", fuzzy::line_trimmed, "x\ny\nz", "x\ny\n", {}},
        {"line_trimmed: ... and takes it when there", fuzzy::line_trimmed, "x\ny\n  \nz", "x\ny\n", {{0, 6}}},
        {"line_trimmed: equal lines give overlapping windows", fuzzy::line_trimmed, "a\na\na", " a\n a",
         {{0, 3}, {2, 5}}},
        {"line_trimmed: CR is trimmed like other white space", fuzzy::line_trimmed, "k = 1\r\nz", "k = 1", {{0, 6}}},
        {"indentation_flexible: other indentation", fuzzy::indentation_flexible, "\tx = 1 \ny", "  x = 1 ",
         {{0, 7}}},
        {"indentation_flexible: trailing blanks must agree", fuzzy::indentation_flexible, "\tx = 1\ny", "  x = 1 ",
         {}},
        {"trimmed_boundary: edges may differ in white space", fuzzy::trimmed_boundary, "  a\n b\n c  ", "a\n b\nc",
         {{0, 11}}},
        {"trimmed_boundary: a middle line must agree exactly", fuzzy::trimmed_boundary, "a\n  b\nc", "a\n b\nc",
         {}},
        {"trimmed_boundary: a single line is trimmed", fuzzy::trimmed_boundary, "q\n  w  ", "w", {{2, 7}}},
    });
}

TEST(Strategies, WhitespaceNormalized) {
    // The f stands at byte 10, after a run of two blanks. The quote begins with f, so that run has
    // to stay outside the range.
    const std::string mid_line = "let  y =  f(a,  b);";
    // The accented letter takes two bytes and the blanks two more, so x is at byte 4. An offset
    // counted in characters would be 3 and miss it.
    const std::string accented = "\u00e9  x\t\ty";
    run_cases({
        {"runs of blanks match one space; the range covers the file text", fuzzy::whitespace_normalized,
         "x  =\t1", "x = 1", {{0, 6}}},
        {"blanks before the match stay outside", fuzzy::whitespace_normalized, mid_line, "f(a, b);",
         {{10, mid_line.size()}}},
        {"multi-byte characters keep their offsets", fuzzy::whitespace_normalized, accented, "x y",
         {{kE + 2, accented.size()}}},
        {"a match ending in a blank takes the whole run", fuzzy::whitespace_normalized, "a   b", "a ", {{0, 4}}},
        {"line breaks are not blanks", fuzzy::whitespace_normalized, "a\nb", "a b", {}},
    });
}

TEST(Strategies, EscapeNormalized) {
    // The ranges count the real characters in the file: x, TAB, y and CR are four bytes, though
    // the quote spells them with six. In the last row the letter does occur in the file, but a
    // quote without escapes is left to the other strategies.
    run_cases({
        {"escaped LF matches a real line break", fuzzy::escape_normalized, "a\nb", "a\\nb", {{0, 3}}},
        {"escaped TAB and CR", fuzzy::escape_normalized, "x\ty\r\n", "x\\ty\\r", {{0, 4}}},
        {"nothing to unescape, no ranges", fuzzy::escape_normalized, "a\nb", "a", {}},
    });
}

TEST(Strategies, UnicodeNormalized) {
    const std::string curly = "say \u201chi\u201d!";
    const std::string dash = "a \u2014 b";
    const std::string indented = "    print(\u201chi\u201d)\nnext";
    // Matching is done on folded text and then mapped back to file bytes: the quoted hi covers 3 +
    // 2 + 3 bytes, from 4 to 12. An em dash folds to two hyphens, so a match can end halfway
    // through it and is widened to the full character, while one that starts halfway is dropped.
    run_cases({
        {"straight quotes find typographic ones, covered in full", fuzzy::unicode_normalized, curly, "\"hi\"",
         {{4, 4 + kCurly + 2 + kCurly}}},
        {"two hyphens find an em dash", fuzzy::unicode_normalized, dash, "a -- b", {{0, dash.size()}}},
        {"a range ending inside a replacement takes the whole character", fuzzy::unicode_normalized, "a\u2014b",
         "a-", {{0, 1 + kCurly}}},
        {"a range starting inside a replacement is dropped", fuzzy::unicode_normalized, "a\u2014b", "-b", {}},
        {"line-trimmed fallback on the folded texts", fuzzy::unicode_normalized, indented, "print(\"hi\")  ",
         {{0, indented.find('\n')}}},
        {"folds work in the file direction too", fuzzy::unicode_normalized, "x = \"y\"", "x = \u201cy\u201d",
         {{0, 7}}},
        {"neither text has a folded character", fuzzy::unicode_normalized, "abc", "abd", {}},
        {"zero-width and other dashes are not folded", fuzzy::unicode_normalized, "a\u200bb\u2010c", "ab-c", {}},
    });
}

TEST(Strategies, UnicodeFoldTable) {
    // The checks below cover all of these entries: nine in the mixed sentence, eleven spaces from
    // U+2000 to U+200A, and three more spaces.
    EXPECT_EQ(fuzzy::UNICODE_FOLDS.size(), 23u);
    EXPECT_EQ(fuzzy::unicode_normalize("\u201cq\u201d \u2018s\u2019 a\u2014b c\u2013d e\u2026 \u00a0\u2212"),
              "\"q\" 's' a--b c-d e...  -");
    std::string spaces;
    for (char32_t c = 0x2000; c <= 0x200A; ++c) spaces += fuzzy::unicode_normalize(kit::utf8::encode(c));
    EXPECT_EQ(spaces, std::string(11, ' '));
    EXPECT_EQ(fuzzy::unicode_normalize("\u202f\u205f\u3000"), "   ");
    // Characters that look much like folded ones must come back unchanged, so that folding does
    // not spread beyond the table.
    EXPECT_EQ(fuzzy::unicode_normalize("\u200b\u2010\u2015\u00ad"), "\u200b\u2010\u2015\u00ad");
    // A character outside the table gives no value, which is different from folding to an empty
    // string.
    EXPECT_FALSE(fuzzy::unicode_repl(U'x'));
    EXPECT_EQ(fuzzy::unicode_repl(U'\u2026'), "...");
}

TEST(Strategies, BlockAnchor) {
    // The middle abcxy shares abc with the quoted abcde, so the similarity is 2 * 3 / 10 = 0.6.
    const std::string one_candidate = "x\nbegin\nabcxy\nend\ny";
    // Two blocks with the same anchors call for a closer middle. Against abcxz the first block
    // scores 2 * 4 / 10 = 0.8 and the second only 0.6, so just the first is reported, at bytes 0
    // to 15.
    const std::string two_candidates = "begin\nabcxy\nend\nbegin\nabxcy\nend";
    const std::string curly = "say \u201chi\u201d\nmiddle\nend";
    run_cases({
        {"one line: nothing", fuzzy::block_anchor, "a\nb", "a", {}},
        {"two lines: every window with both anchors", fuzzy::block_anchor, "  s\ne\nz\ns\n e ", "s\ne",
         {{0, 5}, {8, 13}}},
        {"one candidate: middle similarity 0.6 is enough", fuzzy::block_anchor, one_candidate,
         "begin\nabcde\nend", {{2, 17}}},
        {"two candidates: 0.6 is not", fuzzy::block_anchor, two_candidates, "begin\nabcde\nend", {}},
        {"two candidates: 0.8 is", fuzzy::block_anchor, two_candidates, "begin\nabcxz\nend", {{0, 15}}},
        {"anchors compare folded", fuzzy::block_anchor, curly, "say \"hi\"\nmiddle\nend", {{0, curly.size()}}},
    });
}

TEST(Strategies, ContextAware) {
    // The first two lines differ in one character of 16, not counting indentation, and both are
    // reported for the quote; the while line is too different. The second range starts at 17 and
    // so takes in its two leading blanks.
    const std::string file = "if (x != null) {\n  if (x == null) {\nwhile (y) {";
    // The limit for middle lines includes 0.8 itself: abcdX against abcde scores 2 * 4 / 10 and
    // passes, while the swapped arguments of foo score about 0.78 and fail. A blank line in the
    // quote is a wildcard in the middle only; as the first line it has to meet a blank line in the
    // file.
    run_cases({
        {"one line: every similar line", fuzzy::context_aware, file, "if (x == null) {", {{0, 16}, {17, 35}}},
        {"old ending in LF needs a blank line after", fuzzy::context_aware, "abcdef\nnext", "abcdef\n", {}},
        {"... and matches with one", fuzzy::context_aware, "abcdef\n\nnext", "abcdef\n", {{0, 7}}},
        {"a middle line at 0.8 passes", fuzzy::context_aware, "first\nabcdX\nlast", "first\nabcde\nlast",
         {{0, 16}}},
        {"a middle line below 0.8 fails", fuzzy::context_aware, "first\nfoo(b, a)\nlast",
         "first\nfoo(a, b)\nlast", {}},
        {"blank middle lines of old match anything", fuzzy::context_aware, "first\nanything\nlast",
         "first\n  \nlast", {{0, 19}}},
        {"a blank first line needs a blank file line", fuzzy::context_aware, "x\nlast", "\nlast", {}},
        {"fewer file lines than old", fuzzy::context_aware, "a", "a\nb", {}},
    });
}

}  // namespace
