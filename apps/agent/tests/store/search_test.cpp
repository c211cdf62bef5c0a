// Session search: result lines, snippets, ordering, the limit, text whose folded form changes length, and
// text found however it was typed.
#include <gtest/gtest.h>

#include "kit/json.hpp"
#include "store/home.hpp"
#include "testkit.hpp"

using kit::json;
using store::Home;
using Lines = std::vector<std::string>;

namespace {

// Checks session search from end to end: raw lines are written as session files in a temporary
// store, Home searches them, and the complete list of result lines is compared, order included. A
// result line carries the session id taken from the file name, the role in brackets and a piece of
// the original text. Matching works on a folded form of the text whose length can differ from the
// original, so many cases check that the piece shown is still cut at the right place. The helpers
// build a user message as one JSON line and text whose characters take several bytes.
std::string user(const std::string& content) {
    return kit::dump(json{{"role", "user"}, {"content", content}});
}

// U+FF58 takes three bytes in UTF-8, so n characters make 3n bytes. That exposes code which counts
// bytes where characters are meant.
std::string fullwidth_x(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\uFF58";
    return out;
}

}  // namespace

TEST(SessionSearch, ResultLinesAndSnippets) {
    std::string letters;
    for (int i = 0; i < 500; ++i) letters += static_cast<char>('a' + i % 26);
    // NEEDLE replaces the six letters at 300 to 305, so the text stays 500 characters long and has
    // plenty on both sides of the match.
    std::string at300 = letters.substr(0, 300) + "NEEDLE" + letters.substr(306);
    // U+212A takes three bytes, but its lower case is the one-byte "k", so folded text gets
    // shorter than the original.
    const std::string kelvin = "\xe2\x84\xaa";
    const std::string dotted_i = "\xc4\xb0";
    // Each U+0130 is two bytes and lower-cases to "i" plus a combining dot, three bytes. Ten of
    // them put "ab" at byte 30 of the lower-case form while the whole original has 22 bytes, so a
    // position found in one can't be used in the other.
    std::string ten_dotted;
    for (int i = 0; i < 10; ++i) ten_dotted += dotted_i;

    // `line` is stored exactly as given, which lets a case use escapes, odd roles or records that
    // the user() helper wouldn't produce. A snippet starts at most 81 characters before the match:
    // with 100 x's in front, the first 19 are dropped. It is at most 240 characters long, so a
    // match at 300 shows 219 up to 459. A line feed turns into a space but a carriage return
    // stays. An empty `want` means that nothing may be found.
    struct Case {
        const char* name;
        std::string line;  // the raw line of the session file
        std::string query;
        Lines want;
    } cases[] = {
        {"case-insensitive hit",
         user("Please check the Parser output"),
         "parser",
         {"1800000000-0000 [user]: Please check the Parser output"}},
        {"one line per text block",
         R"({"content":[{"type":"text","text":"alpha x"},{"type":"tool_use","input":{"text":"x"}},)"
         R"({"type":"text","text":"beta x"}],"role":"assistant"})",
         "X",
         {"1800000000-0000 [assistant]: alpha x", "1800000000-0000 [assistant]: beta x"}},
        {"81 characters before the match",
         user(std::string(100, 'x') + "needle"),
         "needle",
         {"1800000000-0000 [user]: " + std::string(81, 'x') + "needle"}},
        {"240-character window",
         user(at300),
         "needle",
         {"1800000000-0000 [user]: " + at300.substr(219, 240)}},
        {"line breaks become spaces",
         user("one\ntwo\r\nthree"),
         "two",
         {"1800000000-0000 [user]: one two\r three"}},
        {"role missing", R"({"content":"hit"})", "hit", {"1800000000-0000 [?]: hit"}},
        {"role not a string", R"({"content":"hit","role":3})", "hit", {"1800000000-0000 [?]: hit"}},
        {"first occurrence only", user("ab ab ab"), "ab", {"1800000000-0000 [user]: ab ab ab"}},
        {"spaces are part of the query", user("a b"), "a  b", {}},
        {"non-ASCII query",
         user("\xc3\x89t\xc3\xa9 chaud"),
         "\xc3\xa9T\xc3\x89",
         {"1800000000-0000 [user]: \xc3\x89t\xc3\xa9 chaud"}},
        {"Kelvin sign lower-cases to k",
         user(kelvin + kelvin + "elvin"),
         "kelvin",
         {"1800000000-0000 [user]: " + kelvin + kelvin + "elvin"}},
        {"dotted capital I",
         user("MAX" + dotted_i),
         "MAX" + dotted_i,
         {"1800000000-0000 [user]: MAX" + dotted_i}},
        {"lower case longer than the text",
         user(ten_dotted + "ab"),
         "ab",
         {"1800000000-0000 [user]: " + ten_dotted + "ab"}},
        {"escaped characters in the file",
         R"({"content":"Ne\u0065dle \"in\" a\/b","role":"user"})",
         "needle \"in\" a/b",
         {"1800000000-0000 [user]: Needle \"in\" a/b"}},
        {"tool input is not searched",
         R"({"content":[{"type":"tool_use","input":{"cmd":"grep"}}],"role":"a"})",
         "grep",
         {}},
        {"upper-case non-ASCII letter escaped in the file",
         R"({"content":"An \u00c9RROR \ud83d\ude00","role":"user"})",
         "\xc3\xa9rror",
         {"1800000000-0000 [user]: An \xc3\x89RROR \xf0\x9f\x98\x80"}},
        {"final sigma typed as such", user("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",
         {"1800000000-0000 [user]: \xce\x9f\xce\x94\xce\x9f\xce\xa3"}},
        {"medial sigma finds a final one", user("\xce\x9f\xce\x94\xce\x9f\xce\xa3"),
         "\xce\xbf\xce\xb4\xce\xbf\xcf\x83", {"1800000000-0000 [user]: \xce\x9f\xce\x94\xce\x9f\xce\xa3"}},
        {"dotted capital I lower-cases to i and a combining dot", user(dotted_i + "stanbul"), "i\xcc\x87stanbul",
         {"1800000000-0000 [user]: " + dotted_i + "stanbul"}},
        // However it was typed: composed or decomposed, full width or not, with an invisible soft hyphen.
        {"composed query, decomposed text", user("Au cafe\u0301 ce soir"), "CAF\u00C9",
         {"1800000000-0000 [user]: Au cafe\u0301 ce soir"}},
        {"decomposed query, composed text", user("Au caf\u00E9"), "cafe\u0301",
         {"1800000000-0000 [user]: Au caf\u00E9"}},
        {"full-width query", user("hello world"), "\uFF37\uFF2F\uFF32\uFF2C\uFF24",
         {"1800000000-0000 [user]: hello world"}},
        {"full-width text", user("HELLO \uFF37\uFF2F\uFF32\uFF2C\uFF24"), "world",
         {"1800000000-0000 [user]: HELLO \uFF37\uFF2F\uFF32\uFF2C\uFF24"}},
        {"full-width text escaped in the file", R"({"content":"\uff37orld","role":"user"})", "world",
         {"1800000000-0000 [user]: \uFF37orld"}},
        {"a soft hyphen inside the word", user("wor\u00ADld"), "world",
         {"1800000000-0000 [user]: wor\u00ADld"}},
        {"a ligature", user("the \uFB01le"), "file", {"1800000000-0000 [user]: the \uFB01le"}},
        {"81 full-width characters before the match",
         user(fullwidth_x(100) + "needle"),
         "needle",
         {"1800000000-0000 [user]: " + fullwidth_x(81) + "needle"}},
        {"compaction record yields nothing", R"({"compacted":[{"content":"hit","role":"user"}]})", "hit", {}},
    };
    for (const auto& c : cases) {
        // A new store for each case, so no case can find the session of another.
        testkit::TempDir tmp;
        Home home = Home::at(tmp.path());
        tmp.write("sessions/1800000000-0000.jsonl", c.line + "\n");
        // The limit of 20 is above the number of hits in any case, so it never shortens a result
        // here.
        EXPECT_EQ(home.search(c.query, 20), c.want) << c.name;
    }
}

