// Outside programs and git against real temp repositories.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "git_sandbox.hpp"

namespace sys = desk::system;
using sandbox::GitSandbox;

TEST(Run, ResultsAndErrorTexts) {
    GitSandbox box;
    struct Case {
        std::string program;
        std::vector<std::string> args;
        bool ok;
        std::string text;
    };
    // Output is trimmed at both ends, and a byte that is not valid UTF-8, here 0xFF, comes back as
    // U+FFFD, the three bytes EF BF BD. On failure the text is the trimmed stderr, and the "out"
    // on stdout is dropped. With nothing on stderr it is the program's name and "failed", for a
    // non-zero exit and a death by signal alike. A program that cannot start gives its name and
    // the system's error text.
    const std::vector<Case> cases = {
        {"sh", {"-c", "printf '  two words \\n\\n'"}, true, "two words"},
        {"sh", {"-c", "printf '\\377ok'"}, true, "\xEF\xBF\xBDok"},
        {"sh", {"-c", "echo '  broke  ' >&2; echo out; exit 1"}, false, "broke"},
        {"sh", {"-c", "exit 3"}, false, "sh failed"},
        {"sh", {"-c", "kill -9 $$"}, false, "sh failed"},
        {"pellary-no-such-program", {}, false, "pellary-no-such-program: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = sys::run(box.dir.path(), c.program, c.args);
        // The last case has no arguments, and back() on an empty vector is undefined, hence the
        // check.
        ASSERT_EQ(r.ok(), c.ok) << c.program << " " << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
    }
}

TEST(Run, StartsInTheFolderAndReportsAMissingOne) {
    GitSandbox box;
    auto sub = box.dir.write("sub/x", "").parent_path();
    EXPECT_EQ(sys::run(sub, "pwd", {}).value_or("?"), sub.string());
    auto missing = sys::run(box.dir / "gone", "pwd", {});
    ASSERT_FALSE(missing.ok());
    // The text names the program although it is the folder that is missing, so it reads the same
    // as for a missing program.
    EXPECT_EQ(missing.error(), "pwd: No such file or directory");
}

TEST(Run, GitOutsideARepositoryGivesItsTrimmedMessage) {
    GitSandbox box;
    auto r = sys::run(box.dir.path(), "git", {"status"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("fatal: not a git repository")) << r.error();
    EXPECT_NE(r.error().back(), '\n');
}

TEST(Run, DoesNotWaitForHelpersThatOutliveTheProgram) {
    GitSandbox box;
    // The background sleep inherits the shell's output, so reading to end of file would block for
    // 30 seconds after the shell has exited. Its process id goes to a file so that the test can
    // kill it.
    auto r = sys::run(box.dir.path(), "sh", {"-c", "sleep 30 & echo $! > helper.pid; echo started"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "started");
    ::kill(std::stoi(box.dir.read("helper.pid")), SIGKILL);
}

TEST(RepoInfo, RepositoryAndPlainFolder) {
    GitSandbox box;
    auto app = box.repo("app");
    box.git(app, {"branch", "feature"});
    auto info = sys::repo_info(app);
    EXPECT_EQ(info.path, app);
    EXPECT_EQ(info.name, "app");
    EXPECT_EQ(info.branch, "main");
    // Expected in name order, not with the current branch first.
    EXPECT_EQ(info.branches, (std::vector<std::string>{"feature", "main"}));
    EXPECT_TRUE(info.git);

    EXPECT_FALSE(info.detached);

    auto plain = box.dir.write("plain/notes.txt", "x").parent_path();
    auto none = sys::repo_info(plain);
    EXPECT_EQ(none.name, "plain");
    EXPECT_EQ(none.branch, "");
    EXPECT_TRUE(none.branches.empty());
    EXPECT_FALSE(none.git);
}

// A repository before its first commit is on its branch; a detached HEAD is on a commit, and only real
// branches are offered to switch to.
TEST(RepoInfo, UnbornBranchAndDetachedHead) {
    GitSandbox box;
    auto fresh = box.dir.write("fresh/notes.txt", "x").parent_path();
    // A name other than the sandbox's default branch, main, shows that the result is read from the
    // repository itself.
    box.git(fresh, {"init", "-q", "-b", "trunk"});
    auto unborn = sys::repo_info(fresh);
    EXPECT_TRUE(unborn.git);
    EXPECT_FALSE(unborn.detached);
    EXPECT_EQ(unborn.branch, "trunk");
    // Git has no ref for a branch without commits, yet the current branch must still be in the
    // list.
    EXPECT_EQ(unborn.branches, std::vector<std::string>{"trunk"});

    auto app = box.repo("app");
    box.git(app, {"branch", "feature/x"});
    box.git(app, {"checkout", "-q", "--detach"});
    // The short hash comes back without its newline, so it can be compared whole with the branch
    // field.
    const std::string commit = box.git(app, {"rev-parse", "--short", "HEAD"});
    auto detached = sys::repo_info(app);
    EXPECT_TRUE(detached.git);
    EXPECT_TRUE(detached.detached);
    EXPECT_EQ(detached.branch, commit);
    EXPECT_EQ(detached.branches, (std::vector<std::string>{"feature/x", "main"}));
    // Each name offered must be one git can switch to; a "HEAD detached" entry from git's own
    // listing would fail here.
    for (const auto& b : detached.branches) EXPECT_TRUE(sys::switch_branch(app, b).ok()) << b;
}

TEST(RepoInfo, NameOfUnusualPaths) {
    GitSandbox box;
    auto plain = box.dir.write("plain/x", "").parent_path();
    struct Case {
        std::string path;
        std::string name;
    };
    // A trailing slash does not hide the folder's name, while a path ending in ".." or the root
    // has no name of its own and is shown whole.
    const std::vector<Case> cases = {
        {plain.string() + "/", "plain"},
        {plain.string() + "/..", plain.string() + "/.."},
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::repo_info(c.path).name, c.name) << c.path;
}

TEST(Worktree, TakesTheNextFreeName) {
    GitSandbox box;
    auto app = box.repo("app");
    // A plain folder is enough to take the name, so numbering moves on to 2.
    box.dir.write("app-wt-1/taken", "");
    // Asking from app/src must still name the worktree after the repository's top folder and put
    // it beside that folder.
    auto sub = box.dir.write("app/src/main.cpp", "").parent_path();
    auto made = sys::add_worktree(sub);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, box.dir / "app-wt-2");
    auto info = sys::repo_info(*made);
    EXPECT_EQ(info.branch, "app-wt-2");
    EXPECT_NE(std::find(info.branches.begin(), info.branches.end(), "app-wt-2"), info.branches.end());
    EXPECT_EQ(sys::repo_info(app).branch, "main");
}

TEST(Worktree, ErrorTexts) {
    GitSandbox box;
    auto app = box.repo("app");
    // Takes each name from app-wt-1 up to and including the last one tried, so none is left.
    for (int i = 1; i <= sys::WORKTREE_TRIES; ++i) box.dir.write("app-wt-" + std::to_string(i) + "/x", "");
    auto full = sys::add_worktree(app);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), sys::NO_WORKTREE_NAME);

    auto outside = sys::add_worktree(box.dir.path());
    ASSERT_FALSE(outside.ok());
    EXPECT_TRUE(outside.error().starts_with("fatal: not a git repository")) << outside.error();
}

