// State files: reading the items of a damaged document, keeping a damaged file aside, and saving
// through a link with the target's mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "testkit.hpp"

namespace sf = kit::state_file;

TEST(StateFile, ItemsReadPastDamage) {
    using V = std::vector<std::string_view>;
    struct Case {
        const char* text;
        char open;
        V want;
    } cases[] = {
        {"[1, \"a,]\", {\"k\": [2, 3]}]", '[', V{"1", "\"a,]\"", "{\"k\": [2, 3]}"}},
        {" [ ] ", '[', V{}},
        {"[1, 2,", '[', V{"1", "2"}},                          // torn after a comma
        {"[1, {\"a\": \"b", '[', V{"1", "{\"a\": \"b"}},         // torn inside an item
        {"[1, 2", '[', V{"1", "2"}},                            // only the bracket lost
        {"[1, oops}, 3]", '[', V{"1", "oops}", "3"}},          // a stray bracket stays in its item
        {"[\"\\\"],\", 4]", '[', V{"\"\\\"],\"", "4"}},          // escaped quote inside a string
        {"{\"a\": 1, \"b\": [1,], }", '{', V{"\"a\": 1", "\"b\": [1,]"}},
        {"{\"a\": 1e400, \"b\": true", '{', V{"\"a\": 1e400", "\"b\": true"}},
        {"x[1]", '[', V{}},
        {"{\"a\": 1}", '[', V{}},
    };
    for (const auto& c : cases) EXPECT_EQ(sf::items(c.text, c.open), c.want) << c.text;
}

// A byte-order mark is text an editor put there, not damage: whole and damaged documents read the same
// with it as without.
TEST(StateFile, AByteOrderMarkIsSkipped) {
    using V = std::vector<std::string_view>;
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        char open;
        V want;
        bool whole;
    } cases[] = {
        {bom + "[1, 2]", '[', V{"1", "2"}, true},
        {bom + "[1, 2,", '[', V{"1", "2"}, false},
        {bom + " {\"a\": 1}", '{', V{"\"a\": 1"}, true},
        {bom + "{\"a\": 1,}", '{', V{"\"a\": 1"}, false},
        {bom + bom + "[1]", '[', V{}, false},  // only one mark is the file's start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sf::items(c.text, c.open), c.want) << c.text;
        EXPECT_EQ(sf::whole(c.text, c.open), c.whole) << c.text;
    }
}

TEST(StateFile, MembersOfADamagedObject) {
    auto got = sf::members("{\"a\": 1, \"b\\\"c\": [1,], 7: 2, \"d\" 3, \"e\": {\"x\": [");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].key, "a");
    EXPECT_EQ(got[0].value, "1");
    EXPECT_EQ(got[1].key, "b\"c");
    EXPECT_EQ(got[1].value, "[1,]");
    EXPECT_EQ(got[2].key, "e");  // cut short: handed over for the caller to read what it can
    EXPECT_EQ(got[2].value, "{\"x\": [");
    EXPECT_FALSE(sf::whole("{\"a\": \"\xff\"}", '{'));
    EXPECT_FALSE(sf::whole("[1]", '{'));
}

TEST(StateFile, ReadTellsMissingFromUnreadable) {
    testkit::TempDir tmp;
    EXPECT_EQ(sf::read(tmp.path() / "none").found, sf::Found::missing);
    std::filesystem::create_symlink(tmp.path() / "none", tmp.path() / "dangling");
    EXPECT_EQ(sf::read(tmp.path() / "dangling").found, sf::Found::missing);
    std::filesystem::create_directories(tmp.path() / "dir");
    auto dir = sf::read(tmp.path() / "dir");
    EXPECT_EQ(dir.found, sf::Found::unreadable);
    EXPECT_FALSE(dir.error.empty());
    tmp.write("file", "[1]");
    auto file = sf::read(tmp.path() / "file");
    EXPECT_EQ(file.found, sf::Found::readable);
    EXPECT_EQ(file.text, "[1]");
}

