// The hint after a failed search: chosen sections, their layout, and the white-space note.
#include <gtest/gtest.h>

#include "fuzzy/fuzzy.hpp"
#include "fuzzy/texts.hpp"
#include "kit/fill.hpp"

namespace {

const std::string kHeader = "\n\nDid you mean one of these sections?\n";

std::string note(const std::string& file_has, const std::string& you_sent) {
    return "\n\nWhitespace difference detected (\u2192 = tab, \u00b7 = space):\n  file has: " + file_has +
           "\n  you sent: " + you_sent + "\nUse the exact whitespace shown in 'file has'.";
}

TEST(Hint, EmptyCases) {
    struct Case {
        const char* what;
        const char* old;
        const char* file;
    };
    const Case cases[] = {
        {"empty file", "foo", ""},
        {"old only blank lines", " \n\t\n", "foo\n"},
        {"nothing scores above 0.3", "abc", "xyz\n\n0000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fuzzy::no_match_hint(c.old, c.file), "");
    }
}

TEST(Hint, BestThreeSectionsInScoreThenFileOrder) {
    // Against abcdefghij: line 1 scores 0.5, line 3 0.8, lines 6 and 8 0.9; the rest 0.
    const std::string file = "abcdeVWXYZ\n1111\nabcdefghXY\n2222\n3333\nabcdefghiX\n4444\nXbcdefghij\n";
    EXPECT_EQ(fuzzy::no_match_hint("abcdefghij", file),
              kHeader +
                  "   4| 2222\n   5| 3333\n   6| abcdefghiX\n   7| 4444\n   8| Xbcdefghij"
                  "\n---\n"
                  "   6| abcdefghiX\n   7| 4444\n   8| Xbcdefghij"
                  "\n---\n"
                  "   1| abcdeVWXYZ\n   2| 1111\n   3| abcdefghXY\n   4| 2222\n   5| 3333");
}

TEST(Hint, SectionEdgesAndNumbers) {
    // Line 12 holds two spaces and x; the section stops at the last line; CR before LF is not shown.
    std::string file;
    for (int i = 1; i <= 11; ++i) file += "0000\r\n";
    file += "  x\r\n";
    EXPECT_EQ(fuzzy::no_match_hint("x", file),
              kHeader + "  10| 0000\n  11| 0000\n  12|   x" + note("\u00b7\u00b7x", "x"));
    // Two lines of old: the section reaches three lines past the chosen one.
    EXPECT_EQ(fuzzy::no_match_hint("first\nsecond", "first\n1\n2\n3\n4\n5\n"),
              kHeader + "   1| first\n   2| 1\n   3| 2\n   4| 3");
}

TEST(Hint, WhitespaceNote) {
    EXPECT_EQ(fuzzy::no_match_hint("    foo()", "x = 1\n\tfoo()\ny = 2\n"),
              kHeader + "   1| x = 1\n   2| \tfoo()\n   3| y = 2" +
                  note("\u2192foo()", "\u00b7\u00b7\u00b7\u00b7foo()"));
    // Old's first line is blank: the note still compares against it.
    EXPECT_EQ(fuzzy::no_match_hint("\n  foo()", "foo()\n"), kHeader + "   1| foo()" + note("foo()", ""));
    // Only leading blanks are drawn.
    EXPECT_EQ(fuzzy::no_match_hint("f( a )", " \t f( a )\n"),
              kHeader + "   1|  \t f( a )" + note("\u00b7\u2192\u00b7f( a )", "f( a )"));
}

TEST(Hint, EndsTheNoMatchMessage) {
    const std::string file = "def load(self):\n    return 1\n";
    auto r = fuzzy::replace(file, "def lode(this):", "x", false);
    ASSERT_FALSE(r.ok());
    const std::string hint = fuzzy::no_match_hint("def lode(this):", file);
    EXPECT_EQ(hint, kHeader + "   1| def load(self):\n   2|     return 1");
    EXPECT_EQ(r.error(), "Could not find a match for old_string in the file" + hint);
}

}  // namespace
