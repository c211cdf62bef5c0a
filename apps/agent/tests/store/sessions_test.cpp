// The home folder, session ids and session files: appending, loading (compaction, torn lines), listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

#include "kit/json.hpp"
#include "store/errors.hpp"
#include "store/home.hpp"
#include "testkit.hpp"

using kit::json;
using store::Home;

namespace {

// Gives 0 when stat fails, so a missing path shows up as a failed comparison with 0700 or 0755.
// The mask drops the file type bits that st_mode carries beside the permissions.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::vector<json> J(std::initializer_list<const char*> texts) {
    std::vector<json> out;
    for (const char* t : texts) out.push_back(json::parse(t));
    return out;
}

}  // namespace

TEST(HomeFolder, LocateFollowsTheEnvironmentAsItStands) {
    // A null pointer stands for a variable that is unset, "" for one that is set but empty. The
    // two differ: an empty PELLARY_HOME still wins and gives an empty path, while an unset one
    // lets USERPROFILE, then HOME, decide, with .pellary added. With none of them set the result
    // is the relative path .pellary.
    struct Case {
        const char* pellary;
        const char* userprofile;
        const char* home;
        const char* want;
    } cases[] = {
        {"/p/home", "/u", "/h", "/p/home"},      {"", "/u", "/h", ""},
        {nullptr, "/u", "/h", "/u/.pellary"},    {nullptr, nullptr, "/h", "/h/.pellary"},
        {nullptr, nullptr, nullptr, ".pellary"},
    };
    for (const auto& c : cases) {
        // A guard per round puts the real variables back before the next case sets its own.
        testkit::EnvGuard env;
        auto put = [&](const char* name, const char* v) { v ? env.set(name, v) : env.unset(name); };
        put("PELLARY_HOME", c.pellary);
        put("USERPROFILE", c.userprofile);
        put("HOME", c.home);
        EXPECT_EQ(Home::locate(), std::filesystem::path(c.want)) << c.want;
    }
}

TEST(HomeFolder, OpenCreatesAnOwnerOnlyRootWithItsFolders) {
    testkit::TempDir tmp;
    testkit::EnvGuard env;
    // None of a, b and home exists yet, so open() has to create the whole chain.
    env.set("PELLARY_HOME", (tmp / "a/b/home").string());
    Home home = Home::open();
    EXPECT_EQ(home.root, tmp / "a/b/home");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/home/skills"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/home/sessions"));
    EXPECT_EQ(mode_of(tmp / "a/b/home"), 0700u);

    // An existing folder keeps its own permissions; a root below a file is ignored without failing.
    std::filesystem::create_directories(tmp / "shared");
    std::filesystem::permissions(tmp / "shared", std::filesystem::perms(0755));
    // The folder has 0755 before at() sees it. Tightening it to 0700 could lock out others who
    // already share it.
    Home::at(tmp / "shared");
    EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
    tmp.write("file", "x");
    // The parent is a regular file, so the root cannot be created. at() still returns a Home, and
    // the failure surfaces at the first append.
    Home bad = Home::at(tmp / "file/home");
    EXPECT_FALSE(bad.append("1-0000", json::object()).ok());
}

TEST(SessionIds, ComeFromTheInjectedClock) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // An id is the whole seconds, a hyphen, and the low 16 bits of the nanoseconds as four hex
    // digits. For 5.000074565 the nanoseconds are 74565 = 0x12345, which leaves 2345. 65536 ns is
    // 0x10000 and leaves 0000, and half a second is 0x1dcd6500 and leaves 6500. A clock before the
    // epoch counts as zero.
    struct Case {
        double clock;
        const char* want;
    } cases[] = {
        {65536e-9, "0-0000"},
        {5.000074565, "5-2345"},
        {-3.5, "0-0000"},
        {1700000000.5, "1700000000-6500"},
        {1799999999.0, "1799999999-0000"},
    };
    for (const auto& c : cases) {
        testkit::FakeTime time(c.clock);
        EXPECT_EQ(home.new_session(), c.want) << c.clock;
    }
}

TEST(SessionIds, TakeTheNanosecondsFromAnIntegerReading) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    testkit::FakeTime time(1'700'000'000.0);
    // The override reaches now_ns() alone; now() still reads 1700000000.0, which would end the id
    // in 0000. So 3039 proves which reading was used.
    time.set_now_ns(1'700'000'000'000'012'345);  // 12345 = 0x3039; a double cannot hold this reading
    EXPECT_EQ(home.new_session(), "1700000000-3039");
}