TEST(SwitchBranch, SwitchesAndReportsGitsError) {
    GitSandbox box;
    auto app = box.repo("app");
    box.git(app, {"branch", "feature"});
    ASSERT_TRUE(sys::switch_branch(app, "feature").ok());
    EXPECT_EQ(sys::repo_info(app).branch, "feature");

    // Names come from outside: one that looks like an option must stay a name.
    for (const std::string name : {"nope", "-c", "--orphan=x"}) {
        // Read as options, "-c" and "--orphan=x" would ask git for a new branch; the error must
        // quote them as references instead.
        auto r = sys::switch_branch(app, name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), "fatal: invalid reference: " + name);
    }
    EXPECT_EQ(sys::repo_info(app).branches, (std::vector<std::string>{"feature", "main"}));
}

TEST(SwitchBranch, NeverOverwritesAnIgnoredFileTheOtherBranchTracks) {
    GitSandbox box;
    auto app = box.repo("app");
    box.git(app, {"switch", "-q", "-c", "with-env"});
    box.dir.write("app/.env", "TOKEN=put-yours-here\n");
    box.git(app, {"add", ".env"});
    box.git(app, {"commit", "-q", "-m", "env template"});
    box.git(app, {"switch", "-q", "main"});
    // The ignore rule is the point of the test: by default git silently overwrites ignored files
    // on a switch and refuses only for other untracked ones.
    box.dir.write("app/.gitignore", ".env\n");
    box.dir.write("app/.env", "my secret\n");

    auto r = sys::switch_branch(app, "with-env");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.error().starts_with("error: The following untracked working tree files would be overwritten"))
        << r.error();
    EXPECT_EQ(box.dir.read("app/.env"), "my secret\n");
    EXPECT_EQ(sys::repo_info(app).branch, "main");

    // With the file out of the way the switch goes ahead.
    std::filesystem::remove(app / ".env");
    ASSERT_TRUE(sys::switch_branch(app, "with-env").ok());
    EXPECT_EQ(box.dir.read("app/.env"), "TOKEN=put-yours-here\n");
}

