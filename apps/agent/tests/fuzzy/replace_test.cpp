// The tolerant replacement: input checks, the chain and its refusals, the read_file gutter path,
// escape handling, re-indentation and the splice.
#include <gtest/gtest.h>

#include "fuzzy/fuzzy.hpp"
#include "fuzzy/texts.hpp"
#include "kit/fill.hpp"

namespace {

namespace texts = fuzzy::texts;

// replace_all comes last and has a default, so a table row can leave it out and name just the four
// strings.
struct Edit {
    const char* what;
    std::string file, old, new_text;
    bool replace_all = false;
};

// Expected success: the new text and the strategy that matched.
struct Success {
    Edit edit;
    std::string text;
    std::string strategy;
};

// Expected refusal: the whole message.
struct Refusal {
    Edit edit;
    std::string message;
};

kit::Result<fuzzy::Replaced> run(const Edit& e) { return fuzzy::replace(e.file, e.old, e.new_text, e.replace_all); }

// A failed ASSERT returns from this helper only: the remaining rows of the table are skipped,
// while the calling test goes on. The trace names the row by its label.
void expect_successes(const std::vector<Success>& cases) {
    for (const Success& c : cases) {
        SCOPED_TRACE(c.edit.what);
        auto r = run(c.edit);
        // This has to stop the helper before r is dereferenced below, as a refused edit holds an
        // error instead of a replacement.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->strategy, c.strategy);
    }
}

void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.edit.what);
        auto r = run(c.edit);
        // If an edit is accepted by mistake, the text it produced is printed, and error() is not
        // read.
        ASSERT_FALSE(r.ok()) << r->text;
        EXPECT_EQ(r.error(), c.message);
    }
}

// Builds the whole refusal from the message template. The default empty hint fits quotes that
// resemble no line of the file.
std::string no_match(std::string_view hint = "") { return kit::fill(texts::NO_MATCH, {hint}); }

// ---- input checks and the chain's order ------------------------------------------------------------

TEST(Replace, InputChecks) {
    // The blank quote includes U+3000, so white space outside ASCII counts as blank too. In the
    // identical case the quote does occur in the file, yet the edit is refused instead of reported
    // as a replacement that changes nothing.
    expect_refusals({
        {{"empty old", "abc", "", "x"}, std::string(texts::OLD_EMPTY)},
        {{"blank old", "abc", " \n\t\u3000", "x"}, std::string(texts::OLD_BLANK)},
        {{"identical strings", "abc", "abc", "abc"}, std::string(texts::IDENTICAL)},
        {{"nothing like it, empty hint", "abc\n", "zzzzzz", "y"}, no_match()},
    });
}

TEST(Replace, FirstMatchingStrategyWins) {
    // Each quote is spoiled just enough that the strategies before the named one find nothing. In
    // the line_trimmed row the two trailing blanks rule out an exact match; the whole line is then
    // replaced, and the new text takes over the file's four spaces.
    expect_successes({
        {{"exact", "a = 1\nb = 2\n", "b = 2", "b = 3"}, "a = 1\nb = 3\n", "exact"},
        {{"line_trimmed", "if x:\n    go()\n", "go()  ", "stop()"}, "if x:\n    stop()\n", "line_trimmed"},
        {{"whitespace_normalized", "x  =\t1;\n", "x = 1;", "x = 2;"}, "x = 2;\n", "whitespace_normalized"},
        {{"escape_normalized", "a\nb\n", "a\\nb", "c"}, "c\n", "escape_normalized"},
        {{"unicode_normalized", "say(\u201chi\u201d)\n", "say(\"hi\")", "say(\"ho\")"}, "say(\"ho\")\n",
         "unicode_normalized"},
        {{"context_aware", "value = compute(a, b)\n", "value = compute(a, x)", "value = 0"}, "value = 0\n",
         "context_aware"},
    });
}

TEST(Replace, NonExactNoteAndSpan) {
    auto r = fuzzy::replace("head\nvalue = compute(a, b)\n", "value = compute(a, x)", "v = 1", false);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->notes, std::vector<std::string>{kit::fill(texts::NON_EXACT_NOTE, {"context_aware"})});
    // The span is where the replacement lies in the new text: "head" and its line feed take 5
    // bytes and "v = 1" takes 5 more, giving 5 to 10.
    EXPECT_EQ(r->span, (fuzzy::Range{5, 10}));
    EXPECT_EQ(r->count, 1u);

    auto exact = fuzzy::replace("head\nbody\n", "body", "b", false);
    ASSERT_TRUE(exact.ok());
    EXPECT_TRUE(exact->notes.empty());
}