TEST(SessionIds, NeverNameAnExistingSessionFile) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // This clock gives 5-2345 first. That name and the next are taken, so the id counts up to the
    // first free one, 2347.
    testkit::FakeTime time(5.000074565);
    tmp.write("sessions/5-2345.jsonl", "");
    tmp.write("sessions/5-2346.jsonl", "");
    EXPECT_EQ(home.new_session(), "5-2347");

    // A second fake clock may be installed over the first because they are destroyed in reverse
    // order, each putting back the source it found. Here the hex part is already ffff, so counting
    // up wraps to 0000 and the seconds stay 7.
    testkit::FakeTime late(7 + 0xffff * 1e-9);
    tmp.write("sessions/7-ffff.jsonl", "");
    EXPECT_EQ(home.new_session(), "7-0000");
}

TEST(SessionIds, PathAcceptsOnlyLettersDigitsAndHyphens) {
    Home home{"/root/h"};
    auto ok = home.session_path("AbC-09");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, std::filesystem::path("/root/h/sessions/AbC-09.jsonl"));
    // The bytes c3 a9 are one accented letter in UTF-8, so "letters" means ASCII letters. Refusing
    // dots and slashes keeps an id from naming a path outside the sessions folder.
    for (const char* id : {"", "a_b", "a.b", "\xc3\xa9", "a b", "../x", "a/b"}) {
        auto r = home.session_path(id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), "bad session id '" + std::string(id) + "'");
    }
    // load and append report a bad id with the text session_path gives, before the question of
    // whether the file exists.
    EXPECT_EQ(home.load("a.b").error(), "bad session id 'a.b'");
    EXPECT_EQ(home.append("a b", json::object()).error(), "bad session id 'a b'");
}

TEST(SessionFiles, LoadAppliesTheReadingRule) {
    // A compacted array stands in for the messages before it: A, B, then compacted [S, B], then C
    // loads as S, B, C. Blank lines carry no message, and U+3000 (bytes e3 80 80) counts as blank
    // too. A last line that breaks off is dropped without failing the load.
    struct Case {
        const char* name;
        std::string file;
        std::vector<json> want;
    } cases[] = {
        {"compaction replaces what came before",
         "{\"m\":\"A\"}\n\n{\"m\":\"B\"}\n{\"compacted\":[{\"m\":\"S\"},{\"m\":\"B\"}]}\n{\"m\":\"C\"}\n",
         J({R"({"m":"S"})", R"({"m":"B"})", R"({"m":"C"})"})},
        {"compacted that is no array is a message", "{\"compacted\":\"x\"}\n{\"compacted\":{}}\n",
         J({R"({"compacted":"x"})", R"({"compacted":{}})"})},
        {"CRLF lines", "{\"m\":\"A\"}\r\n \t\r\n{\"m\":\"B\"}\r\n", J({R"({"m":"A"})", R"({"m":"B"})"})},
        {"any JSON value is a message", "1\n\"s\"\n[2]\n", J({"1", "\"s\"", "[2]"})},
        {"last line without a line feed", "{\"m\":\"A\"}\n{\"m\":\"B\"}",
         J({R"({"m":"A"})", R"({"m":"B"})"})},
        {"torn last line is skipped", "{\"m\":\"A\"}\n{\"m\":\"B\",\"con", J({R"({"m":"A"})"})},
        {"torn line after a compaction", "{\"m\":\"A\"}\n{\"compacted\":[{\"m\":\"S\"}]}\n{\"compa",
         J({R"({"m":"S"})"})},
        {"torn inside a character", "{\"m\":\"A\"}\n{\"m\":\"\xc3", J({R"({"m":"A"})"})},
        {"empty file", "", {}},
        {"unicode white space only", "\xe3\x80\x80\n", {}},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so a file from an earlier case cannot satisfy a later one.
        testkit::TempDir tmp;
        Home home = Home::at(tmp.path());
        tmp.write("sessions/1-0000.jsonl", c.file);
        auto r = home.load("1-0000");
        // The error text is streamed only when the assertion fails, which is when r holds an
        // error.
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.name;
    }
}

