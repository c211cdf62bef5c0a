// The glob tool and the glob matcher: listing, the 200-path cap, hidden entries, ignore files outside
// a repository, and compile errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../tools/fixture.hpp"
#include "tools/walk.hpp"

using kit::json;

namespace {

// Cuts at each line feed. The loop runs while i <= s.size(), so an empty text gives one empty line
// and a final line feed gives an empty last line, which makes a stray one in the tool's output
// show up in the comparisons.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Takes a copy, so it serves both for results and for lists written in place. Since both sides are
// sorted, these tests say nothing about the order in which the tool lists paths.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Runs the tool through the fixture's call and returns its lines sorted. A tool error is recorded
// as a failure and gives an empty list, so glob() is for calls that should succeed; tests that
// expect an error use call() directly. "no files matched" would come back as if it were a path.
struct Search : CtxFixture {
    std::string root() { return dir.path().string(); }
    std::vector<std::string> glob(const json& input) {
        auto out = call(tools::glob, input);
        EXPECT_TRUE(out.ok()) << out.error();
        return out.ok() ? sorted(split(*out)) : std::vector<std::string>{};
    }
};

}  // namespace

TEST(GlobMatcher, Syntax) {
    struct Case {
        std::string pattern, candidate;
        bool match;
    };
    const std::vector<Case> cases = {
        {"*.rs", "main.rs", true},
        {"*.rs", "src/main.rs", true},  // "*" crosses "/"
        {"?", "/", true},
        {"src/**/*.rs", "src/main.rs", true},
        {"src/**/*.rs", "src/a/b/main.rs", true},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"a/**", "a/b/c", true},
        {"a/**", "ab/c", false},
        {"**", "any/thing", true},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[^abc].txt", "d.txt", true},
        {"[a-c]x", "cx", true},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"{foo,bar}.md", "bar.md", true},
        {"{foo,bar}.md", "baz.md", false},
        {"{*.md,src/**}", "src/q/r.c", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a,b", "a,b", true},
        {"Main.rs", "main.rs", false},
        {"main", "main.rs", false},  // the whole text must match
        {"é?", "éü", true},
        {"(x)+.c", "(x)+.c", true},  // regex characters are literal
    };
    for (const auto& c : cases) {
        auto g = tools::Glob::compile(c.pattern);
        // ASSERT, not EXPECT, because g is dereferenced on the next line. It ends the whole test,
        // so the cases after a pattern that fails to compile are not tried.
        ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error();
        EXPECT_EQ(g->matches(c.candidate), c.match) << c.pattern << " vs " << c.candidate;
    }
}

// File names need not be UTF-8: a Latin-1 name is matched byte by byte instead of matching nothing.
TEST(GlobMatcher, NamesThatAreNotUtf8) {
    struct Case {
        std::string pattern, candidate;
        bool match;
    };
    const std::vector<Case> cases = {
        {"*.txt", "caf\xE9.txt", true},
        {"caf?.txt", "caf\xE9.txt", true},
        {"caf[!a].txt", "caf\xE9.txt", true},
        {"**/*.txt", "d\xFCr/caf\xE9.txt", true},
        {"*.txt", "caf\xE9.md", false},
        {"caf??.txt", "caf\xE9.txt", false},
        {"caf\xC3\xA9.txt", "caf\xE9.txt", false},  // the UTF-8 "é" is another name
        {"caf?.txt", "caf\xC3\xA9.txt", true},       // in a UTF-8 name "?" is still one character
        {"caf??.txt", "caf\xC3\xA9.txt", false},
    };
    for (const auto& c : cases) {
        auto g = tools::Glob::compile(c.pattern);
        ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error();
        EXPECT_EQ(g->matches(c.candidate), c.match) << c.pattern << " vs " << c.candidate;
    }
    // Through the tools: the listing, and grep's file filter.
    Search f;
    f.dir.write("caf\xE9.txt", "needle\n");
    f.dir.write("other.md", "needle\n");
    // The printed path has U+FFFD (EF BF BD) where the name has the byte E9, so this output is not
    // the file's real name and can't be used to open it.
    EXPECT_EQ(f.glob({{"pattern", "caf?.txt"}}), std::vector<std::string>{f.root() + "/caf\xEF\xBF\xBD.txt"});
    // Both files contain the needle, so only the glob keeps other.md out of the result.
    auto found = f.call(tools::grep, {{"pattern", "needle"}, {"glob", "*.txt"}, {"files_only", true}});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, f.root() + "/caf\xEF\xBF\xBD.txt");
}

