// The changes scan, its actions and the recent folders, against real temporary git repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "../system/git_sandbox.hpp"
#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "kit/fs.hpp"

namespace code = desk::code;
namespace sys = desk::system;
using sandbox::GitSandbox;
using testkit::fs::path;

namespace {

// Each row becomes one string, such as "README.md +2 -1", so a single vector comparison checks the
// path, both counts and the order of the rows together.
std::vector<std::string> paths(const sys::Diff& diff) {
    std::vector<std::string> out;
    for (const auto& r : diff.rows) out.push_back(r.path + " +" + std::to_string(r.added) + " -" + std::to_string(r.removed));
    return out;
}

// Git runs a hook, and the shell finds a program on PATH, only when the file has its execute bit,
// so every script that a test writes has to pass through here first.
void make_executable(const path& file) {
    ::chmod(file.c_str(), 0755);
}

// A repository with a staged change to README.md, a further change over it, and an untracked file.
path mixed_repo(GitSandbox& box, const std::string& untracked) {
    // README.md ends up with three different contents: "hello" in HEAD, "staged" in the index and
    // "changed again" on disk. A discard that restored from the index instead of HEAD would
    // therefore show up as "staged".
    auto repo = box.repo("app");
    box.dir.write("app/README.md", "staged\n");
    box.git(repo, {"add", "README.md"});
    box.dir.write("app/README.md", "changed again\n");
    box.dir.write("app/" + untracked, "u\n");
    return repo;
}

}  // namespace

TEST(ChangesScan, OutsideARepositoryGivesItsMessage) {
    GitSandbox box;
    // The sandbox's write returns the path of the new file, so its parent is the folder under
    // test. The same trick creates folders throughout these tests.
    auto plain = box.dir.write("plain/a.txt", "x\n").parent_path();
    auto r = code::scan(plain);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "This folder isn't a git repository, so there's no diff to show.");
    EXPECT_FALSE(code::scan(box.dir / "missing").ok());
}

TEST(ChangesScan, TrackedRowsThenUntrackedWithTheirLineCounts) {
    GitSandbox box;
    auto repo = box.repo("app");
    // The length is spelled out because the first byte is zero: built from the bare literal, the
    // string would be empty and the file would not count as binary.
    box.dir.write("app/logo.bin", std::string("\x00\x01\x02", 3));
    box.git(repo, {"add", "logo.bin"});
    box.git(repo, {"commit", "-q", "-m", "logo"});
    box.dir.write("app/README.md", "hello there\nsecond\n");               // 1 changed, 1 added
    box.dir.write("app/logo.bin", std::string("\x00\x09\x02\x03", 4));  // binary: counted as 0/0
    // Two lines with only one line feed must count as 2, so the last, unfinished line is included.
    // The leading dash also checks that the name isn't taken for an option.
    box.dir.write("app/-n.txt", "one\ntwo");                             // no final line feed
    box.dir.write("app/empty.txt", "");
    box.dir.write("app/latin1.txt", "caf\xE9\n");                        // not UTF-8: 0
    box.dir.write("app/.gitignore", "ignored.log\n");
    // This file matches the pattern in .gitignore, so it must be missing from the expected rows,
    // while .gitignore itself is untracked and is listed.
    box.dir.write("app/ignored.log", "x\n");

    auto r = code::scan(repo);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<std::string> want = {"README.md +2 -1",         "logo.bin +0 -0",
                                           "-n.txt (new) +2 -0",      ".gitignore (new) +1 -0",
                                           "empty.txt (new) +0 -0",   "latin1.txt (new) +0 -0"};
    auto got = paths(*r);
    // The two tracked rows must come first and in this order. Only the untracked rows after them
    // are sorted, on both sides, so their order among themselves is left open.
    std::sort(got.begin() + 2, got.end());
    auto sorted = want;
    std::sort(sorted.begin() + 2, sorted.end());
    EXPECT_EQ(got, sorted);
    ASSERT_FALSE(r->lines.empty());
    EXPECT_TRUE(r->lines.front().starts_with("diff --git")) << r->lines.front();
    EXPECT_NE(std::find(r->lines.begin(), r->lines.end(), "+second"), r->lines.end());
}

