// The grep tool: output lines, context and separators, the 300-line cut, skipped files and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tools/fixture.hpp"
#include "tools/walk.hpp"

using kit::json;

namespace {

// Each line carries its own number, counted from 1, so a test can work out the full text of an
// output line from the number alone. Only lines listed in hits begin with "match", which is what
// "^match" looks for.
std::string numbered_lines(int n, const std::vector<int>& hits) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        bool hit = std::find(hits.begin(), hits.end(), i) != hits.end();
        s += (hit ? "match " : "plain ") + std::to_string(i) + "\n";
    }
    return s;
}

// run() is for calls that should succeed: an error is recorded as a failure and gives an empty
// string, which differs from the "no matches" of a search that found nothing.
struct Grep : CtxFixture {
    std::string path(const std::string& rel) { return (dir.path() / rel).string(); }
    std::string run(const json& input) {
        auto out = call(tools::grep, input);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? *out : "";
    }
};

}  // namespace

TEST(GrepTool, PrintsPathLineNumberAndTrimmedText) {
    Grep f;
    std::string src;
    for (int i = 1; i < 12; ++i) src += "// filler\n";
    src += "fn main() {   \n    body();\n}\n";
    f.dir.write("src/main.rs", src);
    EXPECT_EQ(f.run({{"pattern", "fn main"}}), f.path("src/main.rs") + ":12: fn main() {");
    EXPECT_EQ(f.run({{"pattern", "FN MAIN"}, {"case_insensitive", true}}), f.path("src/main.rs") + ":12: fn main() {");
    EXPECT_EQ(f.run({{"pattern", "FN MAIN"}}), "no matches");
}

TEST(GrepTool, ContextAndSeparators) {
    struct Case {
        std::vector<int> hits;
        json context;
        std::vector<std::string> expect;  // "5:" is a match line, "4-" context, "--" the separator
    };
    const std::vector<Case> cases = {
        {{5, 6, 20}, 1, {"4-", "5:", "6:", "7-", "--", "19-", "20:", "21-"}},
        {{5, 8}, 1, {"4-", "5:", "6-", "7-", "8:", "9-"}},
        {{5, 20}, 0, {"5:", "20:"}},
        {{1, 30}, 2, {"1:", "2-", "3-", "--", "28-", "29-", "30:"}},
        {{25}, 50, {"5-", "6-", "7-", "8-", "9-", "10-", "11-", "12-", "13-", "14-", "15-", "16-", "17-", "18-",
                    "19-", "20-", "21-", "22-", "23-", "24-", "25:", "26-", "27-", "28-", "29-", "30-"}},
        {{5, 20}, -2, {"5:", "20:"}},
        {{5, 20}, "3", {"5:", "20:"}},
        {{5, 9}, json::parse("1"), {"4-", "5:", "6-", "--", "8-", "9:", "10-"}},  // as the model sends it
    };
    for (const auto& c : cases) {
        Grep f;
        f.dir.write("f.txt", numbered_lines(30, c.hits));
        std::string got = f.run({{"pattern", "^match"}, {"context", c.context}});
        std::string want;
        for (const auto& e : c.expect) {
            if (!want.empty()) want += '\n';
            if (e == "--") {
                want += "--";
                continue;
            }
            // Rebuilds the output line from its short form: "4-" becomes the path, then "-4- plain
            // 4", and "5:" becomes the path, then ":5: match 5". The mark stands on both sides of
            // the number.
            const std::string n = e.substr(0, e.size() - 1);
            const char m = e.back();
            const bool hit = m == ':';
            want += f.path("f.txt") + m + n + m + ' ' + (hit ? "match " : "plain ") + n;
        }
        EXPECT_EQ(got, want) << "context " << c.context.dump();
    }
}

TEST(GrepTool, LinesAndFilesItSkipsOrCuts) {
    Grep f;
    f.dir.write("crlf.txt", "alpha\r\nbeta\r\n");
    f.dir.write("long.txt", "needle " + std::string(400, 'x') + "\n");
    f.dir.write("wide.txt", "needle " + std::string(400, 'x').replace(0, 300, std::string(300, 'y')) + "\n");
    // The explicit length is seven bytes of text plus the three bytes after it.
    f.dir.write("image.png", std::string("needle \xff\xd8\xff", 10));
    // The "$" must match before the CR of a CRLF line end, and the CR must not be printed.
    EXPECT_EQ(f.run({{"pattern", "ta$"}, {"path", "crlf.txt"}}), f.path("crlf.txt") + ":2: beta");
    EXPECT_EQ(f.run({{"pattern", "beta$"}}), f.path("crlf.txt") + ":2: beta");
    // The text is cut to 300 characters: "needle " takes 7 and leaves room for 293 of the 400 x.
    // The path and line number in front do not count.
    const std::string cut = f.run({{"pattern", "needle"}, {"glob", "long.txt"}});
    EXPECT_EQ(cut, f.path("long.txt") + ":1: needle " + std::string(293, 'x'));
    // a character cut, not a byte cut
    f.dir.write("uni.txt", "needle " + std::string(293, 'x') + "ééé\n");
    EXPECT_EQ(f.run({{"pattern", "needle"}, {"glob", "uni.txt"}}), f.path("uni.txt") + ":1: needle " + std::string(293, 'x'));
    // the image never shows up, whatever its bytes
    EXPECT_EQ(f.run({{"pattern", "needle"}, {"files_only", true}, {"glob", "*.png"}}), "no matches");
}

