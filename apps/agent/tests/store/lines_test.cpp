// The session-line reader must give exactly what the JSON library gives: the same value with the same
// number types, or the library's own error text.
#include "store/lines.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testkit.hpp"

using kit::json;

namespace {

// Equal values with equal types all the way down (1, -1 and 1.0 are different here).
bool same(const json& a, const json& b) {
    // The library's == compares numbers across types and calls 1 and 1.0 equal, so the types have
    // to be compared first.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // The loop below tests just the first iterator against its end, so equal sizes are what
        // keep the second one in range.
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    // Compared as text because == treats -0.0 and 0.0 as equal, while their dumps differ.
    if (a.is_number_float()) return a.dump() == b.dump();
    return a == b;
}

// Lets the library decide whether a line is valid, then holds parse_line to the same verdict: an
// equal value, or the exact text of the exception. parse_line runs before the `try`, so an
// exception escaping from it fails the test instead of passing for the library's own. A failed
// ASSERT leaves this helper but not the calling test.
void expect_like_library(const std::string& line) {
    auto ours = store::parse_line(line);
    try {
        json want = json::parse(line);
        ASSERT_TRUE(ours.ok()) << line << "\n" << ours.error();
        EXPECT_TRUE(same(*ours, want)) << line << "\n" << ours->dump() << "\n" << want.dump();
    } catch (const json::exception& e) {
        ASSERT_FALSE(ours.ok()) << "accepted: " << line;
        EXPECT_EQ(ours.error(), e.what());
    }
}

}  // namespace

TEST(SessionLines, ParseLikeTheJsonLibrary) {
    // The long integers sit on both sides of the 64-bit limits: 18446744073709551615 is the
    // largest unsigned value and -9223372036854775808 the smallest signed one, and one step past
    // either the library switches to a floating-point number. 1e999 is too large for a double and
    // must fail, while 1e-999 shrinks to zero. Repeated keys check which of the values survives.
    const char* lines[] = {
        R"({"role":"user","content":[{"type":"text","text":"hi"}],"n":1})",
        " \t{ \"a\" : [ 1 , -2 , 3.5 , true , false , null , { } , [ ] ] }\r",
        R"({"a":1,"a":2,"b":{"x":1,"x":"y"}})",
        R"({"b":1,"a":2})",
        R"("esc \" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u212A \ud83d\ude00 \u0000")",
        "\"raw \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
        "0",
        "-0",
        "7",
        "-7",
        "123456789012345678",
        "-123456789012345678",
        "1234567890123456789",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "0.1",
        "-0.0",
        "1e3",
        "1E-3",
        "2.5e+10",
        "1e999",
        "-1e999",
        "1e-999",
        // Malformed lines: the library's error text must come through.
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":}",
        "{\"a\" 1}",
        "{a:1}",
        "01",
        "1.",
        "-",
        ".5",
        "+1",
        "1e",
        "1e+",
        "tru",
        "nul",
        "truex",
        "[1] [2]",
        "\"unterminated",
        "\"bad \\x escape\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"ctl \x01 char\"",
        "\"tab \t raw\"",
        "\"bad \xff byte\"",
        "\"overlong \xc0\xaf\"",
        "\"surrogate \xed\xa0\x80\"",
        "\"cut \xe2\x82\"",
        "\"big \xf4\x90\x80\x80\"",
        "{\"a\":1,}",
        "[\"a\" \"b\"]",
        "nan",
        "[1,2",
        "{\"k\":\"v\"",
        "\xef\xbb\xbf{}",
    };
    for (const char* line : lines) expect_like_library(line);

    // Up to the bound deep nesting reads like the library; past it the line is refused, never handed to
    // anything recursive.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // nested(2) gives "[[]]", so the argument is the number of open arrays at the deepest point.
    expect_like_library(nested(kit::MAX_DEPTH));
    // Not compared with the library, which has no such bound and would accept the line.
    auto refused = store::parse_line(nested(kit::MAX_DEPTH + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "nesting deeper than 256 levels");
}

TEST(SessionLines, MutatedLinesParseLikeTheJsonLibrary) {
    const std::string seeds[] = {
        R"({"content":[{"text":"a\nb \u00e9","type":"text"},{"id":"t1","input":{"n":-12,"x":1.5e3},"type":"tool_use"}],"role":"assistant"})",
        "{\"compacted\":[{\"content\":\"caf\xc3\xa9 "
        "\\\"q\\\"\",\"role\":\"user\"}],\"n\":[0,-0,10,true,null]}",
    };
    // Mixes JSON punctuation, digits and letters from its literals with control characters and
    // loose UTF-8 bytes, so that edits often land near valid input and also break characters
    // apart.
    const std::string alphabet = "{}[]\",:\\/ -+.eE0179tuaflnrbx\x01\x7f\xc3\xa9\xe2\x84\xaa\xff\xed\xa0";
    // The fixed seed makes each run produce the same lines, so a failure can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        std::string line = seeds[round % 2];
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // May equal the length of the line. Inserting there appends, but erasing or replacing
            // needs an existing character, hence the checks in those two cases.
            std::size_t at = rng() % (line.size() + 1);
            char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0:
                    line.insert(line.begin() + static_cast<long>(at), c);
                    break;
                case 1:
                    if (at < line.size()) line.erase(at, 1);
                    break;
                default:
                    if (at < line.size()) line[at] = c;
            }
        }
        expect_like_library(line);
        // Stops at the first line that differs; otherwise one mistake could be reported thousands
        // of times.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

TEST(SessionLines, ScanLinesAcrossBufferBoundaries) {
    testkit::TempDir tmp;
    // Lines longer than the reader's buffer, CRLF endings, a blank line and no final line feed.
    std::string big(600 * 1024, 'x');
    // Five lines: "a", the long one, an empty one, the long one with "y" added, and "last". The
    // two long ones are over 600000 bytes each.
    std::string text = "a\r\n" + big + "\n\n" + big + "y\r\nlast";
    tmp.write("f", text);
    std::vector<std::pair<std::string, bool>> got;
    ASSERT_TRUE(store::scan_lines(tmp / "f", [&](std::string_view line, bool ended) {
                    // The text is copied because a string_view owns nothing and the results are
                    // compared after the scan.
                    got.emplace_back(std::string(line), ended);
                    return true;
                }).ok());
    // The carriage return before a line feed is removed, the blank line is still reported, and
    // false marks "last", which no line feed ended.
    std::vector<std::pair<std::string, bool>> want{
        {"a", true}, {big, true}, {"", true}, {big + "y", true}, {"last", false}};
    EXPECT_EQ(got, want);

    std::vector<std::pair<std::string, bool>> same_lines;
    store::for_each_line(text, [&](std::string_view line, bool ended) {
        same_lines.emplace_back(std::string(line), ended);
        return true;
    });
    // Reading from memory must split the text exactly as reading from the file does.
    EXPECT_EQ(same_lines, want);
    // A file that can't be opened is an error with the system's text, not an empty result.
    EXPECT_EQ(store::scan_lines(tmp / "missing", [](std::string_view, bool) { return true; }).error(),
              "No such file or directory");
}