TEST(ChangesScan, LimitsAndARepositoryWithoutCommits) {
    GitSandbox box;
    // No commit yet: no HEAD, so only untracked files, at most 200 of 250.
    auto fresh = box.dir.write("fresh/keep", "").parent_path();
    box.git(fresh, {"init", "-q"});
    // Together with "keep" these 249 files make 250 untracked ones, 50 more than the scan may
    // list.
    for (int i = 0; i < 249; ++i) box.dir.write("fresh/f" + std::to_string(i) + ".txt", "a\nb\n");
    auto r = code::scan(fresh);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rows.size(), 200u);
    // Untracked files give rows but no diff text, and without a HEAD there is nothing else to
    // compare.
    EXPECT_TRUE(r->lines.empty());
    for (const auto& row : r->rows) EXPECT_TRUE(row.path.ends_with(" (new)")) << row.path;

    // A 10,000-line change shows the first 4,000 lines of its diff; the row counts all of it.
    auto repo = box.repo("big");
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "line " + std::to_string(i) + "\n";
    box.dir.write("big/README.md", text);
    auto big = code::scan(repo);
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->lines.size(), 4000u);
    ASSERT_EQ(big->rows.size(), 1u);
    // The new text replaces the single line "hello", hence 10,000 added and 1 removed. Counting
    // from the shortened diff would give fewer than 4,000.
    EXPECT_EQ(big->rows[0].added, 10000u);
    EXPECT_EQ(big->rows[0].removed, 1u);
}

TEST(ChangesActions, DiscardRestoresTrackedFilesOnly) {
    GitSandbox box;
    auto repo = mixed_repo(box, "untracked.txt");
    // The toast says nothing of the untracked file, because it was never in the index and discard
    // has no reason to touch it.
    EXPECT_EQ(code::discard(repo), "Discarded uncommitted changes to tracked files");
    EXPECT_EQ(box.dir.read("app/README.md"), "hello\n");
    EXPECT_TRUE(testkit::fs::exists(box.dir / "app/untracked.txt"));
    auto after = code::scan(repo);
    ASSERT_TRUE(after.ok());
    // README.md has no row any more, so it matches HEAD again, and the untracked file still counts
    // its one line.
    EXPECT_EQ(paths(*after), std::vector<std::string>{"untracked.txt (new) +1 -0"});

    auto plain = box.dir.write("plain/x", "").parent_path();
    // Only the start is compared, since git's sentence goes on after these words.
    EXPECT_TRUE(code::discard(plain).starts_with("Couldn't discard: fatal: not a git repository"));
}