TEST(SessionSearch, OrderLimitAndDamagedSessions) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // The oldest of the sessions with a plain hit apart from the torn one, written first so that
    // the order of creation differs from the order expected.
    tmp.write("sessions/1700000000-0001.jsonl", user("old hit") + "\n");
    // Three messages mixed with a line that isn't JSON, a blank line and a compaction record.
    // Those between must be passed over without ending the search of the file, or "third hit"
    // would be lost.
    tmp.write("sessions/1800000000-0000.jsonl",
              user("first hit") + "\nnot json hit\n\n" + user("second") + "\n" +
                  R"({"compacted":[{"content":"summary hit","role":"user"}]})" + "\n" + user("third hit") +
                  "\n");
    // The byte 0xFF is not valid UTF-8, so the line doesn't parse and its "hit" must not show up
    // between the 1800000000 and 1700000000 sessions.
    tmp.write("sessions/1750000000-0000.jsonl", "{\"content\":\"bad \xff hit\"}\n");
    // A folder with the name of a session file has to be passed over without stopping the search.
    std::filesystem::create_directories(tmp / "sessions/1760000000-0000.jsonl");
    // The name holds an extra dot and isn't taken as a session id, so this well-formed message
    // yields nothing.
    tmp.write("sessions/bad.id.jsonl", user("hit") + "\n");
    // A crash cut the last line inside a character: the complete lines are still searched.
    tmp.write("sessions/1650000000-0000.jsonl", user("torn hit") + "\n{\"content\":\"hit \xc3");

    // Sessions come newest first by id, and messages inside one keep the order of the file. The
    // upper-case query still finds the lower-case text.
    EXPECT_EQ(home.search("HIT", 20),
              (Lines{"1800000000-0000 [user]: first hit", "1800000000-0000 [user]: third hit",
                     "1700000000-0001 [user]: old hit", "1650000000-0000 [user]: torn hit"}));
    // The limit counts result lines, not sessions: both come from the newest one.
    EXPECT_EQ(home.search("hit", 2),
              (Lines{"1800000000-0000 [user]: first hit", "1800000000-0000 [user]: third hit"}));
    // A limit of 0 acts as 1 rather than giving nothing or everything.
    EXPECT_EQ(home.search("hit", 0), (Lines{"1800000000-0000 [user]: first hit"}));
    // An empty query matches the start of every text.
    EXPECT_EQ(home.search("", 3),
              (Lines{"1800000000-0000 [user]: first hit", "1800000000-0000 [user]: second",
                     "1800000000-0000 [user]: third hit"}));
    EXPECT_TRUE(home.search("nowhere", 20).empty());
    // A store whose folder doesn't exist gives an empty result instead of failing.
    EXPECT_TRUE(Home{tmp / "missing"}.search("hit", 20).empty());
}