TEST(Numstat, ParsesEveryLineForm) {
    struct Case {
        std::string line;
        std::vector<sys::DiffRow> rows;
    };
    // Counts are 32-bit: 4294967295 is kept, while 4294967296 does not fit and becomes 0. One
    // leading plus is accepted; a dash (git's mark for binary files), a second plus, a lone plus
    // or a space gives 0. The path ends at a third tab and may be empty, but a line with fewer
    // than two tabs gives no row.
    const std::vector<Case> cases = {
        {"3\t4\tsrc/a.cpp", {{"src/a.cpp", 3, 4}}},
        {"-\t-\timage.png", {{"image.png", 0, 0}}},
        {"+5\t0\tplus.txt", {{"plus.txt", 5, 0}}},
        {"++5\t+\ttwo-signs.txt", {{"two-signs.txt", 0, 0}}},
        {"4294967296\t4294967295\tbig", {{"big", 0, 4294967295u}}},
        {" 1\t2 \tspaces", {{"spaces", 0, 0}}},
        {"1\t2\tpath\tmore", {{"path", 1, 2}}},
        {"0\t0\told.txt => new.txt", {{"old.txt => new.txt", 0, 0}}},
        {"1\t2\t", {{"", 1, 2}}},
        {"no tabs at all", {}},
        {"1\t2", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto rows = sys::parse_numstat(c.line);
        // Stops here on a mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.line;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].path, c.rows[i].path) << c.line;
            EXPECT_EQ(rows[i].added, c.rows[i].added) << c.line;
            EXPECT_EQ(rows[i].removed, c.rows[i].removed) << c.line;
        }
    }
}

TEST(Numstat, ReadsGitsOwnTable) {
    GitSandbox box;
    auto app = box.repo("app");
    box.dir.write("app/README.md", "hello\nworld\nagain\n");
    box.dir.write("app/new.txt", "one\n");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once; that NUL also makes git treat the file as binary.
    std::string bin("\x00\x01\x02", 3);
    box.dir.write("app/blob.bin", bin);
    // Untracked files do not appear in a diff against HEAD, so the two new ones must be staged
    // first.
    box.git(app, {"add", "."});
    auto out = box.git(app, {"diff", "HEAD", "--numstat"});
    auto rows = sys::parse_numstat(out);
    // Git orders paths by byte value, so the capital R of README.md comes before blob.bin and
    // new.txt.
    ASSERT_EQ(rows.size(), 3u) << out;
    EXPECT_EQ(rows[0].path, "README.md");
    EXPECT_EQ(rows[0].added, 2u);
    EXPECT_EQ(rows[0].removed, 0u);
    EXPECT_EQ(rows[1].path, "blob.bin");
    EXPECT_EQ(rows[1].added, 0u);
    EXPECT_EQ(rows[2].path, "new.txt");
    EXPECT_EQ(rows[2].added, 1u);
}