// A file that is in the index but not in HEAD may have its only copy on disk. Discard has to take
// such a file out of the index, leave its content alone and count it in the toast; resetting hard
// to HEAD would delete it.
TEST(ChangesActions, DiscardNeverDeletesAFileHeadDoesNotHold) {
    struct Case {
        const char* name;
        bool committed;  // false: a repository with no commit yet
        std::function<void(GitSandbox&, const path&)> arrange;
        std::string toast;
        std::vector<std::pair<std::string, std::string>> files;  // what the folder holds afterwards
        std::string untracked;                                   // "ls-files --others" afterwards
    };
    const std::vector<Case> cases = {
        {"intent to add",
         true,
         [](GitSandbox& box, const path& repo) {
             box.dir.write("app/notes.txt", "one\ntwo\nthree\n");
             // "add -N" records the path in the index without its content, so the three lines
             // exist nowhere but on disk.
             box.git(repo, {"add", "-N", "notes.txt"});
             box.dir.write("app/README.md", "changed\n");
         },
         "Discarded changes to tracked files; 1 new file kept",
         {{"notes.txt", "one\ntwo\nthree\n"}, {"README.md", "hello\n"}},
         "notes.txt"},
        {"staged, then edited",
         true,
         [](GitSandbox& box, const path& repo) {
             box.dir.write("app/plan.md", "first draft\n");
             box.git(repo, {"add", "plan.md"});
             // The index now holds "first draft" and the disk "second draft". The disk version
             // must survive, so the file may not be written back from the index either.
             box.dir.write("app/plan.md", "second draft\n");
             box.dir.write("app/sub/deep.txt", "d\n");
             box.git(repo, {"add", "sub/deep.txt"});
             // "git rm" takes README.md out of both the index and the folder. HEAD still holds it,
             // so it is restored and not counted: the toast speaks of 2 new files, plan.md and
             // sub/deep.txt.
             box.git(repo, {"rm", "-q", "README.md"});  // a staged deletion comes back
         },
         "Discarded changes to tracked files; 2 new files kept",
         {{"plan.md", "second draft\n"}, {"sub/deep.txt", "d\n"}, {"README.md", "hello\n"}},
         "plan.md\nsub/deep.txt"},
        {"no commit yet",
         false,
         [](GitSandbox& box, const path& repo) {
             box.dir.write("app/a.txt", "a\n");
             // Without a HEAD there is nothing to restore from, so everything in the index is new:
             // a.txt with its later edit and b.txt as intent to add, 2 files kept.
             box.git(repo, {"add", "a.txt"});
             box.dir.write("app/a.txt", "a, edited\n");
             box.dir.write("app/b.txt", "b\n");
             box.git(repo, {"add", "-N", "b.txt"});
         },
         "Discarded changes to tracked files; 2 new files kept",
         {{"a.txt", "a, edited\n"}, {"b.txt", "b\n"}},
         "a.txt\nb.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitSandbox box;
        path repo;
        if (c.committed) {
            repo = box.repo("app");
        } else {
            // The placeholder exists only to create the folder. It is removed after "init", as it
            // would otherwise appear in the list of untracked files checked below.
            repo = box.dir.write("app/.keep", "").parent_path();
            box.git(repo, {"init", "-q"});
            std::filesystem::remove(repo / ".keep");
        }
        c.arrange(box, repo);
        EXPECT_EQ(code::discard(repo), c.toast);
        for (const auto& [name, text] : c.files) EXPECT_EQ(box.dir.read("app/" + name), text) << name;
        // Kept files must be plain untracked files again, so the listing names exactly the files
        // that the toast counted.
        EXPECT_EQ(box.git(repo, {"ls-files", "--others"}), c.untracked);
        // An empty answer means that the index equals HEAD. Before the first commit git compares
        // with an empty tree, so there it means an empty index.
        EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "");
        // A second discard finds nothing new in the index.
        EXPECT_EQ(code::discard(repo), code::DISCARDED);
    }
}