// ---- several matches -------------------------------------------------------------------------------

TEST(Replace, FoundMatchesListsLinesAndCounts) {
    std::string two = "a\nb\nfoo();\nc\nd\ne\nf\ng\n    foo();  \n";
    std::string seven;
    for (int i = 1; i <= 7; ++i) seven += "x" + std::to_string(i) + " = hit\n";
    // Leading blanks go before the cut is made, so the entry shows 80 full q's. The match itself
    // lies behind the cut and does not appear.
    std::string long_line = "  " + std::string(90, 'q') + " hit\nhit\n";
    // Each listing begins with the number of matches found, not the number of entries shown: seven
    // matches give a 7 above five entries.
    auto head = [](int n) { return kit::fill(texts::FOUND_MATCHES, {std::to_string(n)}) + "\n"; };
    expect_refusals({
        {{"two exact matches", two, "foo();", "bar();"}, head(2) + "  L3: foo();\n  L9: foo();"},
        {{"seven: five entries and the rest counted", seven, "hit", "miss"},
         head(7) + "  L1: x1 = hit\n  L2: x2 = hit\n  L3: x3 = hit\n  L4: x4 = hit\n  L5: x5 = hit\n  ... and 2 more"},
        {{"entries trimmed and cut after 80 characters", long_line, "hit", "miss"},
         head(2) + "  L1: " + std::string(80, 'q') + "\n  L2: hit"},
        {{"approximate matches never replace all", "value = compute(a, b)\nother\nvalue = compute(a, c)\n",
          "value = compute(a, x)", "v", true},
         kit::fill(texts::APPROXIMATE_ALL, {"2", "context_aware"})},
    });
    // Two anchored blocks without a middle, straight from the approximate table.
    auto blocks = fuzzy::chain("s\ne\nz\ns\ne\n", "s\ne", "t\ne", false, fuzzy::APPROXIMATE);
    // chain gives an optional result, so the test first makes sure that one is there and then that
    // it is a refusal. Both are needed before error() is read below.
    ASSERT_TRUE(blocks && !blocks->ok());
    EXPECT_EQ(blocks->error(), head(2) + "  L1: s\n  L4: s");
}

TEST(Replace, ReplaceAll) {
    auto r = fuzzy::replace("  k()\nx\n  k()  \n", "k()", "m()", true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->strategy, "exact");
    // The exact match covers only k(), so the indentation before it and the blanks after it
    // survive untouched.
    EXPECT_EQ(r->text, "  m()\nx\n  m()  \n");
    EXPECT_EQ(r->count, 2u);

    // The trailing blank in the quote rules out an exact match. line_trimmed then takes whole
    // lines, and the indentation has to be put back on each replaced line.
    auto trimmed = fuzzy::replace("    go(1)\nx\n    go(1)\n", "go(1) ", "go(2)", true);
    ASSERT_TRUE(trimmed.ok()) << trimmed.error();
    EXPECT_EQ(trimmed->strategy, "line_trimmed");
    EXPECT_EQ(trimmed->text, "    go(2)\nx\n    go(2)\n");
    EXPECT_EQ(trimmed->count, 2u);
    // With several replacements the span covers the first one only: four spaces and the five
    // characters of go(2) make 0 to 9.
    EXPECT_EQ(trimmed->span, (fuzzy::Range{0, 9}));
}

TEST(Replace, OverlappingWindowsReplaceOnlyDisjointOnes) {
    // Windows at lines 1-2 and 2-3 overlap: the earlier is replaced, the one reaching into it skipped.
    auto r = fuzzy::replace("a\na\na", " a\n a", "b\nb", true);
    ASSERT_TRUE(r.ok()) << r.error();
    // The windows are bytes 0 to 3 and 2 to 5. Once the first is replaced, the second would start
    // inside text that is already gone, so the last line stays as it was.
    EXPECT_EQ(r->text, "b\nb\na");
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(r->span, (fuzzy::Range{0, 3}));

    // Four equal lines: windows 1-2 and 3-4 are disjoint, both replaced.
    auto four = fuzzy::replace("a\na\na\na\n", " a\n a", "b", true);
    ASSERT_TRUE(four.ok()) << four.error();
    EXPECT_EQ(four->text, "b\nb\n");
    // Three windows match, at bytes 0 to 3, 2 to 5 and 4 to 7. The middle one overlaps the first
    // and is skipped; the third starts after the first ends and is replaced, which makes two.
    EXPECT_EQ(four->count, 2u);
}