TEST(GrepTool, StopsAtThreeHundredLines) {
    struct Case {
        int a, b;  // matching lines in a.txt and b.txt
        bool cut;  // the cut line follows 300 lines; an exact 300 is cut too
    };
    // The totals are 305, 305, 300 and 105 matches. The third case shows that the cut line means
    // the limit was reached, not that more matches surely exist.
    for (const auto& c : std::vector<Case>{{290, 15, true}, {300, 5, true}, {150, 150, true}, {100, 5, false}}) {
        Grep f;
        std::string at, bt;
        for (int i = 0; i < c.a; ++i) at += "hit\n";
        for (int i = 0; i < c.b; ++i) bt += "hit\n";
        f.dir.write("a.txt", at);
        f.dir.write("b.txt", bt);
        // Holds a match too, so a glob that let it through would change the number of lines.
        f.dir.write("other.md", "hit\n");
        const std::string out = f.run({{"pattern", "hit"}, {"glob", "*.txt"}});
        std::vector<std::string> lines;
        for (std::size_t i = 0, j; i <= out.size(); i = j + 1) {
            j = out.find('\n', i);
            if (j == std::string::npos) j = out.size();
            lines.push_back(out.substr(i, j - i));
        }
        // the walk's order decides which file comes first; that file is printed whole (up to 300 lines)
        const bool a_first = lines.front().rfind(f.path("a.txt"), 0) == 0;
        // Works out each file's share for either order. For 290 and 15 with a.txt first, it gives
        // 290 and 10 lines; with b.txt first, 15 and 285.
        const std::size_t first = std::min<std::size_t>(a_first ? c.a : c.b, 300);
        const std::size_t second = std::min<std::size_t>(a_first ? c.b : c.a, 300 - first);
        const std::string first_path = f.path(a_first ? "a.txt" : "b.txt");
        ASSERT_EQ(lines.size(), first + second + (c.cut ? 1 : 0));
        // Lines before index first must come from the first file and the others must not, so the
        // matches of the two files are never mixed.
        for (std::size_t i = 0; i < first + second; ++i)
            EXPECT_EQ(lines[i].rfind(first_path, 0) == 0, i < first) << i;
        // Compares two bools, so it also fails when the cut line appears without need.
        EXPECT_EQ(lines.back() == "... more matches cut; narrow the search", c.cut);
        // files_only has no cut
        EXPECT_EQ(f.run({{"pattern", "hit"}, {"files_only", true}, {"glob", "*.txt"}}).find("cut"), std::string::npos);
    }
}

TEST(GrepTool, FilesOnlyListsEachFileOnce) {
    Grep f;
    f.dir.write("one.txt", "x\nx\nx\n");
    f.dir.write("two/two.txt", "x\n");
    f.dir.write("three.txt", "y\n");
    // one.txt has three matching lines but must appear once, and three.txt has none. The lines are
    // sorted below, as this test does not fix the order of the walk.
    std::string out = f.run({{"pattern", "x"}, {"files_only", true}});
    std::vector<std::string> lines;
    for (std::size_t i = 0, j; i <= out.size(); i = j + 1) {
        j = out.find('\n', i);
        if (j == std::string::npos) j = out.size();
        lines.push_back(out.substr(i, j - i));
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{f.path("one.txt"), f.path("two/two.txt")}));
}

TEST(GrepTool, SingleFileBaseAndItsGlob) {
    Grep f;
    f.dir.write("dir/target.rs", "x\n");
    f.dir.write("dir/other.rs", "x\n");
    EXPECT_EQ(f.run({{"pattern", "x"}, {"path", "dir/target.rs"}}), f.path("dir/target.rs") + ":1: x");
    // A base that is a file is still checked against the glob: "*.rs" keeps it and "*.py" removes
    // it, though the file was named directly.
    EXPECT_EQ(f.run({{"pattern", "x"}, {"path", "dir/target.rs"}, {"glob", "*.rs"}}), f.path("dir/target.rs") + ":1: x");
    EXPECT_EQ(f.run({{"pattern", "x"}, {"path", "dir/target.rs"}, {"glob", "*.py"}}), "no matches");
}