// When a file has become a folder, or a folder a file, HEAD's version can only return by removing
// what stands there now. Discard must leave such a path as it is, name it in the toast and still
// restore the other tracked files.
TEST(ChangesActions, DiscardKeepsNewContentStandingWhereATrackedPathWas) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::function<void(GitSandbox&, const path&)> arrange;
        std::string toast;
        Files files;           // what the folder holds afterwards
        std::string restored;  // a tracked file put back as HEAD has it ("" for none)
        std::string link;      // a path that is still a symbolic link afterwards
    };
    // With staged set, "git rm" has already deleted the file, and the remove after it then finds
    // nothing, which is no error. The final add puts notes/today.md into the index, which is why
    // the staged case also reports 1 new file kept.
    const auto folder_for_file = [](GitSandbox& box, const path& repo, bool staged) {
        if (staged) box.git(repo, {"rm", "-q", "notes"});
        std::filesystem::remove(repo / "notes");
        box.dir.write("app/notes/today.md", "today\n");
        if (staged) box.git(repo, {"add", "notes/today.md"});
    };
    // The reverse of the helper above: the whole docs folder, deep/b.md included, gives way to one
    // file of the same name.
    const auto file_for_folder = [](GitSandbox& box, const path& repo, bool staged) {
        if (staged) box.git(repo, {"rm", "-q", "-r", "docs"});
        std::filesystem::remove_all(repo / "docs");
        box.dir.write("app/docs", "all in one file now\n");
        if (staged) box.git(repo, {"add", "docs"});
    };
    // This ending is for a single path. The case with two paths spells out its own, because the
    // wording changes to "left as they are".
    const std::string left = " left as it is: new content stands where tracked files were";
    const std::vector<Case> cases = {
        {"a folder where a tracked file was",
         [&](GitSandbox& b, const path& r) { folder_for_file(b, r, false); },
         "Discarded changes to tracked files; notes" + left,
         {{"notes/today.md", "today\n"}},
         "docs/a.md"},
        {"the same, staged",
         [&](GitSandbox& b, const path& r) { folder_for_file(b, r, true); },
         "Discarded changes to tracked files; 1 new file kept; notes" + left,
         {{"notes/today.md", "today\n"}},
         "docs/a.md"},
        {"a file where a tracked folder was",
         [&](GitSandbox& b, const path& r) { file_for_folder(b, r, false); },
         "Discarded changes to tracked files; docs" + left,
         {{"docs", "all in one file now\n"}},
         "notes"},
        {"the same, staged",
         [&](GitSandbox& b, const path& r) { file_for_folder(b, r, true); },
         "Discarded changes to tracked files; 1 new file kept; docs" + left,
         {{"docs", "all in one file now\n"}},
         "notes"},
        {"both at once",
         [&](GitSandbox& b, const path& r) {
             // Only the docs file is staged, so the count is 1 although two paths are blocked. The
             // toast names docs before notes, the opposite of the order in which they are made
             // here.
             folder_for_file(b, r, false);
             file_for_folder(b, r, true);
         },
         "Discarded changes to tracked files; 1 new file kept; docs, notes left as they are: new content "
         "stands "
         "where tracked files were",
         {{"docs", "all in one file now\n"}, {"notes/today.md", "today\n"}},
         ""},
        {"a file deep inside a tracked folder's place",
         [](GitSandbox& b, const path& r) {
             // Only docs/deep is replaced, and docs/a.md stays tracked beside it. The toast must
             // therefore name docs/deep and not docs, and a.md must still be restored.
             std::filesystem::remove_all(r / "docs/deep");
             b.dir.write("app/docs/deep", "flat\n");
         },
         "Discarded changes to tracked files; docs/deep" + left,
         {{"docs/deep", "flat\n"}},
         "docs/a.md"},
        {"a link where a tracked file was",
         [](GitSandbox& b, const path& r) {
             // The target lies outside the repository. Writing HEAD's content through the link
             // would overwrite it with "tracked notes", so reading "mine" through app/notes
             // afterwards shows that the target was left alone.
             b.dir.write("dotfiles/notes", "mine\n");
             std::filesystem::remove(r / "notes");
             std::filesystem::create_symlink(b.dir / "dotfiles/notes", r / "notes");
         },
         "Discarded changes to tracked files; notes" + left,
         {{"notes", "mine\n"}},
         "docs/a.md",
         "notes"},
        {"an empty folder holds nothing to keep",
         [](GitSandbox& b, const path& r) {
             // Git doesn't track empty folders and nothing is lost by removing one, so here the
             // tracked file comes back and the toast is the plain one.
             std::filesystem::remove(r / "notes");
             std::filesystem::create_directory(r / "notes");
         },
         std::string(code::DISCARDED),
         {{"notes", "tracked notes\n"}},
         "docs/a.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitSandbox box;
        auto repo = box.repo("app");
        box.dir.write("app/notes", "tracked notes\n");
        box.dir.write("app/docs/a.md", "a\n");
        box.dir.write("app/docs/deep/b.md", "b\n");
        box.git(repo, {"add", "."});
        box.git(repo, {"commit", "-q", "-m", "notes and docs"});
        c.arrange(box, repo);
        // Beside the new content, a plain edit of a tracked file is still discarded.
        box.dir.write("app/README.md", "edited\n");
        // This runs after the arrangement, so the path named must still be a regular file that the
        // case hasn't replaced. With both notes and docs taken there is none, hence the empty
        // string.
        if (!c.restored.empty()) box.dir.write("app/" + c.restored, "edited too\n");

        EXPECT_EQ(code::discard(repo), c.toast);
        for (const auto& [name, text] : c.files) EXPECT_EQ(box.dir.read("app/" + name), text) << name;
        // The check looks at the path itself without following it, so a regular file with the same
        // content would fail.
        if (!c.link.empty()) EXPECT_TRUE(std::filesystem::is_symlink(repo / c.link));
        EXPECT_EQ(box.dir.read("app/README.md"), "hello\n");
        if (!c.restored.empty()) {
            // The cases name either "notes" or "docs/a.md" here. A case that restores a different
            // file needs its own expected text in this choice.
            EXPECT_EQ(box.dir.read("app/" + c.restored), c.restored == "notes" ? "tracked notes\n" : "a\n");
        }
        EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "");
    }
}