// ---- read_file gutter ------------------------------------------------------------------------------

TEST(Gutter, StripGutter) {
    // min_lines is the least number of numbered lines the text must have, and an empty expected
    // value means that the text is not taken for numbered output.
    struct Case {
        const char* text;
        std::size_t min_lines;
        std::optional<std::string> expected;
    };
    // Numbers must rise by one per line, with a blank line using up a number: 7, blank, 9 is
    // accepted, while 12 followed by 14 is not. Only the first bar ends the prefix, so "3|x|y"
    // keeps its second bar. A text without any numbered line is refused even when the minimum is
    // 0.
    const Case cases[] = {
        {"12|  foo();", 1, "  foo();"},
        {"12|a\n13|b", 2, "a\nb"},
        {"12|a", 2, std::nullopt},
        {"7|a\n\n9|b", 1, "a\n\nb"},           // a blank line counts as a numbered one
        {"7|a\n  \n9|b", 1, "a\n  \nb"},
        {"  \n5|a\n6|b", 2, "  \na\nb"},        // ... but not before the first number
        {"12|a\n14|b", 1, std::nullopt},
        {"12|a\nplain", 1, std::nullopt},
        {"plain", 0, std::nullopt},
        {"99999999999999999999|a", 1, std::nullopt},  // does not fit a machine word
        {"18446744073709551615|a", 1, "a"},
        {"\u0661|a", 1, std::nullopt},                // digits, but not ASCII ones
        {"3|x|y\r", 1, "x|y\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fuzzy::strip_gutter(c.text, c.min_lines), c.expected);
    }
    // One line that starts with digits and a bar is enough. The check is looser than strip_gutter,
    // as it accepts digits outside ASCII; digits further along the line or a bar without digits do
    // not count.
    EXPECT_TRUE(fuzzy::has_gutter_line("x\n12|y"));
    EXPECT_TRUE(fuzzy::has_gutter_line("\u0663|y"));
    EXPECT_FALSE(fuzzy::has_gutter_line("x 12|y\n|z"));
}

TEST(Gutter, ReplacePaths) {
    const std::string note(texts::GUTTER_NOTE);
    // Both strings lose their prefix before the search, and the indentation behind the bar is kept
    // as part of the text.
    auto ok = fuzzy::replace("int a;\n    foo();\n", "12|    foo();", "12|    bar();", false);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->text, "int a;\n    bar();\n");
    EXPECT_EQ(ok->notes, std::vector<std::string>{note});

    // A new text without prefixes is used as it stands, even though the quote had them.
    auto plain_new = fuzzy::replace("a  b\nc\n", "1|a  b\n2|c", "z", false);
    ASSERT_TRUE(plain_new.ok()) << plain_new.error();
    EXPECT_EQ(plain_new->text, "z\n");

    // Two prefixed lines may use every normalising strategy; a single one only line_trimmed.
    auto two = fuzzy::replace("a b\nc\n", "12|a  b\n13|c", "12|x\n13|y", false);
    ASSERT_TRUE(two.ok()) << two.error();
    EXPECT_EQ(two->strategy, "whitespace_normalized");
    EXPECT_EQ(two->text, "x\ny\n");

    // The hint is computed from the quote without its prefix, since that is the text the refusal
    // is expected to have searched for.
    const std::string hint = fuzzy::no_match_hint("a  b", "a b\n");
    // In the first row neither string occurs in the file, so the message shows that identical
    // texts are reported ahead of a failed search. In the second, one line of the new text has a
    // prefix and the other has none, so it is unclear whether the prefix belongs to the text.
    expect_refusals({
        {{"only the prefixes differ", "zzz\n", "12|foo", "7|foo"}, std::string(texts::IDENTICAL)},
        {{"new prefixed on some lines only", "foo\n", "1|foo\n2|bar", "1|x\ny"}, std::string(texts::GUTTER_AMBIGUOUS)},
        {{"one prefixed line: no whitespace-normalised match", "a b\n", "12|a  b", "x"},
         kit::fill(texts::NO_MATCH_GUTTER, {hint})},
    });
    // Makes sure the last row above really compares a hint; with an empty one it could not tell
    // whether the hint was passed on.
    EXPECT_NE(hint, "");

    // A file with numbered-looking lines is never searched with stripped text: the quote goes on to
    // the approximate table unchanged.
    auto numbered = fuzzy::replace("3|x\nfoo bar\n", "12|foo bar", "baz", false);
    ASSERT_TRUE(numbered.ok()) << numbered.error();
    // The quote keeps its "12|" and still matches on similarity: seven shared characters out of 10
    // and 7 give 14/17, about 0.82.
    EXPECT_EQ(numbered->strategy, "context_aware");
    EXPECT_EQ(numbered->text, "3|x\nbaz\n");
    // So are non-consecutive numbers.
    auto gap = fuzzy::replace("xyz\n", "12|a\n14|b", "c", false);
    ASSERT_FALSE(gap.ok());
    // The message is the plain one, and its hint comes from the quote with its prefixes still on,
    // because nothing was stripped.
    EXPECT_EQ(gap.error(), kit::fill(texts::NO_MATCH, {fuzzy::no_match_hint("12|a\n14|b", "xyz\n")}));
}

