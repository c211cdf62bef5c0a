// Head-and-tail truncation: byte limit, character-safe cuts, and the marker.
#include "tools/truncate.hpp"

#include <gtest/gtest.h>

#include "kit/utf8.hpp"

namespace {

// n counts units, not bytes: ten thousand two-byte units make 20000 bytes.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// Builds the exact text expected between head and tail, including the line feeds on both sides.
std::string marker(std::size_t n) {
    return "\n... [" + std::to_string(n) + " chars cut] ...\n";
}

}  // namespace

TEST(Truncate, KeepsHeadAndTailAroundTheMarker) {
    std::string ascii;
    for (int i = 0; i < 50000; ++i) ascii += static_cast<char>('a' + i % 26);
    const std::string e = "\xc3\xa9";  // two bytes
    const std::string wide = repeat(e, 10000);

    // The head gets two thirds of the limit and the tail one third, both rounded down: limit 6
    // gives 4 and 2, limit 2 gives 1 and 0. With six "é" and limit 10, shares of 6 and 3
    // characters would overlap, so they are taken as bytes: 6 bytes hold three "é", 3 bytes hold
    // one.
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"empty", "", 0, ""},
        {"exactly the limit", "abcdef", 6, "abcdef"},
        {"one byte over", "abcdefg", 6, "abcd" + marker(1) + "fg"},
        {"ASCII", ascii, 30000, ascii.substr(0, 20000) + marker(20000) + ascii.substr(40000)},
        {"limit below three has no tail", "abc", 2, "a" + marker(1)},
        {"limit zero", "xyz", 0, marker(3)},
        {"counted in characters", wide, 3000, repeat(e, 2000) + marker(17000) + repeat(e, 1000)},
        {"multi-byte text near the limit never repeats", repeat(e, 6), 10, repeat(e, 3) + marker(4) + e},
        {"head and tail that would overlap", repeat(e, 5) + "a", 10, repeat(e, 3) + marker(2) + e + "a"},
        {"head and tail that would meet", e + e + "aaaa", 6, e + e + marker(2) + "aa"},
        {"four-byte characters", repeat("\xf0\x9f\x98\x80", 3), 8, "\xf0\x9f\x98\x80" + marker(8)},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::truncate(c.text, c.limit), c.want) << c.name;
}

TEST(Truncate, NeverSplitsACharacterOrRepeatsText) {
    // The units are one, two, three and four bytes long, which covers every length of a UTF-8
    // character.
    const std::string units[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (std::size_t limit = 0; limit < 40; ++limit) {
        for (std::size_t count = 1; count < 30; ++count) {
            std::string text;
            // Since 7 leaves 3 when divided by 4, the index runs 0, 3, 2, 1 and repeats, so all
            // lengths mix. Adding limit shifts the starting unit.
            for (std::size_t i = 0; i < count; ++i) text += units[(i * 7 + limit) % 4];
            std::string out = tools::truncate(text, limit);
            if (text.size() <= limit) {
                EXPECT_EQ(out, text);
                continue;
            }
            std::size_t open = out.find("\n... [");
            std::size_t close = out.find(" chars cut] ...\n", open);
            // If the opening was not found, the second search starts at npos and fails too, so one
            // check covers both.
            ASSERT_NE(close, std::string::npos);
            std::string head = out.substr(0, open);
            // 16 is the length of the closing part searched for above, line feed included.
            std::string tail = out.substr(close + 16);
            EXPECT_TRUE(kit::utf8::valid(head) && kit::utf8::valid(tail));
            EXPECT_EQ(text.compare(0, head.size(), head), 0);
            EXPECT_TRUE(text.size() >= tail.size() &&
                        text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
            // Something is really left out, and the marker says so.
            EXPECT_LT(head.size() + tail.size(), text.size()) << limit << " " << count;
            // The opening part is 6 bytes long, so the number starts at open + 6 and ends at
            // close.
            EXPECT_GE(std::stoul(out.substr(open + 6, close - open - 6)), 1u);
        }
    }
}