TEST(ChangesActions, CommitMessagesAndRefusals) {
    GitSandbox box;
    auto repo = box.repo("app");
    box.dir.write("app/new.txt", "n\n");
    // A title that looks like an option is still the message.
    EXPECT_EQ(code::commit(repo, "-n dry"), "Committed: -n dry");
    EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "-n dry");
    EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");

    // Nothing to commit: git says so on its output only, so the error is the program's name.
    EXPECT_EQ(code::commit(repo, "again"), "Couldn't commit: git failed");

    // A hook that refuses: the first line of its error output.
    auto hook = box.dir.write("app/.git/hooks/pre-commit", "#!/bin/sh\necho 'no commits today' >&2\necho more >&2\nexit 1\n");
    // Without the execute bit git would skip the hook and the commit would go through.
    make_executable(hook);
    box.dir.write("app/new.txt", "m\n");
    // The hook writes two lines to its error output, and only the first reaches the toast; "more"
    // is dropped.
    EXPECT_EQ(code::commit(repo, "blocked"), "Couldn't commit: no commits today");
}

// Commit stages everything before git can refuse, so a failure has to put the index back.
// Otherwise notes.txt would stay staged, and the user's own partial staging of README.md would be
// lost.
TEST(ChangesActions, AFailedCommitLeavesTheIndexAsItWasAndDiscardKeepsNewFiles) {
    struct Case {
        const char* name;
        std::function<void(GitSandbox&, const path&)> arrange;
        double limit;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"refusing hook",
         [](GitSandbox& box, const path&) {
             make_executable(box.dir.write("app/.git/hooks/pre-commit", "#!/bin/sh\necho 'lint failed' >&2\nexit 1\n"));
         },
         sys::PROGRAM_LIMIT, "Couldn't commit: lint failed"},
        {"no identity",
         [](GitSandbox& box, const path&) {
             // As on a new machine: no name or address anywhere, and git may not guess one.
             box.dir.write("gitconfig", "[user]\n\tuseConfigOnly = true\n");
             // These variables take precedence over the configuration file, so a single one set on
             // the machine running the tests could supply part of an identity.
             for (const char* v : {"EMAIL", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                                   "GIT_COMMITTER_EMAIL"})
                 box.env.unset(v);
         },
         sys::PROGRAM_LIMIT, "Couldn't commit: Author identity unknown"},
        {"hook that never returns",
         [](GitSandbox& box, const path&) {
             // The hook sleeps far longer than the limit of 3 given to commit, so this case can
             // only end through the limit.
             make_executable(box.dir.write("app/.git/hooks/pre-commit", "#!/bin/sh\nsleep 600\n"));
         },
         3, "Couldn't commit: " + sys::timed_out("git", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitSandbox box;
        auto repo = mixed_repo(box, "notes.txt");
        // "write-tree" stores the index as a tree and returns its id, so equal ids before and
        // after mean equal staged content. It is taken after the staging in mixed_repo and before
        // the commit.
        const std::string before = box.git(repo, {"write-tree"});
        c.arrange(box, repo);

        EXPECT_EQ(code::commit(repo, "try", c.limit), c.toast);
        EXPECT_EQ(box.git(repo, {"write-tree"}), before);
        EXPECT_EQ(box.git(repo, {"ls-files", "--others"}), "notes.txt");
        // Git guards index updates with this file. Left behind by a stopped git, it would make
        // later commands that write the index fail, the discard below among them.
        EXPECT_FALSE(testkit::fs::exists(box.dir / "app/.git/index.lock"));
        // The one commit is the sandbox's initial one, so the attempt added none.
        EXPECT_EQ(box.git(repo, {"rev-list", "--count", "HEAD"}), "1");

        // Had notes.txt stayed in the index, this toast would report 1 new file kept. The plain
        // message shows that the failed commit left no trace.
        EXPECT_EQ(code::discard(repo), "Discarded uncommitted changes to tracked files");
        EXPECT_EQ(box.dir.read("app/notes.txt"), "u\n");
        EXPECT_EQ(box.dir.read("app/README.md"), "hello\n");
    }
}

TEST(ChangesScan, AFileNamedHeadAndNamesGitWouldQuote) {
    GitSandbox box;
    auto repo = box.repo("app");
    // With such a file present, git finds a bare HEAD argument ambiguous, as it could be a
    // revision or a path, and stops with an error unless a separator settles it.
    box.dir.write("app/HEAD", "not a revision\n");
    box.git(repo, {"add", "HEAD"});
    box.git(repo, {"commit", "-q", "-m", "a file named HEAD"});
    box.dir.write("app/README.md", "hello\nworld\n");
    box.dir.write("app/caf\u00e9.txt", "one\ntwo\n");
    // A line feed inside a name means that a list of names can't be split at line ends: this one
    // file would turn into "two" and "lines.txt".
    box.dir.write("app/two\nlines.txt", "x\n");
    box.dir.write("app/na\u00efve.md", "a\n");
    // Added but not committed, this file counts as a tracked change, so its row has no "(new)". It
    // brings a non-ASCII name into the diff as well as into the rows.
    box.git(repo, {"add", "na\u00efve.md"});

    auto r = code::scan(repo);
    ASSERT_TRUE(r.ok()) << r.error();
    auto got = paths(*r);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"README.md +1 -0", "caf\u00e9.txt (new) +2 -0",
                                             "na\u00efve.md +1 -0", "two\nlines.txt (new) +1 -0"}));
    EXPECT_NE(std::find(r->lines.begin(), r->lines.end(), "+world"), r->lines.end());
    // The header inside the diff text must carry the plain name too; by default git would put it
    // in quotes with its bytes as octal escapes.
    EXPECT_NE(std::find(r->lines.begin(), r->lines.end(), "+++ b/na\u00efve.md"), r->lines.end());
}

