// The walk's ignore rules against git's own answer on the same trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "testkit.hpp"
#include "tools/walk.hpp"

namespace {

// Builds small git repositories in a temporary folder, fills them with ignore files and sample
// names, and compares what the tools' walk lists with what git lists for the same folder. Both
// sides end up as sets of paths relative to that folder, so the order of output doesn't matter.
// Git is reached through shell commands whose standard output is collected here; a command that
// can't be started gives an empty string, and the exit status is not looked at. Some tests also
// spell out the expected set, because two listings can agree and still both be wrong.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Looks at every part of the path, so "sub/.hidden/f.c" counts as well as ".env". The path must
// not be empty, since front() needs a first character; git_listing checks that before it calls.
bool hidden(const std::string& rel) {
    if (rel.front() == '.') return true;
    return rel.find("/.") != std::string::npos;
}

// git's untracked, not ignored files below `dir`, relative to it, without hidden ones (the walk skips those).
std::set<std::string> git_listing(const std::string& dir) {
    // With -z git ends each name with a zero byte and prints it unquoted, so a name such as "space
    // end.txt " with its final blank arrives unchanged.
    std::string out = run("git -C '" + dir + "' ls-files -o --exclude-standard -z");
    std::set<std::string> files;
    for (std::size_t i = 0, j; i < out.size(); i = j + 1) {
        j = out.find('\0', i);
        // Text after the last zero byte is taken as a final name, and the loop then ends because i
        // passes out.size().
        if (j == std::string::npos) j = out.size();
        std::string rel = out.substr(i, j - i);
        if (!rel.empty() && !hidden(rel)) files.insert(rel);
    }
    return files;
}

// Cuts `dir` and the slash after it from each path so that the result lines up with git_listing.
// `dir` must therefore come without a trailing slash.
std::set<std::string> walk_listing(const std::string& dir) {
    auto files = tools::walk(dir, "", nullptr);
    EXPECT_TRUE(files.ok());
    std::set<std::string> rel;
    for (const auto& f : *files) rel.insert(f.substr(dir.size() + 1));
    return rel;
}

// A fresh repository at dir/repo whose git settings come from the temporary folder. HOME and
// XDG_CONFIG_HOME point there and the system configuration is switched off, because a developer's
// own global ignore file would change the expected answers. GIT_DIR and GIT_WORK_TREE are unset
// since they would override the folder given with -C. The environment has to be in place before
// `git init` and before a listing.
struct Repo {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    std::string root;
    Repo() {
        root = (dir / "repo").string();
        env.set("HOME", (dir / "home").string())
            .set("XDG_CONFIG_HOME", (dir / "xdg").string())
            .set("GIT_CONFIG_NOSYSTEM", "1")
            .unset("GIT_CONFIG_GLOBAL")
            .unset("GIT_DIR")
            .unset("GIT_WORK_TREE");
        std::filesystem::create_directories(root);
        run("git -C '" + root + "' init -q");
    }
    // Paths are relative to the repository root; files that belong outside it, such as global
    // configuration, go through dir.write instead.
    void write(const std::string& rel, const std::string& text = "x\n") { dir.write("repo/" + rel, text); }
};

}  // namespace

TEST(IgnoreRules, MatchGitOnNestedIgnoreFiles) {
    Repo r;
    // git falls back to $XDG_CONFIG_HOME/git/ignore when core.excludesFile is not set, so this is
    // the global ignore file and hides thing.global.
    r.dir.write("xdg/git/ignore", "*.global\n");
    // Within one file the last matching line wins, so keep.excl comes back while drop.excl stays
    // ignored.
    r.write(".git/info/exclude", "*.excl\n!keep.excl\n");
    r.write(".gitignore",
            "# comment\n"
            "*.log\n"
            "!important.log\n"
            "build/\n"
            "/rootonly.txt\n"
            "docs/*.tmp\n"
            "**/cache\n"
            "deep/**/gen.c\n"
            "trail.txt   \n"
            "space\\ end.txt\\ \n"
            "\\#hash.txt\n"
            "[ab]?.cls\n"
            "dir_only_name/\n"
            "*.global2\n"
            "out/**\n");
    // Rules in a deeper folder win over those above: sub/b.log returns although the root ignores
    // *.log. "/anchored.txt" is tied to sub, so sub/x/anchored.txt stays listed.
    r.write("sub/.gitignore", "!*.log\nlocal.txt\n/anchored.txt\n*.excl\n");
    r.write("sub/inner/.gitignore", "!local.txt\n");
    const std::vector<std::string> files = {
        "a.log", "important.log", "sub/b.log", "build/x.c", "sub/build/y.c", "rootonly.txt", "sub/rootonly.txt",
        "docs/a.tmp", "docs/more/b.tmp", "cache/c.txt", "src/cache/d.txt", "deep/gen.c", "deep/a/b/gen.c",
        "trail.txt", "space end.txt ", "#hash.txt", "a1.cls", "c1.cls", "ab1.cls", "dir_only_name",
        "x/dir_only_name/f.txt", "keep.excl", "drop.excl", "sub/drop.excl", "thing.global", "thing.global2",
        "out/a/b.txt", "out.txt", "sub/local.txt", "sub/inner/local.txt", "sub/anchored.txt",
        "sub/x/anchored.txt", "plain.c", "sub/plain.c", ".env", "sub/.hidden/f.c"};
    for (const auto& f : files) r.write(f);

    const auto git = git_listing(r.root);
    // plain.c matches no rule, so a working git lists at least that file and an empty set means
    // the command failed.
    ASSERT_FALSE(git.empty()) << "git must be installed";
    EXPECT_EQ(walk_listing(r.root), git);
    // from a folder inside the repository: the ignore files above it still apply
    for (std::string sub : {"sub", "sub/inner", "docs", "deep/a"})
        EXPECT_EQ(walk_listing(r.root + "/" + sub), git_listing(r.root + "/" + sub)) << sub;
}