TEST(StateFile, KeepAsideTakesAFreeNameAndKeepsTheBytes) {
    testkit::TempDir tmp;
    const std::time_t t = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    tmp.write("s.json", "one");
    auto first = sf::keep_aside(tmp.path() / "s.json", t);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->filename(), "s.json.damaged-20231114-221320");
    tmp.write("s.json", "two");
    auto second = sf::keep_aside(tmp.path() / "s.json", t);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->filename(), "s.json.damaged-20231114-221320-2");
    EXPECT_EQ(tmp.read("s.json.damaged-20231114-221320"), "one");
    EXPECT_EQ(tmp.read("s.json.damaged-20231114-221320-2"), "two");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "s.json"));
    EXPECT_FALSE(sf::keep_aside(tmp.path() / "s.json", t).ok());  // nothing left to move
}

TEST(StateFile, SaveGoesThroughLinksAndKeepsTheMode) {
    testkit::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "dotfiles");
    tmp.write("dotfiles/settings.json", "old");
    ::chmod((tmp.path() / "dotfiles/settings.json").c_str(), 0640);
    std::filesystem::create_directories(tmp.path() / "home");
    std::filesystem::create_symlink("../dotfiles/settings.json", tmp.path() / "home/settings.json");

    ASSERT_TRUE(sf::save(tmp.path() / "home/settings.json", "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() / "home/settings.json"));
    EXPECT_EQ(tmp.read("dotfiles/settings.json"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "dotfiles/settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the mode asked for; a folder in the way is refused, not replaced.
    ASSERT_TRUE(sf::save(tmp.path() / "home/desk.json", "[]", 0600).ok());
    ASSERT_EQ(::stat((tmp.path() / "home/desk.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::filesystem::create_directories(tmp.path() / "home/busy.json/x");
    EXPECT_FALSE(sf::save(tmp.path() / "home/busy.json", "[]").ok());
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "home/busy.json/x"));
}

// A save never takes a user's file for a temporary: names that look like one of any form are kept. Of the
// program's own hidden form, a leftover whose writer is gone (nobody holds its lock) goes; one a writer
// still holds, a link, a folder and another user's file stay.
TEST(StateFile, SaveRemovesOnlyTemporariesOfItsOwnWhoseWriterIsGone) {
    testkit::TempDir tmp;
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> kept = {"desk.json.tmp40000.1",  "desk.json.tmp" + self + ".0",
                                           "notes.txt.tmp40000.1",  "desk.json.pellary-backup",
                                           ".pellary-zzzzzzzz.tmp", ".pellary-0123abcd.tmp.1",
                                           ".pellary-0123abc.tmp",  ".pellary-held0000.tmp"};
    for (const auto& name : kept) tmp.write(name, "{");
    tmp.write(".pellary-0123abcd.tmp", "{");  // a killed writer's
    tmp.write(".pellary-0000beef.tmp", "{");  // one still being written
    kit::fs::Fd writer(::open((tmp.path() / ".pellary-0000beef.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    tmp.write(".pellary-00000001.tmp", "{");  // another user's
    ASSERT_EQ(::chown((tmp.path() / ".pellary-00000001.tmp").c_str(), 4242, 4242), 0);
    tmp.write("outside.txt", "keep");
    std::filesystem::create_symlink(tmp.path() / "outside.txt", tmp.path() / ".pellary-deadbeef.tmp");
    std::filesystem::create_directories(tmp.path() / ".pellary-cafebabe.tmp");

    ASSERT_TRUE(sf::save(tmp.path() / "desk.json", "[]").ok());
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".pellary-0123abcd.tmp"));
    for (const auto& name : kept) EXPECT_EQ(tmp.read(name), "{") << name;
    EXPECT_EQ(tmp.read(".pellary-0000beef.tmp"), "{");
    EXPECT_EQ(tmp.read(".pellary-00000001.tmp"), "{");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.path() / ".pellary-deadbeef.tmp"));
    EXPECT_EQ(tmp.read("outside.txt"), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / ".pellary-cafebabe.tmp"));
    EXPECT_EQ(tmp.read("desk.json"), "[]");
}