TEST(ChangesScan, AGitCallThatHangsEndsAtTheLimit) {
    GitSandbox box;
    auto repo = box.repo("app");
    // Comparing the changed file runs a filter that never answers.
    box.dir.write("app/.gitattributes", "*.txt filter=stuck\n");
    box.dir.write("app/a.txt", "x\n");
    box.git(repo, {"add", "."});
    box.git(repo, {"commit", "-q", "-m", "attributes"});
    // The filter is configured only after the commit. Set earlier, it would also run during "git
    // add" and hang the test's own setup.
    box.git(repo, {"config", "filter.stuck.clean", "sleep 600"});
    box.dir.write("app/a.txt", "y\n");
    auto r = code::scan(repo, 3);
    ASSERT_FALSE(r.ok());
    // A timeout fails the whole scan with the limit in its message, rather than returning the rows
    // found so far.
    EXPECT_EQ(r.error(), sys::timed_out("git", 3));
}

TEST(ChangesActions, PullRequestPushesThenAsksGh) {
    GitSandbox box;
    auto repo = box.repo("app");
    // Without an origin the push fails: git's reason, not its closing advice.
    EXPECT_EQ(code::pull_request(repo),
              "Couldn't open a PR: fatal: 'origin' does not appear to be a git repository");

    auto origin = box.dir / "origin.git";
    // A bare repository on disk stands as the remote, so the push is real but needs no network.
    box.git(box.dir.path(), {"init", "-q", "--bare", origin.string()});
    box.git(repo, {"remote", "add", "origin", origin.string()});
    box.git(repo, {"switch", "-q", "-c", "feature"});
    auto gh = box.dir.write("bin/gh",
                            "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n"
                            "echo 'Creating pull request'\necho https://example.test/pull/7\n");
    // This script records its arguments beside itself and prints two lines. The toast must pick
    // the link from them and not the progress line before it.
    make_executable(gh);
    // The sandbox's folder goes first so that this gh is found before an installed one. The old
    // PATH stays behind it, as git and the tools used by the scripts are still needed.
    box.env.set("PATH", (box.dir / "bin").string() + ":" + std::getenv("PATH"));
    EXPECT_EQ(code::pull_request(repo), "Pull request: https://example.test/pull/7");
    EXPECT_EQ(box.dir.read("bin/args"), "pr create --fill\n");
    // Only the current branch may arrive at the origin; main was not pushed.
    EXPECT_EQ(box.git(origin, {"branch", "--format=%(refname:short)"}), "feature");

    // gh's reason comes after its warnings; a PR that exists already is named on the line after it.
    struct Refusal {
        std::string stderr_text;
        std::string toast;
    };
    for (const auto& r : std::vector<Refusal>{
             {"Warning: 1 uncommitted change\nno default remote\n", "Couldn't open a PR: no default remote"},
             {"a pull request for branch \"feature\" already exists:\nhttps://example.test/pull/7\n",
              "Couldn't open a PR: a pull request for branch \"feature\" already exists:"},
         }) {
        // The text goes through a file that the script prints, so quotes and line feeds in it need
        // no shell escaping.
        box.dir.write("bin/gh.err", r.stderr_text);
        box.dir.write("bin/gh", "#!/bin/sh\ncat \"$(dirname \"$0\")/gh.err\" >&2\nexit 1\n");
        EXPECT_EQ(code::pull_request(repo), r.toast);
    }
    box.dir.write(
        "bin/gh",
        "#!/bin/sh\necho 'Warning: 1 uncommitted change' >&2\necho 'no default remote' >&2\nexit 1\n");

    // The desk's action hands its one message over the queue.
    auto toasts = sys::make_shared_slot<std::vector<std::string>>();
    desk::Desk::create_pr(repo, toasts);
    // The action reports through the slot, so the test waits until a message is there, and fails
    // after the time given instead of hanging.
    ASSERT_TRUE(toasts->wait_for(testkit::within(30), [](const auto& v) { return !v.empty(); }));
    EXPECT_EQ(toasts->get(), std::vector<std::string>{"Couldn't open a PR: no default remote"});
}

