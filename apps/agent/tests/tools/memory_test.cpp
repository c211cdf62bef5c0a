// The memory tool: entry editing, the byte budget on add, the entry finder and its errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "kit/state_file.hpp"
#include "testkit.hpp"

using kit::json;

namespace {

struct Memory : CtxFixture {
    tools::Outcome run(const json& input) { return call(tools::memory, input); }
    std::string file(const std::string& name) { return kit::fs::read_or_empty(home.root / name); }
    void put(const std::string& name, const std::string& text) {
        ASSERT_TRUE(kit::fs::write_whole(home.root / name, text));
    }
};

}  // namespace

TEST(MemoryTool, AddsOneLineEntries) {
    Memory f;
    auto out =
        f.run({{"action", "add"}, {"file", "user"}, {"text", "Prefers\nconcise replies"}, {"old", "zzz"}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "USER.md now has 1 entries; it loads into your prompt from the next session");
    EXPECT_EQ(f.file("USER.md"), "- Prefers concise replies\n");
    ASSERT_TRUE(f.run({{"action", "add"}, {"file", "memory"}, {"text", "  Uses Debian  "}}).ok());
    EXPECT_EQ(f.file("MEMORY.md"), "- Uses Debian\n");
    EXPECT_EQ(f.file("USER.md"), "- Prefers concise replies\n");
}

TEST(MemoryTool, ReplaceAndRemoveFindExactlyOneEntry) {
    struct Case {
        json input;
        std::string error;  // empty: succeeds
        std::string after;
    };
    // CRLF lines keep their CR unless the call replaces them.
    const std::string start = "# Notes\r\n- alpha one\n\n- alpha two\r\n- beta\r\n";
    const std::vector<Case> cases = {
        {{{"action", "replace"}, {"old", "beta"}, {"text", "gamma\nray"}},
         "",
         "# Notes\r\n- alpha one\n\n- alpha two\r\n- gamma ray\n"},
        {{{"action", "replace"}, {"old", "beta"}, {"text", "  "}},
         "",
         "# Notes\r\n- alpha one\n\n- alpha two\r\n- \n"},
        {{{"action", "remove"}, {"old", "# Notes"}}, "", "- alpha one\n\n- alpha two\r\n- beta\r\n"},
        {{{"action", "add"}, {"text", "delta"}}, "", "# Notes\r\n- alpha one\n\n- alpha two\r\n- beta\r\n- delta\n"},
        {{{"action", "remove"}, {"old", "alpha"}}, "'old' matches 2 entries; be more specific", ""},
        {{{"action", "replace"}, {"old", "Beta"}, {"text", "x"}}, "no entry contains 'old'", ""},
        {{{"action", "remove"}}, "'old' is required for replace and remove", ""},
        {{{"action", "replace"}, {"old", ""}, {"text", "x"}}, "'old' is required for replace and remove", ""},
        {{{"action", "add"}, {"text", " \n\t"}, {"old", "beta"}}, "'text' is required for add", ""},
        {{{"action", "Add"}, {"text", "x"}}, "unknown action 'Add'", ""},
        {{{"text", "x"}}, "unknown action ''", ""},
        {{{"action", "add"}, {"file", "Memory"}, {"text", "x"}},
         "unknown memory file 'Memory': use 'memory' or 'user'",
         ""},
    };
    for (const auto& c : cases) {
        Memory f;
        f.put("MEMORY.md", start);
        json input = c.input;
        if (!input.contains("file")) input["file"] = "memory";
        auto out = f.run(input);
        if (c.error.empty()) {
            ASSERT_TRUE(out.ok()) << input << out.error();
            EXPECT_EQ(f.file("MEMORY.md"), c.after) << input;
        } else {
            ASSERT_FALSE(out.ok()) << input;
            EXPECT_EQ(out.error(), c.error);
            EXPECT_EQ(f.file("MEMORY.md"), start) << input;
        }
    }
}

TEST(MemoryTool, CountsBlankEntries) {
    Memory f;
    f.put("MEMORY.md", "- only\n");
    auto removed = f.run({{"action", "remove"}, {"file", "memory"}, {"old", "only"}});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, "MEMORY.md now has 0 entries; it loads into your prompt from the next session");
    EXPECT_EQ(f.file("MEMORY.md"), "\n");
    auto added = f.run({{"action", "add"}, {"file", "memory"}, {"text", "next"}});
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(*added, "MEMORY.md now has 2 entries; it loads into your prompt from the next session");
    EXPECT_EQ(f.file("MEMORY.md"), "\n- next\n");
}

