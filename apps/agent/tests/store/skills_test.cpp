// Memory files and skills: names, the SKILL.md layout and the front matter rule.
#include <gtest/gtest.h>

#include "store/errors.hpp"
#include "store/home.hpp"
#include "testkit.hpp"

using store::Home;

TEST(MemoryFiles, NamesAndReading) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    EXPECT_EQ(*home.memory_path("memory"), tmp / "MEMORY.md");
    EXPECT_EQ(*home.memory_path("user"), tmp / "USER.md");
    // Names match exactly: no folding of case and no trimming of the trailing space.
    for (const char* bad : {"Memory", "USER", "", "memory "})
        EXPECT_EQ(home.memory_path(bad).error(),
                  "unknown memory file '" + std::string(bad) + "': use 'memory' or 'user'");

    tmp.write("MEMORY.md", "- uses pnpm\n");
    // memory() has no way to report an error. A missing file, an unknown name and a file that is
    // not UTF-8 all read as "", so a caller who needs to tell them apart must use memory_path.
    EXPECT_EQ(home.memory("memory"), "- uses pnpm\n");
    EXPECT_EQ(home.memory("user"), "");
    EXPECT_EQ(home.memory("other"), "");
    tmp.write("USER.md", "- \xff\n");
    EXPECT_EQ(home.memory("user"), "");
}

TEST(Skills, NameRule) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // The 65 letters are one over the limit; the 64 below are the longest name allowed.
    for (std::string bad :
         {std::string(), std::string(65, 'a'), std::string("Pdf"), std::string("a_b"), std::string("a.b"),
          std::string("a/b"), std::string(".."), std::string("\xc3\xa9")}) {
        EXPECT_EQ(home.skill(bad).error(), store::errors::bad_skill_name(bad)) << bad;
        // Writing applies the same rule as reading, so no skill can be stored under a name that
        // skill() would refuse.
        EXPECT_EQ(home.write_skill(bad, "d", "b").error(),
                  "skill name '" + bad + "' must be 1-64 chars of a-z, 0-9 and '-'")
            << bad;
    }
    std::string longest(64, 'z');
    // A different error from the ones above: the name passes the rule and just has no file yet.
    EXPECT_EQ(home.skill(longest).error(), "no skill named '" + longest + "'");
    ASSERT_TRUE(home.write_skill(longest, "d", "b").ok());
    EXPECT_TRUE(home.skill(longest).ok());
}

TEST(Skills, WriteExactBytesAndReadBack) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    // The line break in the description has to become a space, because front matter holds one
    // value per line. White space around the body is trimmed, the blank line inside it stays, and
    // one line feed ends the file.
    auto path = home.write_skill("pdf-tools", "Extract\ntext", "\n\n  Use pdftotext.\n\nThen check.  \n\n");
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, tmp / "skills/pdf-tools/SKILL.md");
    const std::string want =
        "---\nname: pdf-tools\ndescription: Extract text\n---\n\nUse pdftotext.\n\nThen check.\n";
    EXPECT_EQ(tmp.read("skills/pdf-tools/SKILL.md"), want);
    EXPECT_EQ(*home.skill("pdf-tools"), want);
    // The listing takes the description from the file just written, so writer and reader must
    // agree on the front matter.
    EXPECT_EQ(home.skills(), (std::vector<store::SkillEntry>{{"pdf-tools", "Extract text"}}));

    // Rewriting replaces the file; a skills path blocked by a file reports the system's text.
    ASSERT_TRUE(home.write_skill("pdf-tools", "new", "b").ok());
    EXPECT_EQ(tmp.read("skills/pdf-tools/SKILL.md"), "---\nname: pdf-tools\ndescription: new\n---\n\nb\n");
    testkit::TempDir other;
    other.write("skills", "a file");
    // A path that goes through a regular file cannot be created, which the system reports as "Not
    // a directory".
    EXPECT_EQ(Home{other.path()}.write_skill("x", "d", "b").error(), "Not a directory");
}

TEST(Skills, ListingAndFrontMatter) {
    testkit::TempDir tmp;
    Home home = Home::at(tmp.path());
    struct Case {
        const char* folder;
        const char* file;  // nullptr: no SKILL.md
        // nullptr means the folder is not listed at all; "" means it is listed without a
        // description. Front matter that is unclosed, starts late or spells the key otherwise
        // costs a skill its description, while a missing or non-UTF-8 file costs it its place.
        const char* description;
    } cases[] = {
        {"b", "---\ndescription:   Does B  \n---\nbody", "Does B"},
        {"a", "---\r\nname: a\r\ndescription: Does A\r\n---\r\n", "Does A"},
        {"c", nullptr, nullptr},
        {"d-cap", "---\nDescription: x\n---\n", ""},
        {"e-space", "---\n description: x\n---\n", ""},
        {"f-blank-first", "\n---\ndescription: x\n---\n", ""},
        {"g-unclosed", "---\ndescription: x\n", ""},
        {"h-first-wins", "---\ndescription: one\ndescription: two\n---\n", "one"},
        {"i-after-close", "---\nname: i\n---\ndescription: x\n", ""},
        {"j-not-utf8", "---\ndescription: \xff\n---\n", nullptr},
    };
    std::vector<store::SkillEntry> want;
    for (const auto& c : cases) {
        std::filesystem::create_directories(tmp / "skills" / c.folder);
        if (c.file) tmp.write(std::string("skills/") + c.folder + "/SKILL.md", c.file);
        if (c.description) want.emplace_back(c.folder, c.description);
    }
    // A plain file among the skill folders must not be listed.
    tmp.write("skills/d.txt", "not a folder");
    // The cases start with b before a, so the expected list is sorted here as skills() must sort
    // its own.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(home.skills(), want);
    EXPECT_EQ(home.skills().front().first, "a");
    EXPECT_TRUE(Home{tmp / "missing"}.skills().empty());
}