TEST(RecentFolders, FrontCapAndOneEntryPerFolder) {
    std::vector<path> list;
    for (const char* f : {"/p/a", "/p/b", "/p/c"}) code::remember(list, f);
    // The list was c, b, a. The trailing slash makes no new folder, so the old entry goes and the
    // new spelling takes the front.
    code::remember(list, "/p/a/");  // already listed (third): to the front, in the new form
    EXPECT_EQ(list, (std::vector<path>{"/p/a/", "/p/c", "/p/b"}));
    for (const char* f : {"/p/d", "/p/e", "/p/f", "/p/g"}) code::remember(list, f);
    // Three entries plus four make seven, one over the cap of six, so the oldest, /p/b, drops off
    // the end.
    EXPECT_EQ(list, (std::vector<path>{"/p/g", "/p/f", "/p/e", "/p/d", "/p/a/", "/p/c"}));
    code::remember(list, "/p//f");
    EXPECT_EQ(list.front(), path("/p//f"));
    EXPECT_EQ(list.size(), 6u);
    // A folder taken from the list itself, as a click on a listed row gives it.
    for (std::size_t row : {0u, 1u, 5u}) {
        SCOPED_TRACE(row);
        std::vector<path> rows = {"/r/0", "/r/1", "/r/2", "/r/3", "/r/4", "/r/5"};
        std::vector<path> want = rows;
        // The expected list moves one entry to the front and shifts those before it by one: for
        // row 5 that is /r/5, then /r/0 to /r/4.
        std::rotate(want.begin(), want.begin() + static_cast<long>(row),
                    want.begin() + static_cast<long>(row) + 1);
        // The argument refers to an element of the very vector being reordered. If remember erased
        // the entry before it was done with the argument, it would insert a neighbour or read past
        // the end; rows 0, 1 and 5 cover the first, an inner and the last place.
        code::remember(rows, rows[row]);
        EXPECT_EQ(rows, want);
    }
    EXPECT_EQ(code::recent_text({"/x", "/y"}), "/x\n/y");
    EXPECT_EQ(code::recent_text({}), "");
    EXPECT_TRUE(code::same_folder("/a/b", "/a//b/"));
    // Folders are compared by whole names, so a shared beginning such as "b" and "bc" is not
    // enough.
    EXPECT_FALSE(code::same_folder("/a/b", "/a/bc"));
}