// ---- escapes ---------------------------------------------------------------------------------------

TEST(Escapes, DriftIsRefused) {
    // In these rows the new text repeats the escaping of the quote, so accepting the edit would
    // write backslashes that the file does not have at that place. In the last row the quote and
    // the new text have backslash runs of 2 and 2, where the file has 1 and 1.
    expect_refusals({
        {{"escaped quotes in both strings, not in the file", "say(\"hi\")\n", "say(\\\"hi\\\")", "say(\\\"ho\\\")"},
         kit::fill(texts::ESCAPED_QUOTE, {"\\\""})},
        {{"escaped apostrophes", "say('hi')\n", "say(\\'hi\\')", "say(\\'ho\\')"},
         kit::fill(texts::ESCAPED_QUOTE, {"\\'"})},
        {{"an escaped line break where the file has a real one", "a\nb\n", "a\\nb", "a\\nc"},
         std::string(texts::ESCAPED_LINE_BREAK)},
        {{"two doubled backslash runs", "p = \"a\\b\\c\";\n", "p = \"a\\\\b\\\\c\";", "p = \"a\\\\b\\\\d\";"},
         std::string(texts::DOUBLED_BACKSLASHES)},
    });
    // These are the neighbours of the refusals above. A single doubled run is not enough evidence,
    // and the new text is written with both backslashes. With two runs the edit passes because the
    // new text has runs of 1 and 1, as the file does. An escaped quote that the file contains is
    // genuine.
    expect_successes({
        {{"one doubled single backslash alone is let through", "p = \"a\\b\";\n", "p = \"a\\\\b\";",
          "p = \"a\\\\c\";"},
         "p = \"a\\\\c\";\n",
         "context_aware"},
        {{"doubled runs, but new has the file's counts", "p = \"a\\b\\c\";\n", "p = \"a\\\\b\\\\c\";",
          "p = \"a\\b\\d\";"},
         "p = \"a\\b\\d\";\n",
         "context_aware"},
        {{"the file itself has the escaped quote", "s = \"\\\"\" + x\n", "s = \"\\\"\" + x", "s = \"\\\"\" + y"},
         "s = \"\\\"\" + y\n",
         "exact"},
    });
}

// A file whose lines end in CRLF keeps them in the replaced lines when the quote had plain line feeds.
TEST(Replace, CrlfFilesKeepTheirLineEnds) {
    // In the first row the matched range takes in the CR of line b, so the last new line needs a
    // CR as well as the inner ones; without it, z would end in a bare line feed. In the block row
    // the first and last lines agree and the middle is merely similar.
    expect_successes({
        {{"lines matched without their CR", "a\r\nb\r\nc\r\n", "a\nb", "x\ny\nz"}, "x\r\ny\r\nz\r\nc\r\n", "line_trimmed"},
        {{"an approximate block", "fn f() {\r\n  one();\r\n  two();\r\n}\r\nrest\r\n", "fn f() {\n  uno();\n  two();\n}",
          "fn f() {\n  three();\n}"},
         "fn f() {\r\n  three();\r\n}\r\nrest\r\n", "block_anchor"},
        {{"a file with plain line feeds is left so", "a\nb\nc\n", "a \nb", "x\ny"}, "x\ny\nc\n", "line_trimmed"},
    });
}