TEST(GrepTool, PatternErrorsComeBeforeAnyFileIsRead) {
    Grep f;
    f.dir.write("a.txt", "(abc\n");
    struct Case {
        std::string pattern;
        std::vector<std::string> pieces;
    };
    // The pieces are alternatives: one of them in the message is enough for a case to pass. The
    // last pattern is valid but too large once compiled, and it is refused with the limit in the
    // message.
    const std::vector<Case> cases = {
        {"(abc", {"regex parse error:\n    (abc\n    ^", "missing )"}},
        {"a(?=b)", {"regex parse error:\n    a(?=b)\n", "(?="}},
        {"(a)\\1", {"regex parse error:\n"}},
        {"\\pL{1000}", {"Compiled regex exceeds size limit of 10485760 bytes."}},
    };
    for (const auto& c : cases) {
        // the glob is invalid too: the pattern's error wins because it is checked before the walk
        auto out = f.call(tools::grep, {{"pattern", c.pattern}, {"glob", "[x"}});
        ASSERT_FALSE(out.ok()) << c.pattern;
        bool any = false;
        for (const auto& p : c.pieces) any = any || out.error().find(p) != std::string::npos;
        EXPECT_TRUE(any) << out.error();
        EXPECT_EQ(out.error().find("error parsing glob"), std::string::npos);
    }
    // With a valid pattern the same glob is reported, which shows that it was really wrong in the
    // cases above.
    auto glob_error = f.call(tools::grep, {{"pattern", "abc"}, {"glob", "[x"}});
    ASSERT_FALSE(glob_error.ok());
    EXPECT_EQ(glob_error.error(), "error parsing glob '[x': unclosed character class; missing ']'");
}

TEST(GrepTool, AnchorsAndEmptyMatchesPerLine) {
    Grep f;
    // Four lines: the second is empty and the last has no line feed at its end. Both must still
    // count as lines.
    f.dir.write("f.txt", "first\n\nthird\nend");
    struct Case {
        std::string pattern;
        std::string lines;  // matching line numbers
    };
    // Each line is searched as a text of its own. So \A and \z match at the ends of a line, and
    // "^" does so even with (?-m); "t\s" finds nothing after "first", since the line feed is not
    // part of the text.
    for (const auto& c : std::vector<Case>{
             {"^$", "2"},
             {"\\Athird", "3"},
             {"d\\z", "3,4"},
             {"^(?-m)t", "3"},
             {"$", "1,2,3,4"},
             {"t\\s", ""},  // never across a line end
             {"[^x]+d$", "3,4"},
             {"\\bend\\b", "4"},
         }) {
        std::string out = f.run({{"pattern", c.pattern}, {"path", "f.txt"}});
        std::string got;
        // Leaves got empty when nothing matched, which is how the table writes that case.
        if (out != "no matches") {
            for (std::size_t i = 0, j; i <= out.size(); i = j + 1) {
                j = out.find('\n', i);
                if (j == std::string::npos) j = out.size();
                std::string line = out.substr(i, j - i);
                // The search for the first colon starts after the path, so a colon inside the path
                // does no harm. The number stands between a and b: "path:3: third" gives "3", and
                // two hits are joined as "3,4".
                std::size_t a = line.find(':', f.path("f.txt").size()), b = line.find(':', a + 1);
                if (!got.empty()) got += ',';
                got += line.substr(a + 1, b - a - 1);
            }
        }
        EXPECT_EQ(got, c.lines) << c.pattern;
    }
}