TEST(RecentFolders, SetRepoWritesTheFileAndMovesOnlyAnUnsentSession) {
    GitSandbox box;
    // This has to come before anything reads or writes the recent folders, so that the list lands
    // in the sandbox's home folder, where the test reads it back.
    box.env.set("PELLARY_HOME", (box.dir / "home").string());
    std::vector<path> folders;
    for (int i = 0; i < 7; ++i) folders.push_back(box.dir.write("w" + std::to_string(i) + "/x", "").parent_path());
    auto repo = box.repo("app");

    desk::Desk d;
    runner::Thread unsent, sent;
    unsent.kind = sent.kind = runner::Kind::code;
    unsent.folder = sent.folder = folders[0];
    // A session id marks this thread as already sent; the other one has none, and that is the only
    // difference between the two.
    sent.session = "1-s";
    d.sessions.push_back(std::move(unsent));
    d.sessions.push_back(std::move(sent));
    d.go(desk::kind::SESSION, 0);
    // A finished scan of the old folder is put in place so that the check below can see set_repo
    // throw it away.
    d.diff = std::pair{folders[0], kit::Result<sys::Diff>(sys::Diff{})};

    // Git's answer lands through the pane's slot; until then the repository has its name only.
    auto read = [&](std::size_t answers = 1) {
        // Waiting comes before take_changes because the answers arrive in the background. Each
        // set_repo call adds one, so a caller that has made several must pass their number.
        ASSERT_TRUE(d.code_pane.repos_read->wait_for(testkit::within(30),
                                                     [&](const auto& v) { return v.size() >= answers; }));
        d.take_changes();
    };
    d.set_repo(repo);
    EXPECT_EQ(d.sessions[0].folder, repo);
    EXPECT_FALSE(d.diff.has_value());  // scanned again on the next frame
    ASSERT_TRUE(d.repo.has_value());
    EXPECT_EQ(d.repo->name, "app");
    EXPECT_FALSE(d.repo->git);
    read();
    EXPECT_TRUE(d.repo->git);
    EXPECT_EQ(d.repo->branch, "main");
    EXPECT_EQ(d.repos.at(repo).branch, "main");

    d.go(desk::kind::SESSION, 1);
    d.set_repo(folders[1]);
    read();
    // The sent session is the selected one now, yet it keeps its folder while the desk's own
    // repository moves on to folders[1].
    EXPECT_EQ(d.sessions[1].folder, folders[0]);
    EXPECT_FALSE(d.repo->git);
    EXPECT_EQ(d.repo->path, folders[1]);

    // Chosen again, a folder shows what git said before at once; a late answer for another folder
    // fills the cache but leaves the current repository alone.
    d.set_repo(repo);
    // Checked before read(), so the branch can only come from the cache filled by the first
    // answer.
    EXPECT_EQ(d.repo->branch, "main");
    read();
    d.set_repo(folders[1]);
    read();
    // An answer for the earlier repository is put in the slot by hand while folders[1] is current,
    // which imitates git finishing after the user has moved on.
    d.code_pane.repos_read->update([&](auto& v) { v.push_back(sys::repo_info(repo)); });
    d.take_changes();
    EXPECT_EQ(d.repo->path, folders[1]);

    for (int i = 2; i < 7; ++i) d.set_repo(folders[i]);
    d.set_repo(folders[4].string() + "/");
    // Six calls are still unanswered: five from the loop over folders 2 to 6 and one for
    // folders[4] with its slash.
    read(6);  // no git left running when the test's environment goes
    const std::string file = box.dir.read("home/recent_folders.txt");
    EXPECT_FALSE(file.ends_with("\n"));
    // Before the last call the list was folders 6, 5, 4, 3, 2, 1, with the app repository pushed
    // out by the cap. Choosing folders[4] again moves it to the front with its slash, leaving 6,
    // 5, 3, 2, 1 behind it.
    const std::string want = folders[4].string() + "/\n" + folders[6].string() + "\n" + folders[5].string() + "\n" +
                             folders[3].string() + "\n" + folders[2].string() + "\n" + folders[1].string();
    EXPECT_EQ(file, want);
    // Read back at the next start: the same six, one deleted folder skipped.
    testkit::fs::remove_all(folders[3]);
    auto again = sys::load_recent();
    EXPECT_EQ(again, (std::vector<path>{folders[4].string() + "/", folders[6], folders[5], folders[2], folders[1]}));
}