TEST(SessionFiles, DamagedLinesArePassedOverAndCounted) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // A session without a file is an error from both calls, unlike an empty file, which loads as
    // no messages.
    EXPECT_EQ(home.load("9-0000").error(), store::errors::no_session("9-0000"));
    EXPECT_EQ(home.read("9-0000").error(), store::errors::no_session("9-0000"));

    struct Case {
        const char* file;
        std::vector<json> want;
        // Lines that hold text but no valid JSON, be it bad syntax, invalid UTF-8 or a lone
        // surrogate escape. In the case "{" followed by a line feed and a space, the brace counts
        // because its line was finished with a line feed.
        std::size_t damaged;
    } cases[] = {
        {"{\"m\":\"A\"}\n{\n{\"m\":\"B\"}\n", J({R"({"m":"A"})", R"({"m":"B"})"}), 1},
        {"{\n{\"m\":\"A\"}\n", J({R"({"m":"A"})"}), 1},
        {"{\"m\":\"A\"}\n{\n ", J({R"({"m":"A"})"}), 1},
        {"{\"m\":\"\xff\"}\n{\"m\":\"B\"}\n", J({R"({"m":"B"})"}), 1},
        {"{\"m\":1}\n{\n\"\xff\"\n", J({R"({"m":1})"}), 2},
        {"\xc3\n{}", J({"{}"}), 1},
        {"{\"m\":\"\\ud800\"}\ngarbage\n{\"m\":\"C\"}\n", J({R"({"m":"C"})"}), 2},
    };
    for (const auto& c : cases) {
        // write() replaces the whole file, so the cases can share one session id.
        tmp.write("sessions/8-0000.jsonl", c.file);
        auto r = home.read("8-0000");
        ASSERT_TRUE(r.ok()) << c.file << ": " << r.error();
        EXPECT_EQ(r->messages, c.want) << c.file;
        EXPECT_EQ(r->damaged, c.damaged) << c.file;
        // load gives the same messages as read, without the count.
        EXPECT_EQ(*home.load("8-0000"), c.want) << c.file;
    }

    // An append after a damaged middle line goes after it and keeps its bytes.
    const std::string damaged = "{\"m\":\"A\"}\n\x01garbage \xff\n";
    // In the literal above, \x01 ends before the g since g is no hex digit. A word starting with a
    // to f would be swallowed into the escape and change the bytes.
    tmp.write("sessions/7-0000.jsonl", damaged);
    ASSERT_TRUE(home.append("7-0000", json{{"m", "B"}}).ok());
    // The damaged line has its line feed, so append has nothing to take back or close and adds
    // just its own line.
    EXPECT_EQ(tmp.read("sessions/7-0000.jsonl"), damaged + "{\"m\":\"B\"}\n");
    EXPECT_EQ(*home.load("7-0000"), J({R"({"m":"A"})", R"({"m":"B"})"}));
}

TEST(SessionFiles, AppendWritesOneCompactSortedLine) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // The keys are given out of order to show that they are written sorted. The line break in the
    // text must come out escaped, as a raw one would split the record in two, while the dash (e2
    // 80 94) is written as plain UTF-8.
    json m = {{"role", "user"}, {"content", "two\nlines \xe2\x80\x94 ok"}, {"a", 1}};
    ASSERT_TRUE(home.append("3-0001", m).ok());
    ASSERT_TRUE(home.append("3-0001", {{"compacted", json::array({m})}}).ok());
    EXPECT_EQ(tmp.read("sessions/3-0001.jsonl"),
              "{\"a\":1,\"content\":\"two\\nlines \xe2\x80\x94 ok\",\"role\":\"user\"}\n"
              "{\"compacted\":[{\"a\":1,\"content\":\"two\\nlines \xe2\x80\x94 ok\",\"role\":\"user\"}]}\n");
    auto r = home.load("3-0001");
    ASSERT_TRUE(r.ok());
    // The compaction holds the same message as the line before it. Getting it once shows that the
    // array replaced that line and was not added to it.
    EXPECT_EQ(*r, std::vector<json>{m});
}