// The adaptation looks at the matched region and applies to exact matches as well. A quote of "a"
// plus CR has the CR in its region, so the two characters \r in the new text become a real one.
TEST(Escapes, TabAndCarriageReturnAdaptation) {
    expect_successes({
        {{"\\t becomes a TAB when the region has TABs, even exactly matched", "\tx = 1\n", "\tx = 1", "\\tx = 2"},
         "\tx = 2\n",
         "exact"},
        {{"... and stays two characters otherwise", "    x = 1\n", "    x = 1", "\\tx = 2"}, "\\tx = 2\n", "exact"},
        {{"\\r becomes a CR when the region has one", "a\r\nb\n", "a\r", "c\\r"}, "c\r\nb\n", "exact"},
        {{"no CR in the region", "a\nb\n", "a", "c\\r"}, "c\\r\nb\n", "exact"},
    });
}

// ---- re-indentation --------------------------------------------------------------------------------

TEST(Reindent, NewTextFollowsTheFileIndentation) {
    // The first row replaces the quote's two-space base with the file's four: foo(1) goes from 2
    // to 4, baz() from 4 to 6, and qux(), which had less than the base, gets 4. Blank lines stay
    // as they are. In the third row the match starts in the middle of a line, so its leading
    // blanks are not indentation and the new text goes in unchanged.
    expect_successes({
        {{"two spaces in old, four in the file", "    foo()\n    bar()\n", "  foo()\n  bar()",
          "  foo(1)\n\n    baz()\nqux()\n  "},
         "    foo(1)\n\n      baz()\n    qux()\n  \n",
         "line_trimmed"},
        {{"exact matches are never re-indented", "  a\n", "  a", "b"}, "b\n", "exact"},
        {{"a match after other text on its line", "let  y =  f(a,  b);\n", " f(a, b);", " g(x);"},
         "let  y = g(x);\n",
         "whitespace_normalized"},
        {{"TABs in the file", "\tif x:\n\t\tgo()\n", "if x:\n    go()", "if y:\n    go()"},
         "\tif y:\n\t    go()\n",
         "line_trimmed"},
    });
    EXPECT_EQ(fuzzy::reindent("  x", "  ", "\t"), "\tx");
    // A line indented less than the old base still gets the whole new base, not a part of it.
    EXPECT_EQ(fuzzy::reindent(" x", "  ", "\t"), "\tx");
    // A line of nothing but blanks is returned unchanged, even though it starts with white space.
    EXPECT_EQ(fuzzy::reindent(" \t ", "  ", "\t"), " \t ");
    EXPECT_EQ(fuzzy::leading_ws(" \t x "), " \t ");
    // The result lists the length of each run of backslashes in order. Behind the C++ escaping the
    // text has runs of one, three and one, and a run at the very end counts.
    EXPECT_EQ(fuzzy::escape_drift("a\\b\\\\\\c\\"), (std::vector<std::size_t>{1, 3, 1}));
}

// ---- already applied -------------------------------------------------------------------------------

TEST(AlreadyApplied, Rules) {
    struct Case {
        const char* file;
        const char* old;
        const char* new_text;
        bool expected;
    };
    // The new text must be in the file and have at least eight characters once trimmed, so that a
    // short text found by chance proves nothing. Seven accented letters take 14 bytes and still
    // fail, so the length is in characters. An old text that is still present also rules it out,
    // unless it equals the new one.
    const Case cases[] = {
        {"x = compute(2)\n", "x = compute(1)", "x = compute(2)", true},
        {"x = compute(1)\nx = compute(2)\n", "x = compute(1)", "x = compute(2)", false},  // old still there
        {"x = compute(2)\n", "x = compute(2)", "x = compute(2)", true},
        {" abcdefg \n", "zzz", " abcdefg ", false},  // seven characters once trimmed
        {"abcdefgh\n", "zzz", "abcdefgh", true},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n", "zzz", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false},
        {"abc\n", "zzz", "", false},
        {"abcdefgh\n", "zzz", "abcdefghi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(fuzzy::is_already_applied(c.file, c.old, c.new_text), c.expected);
    }
}

}  // namespace