// \w, \d, \s and \b know every script, inside and outside classes, with their negations.
TEST(GrepTool, UnicodeClasses) {
    Grep f;
    struct Case {
        std::string pattern, line;
        bool match;
    };
    const std::vector<Case> cases = {
        {"^\\w+ \\w+$", "h\u00e9llo w\u00f6rld", true},
        {"\\bcaf\u00e9\\b", "na\u00efve caf\u00e9", true},
        {"\\bcaf\u00e9\\b", "caf\u00e9s", false},
        {"\\bna\\b", "na\u00efve", false},          // "ï" is a letter: no boundary after "na"
        {"\\Bve\\b", "na\u00efve", true},
        {"\\b\u00efve", "na\u00efve", false},
        {"^\\d+$", "\u0663\u0664", true},             // Arabic-Indic digits
        {"^\\D$", "\u0663", false},
        {"a\\sb", "a\u00a0b", true},                  // no-break space
        {"a\\sb", "a\u3000b", true},                  // ideographic space
        {"a\\Sb", "a\u00a0b", false},
        {"^\\W$", "\u00e9", false},
        {"^[\\w-]+$", "\u00fcber-stra\u00dfe", true},
        {"^[^\\d]+$", "\u0663", false},
        {"^[\\s]$", "\u2003", true},
        {"\\w+_ops\\b", "struct n\u00e9t_ops {", true},
        {"\\w+_ops\\b", "struct n\u00e9t_ops\u00e9 {", false},
        {"(a)(\\b)b", "ab", false},                    // the user's own groups keep their numbers
        {"\\Q\\w\\E", "\\w", true},                  // quoted text stays literal
        {"[[:alpha:]]\\b", "x y", true},
    };
    // Each case gets a file of its own, named by its index, and the search below names that file
    // as its base, so the text of one case can't answer for another.
    for (std::size_t i = 0; i < cases.size(); ++i) f.dir.write("c" + std::to_string(i) + ".txt", cases[i].line + "\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::string out = f.run({{"pattern", c.pattern}, {"path", "c" + std::to_string(i) + ".txt"}});
        EXPECT_EQ(out != "no matches", c.match) << c.pattern << " on " << c.line;
    }
    // A long line where \b fails at every place the rest matches: each try is linear and their number
    // is bounded, so this takes no time.
    std::string hostile;
    // Puts a letter after every "a", the last one included, so "a\b" finds an "a" 20000 times and
    // fails each time.
    for (int i = 0; i < 20000; ++i) hostile += "\u00e9a";
    f.dir.write("hostile.txt", hostile + "\u00e9\n");
    EXPECT_EQ(f.run({{"pattern", "a\\b"}, {"path", "hostile.txt"}}), "no matches");
}

// Files without the literal text a pattern requires are skipped before the regex runs; whatever is
// optional, escaped or inside a group must never be taken as required.
TEST(GrepTool, SkippingFilesByRequiredTextNeverHidesAMatch) {
    Grep f;
    struct Case {
        std::string pattern, line;
    };
    // Each line matches its pattern but lacks something a careless reading would demand: "cab" has
    // no é, "fbar" no "o", "two" no "one", and "abc" differs from ABC in case. Escapes count by
    // what they stand for: \x41 and \101 are both "A".
    const std::vector<Case> cases = {
        {"ca\u00e9?b", "cab"},   {"\\x41BC", "ABC"},        {"a\\p{L}b", "axb"},  {"a\\pLb", "axb"},
        {"(foo)?bar", "bar"},     {"fo*bar", "fbar"},          {"x\\d{2}y", "x12y"}, {"ab{0,1}c", "ac"},
        {"\\Qa.b\\E", "a.b"}, {"one|two", "two"},          {"(?i)ABC", "abc"},   {"a\\101", "aA"},
        {"[xy]z+w", "yzzw"},      {"\\.h$", "x.h"},          {"a\\.?b", "ab"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) f.dir.write("r" + std::to_string(i) + ".txt", cases[i].line + "\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string out = f.run({{"pattern", cases[i].pattern}, {"path", "r" + std::to_string(i) + ".txt"}});
        EXPECT_NE(out, "no matches") << cases[i].pattern << " on " << cases[i].line;
    }
    // The opposite case: r0.txt holds just "cab", so a pattern that needs "struct" must find
    // nothing there.
    EXPECT_EQ(f.run({{"pattern", "struct\\s+\\w+_ops"}, {"path", "r0.txt"}}), "no matches");
}

// Files are searched side by side in batches; the result must still follow the walk's order across
// batches and stop at the same place a single pass would.
TEST(GrepTool, ManyFilesKeepTheWalkOrderAndTheCut) {
    Grep f;
    for (int i = 0; i < 700; ++i) f.dir.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "x\nhit\n");
    // Takes the expected order from the walk itself, so the test does not depend on what that
    // order is, only on its being the same each time over unchanged folders.
    auto files = tools::walk(f.dir.path().string(), "", nullptr);
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 700u);
    std::string want_all, want_cut;
    // With one match per file, the limit of 300 lines falls after the 300th file, so want_cut
    // takes the first 300 paths. want_all takes all 700, since a list of files is not cut, and has
    // no line feed at its end.
    for (std::size_t i = 0; i < files->size(); ++i) {
        want_all += (i ? "\n" : "") + (*files)[i];
        if (i < 300) want_cut += (*files)[i] + ":2: hit\n";
    }
    want_cut += "... more matches cut; narrow the search";
    EXPECT_EQ(f.run({{"pattern", "hit"}, {"files_only", true}}), want_all);
    EXPECT_EQ(f.run({{"pattern", "hit"}}), want_cut);
}