// Only the start of a line of ours cut short is taken back; any other last line without its line feed
// (damaged, or text someone added) keeps its bytes, ends with a line feed and counts as damaged.
TEST(SessionFiles, AppendAfterACutShortWriteKeepsTheFileLoadable) {
    // Whether the old tail goes or stays depends on whether more bytes could have made it a line
    // of ours. {"m":tr could still become true, so it is cut. {"count":12 tr could not, so it is
    // kept and counted. [1, could be completed too, but it does not open an object and is kept.
    struct Case {
        // What the file holds before {"m":"C"} is appended.
        const char* before;
        const char* after;
        // Counted after the append. A whole last line or one of white space gets its line feed and
        // adds nothing here.
        std::size_t damaged;
    } cases[] = {
        {"{\"m\":\"A\"}\n{\"m\":\"B\",\"x", "{\"m\":\"A\"}\n{\"m\":\"C\"}\n", 0},
        {"{\"m\":\"A\"}\n{\"m\":\"B\"}", "{\"m\":\"A\"}\n{\"m\":\"B\"}\n{\"m\":\"C\"}\n", 0},
        {"{\"m\":\"A\"}\n  ", "{\"m\":\"A\"}\n  \n{\"m\":\"C\"}\n", 0},
        {"{\"m\":", "{\"m\":\"C\"}\n", 0},
        {"{\"m\":\"A\"}\r\n{\"m\":\"B\"}\r", "{\"m\":\"A\"}\r\n{\"m\":\"B\"}\r\n{\"m\":\"C\"}\n", 0},
        {"{\"m\":\"A\"}\n{\"m\":\"\xc3", "{\"m\":\"A\"}\n{\"m\":\"C\"}\n", 0},         // cut inside a character
        {"{\"m\":\"A\"}\n{\"m\":\"B\\u00", "{\"m\":\"A\"}\n{\"m\":\"C\"}\n", 0},     // cut inside an escape
        {"{\"m\":\"A\"}\n{\"m\":tr", "{\"m\":\"A\"}\n{\"m\":\"C\"}\n", 0},              // cut inside a literal
        {"{\"m\":\"A\"}\n{\"m\":\"B\xff\"}", "{\"m\":\"A\"}\n{\"m\":\"B\xff\"}\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"m\":\"\xff", "{\"m\":\"A\"}\n{\"m\":\"\xff\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\nremember the milk", "{\"m\":\"A\"}\nremember the milk\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"m\":\"B\"}}", "{\"m\":\"A\"}\n{\"m\":\"B\"}}\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n[1,", "{\"m\":\"A\"}\n[1,\n{\"m\":\"C\"}\n", 1},
        // Ends inside a token that could never stand where it is: damage, not a cut of ours.
        {"{\"m\":\"A\"}\n{\"a\"-", "{\"m\":\"A\"}\n{\"a\"-\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"note\":\"x\" \"and more", "{\"m\":\"A\"}\n{\"note\":\"x\" \"and more\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"count\":12 tr", "{\"m\":\"A\"}\n{\"count\":12 tr\n{\"m\":\"C\"}\n", 1},
        // A lone surrogate escape can never be completed; a high half at the very end still can.
        {"{\"m\":\"A\"}\n{\"a\":\"\\udc00", "{\"m\":\"A\"}\n{\"a\":\"\\udc00\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"a\":\"\\ud800 x", "{\"m\":\"A\"}\n{\"a\":\"\\ud800 x\n{\"m\":\"C\"}\n", 1},
        {"{\"m\":\"A\"}\n{\"a\":\"\\ud800", "{\"m\":\"A\"}\n{\"m\":\"C\"}\n", 0},
    };
    for (const auto& c : cases) {
        testkit::TempDir tmp;
        Home home = Home::at(tmp.path());
        tmp.write("sessions/2-0000.jsonl", c.before);
        ASSERT_TRUE(home.append("2-0000", {{"m", "C"}}).ok());
        // Compares bytes, since loading alone would not show that damaged text was preserved.
        EXPECT_EQ(tmp.read("sessions/2-0000.jsonl"), c.after) << c.before;
        auto read = home.read("2-0000");
        ASSERT_TRUE(read.ok()) << c.before;
        EXPECT_EQ(read->damaged, c.damaged) << c.before;
        // If the missing line feed were not added first, the new message would be glued to the old
        // text and lost with it.
        EXPECT_EQ(read->messages.back(), json({{"m", "C"}})) << c.before;
    }
}