TEST(GlobMatcher, CompileErrors) {
    struct Case {
        std::string pattern, reason;
    };
    const std::vector<Case> cases = {
        {"a**", "invalid use of **; must be one path component"},
        {"**b/c", "invalid use of **; must be one path component"},
        {"[abc", "unclosed character class; missing ']'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
        {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"{a,{b,c}}", "nested alternate groups are not allowed"},
        {"abc\\", "dangling '\\'"},
    };
    for (const auto& c : cases) {
        auto g = tools::Glob::compile(c.pattern);
        ASSERT_FALSE(g.ok()) << c.pattern;
        // The message is compared whole: a fixed start, the pattern as it was given, then the
        // reason.
        EXPECT_EQ(g.error(), "error parsing glob '" + c.pattern + "': " + c.reason);
    }
}

TEST(GlobTool, ListsFilesAtAnyDepthAsFullPaths) {
    Search f;
    for (auto rel : {"main.rs", "src/lib.rs", "src/deep/er/mod.rs", "src/notes.txt", ".cache/skip.rs",
                     "src/.hidden.rs", "src/.gen/x.rs"})
        f.dir.write(rel, "x");
    const std::string r = f.root();
    // The three paths with a name that starts with a dot are left out, whether the dot is on the
    // file or on a folder above it.
    EXPECT_EQ(f.glob({{"pattern", "*.rs"}}),
              sorted({r + "/main.rs", r + "/src/deep/er/mod.rs", r + "/src/lib.rs"}));
    // An empty path means the root folder. The pattern is matched against the path below the base,
    // which is why it can start with src/.
    EXPECT_EQ(f.glob({{"pattern", "src/**/*.rs"}, {"path", ""}}), sorted({r + "/src/deep/er/mod.rs", r + "/src/lib.rs"}));
    // a bare name is found in any folder; "." is joined as given
    EXPECT_EQ(f.glob({{"pattern", "mod.rs"}, {"path", "."}}), sorted({r + "/./src/deep/er/mod.rs"}));
    // a hidden base folder is walked, its own hidden entries are not
    EXPECT_EQ(f.glob({{"pattern", "*"}, {"path", "src/.gen"}}), sorted({r + "/src/.gen/x.rs"}));
    EXPECT_EQ(f.glob({{"pattern", "*.rs"}, {"path", r + "/.cache/"}}), sorted({r + "/.cache/skip.rs"}));
    // a base that names a file
    EXPECT_EQ(f.glob({{"pattern", "*.txt"}, {"path", "src/notes.txt"}}), sorted({r + "/src/notes.txt"}));

    // Finding nothing is a successful call with a fixed text, and a base folder that does not
    // exist gives the same answer. Only a pattern that does not compile is an error.
    auto none = f.call(tools::glob, {{"pattern", "*.zig"}});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "no files matched");
    auto missing = f.call(tools::glob, {{"pattern", "*"}, {"path", "no/such/folder"}});
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, "no files matched");
    auto bad = f.call(tools::glob, {{"pattern", "src/[ab"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "error parsing glob 'src/[ab': unclosed character class; missing ']'");
}

TEST(GlobTool, ShowsTwoHundredPathsThenTheRest) {
    struct Case {
        int files;
        std::size_t lines;
        std::string last;  // empty: the last line is a path
    };
    // The summary line comes on top of the 200 paths: 250 files give 200 + 1 lines and "... 50
    // more", 201 give "... 1 more", and exactly 200 give no summary.
    for (const auto& c : std::vector<Case>{{250, 201, "... 50 more"}, {201, 201, "... 1 more"}, {200, 200, ""}}) {
        Search f;
        for (int i = 0; i < c.files; ++i) f.dir.write("d/f" + std::to_string(i) + ".txt", "");
        auto out = f.call(tools::glob, {{"pattern", "*.txt"}});
        ASSERT_TRUE(out.ok());
        auto lines = split(*out);
        EXPECT_EQ(lines.size(), c.lines);
        // rfind with position 0 can match only at the start, so this tests that the last line
        // begins with the root path.
        if (c.last.empty()) EXPECT_EQ(lines.back().rfind(f.root(), 0), 0u);
        else EXPECT_EQ(lines.back(), c.last);
    }
}

TEST(GlobTool, IgnoreFilesOutsideARepository) {
    Search f;
    testkit::EnvGuard env;
    // Git looks for its global ignore file under XDG_CONFIG_HOME, so these settings make the file
    // written below the global one and keep the settings of the user who runs the test out of it.
    env.set("HOME", f.root() + "/home").set("XDG_CONFIG_HOME", f.root() + "/xdg").unset("GIT_CONFIG_GLOBAL");
    f.dir.write("xdg/git/ignore", "*.txt\n");  // the global excludes apply only inside a repository
    f.dir.write("w/.gitignore", "a.txt\n");
    f.dir.write("w/.ignore", "b.txt\n");
    for (auto rel : {"w/a.txt", "w/b.txt", "w/c.txt"}) f.dir.write(rel, "");
    const std::string r = f.root();
    // a.txt is listed although .gitignore names it, because there is no repository here; .ignore
    // needs none, so b.txt is hidden.
    EXPECT_EQ(f.glob({{"pattern", "*.txt"}, {"path", "w"}}), sorted({r + "/w/a.txt", r + "/w/c.txt"}));
    // ignore files of folders above the base apply too
    f.dir.write("w/sub/b.txt", "");
    f.dir.write("w/sub/d.txt", "");
    EXPECT_EQ(f.glob({{"pattern", "*.txt"}, {"path", "w/sub"}}), sorted({r + "/w/sub/d.txt"}));
}

TEST(GlobTool, NeverFollowsSymbolicLinks) {
    Search f;
    f.dir.write("real/x.txt", "");
    // If links were followed, x.txt would be listed again as link/x.txt, and the file link below
    // would add a third path.
    std::filesystem::create_directory_symlink(f.dir / "real", f.dir / "link");
    std::filesystem::create_symlink(f.dir / "real/x.txt", f.dir / "file-link.txt");
    EXPECT_EQ(f.glob({{"pattern", "*.txt"}}), sorted({f.root() + "/real/x.txt"}));
}