// Stars give up as git's do once the name runs out, so a line built to backtrack takes no time.
TEST(IgnoreRules, StarsNeverBacktrackExponentially) {
    // Eight stars each need an "a" before the closing "b". Against 48 a's without a "b", trying
    // every placement would mean choosing 8 of 48, about 377 million ways.
    const std::string stars = "*a*a*a*a*a*a*a*a*b", as(48, 'a');
    struct Case {
        std::string pattern, text;
        bool match;
    } cases[] = {
        {stars, as, false},
        {stars, as + "b", true},
        {stars, "x" + as.substr(0, 7) + "b", false},
        {stars, as.substr(0, 8) + "b", true},
        {"**/" + stars, "d/e/" + as, false},
        {"d/" + stars, "d/" + as, false},
        {stars, as.substr(0, 20) + "/" + as, false},  // "*" stops at "/"
        {"*a*b", "xaxb", true},
        {"a*b", "a/b", false},
        {"**/a*b", "x/y/azb", true},
        {"a*/b", "ax/b", true},
        {"*[z", "az", false},  // an unclosed class never matches
    };
    for (const auto& c : cases) EXPECT_EQ(tools::wildmatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;

    Repo r;
    r.write(".gitignore", stars + "\n");
    r.write(as);
    r.write(as + "b");
    EXPECT_EQ(walk_listing(r.root), git_listing(r.root));
    // The name ending in "b" is ignored and the one made of a's alone is kept.
    EXPECT_EQ(walk_listing(r.root), (std::set<std::string>{as}));
}

// A byte-order mark before the first rule, and core.excludesFile set in a file the global
// configuration includes, as git reads them.
TEST(IgnoreRules, ByteOrderMarkAndIncludedGlobalConfig) {
    Repo r;
    // If the three mark bytes were read as part of the pattern, it would no longer match a.log.
    r.write(".gitignore", "\xEF\xBB\xBF*.log\n");
    // git resolves a relative include path against the folder of the file that holds it, here
    // home/more/extra.conf.
    r.dir.write("home/.gitconfig", "[user]\n\tname = x\n[include]\n\tpath = more/extra.conf\n");
    r.dir.write("home/more/extra.conf", "[core]\n\texcludesFile = ~/my-ignore\n");
    r.dir.write("home/my-ignore", "*.mine\n");
    for (const char* f : {"a.log", "b.mine", "c.txt"}) r.write(f);
    EXPECT_EQ(walk_listing(r.root), git_listing(r.root));
    EXPECT_EQ(walk_listing(r.root), (std::set<std::string>{"c.txt"}));
}

TEST(IgnoreRules, CheckIgnoreAgreesOnSingleNames) {
    Repo r;
    r.write(".gitignore", "*.o\n!lib/*.o\nlib/keep/\n/top\nnest/**/x\n");
    std::vector<std::string> paths = {"a.o", "lib/b.o", "lib/sub/c.o", "lib/keep/d.txt", "top", "z/top", "nest/x",
                                      "nest/a/b/x", "nest/xy"};
    for (const auto& p : paths) r.write(p);
    std::string input;
    for (const auto& p : paths) input += p + "\n";
    // Kept beside the repository rather than in it, so the walk doesn't list it.
    r.dir.write("paths.txt", input);
    const std::string ignored_text =
        run("cd '" + r.root + "' && git check-ignore --no-index --stdin < '" + (r.dir / "paths.txt").string() + "'");
    std::set<std::string> ignored;
    for (std::size_t i = 0, j; i < ignored_text.size(); i = j + 1) {
        j = ignored_text.find('\n', i);
        if (j == std::string::npos) j = ignored_text.size();
        ignored.insert(ignored_text.substr(i, j - i));
    }
    const auto listed = walk_listing(r.root);
    for (const auto& p : paths) {
        if (p.rfind(".gitignore", 0) == 0) continue;
        // check-ignore prints just the ignored names, so a path must be in exactly one of the two
        // sets.
        EXPECT_EQ(listed.count(p) == 0, ignored.count(p) == 1) << p;
    }
}

TEST(IgnoreRules, DotIgnoreEverywhereGitignoreOnlyInARepository) {
    Repo r;
    r.write(".gitignore", "*.a\n");
    r.write("a.a");
    r.write("b.b");
    // git doesn't read .ignore files, so this test states its expected sets instead of asking git.
    r.write(".ignore", "*.i\n");
    r.write("x.i");
    const auto listed = walk_listing(r.root);
    EXPECT_EQ(listed, (std::set<std::string>{"b.b"}));
    // outside any repository the same .gitignore does nothing, the .ignore still does
    std::filesystem::remove_all(r.root + "/.git");
    // a.a returns once .git is gone, while x.i stays hidden by .ignore.
    EXPECT_EQ(walk_listing(r.root), (std::set<std::string>{"a.a", "b.b"}));
}