TEST(MemoryTool, BudgetIsInBytesAndOnlyForAdd) {
    // An existing entry of 3000 bytes plus "\n- " and the new text: total = 3000 + 3 + len.
    const std::string existing = "- " + std::string(2998, 'a');
    for (const auto& [len, fits] : std::vector<std::pair<std::size_t, bool>>{{996, true}, {997, false}}) {
        Memory f;
        f.put("USER.md", existing + "\n");
        auto out = f.run({{"action", "add"}, {"file", "user"}, {"text", std::string(len, 'b')}});
        if (fits) {
            ASSERT_TRUE(out.ok()) << len;
            EXPECT_EQ(f.file("USER.md").size(), 4000u);  // 3999 bytes plus the final line break
        } else {
            ASSERT_FALSE(out.ok()) << len;
            EXPECT_EQ(out.error(),
                      "USER.md would exceed its 4000-character budget. Consolidate or remove stale "
                      "entries (replace/remove), then add again. Current entries:\n" +
                          existing + "\n");
            EXPECT_EQ(f.file("USER.md"), existing + "\n");
        }
    }
    // Multi-byte text counts in bytes: 500 two-byte characters are 1000 bytes.
    Memory f;
    f.put("USER.md", existing + "\n");
    std::string wide;
    for (int i = 0; i < 500; ++i) wide += "é";
    EXPECT_FALSE(f.run({{"action", "add"}, {"file", "user"}, {"text", wide}}).ok());
    // replace may grow past the budget
    ASSERT_TRUE(
        f.run({{"action", "replace"}, {"file", "user"}, {"old", "aaa"}, {"text", std::string(5000, 'c')}})
            .ok());
    EXPECT_EQ(f.file("USER.md").size(), 5003u);
}

// An entry the call does not touch is written back byte for byte, invalid bytes included.
TEST(MemoryTool, KeepsTheBytesOfEntriesItDoesNotTouch) {
    const std::pair<json, std::string> cases[] = {
        {{{"action", "add"}, {"file", "memory"}, {"text", "new"}}, "- caf\xe9\n- kept\n- new\n"},
        {{{"action", "replace"}, {"file", "memory"}, {"old", "kept"}, {"text", "held"}}, "- caf\xe9\n- held\n"},
        {{{"action", "remove"}, {"file", "memory"}, {"old", "kept"}}, "- caf\xe9\n"},
        {{{"action", "remove"}, {"file", "memory"}, {"old", "caf"}}, "- kept\n"},
    };
    for (const auto& [input, after] : cases) {
        Memory f;
        f.put("MEMORY.md", "- caf\xe9\n- kept\n");
        ASSERT_TRUE(f.run(input).ok()) << input.dump();
        EXPECT_EQ(f.file("MEMORY.md"), after) << input.dump();
    }
}

// Two running copies adding entries to one file at the same time: every entry of both is kept.
TEST(MemoryTool, TwoCopiesAddingAtOnceKeepEveryEntry) {
    Memory f;
    EXPECT_TRUE(testkit::in_copies(2, [&](int c) {
        for (int i = 0; i < 30; ++i)
            if (!f.run({{"action", "add"}, {"file", "memory"}, {"text", "copy " + std::to_string(c) + " fact " + std::to_string(i)}}).ok())
                return false;
        return true;
    }));
    const std::string text = f.file("MEMORY.md");
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30; ++i) {
            const std::string entry = "- copy " + std::to_string(c) + " fact " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(entry), std::string::npos) << "lost: " << entry;
        }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 60);
}

// A memory file that exists but cannot be read is never replaced: every action fails with the file's
// name and the reason, and what was there stays.
TEST(MemoryTool, AFileThatCannotBeReadIsLeftAsItIs) {
    Memory f;
    f.put("MEMORY.md/entries.md", "- a\n- b\n- c\n");  // a folder where the file should be
    ASSERT_EQ(::mkfifo((f.home.root / "USER.md").c_str(), 0600), 0);
    const json calls[] = {
        {{"action", "add"}, {"file", "memory"}, {"text", "x"}},
        {{"action", "remove"}, {"file", "memory"}, {"old", "a"}},
        {{"action", "add"}, {"file", "user"}, {"text", "x"}},
    };
    for (const auto& input : calls) {
        auto out = f.run(input);
        ASSERT_FALSE(out.ok()) << input.dump();
        const bool memory = input["file"] == "memory";
        EXPECT_EQ(out.error(), kit::state_file::unreadable(memory ? "MEMORY.md" : "USER.md",
                                                           memory ? "Is a directory" : kit::fs::NOT_REGULAR));
    }
    EXPECT_EQ(f.file("MEMORY.md/entries.md"), "- a\n- b\n- c\n");
    struct stat st {};
    ASSERT_EQ(::lstat((f.home.root / "USER.md").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A memory file that is a link to the user's own file: the file is rewritten, the link and the
// file's mode stay.
TEST(MemoryTool, SavesThroughALinkKeepingTheMode) {
    Memory f;
    testkit::TempDir dotfiles;
    dotfiles.write("memory.md", "- one\n");
    ASSERT_EQ(::chmod((dotfiles / "memory.md").c_str(), 0600), 0);
    std::filesystem::create_symlink(dotfiles / "memory.md", f.home.root / "MEMORY.md");
    ASSERT_TRUE(f.run({{"action", "add"}, {"file", "memory"}, {"text", "two"}}).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(f.home.root / "MEMORY.md"));
    EXPECT_EQ(dotfiles.read("memory.md"), "- one\n- two\n");
    struct stat st {};
    ASSERT_EQ(::stat((dotfiles / "memory.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
