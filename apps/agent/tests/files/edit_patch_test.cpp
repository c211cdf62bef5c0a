// edit_file's result forms, the excerpt after an approximate match and the no-change case; the patch
// tool's relation to the read map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tools/fixture.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

using kit::json;

namespace {

// Adds shorthands to CtxFixture, which supplies the directory and call(). Tests create it as a
// local object, so one test can hold several independent ones.
struct Edit : CtxFixture {
    std::string abs(const std::string& rel) { return (dir.path() / rel).string(); }
    // Writes a file and reads it through the tool, as the model would before editing.
    void seen(const std::string& rel, const std::string& text) {
        // Written straight to disk, so the read map learns of the file only through the read_file
        // call that follows. A failed assertion leaves this helper but not the test that called
        // it.
        dir.write(rel, text);
        auto r = call(tools::read_file, {{"path", rel}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
    tools::Outcome edit(const std::string& rel, const std::string& old_text, const std::string& new_text,
                        bool all = false) {
        return call(tools::edit_file, {{"path", rel}, {"old_string", old_text}, {"new_string", new_text}, {"replace_all", all}});
    }
};

}  // namespace

TEST(EditFile, ResultNamesCountAndStrategy) {
    struct Case {
        std::string file, old_text, new_text;
        bool all;
        std::string after, summary;  // summary: what follows the path
    };
    // The first two match exactly, so no strategy is named. In the third, old_string has two
    // trailing spaces the file lacks, so only the line_trimmed match finds it, and the line keeps
    // its four-space indent.
    const std::vector<Case> cases = {
        {"a = 1\nb = 2\n", "b = 2", "b = 3", false, "a = 1\nb = 3\n", " (1 replacement)"},
        {"x\nx\ny\n", "x", "z", true, "z\nz\ny\n", " (2 replacements)"},
        {"if x:\n    go()\n", "go()  ", "stop()", false, "if x:\n    stop()\n", " (1 replacement, matched by line_trimmed)"},
    };
    for (const auto& c : cases) {
        Edit f;
        f.seen("f.txt", c.file);
        auto out = f.edit("f.txt", c.old_text, c.new_text, c.all);
        ASSERT_TRUE(out.ok()) << out.error();
        const std::string head = "edited " + f.abs("f.txt") + c.summary;
        EXPECT_EQ(out->substr(0, head.size()), head) << *out;
        // After an exact match the summary is the whole result; an approximate one is followed by
        // an excerpt.
        if (c.summary.find("matched by") == std::string::npos) EXPECT_EQ(*out, head);
        EXPECT_EQ(f.dir.read("f.txt"), c.after);
    }
}

TEST(EditFile, ApproximateMatchShowsTheNewTextAroundIt) {
    Edit f;
    std::string text;
    for (int i = 1; i <= 10; ++i) text += i == 6 ? "value = compute(a, b)\n" : "line " + std::to_string(i) + "\n";
    f.seen("calc.txt", text);
    auto out = f.edit("calc.txt", "value = compute(a, x)", "value = 0\nextra = 1");
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string head = "edited " + f.abs("calc.txt") + " (1 replacement, matched by context_aware)\n";
    ASSERT_EQ(out->substr(0, head.size()), head);
    // two lines above the change, the two changed lines, two lines below
    const std::string tail = "\n4|line 4\n5|line 5\n6|value = 0\n7|extra = 1\n8|line 7\n9|line 8";
    // Keeps the subtraction below from wrapping around when the output is too short.
    ASSERT_GE(out->size(), tail.size());
    EXPECT_EQ(out->substr(out->size() - tail.size()), tail);

    // near the top the excerpt starts at line 1 and still shows k + 5 lines
    Edit g;
    g.seen("top.txt", "value = compute(a, b)\nb\nc\nd\ne\nf\ng\n");
    auto top = g.edit("top.txt", "value = compute(a, x)", "v = 0");
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(top->substr(top->size() - std::string("\n1|v = 0\n2|b\n3|c\n4|d\n5|e").size()), "\n1|v = 0\n2|b\n3|c\n4|d\n5|e");
}

TEST(EditFile, AlreadyAppliedAndFailures) {
    Edit f;
    f.seen("f.txt", "alpha\nlet total = compute();\nomega\n");
    // old_string is gone but new_string is present, so the edit counts as already applied. It
    // reports success without touching the file, even though the line is close enough to tempt an
    // approximate match.
    auto again = f.edit("f.txt", "let sum = compute();", "let total = compute();");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, "no change: new_string is already in the file (this edit was applied earlier)");
    EXPECT_EQ(f.dir.read("f.txt"), "alpha\nlet total = compute();\nomega\n");

    auto missing = f.edit("f.txt", "nothing like this at all", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(f.dir.read("f.txt"), "alpha\nlet total = compute();\nomega\n");

    // Written without seen(), so the edit must be refused although the text would match.
    f.dir.write("unread.txt", "abc\n");
    auto unread = f.edit("unread.txt", "abc", "def");
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), tools::texts::never_read(f.abs("unread.txt")));

    // A path that does not exist gets the system's error, not the advice to read it first.
    auto absent = f.edit("absent.txt", "abc", "def");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), f.abs("absent.txt") + ": No such file or directory");

    // a second edit right after a successful one needs no new read, and lint runs on the result
    f.seen("c.json", "{\"a\": 1}\n");
    ASSERT_TRUE(f.edit("c.json", "\"a\": 1", "\"a\": 2").ok());
    // Leaves {"a": }, which is not valid JSON. The edit still succeeds, and the lint report is
    // added to its result.
    auto broken = f.edit("c.json", "\"a\": 2", "\"a\": ");
    ASSERT_TRUE(broken.ok()) << broken.error();
    EXPECT_NE(broken->find("\n\nLint errors after this write (fix them):\n"), std::string::npos) << *broken;
}

TEST(PatchTool, NeedsNoReadAndCountsItsFilesAsRead) {
    Edit f;
    f.dir.write("old.txt", "one\ntwo\n");  // never read
    // The patch changes an unread file, where the context line "one" locates the hunk, and adds a
    // JSON file that is cut off after the colon to trigger the lint report.
    auto out = f.call(tools::patch_tool,
                      {{"patch", "*** Update File: old.txt\n@@\n one\n-two\n+2\n*** Add File: new.json\n+{\"a\":\n"}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(f.dir.read("old.txt"), "one\n2\n");
    EXPECT_NE(out->find("\n\nLint errors after this write (fix them):\n"), std::string::npos) << *out;
    // both files can be edited now without a read
    EXPECT_TRUE(f.edit("old.txt", "one", "uno").ok());
    // Overwriting an existing file normally needs a read first; having been created by the patch
    // counts as one.
    EXPECT_TRUE(f.call(tools::write_file, {{"path", "new.json"}, {"content", "{}"}}).ok());

    auto bad = f.call(tools::patch_tool, {{"patch", 5}});
    ASSERT_FALSE(bad.ok());
    // A patch of the wrong type must fail for that reason and not be reported as an unread file.
    EXPECT_EQ(bad.error().find("exists but has not been read"), std::string::npos);
}
