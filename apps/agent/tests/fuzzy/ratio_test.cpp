// The similarity measure against reference values (computed once with an independent implementation
// of the same measure), including pairs where the argument order decides among equally long runs.
#include <gtest/gtest.h>

#include "fuzzy/fuzzy.hpp"

namespace {

struct RatioCase {
    const char* a;
    const char* b;
    double expected;
};

const RatioCase kCases[] = {
    {"", "", 1.0},
    {"", "abc", 0.0},
    {"abc", "", 0.0},
    {"abcd", "bcde", 0.75},
    {"abcdefghij", "abcdefghiX", 0.9},
    {"hello world", "hello world", 1.0},
    {"kitten", "sitting", 0.6153846153846154},
    {"abxcd", "cdxab", 0.4},
    {"ab", "ba", 0.5},
    {"aaa", "a", 0.5},
    {"abcabc", "cbacba", 0.5},
    {"    return x;", "return x;", 0.8181818181818182},
    {"def load(self):", "def load(self, path):", 0.8333333333333334},
    {"foo(a, b)", "foo(b, a)", 0.7777777777777778},
    {"the quick brown fox", "the quick brown dog jumps", 0.7727272727272727},
    {"private int count = 0;", "private long count = 0L;", 0.8695652173913043},
    {"xyz", "abc", 0.0},
    {"a b c d", "abcd", 0.7272727272727273},
    {"if (x == null) {", "if (x != null) {", 0.9375},
    {"let x = compute(a, b, c);", "let y = compute(a, c, b);", 0.88},
    {"abcdefabcdef", "fedcbafedcba", 0.25},
    {"tab\tseparated\tvalues", "tab separated values", 0.9},
    {"for i in range(10):\n    print(i)", "for j in range(10):\n    print(j)", 0.9375},
    // Counted in characters, not bytes.
    {"caf\u00e9 cr\u00e8me", "cafe creme", 0.8},
    {"\u00fcber gr\u00f6\u00dfe", "\u00fcber gro\u00dfe", 0.9},
    {"\u201cquoted\u201d", "\"quoted\"", 0.75},
    {"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 0.9333333333333333},
    {"emoji \U0001F600 here", "emoji \U0001F601 here", 0.9166666666666666},
    {"\u00e9\u00e9\u00e9", "e\u0301e\u0301", 0.0},
    {"\u03b1\u03b2\u03b3\u03b4", "\u03b2\u03b3\u03b4\u03b5", 0.75},
    // The tie-break among equally long runs makes the order matter.
    {"bbbcca", "babac", 0.5454545454545454},
    {"babac", "bbbcca", 0.36363636363636365},
    {"cbcbba", "bccb", 0.4},
    {"bccb", "cbcbba", 0.6},
    {"aacaba", "caa", 0.4444444444444444},
    {"caa", "aacaba", 0.6666666666666666},
};

TEST(Ratio, MatchesReferenceValues) {
    for (const RatioCase& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_DOUBLE_EQ(fuzzy::ratio(c.a, c.b), c.expected);
    }
}

TEST(Ratio, ThresholdAgreesWithFullValue) {
    // The cheap bounds may only ever short-cut, never change the answer.
    for (const RatioCase& c : kCases) {
        for (double t : {0.0, 0.3, 0.5, 0.7, 0.8, 0.9, 1.0, c.expected}) {
            SCOPED_TRACE(std::string(c.a) + " | " + c.b + " @ " + std::to_string(t));
            EXPECT_EQ(fuzzy::ratio_at_least(c.a, c.b, t), fuzzy::ratio(c.a, c.b) >= t);
        }
    }
}

}  // namespace
