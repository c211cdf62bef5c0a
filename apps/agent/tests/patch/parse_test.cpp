// Reading patch texts into operations, the parse errors, and path resolution.
#include <gtest/gtest.h>

#include "patch/patch.hpp"

namespace {

using patch::Op;

TEST(PatchParse, OperationsHunksAndAnchors) {
    auto ops = patch::parse(
        "preamble is ignored\n"
        "*** Begin Patch\n"
        "*** Add File: new.txt\n"
        "+first\n"
        "\n"
        "@@ dropped in an add @@\n"
        "plain\n"
        "*** Update File:   src/a.py  \n"
        " context before any @@\n"
        "@@ def load(self): @@\n"
        "-old\n"
        "+new\n"
        "\\ No newline at end of file\n"
        "@@ nothing follows this one @@\n"
        "@@ unclosed anchor\n"
        "\u00e9 non-ASCII first character\n"
        "*** End of File\n"
        "@@\n"
        "+added\n"
        "*** Delete File: gone.txt\n"
        "-ignored after a delete\n"
        "*** Move File: from.txt -> to/dir.txt\n"
        "*** End Patch\n"
        "*** Add File: after-the-end.txt\n");
    ASSERT_TRUE(ops.ok()) << ops.error();
    // The text names five operations, but the last follows the end marker and is not read.
    ASSERT_EQ(ops->size(), 4u);

    const auto& add = std::get<patch::Add>((*ops)[0]);
    EXPECT_EQ(add.path, "new.txt");
    // A line loses its leading "+" if it has one and is otherwise kept as it is, hence "plain".
    // The empty line and the "@@" line are dropped.
    EXPECT_EQ(add.lines, (std::vector<std::string>{"first", "plain"}));

    const auto& update = std::get<patch::Update>((*ops)[1]);
    // Blanks around the path are trimmed; kept, they would name another file.
    EXPECT_EQ(update.path, "src/a.py");
    ASSERT_EQ(update.hunks.size(), 4u);
    // Joins a hunk's lines as tag, text and "|", so one comparison covers tags, texts and order: a
    // removed "old" and an added "new" give "-old|+new|".
    auto lines_of = [](const patch::Hunk& h) {
        std::string out;
        for (const patch::Line& l : h.lines) out += std::string(1, l.tag) + l.text + "|";
        return out;
    };
    EXPECT_FALSE(update.hunks[0].anchor);
    // Lines ahead of the first "@@" are not lost but form a hunk of their own.
    EXPECT_EQ(lines_of(update.hunks[0]), " context before any @@|");
    EXPECT_EQ(update.hunks[1].anchor, "def load(self):");
    // The backslash line leaves no trace, not even as context.
    EXPECT_EQ(lines_of(update.hunks[1]), "-old|+new|");
    // The empty anchored hunk is dropped; the unclosed "@@" opens one without anchor.
    EXPECT_FALSE(update.hunks[2].anchor);
    // A line without a known tag becomes context and keeps its first character, here one of two
    // bytes in UTF-8. The leading blank is the tag, not part of the text.
    EXPECT_EQ(lines_of(update.hunks[2]), " \u00e9 non-ASCII first character| *** End of File|");
    EXPECT_FALSE(update.hunks[3].anchor);
    EXPECT_EQ(lines_of(update.hunks[3]), "+added|");

    // The line after the delete is skipped without an error and does not become an operation.
    EXPECT_EQ(std::get<patch::Delete>((*ops)[2]).path, "gone.txt");
    const auto& move = std::get<patch::Move>((*ops)[3]);
    EXPECT_EQ(move.from, "from.txt");
    EXPECT_EQ(move.to, "to/dir.txt");
}

TEST(PatchParse, Envelope) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> add_lines;
    };
    // Once an end marker has closed the patch, the rest is ignored, so "+y" in the second row is
    // not added. With CR LF, the CR goes before a line is judged: "\r\n" counts as empty and is
    // dropped, while "+\r\n" gives an empty line.
    const Case cases[] = {
        {"no markers: read whole", "*** Add File: a\n+x\n", {"x"}},
        {"spaced markers", "  ***   Begin \t Patch  \n*** Add File: a\n+x\n ***  End   Patch\n+y\n", {"x"}},
        {"asterisks touching Begin: content", "*** Add File: a\n***Begin Patch\n+x\n", {"***Begin Patch", "x"}},
        {"CR LF line ends", "*** Add File: a\r\n+x\r\n\r\n+\r\n", {"x", ""}},
        {"an end marker before the begin marker is not the end", "*** End Patch\n*** Begin Patch\n*** Add File: a\n+x\n",
         {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ops = patch::parse(c.text);
        ASSERT_TRUE(ops.ok()) << ops.error();
        ASSERT_EQ(ops->size(), 1u);
        EXPECT_EQ(std::get<patch::Add>((*ops)[0]).lines, c.add_lines);
    }
    // An empty patch is no parse error; patch::apply is the one that refuses it, with its "no
    // changes" text.
    auto empty = patch::parse("*** Begin Patch\n*** End Patch\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(PatchParse, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Hunks without lines do not count, so "@@" followed by "@@ x @@" still means no hunks.
    // Several errors share one "Parse error: " and are joined by "; ". Quotes and backslashes in a
    // path are escaped, so "we\ird", written with its quotes, shows as \"we\\ird\" inside the
    // message's own quotes.
    const Case cases[] = {
        {"*** Update File: f.txt\n@@\n@@ x @@\n", "Parse error: Update \"f.txt\": no hunks found"},
        {"*** Move File: a.txt\n", "Parse error: Move \"a.txt\": missing destination (expected 'src -> dst')"},
        {"*** Move File: a.txt ->  \n", "Parse error: Move \"a.txt\": missing destination (expected 'src -> dst')"},
        {"*** Add File:  \n+x\n", "Parse error: operation with empty file path"},
        {"*** Delete File: \t\n", "Parse error: operation with empty file path"},
        {"*** Update File: \t\n@@\n-x\n", "Parse error: operation with empty file path"},
        {"*** Update File: \"we\\ird\"\t\n*** Move File: x\n",
         "Parse error: Update \"\\\"we\\\\ird\\\"\": no hunks found; Move \"x\": missing destination (expected 'src -> "
         "dst')"},
    };
    for (const Case& c : cases) {
        // These rows have no title, so the patch text itself marks the failing one.
        SCOPED_TRACE(c.text);
        auto ops = patch::parse(c.text);
        ASSERT_FALSE(ops.ok());
        EXPECT_EQ(ops.error(), c.error);
    }
    // A Move's source is not checked.
    EXPECT_TRUE(patch::parse("*** Move File:  -> b\n").ok());
}

TEST(PatchKey, NormalisesByComponents) {
    struct Case {
        const char* cwd;
        const char* path;
        const char* expected;
    };
    // Extra ".." steps stop at the root: /w with ../../../x gives /x. A path that ends in ".."
    // must come out without a final slash, /w/a and not /w/a/, or one place would have two keys.
    const Case cases[] = {
        {"/w", "src/../a.txt", "/w/a.txt"},
        {"/w", "./b.txt", "/w/b.txt"},
        {"/w/", "b.txt", "/w/b.txt"},
        {"/w", "/abs//x/./y", "/abs/x/y"},
        {"/w", "../../../x", "/x"},
        {"/w", "a/b/..", "/w/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths compare by component, so a doubled slash would go unnoticed here, but a trailing
        // one would not.
        EXPECT_EQ(patch::key(c.cwd, c.path), std::filesystem::path(c.expected));
    }
}

}  // namespace