// What a power loss can leave: zeros where the last bytes should be. Zeros after a whole line go and
// the line stays; a torn line before them goes with them. The conversation survives being resumed twice.
TEST(SessionFiles, ZerosAfterTheLastLineAreCutAndAWholeLineKept) {
    struct Case {
        const char* what;
        // Built with an explicit length because a string made from the bare literal would end at
        // the first zero. The first case has 10 bytes for A and its line feed, 9 for B and 3
        // zeros, 22 in all. Change the text and the length must change with it.
        std::string before;
        std::vector<json> first;  // loaded before any append
    };
    const Case cases[] = {
        {"whole line then zeros", std::string("{\"m\":\"A\"}\n{\"m\":\"B\"}\0\0\0", 22), J({R"({"m":"A"})", R"({"m":"B"})"})},
        {"torn line then zeros", std::string("{\"m\":\"A\"}\n{\"m\":\"B\0\0", 18), J({R"({"m":"A"})"})},
        {"only zeros", std::string("{\"m\":\"A\"}\n\0\0\0\0", 14), J({R"({"m":"A"})"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir tmp;
        Home home = Home::at(tmp.path());
        tmp.write("sessions/2-0000.jsonl", c.before);
        auto loaded = home.load("2-0000");
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, c.first);
        // The first append has to clear the zeros; the second shows that it left a file which can
        // be continued normally.
        for (const char* m : {"C", "D"}) {
            ASSERT_TRUE(home.append("2-0000", {{"m", m}}).ok());
            loaded = home.load("2-0000");
            ASSERT_TRUE(loaded.ok()) << loaded.error();
        }
        std::vector<json> want = c.first;
        want.push_back({{"m", "C"}});
        want.push_back({{"m", "D"}});
        EXPECT_EQ(*loaded, want);
        std::string text;
        for (const json& m : want) text += m.dump() + "\n";
        // Rebuilding the file from the messages proves that no zero byte is left, and that a whole
        // line kept from before the zeros has gained its line feed.
        EXPECT_EQ(tmp.read("sessions/2-0000.jsonl"), text);
    }
}

// The desktop runs under the user's locale; numbers must read back the same under a comma-decimal one.
TEST(SessionFiles, NumbersReadBackUnderACommaDecimalLocale) {
    testkit::TempDir tmp;
    const std::string compiled = (tmp / "locales").string();
    std::filesystem::create_directories(compiled);
    // A private copy of a comma-decimal locale, so the test needs no locale installed system-wide.
    int built = std::system(("localedef -i de_DE -f UTF-8 -c '" + compiled + "/de_DE.UTF-8' >/dev/null 2>&1").c_str());
    testkit::EnvGuard env;
    // glibc looks for locales in LOCPATH first, so setlocale below finds the private copy.
    env.set("LOCPATH", compiled);
    if (built != 0 || !std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "localedef (Debian: locales) is missing";
    // The locale belongs to the whole process and would leak into later tests. A destructor also
    // covers the early returns of GTEST_SKIP and ASSERT. It is declared after env and tmp, so it
    // runs before LOCPATH is restored and the folder deleted.
    struct Restore {
        ~Restore() { std::setlocale(LC_NUMERIC, "C"); }
    } restore;
    // Without this check the test could pass while the decimal point is still a dot, and prove
    // nothing.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    Home home = Home::at(tmp / "home");
    // Written with a comma, 0.75 would become 0,75, which breaks the JSON object. The integer has
    // no decimal point and serves as the control.
    const json message = {{"t", 0.75}, {"u", -1.5e-3}, {"n", 42}};
    ASSERT_TRUE(home.append("3-0000", message).ok());
    auto loaded = home.load("3-0000");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0], message);
    // 0.75 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ((*loaded)[0]["t"].get<double>(), 0.75);
}

TEST(SessionFiles, AppendReportsTheSystemError) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // A folder in the file's place makes opening it for writing fail even for root, which
    // permission bits would not do.
    std::filesystem::create_directories(tmp / "sessions/4-0000.jsonl");
    EXPECT_EQ(home.append("4-0000", json::object()).error(), "Is a directory");
}

TEST(SessionFiles, ListNewestFirst) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    for (const char* name : {"1700000000-0001.jsonl", "1800000000-0000.jsonl", "notes.txt", ".jsonl",
                             "x.jsonl.bak", "bad\xff.jsonl"})
        tmp.write(std::string("sessions/") + name, "");
    // Newest first is descending order of the ids. The file named just .jsonl is listed with an
    // empty id, although session_path refuses that id. Other endings and names that are not UTF-8
    // are left out.
    EXPECT_EQ(home.sessions(), (std::vector<std::string>{"1800000000-0000", "1700000000-0001", ""}));
    // Home{...} names a root without creating it, and listing a missing folder gives an empty
    // list, not a failure.
    EXPECT_TRUE(Home{tmp / "missing"}.sessions().empty());
}

TEST(SessionFiles, TextsOfAMessage) {
    struct Case {
        const char* message;
        // A string content is one text. From an array come the string "text" members of its
        // blocks, in order, even where "type" is absent, as with c. The text inside a tool's
        // input, a tool result, a bare string and a number give nothing, nor does a compaction or
        // a message that is no object.
        std::vector<std::string> want;
    } cases[] = {
        {R"({"role":"user","content":"hello"})", {"hello"}},
        {R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","input":{"text":"no"}},
            {"type":"tool_result","content":"r"},{"type":"text","text":"b"},"s",{"text":5},{"text":"c"}]})",
         {"a", "b", "c"}},
        {R"({"compacted":[{"content":"x"}]})", {}},
        {R"({"content":7})", {}},
        {R"(["content"])", {}},
        {R"("content")", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(store::texts(json::parse(c.message)), c.want) << c.message;
}
