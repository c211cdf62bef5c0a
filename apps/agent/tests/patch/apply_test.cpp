// Applying patches to real folders: files before, the patch, and the files after or the exact error
// (after which every file must be exactly as before).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "fuzzy/texts.hpp"
#include "kit/fill.hpp"
#include "patch/patch.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Keys are paths relative to root, and the sorted map makes two snapshots comparable whatever
// order the folder is walked in. Folders are skipped, so an empty folder left behind by a patch
// does not show in a comparison.
Files snapshot(const fs::path& root) {
    Files out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode and the raw stream iterator keep each byte, line ends and blanks included,
        // so a lost or added final LF makes a case fail.
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// One row of a table for run_cases. Error rows leave `after` as {}, because a failed patch is
// compared with `before` instead.
struct Case {
    const char* what;
    Files before;
    std::string patch;
    Files after;         // expected files on success
    std::string answer;  // the result text on success, the error otherwise
    // Defaults to true so that success rows can leave it out; error rows must end in false.
    bool ok = true;
};

// Each case runs in its own temporary folder, so rows cannot affect one another. A failed ASSERT
// returns from this helper and leaves the remaining rows unrun, while a failed EXPECT lets them go
// on.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        for (const auto& [path, text] : c.before) dir.write(path, text);
        auto r = patch::apply(c.patch, dir.path());
        if (c.ok) {
            // Has to be an ASSERT: the next lines read the value of r, which is there only on
            // success.
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->text, c.answer);
            EXPECT_EQ(snapshot(dir.path()), c.after);
        } else {
            ASSERT_FALSE(r.ok()) << r->text;
            EXPECT_EQ(r.error(), c.answer);
            // Comparing the whole folder catches a changed file, a missing one and a stray new one
            // alike.
            EXPECT_EQ(snapshot(dir.path()), c.before);
        }
    }
}

// Builds the full validation error from its entries, one per line: failed({"a", "b"}) gives the
// heading, then "\n  - a\n  - b". The entries must be in the order in which apply reports them,
// since the texts are compared whole.
std::string failed(std::initializer_list<std::string> entries) {
    std::string out = "Patch validation failed (no files were modified):";
    for (const std::string& e : entries) out += "\n  - " + e;
    return out;
}

// Reported as a single entry inside failed(), with no file name in front, because it concerns the
// patch as a whole.
const std::string kNoChanges = "Patch contains no changes (only context lines were provided)";

// The answer has one line per operation with the path spelled as in the patch, even when the
// operations cancel out, as in the add followed by a delete. An added file normally ends in LF
// ("+x" gives "x\n"), but a lone "+" as the whole content gives zero bytes, not "\n".
TEST(PatchApply, AddDeleteMove) {
    run_cases({
        {"add without markers", {}, "*** Add File: a.txt\n+hello\n+world\n", {{"a.txt", "hello\nworld\n"}},
         "created a.txt"},
        {"empty lines dropped, a lone + is an empty line", {}, "*** Add File: a\n+one\n\n+\n+two\n",
         {{"a", "one\n\ntwo\n"}}, "created a"},
        {"add with no lines, and with only +: empty files", {}, "*** Add File: a\n*** Add File: b\n+\n",
         {{"a", ""}, {"b", ""}}, "created a\ncreated b"},
        {"add creates parent folders", {}, "*** Add File: deep/er/x.txt\n+x\n", {{"deep/er/x.txt", "x\n"}},
         "created deep/er/x.txt"},
        {"delete", {{"a.txt", "x"}, {"b.txt", "y"}}, "*** Delete File: a.txt\n", {{"b.txt", "y"}}, "deleted a.txt"},
        {"move into a new folder", {{"a.txt", "text\n"}}, "*** Move File: a.txt -> sub/b.txt\n",
         {{"sub/b.txt", "text\n"}}, "moved a.txt -> sub/b.txt"},
        {"add of a path deleted earlier", {{"a", "old\n"}}, "*** Delete File: a\n*** Add File: a\n+new\n",
         {{"a", "new\n"}}, "deleted a\ncreated a"},
        {"add then delete never reaches the disk", {}, "*** Add File: t\n+x\n*** Delete File: t\n", {},
         "created t\ndeleted t"},
        {"relative spellings name one file", {}, "*** Add File: src/../b.txt\n+x\n*** Update File: ./b.txt\n@@\n-x\n+y\n",
         {{"b.txt", "y\n"}}, "created src/../b.txt\nupdated ./b.txt"},
    });
}

TEST(PatchApply, UpdateHunks) {
    std::string far(3000, '#');
    // "  x = 1" occurs twice, so the removed line alone does not say which one is meant. The
    // anchor "def target():" must select the second, and twice_after differs from this text only
    // there.
    std::string twice = "block():\n  x = 1\n" + far + "\ndef target():\n  x = 1\n";
    std::string twice_after = "block():\n  x = 1\n" + far + "\ndef target():\n  x = 2\n";
    // Additions without an anchor go to the end, after trailing LFs are cut to one: "x\n\n\n" plus
    // "new" and "more" gives "x\nnew\nmore\n". An empty file therefore starts with an LF. A last
    // line without LF stays that way: "a\nend" plus "new" gives "a\nend\nnew". In the ordered
    // hunks, the second one's context "one" exists only once the first has been applied.
    run_cases({
        {"context, removed and added lines", {{"f.py", "a\nb\nc\n"}}, "*** Update File: f.py\n@@\n a\n-b\n+B\n c\n",
         {{"f.py", "a\nB\nc\n"}}, "updated f.py"},
        {"hunks apply in order to the updated text", {{"f", "1\n2\n3\n"}},
         "*** Update File: f\n@@\n-1\n+one\n@@\n one\n-2\n+two\n", {{"f", "one\ntwo\n3\n"}}, "updated f"},
        {"backslash lines ignored; End of File is a context line", {{"f", "x\ny\n*** End of File\n"}},
         "*** Update File: f\n@@\n x\n-y\n+z\n\\ No newline at end of file\n*** End of File\n",
         {{"f", "x\nz\n*** End of File\n"}}, "updated f"},
        {"addition without anchor after trailing LFs", {{"f", "x\n\n\n"}}, "*** Update File: f\n@@\n+new\n+more\n",
         {{"f", "x\nnew\nmore\n"}}, "updated f"},
        {"addition without anchor to an empty file", {{"f", ""}}, "*** Update File: f\n@@\n+new\n",
         {{"f", "\nnew\n"}}, "updated f"},
        {"addition after the anchor's line", {{"f", "a\nb = 1\nc\n"}}, "*** Update File: f\n@@ b = @@\n+inserted\n",
         {{"f", "a\nb = 1\ninserted\nc\n"}}, "updated f"},
        {"anchor on a last line without LF", {{"f", "a\nend"}}, "*** Update File: f\n@@ end @@\n+new\n",
         {{"f", "a\nend\nnew"}}, "updated f"},
        {"a match in the whole file ignores the anchor", {{"f", "a\nb\n"}},
         "*** Update File: f\n@@ nowhere @@\n-b\n+c\n", {{"f", "a\nc\n"}}, "updated f"},
        {"a repeated block found near its anchor", {{"f", twice}},
         "*** Update File: f\n@@ def target(): @@\n-  x = 1\n+  x = 2\n", {{"f", twice_after}}, "updated f"},
        {"removed and re-added line: written unchanged", {{"f", "a\n"}}, "*** Update File: f\n@@\n-a\n+a\n",
         {{"f", "a\n"}}, "updated f"},
        {"already applied hunk is skipped", {{"f", "new_value = 2\n"}},
         "*** Update File: f\n@@\n-old_value = 1\n+new_value = 2\n", {{"f", "new_value = 2\n"}}, "updated f"},
        {"add then update one new file", {}, "*** Add File: n\n+a\n+b\n*** Update File: n\n@@\n-a\n+c\n",
         {{"n", "c\nb\n"}}, "created n\nupdated n"},
    });
}

TEST(PatchApply, ApproximateMatchNotes) {
    // Built from the same template the matcher's texts come from, so that a change of wording
    // there does not break this test. Only the strategy name is fixed here.
    const std::string note = kit::fill(fuzzy::texts::NON_EXACT_NOTE, {"context_aware"});
    // The removed line says compute(a, x) but the file has compute(a, b), so no exact match
    // exists. The approximate one replaces the file's whole line, and the note comes after a blank
    // line with the file's name in front.
    run_cases({
        {"notes follow the summary", {{"f", "value = compute(a, b)\n"}},
         "*** Update File: f\n@@\n-value = compute(a, x)\n+value = 0\n", {{"f", "value = 0\n"}},
         "updated f\n\nf: " + note},
    });
}

// Every row here expects failure, so run_cases also checks that the folder is unchanged. That is
// what shows that the valid operations in a mixed patch were not written either.
TEST(PatchApply, ValidationErrors) {
    const Files files = {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}};
    // Comes after "not found: " both for hunks with an anchor and for those without one; the
    // anchor only changes the part before it.
    const std::string hint_less = "Could not find a match for old_string in the file";
    // Entries follow patch order, and hunks count from 1 within their operation. In "hunk numbers
    // and hints", checking goes on after a bad hunk: 2 and 3 are reported, while 4 is not, as its
    // anchor "PHA" is found in the "ALPHA" that hunk 1 staged. A file deleted earlier in the patch
    // gives "file not found", whereas one that was never there gives the system's "No such file or
    // directory".
    run_cases({
        {"empty text", files, "", {}, failed({kNoChanges}), false},
        {"markers only", files, "*** Begin Patch\n*** End Patch\n", {}, failed({kNoChanges}), false},
        {"context only", files, "*** Update File: a.txt\n@@\n alpha\n", {}, failed({kNoChanges}), false},
        {"parse errors come back unchanged", files, "*** Update File: a.txt\n", {},
         "Parse error: Update \"a.txt\": no hunks found", false},
        {"every bad operation listed, valid ones not written", files,
         "*** Add File: new.txt\n+x\n"
         "*** Add File: a.txt\n+x\n"
         "*** Delete File: missing.txt\n"
         "*** Update File: nope.txt\n@@\n-x\n+y\n"
         "*** Move File: b.txt -> a.txt\n"
         "*** Move File: ghost.txt -> c.txt\n"
         "*** Update File: b.txt\n@@\n-beta\n+BETA\n",
         {},
         failed({"a.txt: file already exists; use Update File, not Add File", "missing.txt: file not found for deletion",
                 "nope.txt: No such file or directory", "a.txt: destination already exists; move would overwrite",
                 "ghost.txt: source file not found for move"}),
         false},
        {"a staged deletion is seen by later operations", files,
         "*** Delete File: a.txt\n*** Update File: a.txt\n@@\n-alpha\n+x\n*** Delete File: a.txt\n", {},
         failed({"a.txt: file not found", "a.txt: file not found for deletion"}), false},
        {"hunk numbers and hints", files,
         "*** Update File: a.txt\n@@\n-alpha\n+ALPHA\n@@ qqq @@\n-zzzzzz\n+y\n@@ www @@\n+y\n@@ PHA @@\n+z\n", {},
         failed({"a.txt: hunk 2 'qqq' not found: " + hint_less, "a.txt: addition-only hunk 3 hint 'www' not found"}),
         false},
        {"ambiguous addition anchor", {{"f", "foo\nfoo\n"}}, "*** Update File: f\n@@ foo @@\n+bar\n", {},
         failed({"f: addition-only hunk 1 hint 'foo' is ambiguous (2 occurrences)"}), false},
        {"one bad hunk among valid operations", files,
         "*** Update File: a.txt\n@@\n-alpha\n+ALPHA\n*** Add File: c.txt\n+c\n*** Delete File: b.txt\n"
         "*** Move File: a.txt -> d.txt\n*** Update File: d.txt\n@@\n-ALPHA\n+A\n@@\n-qqqqqq\n+q\n",
         {},
         failed({"d.txt: hunk 2 (no hint) not found: " + hint_less}),
         false},
        {"a hunk without anchor", files, "*** Update File: b.txt\n@@\n-zzzzzz\n+y\n", {},
         failed({"b.txt: hunk 1 (no hint) not found: " + hint_less}), false},
        {"two matches in the whole file and no anchor", {{"f", "x = 1\nx = 1\n"}},
         "*** Update File: f\n@@\n-x = 1\n+x = 2\n", {},
         failed({"f: hunk 1 (no hint) not found: Found 2 matches for old_string. Provide more context to make it "
                 "unique, or set replace_all. Matches:\n  L1: x = 1\n  L2: x = 1"}),
         false},
    });
}

TEST(PatchApply, UnreadableFiles) {
    testkit::TempDir dir;
    // The byte 0xff cannot occur in UTF-8, so the file exists and can be opened but its text must
    // be refused.
    dir.write("bin", std::string("\xff\xfe\n", 3));
    // A folder under the name of an updated file must give its own reason, not pass for a missing
    // file.
    fs::create_directory(dir / "folder");
    auto r = patch::apply("*** Update File: bin\n@@\n-a\n+b\n*** Update File: folder\n@@\n-a\n+b\n", dir.path());
    ASSERT_FALSE(r.ok());
    // Both failures are listed: a file that cannot be read does not end validation.
    EXPECT_EQ(r.error(), failed({"bin: stream did not contain valid UTF-8", "folder: Is a directory"}));
}

TEST(PatchApply, AbsolutePathsAndWrittenList) {
    testkit::TempDir dir;
    dir.write("old.txt", "o\n");
    dir.write("keep.txt", "k\n");
    // An absolute path is used as it stands, not joined to the folder given to apply, and the
    // answer repeats it in full.
    const std::string abs = (dir / "abs.txt").string();
    // moved.txt is not on disk when its update is checked, so the hunk has to match the text that
    // the move staged.
    auto r = patch::apply("*** Add File: " + abs + "\n+x\n*** Move File: old.txt -> moved.txt\n*** Update File: keep.txt\n"
                          "@@\n-k\n+K\n*** Update File: moved.txt\n@@\n-o\n+O\n",
                          dir.path());
    ASSERT_TRUE(r.ok()) << r.error();
    // The answer counts operations, not files: moved.txt appears in two lines although it is
    // written once.
    EXPECT_EQ(r->text, "created " + abs + "\nmoved old.txt -> moved.txt\nupdated keep.txt\nupdated moved.txt");
    // In first-staged order; the deleted source is not listed; moved.txt written once.
    EXPECT_EQ(r->written, (std::vector<fs::path>{dir / "abs.txt", dir / "moved.txt", dir / "keep.txt"}));
    EXPECT_EQ(snapshot(dir.path()), (Files{{"abs.txt", "x\n"}, {"keep.txt", "K\n"}, {"moved.txt", "O\n"}}));
}

// Covers the two points at which a patch that passed validation can still fail: before the first
// write, where nothing changes, and during the writes, where earlier changes stay and the error
// has to name them.
TEST(PatchApply, WriteFailureStopsThePassAndSaysWhatWasWritten) {
    testkit::TempDir dir;
    // As plain is a regular file, plain/inner.txt can have no parent folder. Validation lets it
    // through, since no file of that name exists.
    dir.write("plain", "a file, not a folder\n");
    dir.write("gone.txt", "g\n");
    // A path no file can be made at is met while the turns are taken, before anything is written.
    auto none = patch::apply("*** Add File: first.txt\n+1\n*** Delete File: gone.txt\n*** Add File: plain/inner.txt\n+2\n",
                             dir.path());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Apply failed at " + (dir / "plain/inner.txt").string() +
                                " after validation (no file was changed): Not a directory");
    // first.txt is absent and gone.txt is still there, though both operations come before the bad
    // one in the patch.
    EXPECT_EQ(snapshot(dir.path()), (Files{{"gone.txt", "g\n"}, {"plain", "a file, not a folder\n"}}));
    // A write that fails in the pass (past the file-size limit) stops it; what it wrote before stays.
    const std::string big(256 << 10, 'b');
    // The file-size limit holds for a whole process, so it is lowered in a child and the other
    // tests keep theirs.
    const pid_t child = ::fork();
    if (child == 0) {
        // The soft limit is 64 << 10 = 65536 bytes. Going past it raises SIGXFSZ, which by default
        // kills the process, so the expected error can come back only if that signal does not end
        // the child.
        rlimit lim{64 << 10, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = patch::apply("*** Add File: first.txt\n+1\n*** Delete File: gone.txt\n*** Add File: big.txt\n+" + big +
                                  "\n*** Add File: last.txt\n+3\n",
                              dir.path());
        // Lists what was done in patch order, with the deletion marked as removed. last.txt must
        // not appear, because the pass stops at big.txt.
        const std::string want = "Apply failed at " + (dir / "big.txt").string() + " after validation (already written: " +
                                 (dir / "first.txt").string() + ", " + (dir / "gone.txt").string() +
                                 " (removed); check with git diff): File too large";
        ::_exit(!r.ok() && r.error() == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A failed EXPECT in the child would not reach this process, so the child gives its verdict as
    // an exit code. WIFEXITED is false for a child ended by a signal, which fails the check too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wrong error, or killed";
    // The failed write leaves no partial big.txt behind, and neither first.txt nor the deletion of
    // gone.txt is undone.
    EXPECT_EQ(snapshot(dir.path()), (Files{{"first.txt", "1\n"}, {"plain", "a file, not a folder\n"}}));
}

// The patch replaces a file whole, as edit_file does, so a failed write leaves its old bytes: the new
// file keeps the old one's mode (set-id bits too) and, as root, its owner; another hard link keeps the
// old bytes. A file no one may write (read-only) is refused, to root as to every other user.
TEST(PatchApply, ReplacedFilesKeepModeAndOwner) {
    testkit::TempDir dir;
    dir.write("ro.txt", "a\n");
    // Read-only for everyone, the owner included. Root could write it all the same, so the refusal
    // expected below cannot be left to the system's own check.
    ASSERT_EQ(::chmod((dir / "ro.txt").c_str(), 0444), 0);
    auto refused = patch::apply("*** Update File: ro.txt\n@@\n-a\n+b\n", dir.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
    EXPECT_EQ(dir.read("ro.txt"), "a\n");
    // Makes the file writable again, with a mode other than the one a new file gets under the
    // common mask 022 (0644), so a mode that was not carried over would show.
    ASSERT_EQ(::chmod((dir / "ro.txt").c_str(), 0640), 0);

    dir.write("tool.sh", "echo a\n");
    fs::create_hard_link(dir / "ro.txt", dir / "twin.txt");
    const bool root = ::geteuid() == 0;
    if (root) {
        // Ids other than root's 0: a file that was simply created anew by root would belong to 0
        // and fail the checks below.
        ASSERT_EQ(::chown((dir / "ro.txt").c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chown((dir / "tool.sh").c_str(), 4321, 8765), 0);
    }
    // After the change of owner, which clears set-id bits.
    ASSERT_EQ(::chmod((dir / "tool.sh").c_str(), 06755), 0);
    auto r = patch::apply(
        "*** Update File: ro.txt\n@@\n-a\n+b\n*** Update File: tool.sh\n@@\n-echo a\n+echo b\n*** Add File: new.txt\n+n\n",
        dir.path());
    // GTEST_SKIP returns from the test, so without root the checks end here; the read-only refusal
    // above has been tested by then.
    if (!root) GTEST_SKIP() << "carrying another owner needs root";
    ASSERT_TRUE(r.ok()) << r.error();
    struct Want {
        const char* name;
        mode_t mode;
        std::string text;
    };
    // 06755 is 0755 plus the set-user-id (04000) and set-group-id (02000) bits.
    for (const Want& w : {Want{"ro.txt", 0640, "b\n"}, Want{"tool.sh", 06755, "echo b\n"}}) {
        SCOPED_TRACE(w.name);
        struct stat after {};
        ASSERT_EQ(::stat((dir / w.name).c_str(), &after), 0);
        // 07777 removes the file type but keeps the set-id bits; a mask of 0777 would hide their
        // loss.
        EXPECT_EQ(after.st_mode & 07777, w.mode);
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 8765u);
        EXPECT_EQ(dir.read(w.name), w.text);
    }
    // Its other name is the same file, written in place.
    EXPECT_EQ(dir.read("twin.txt"), "b\n");
    // No backup copy may stay beside the file after a successful write.
    EXPECT_FALSE(fs::exists(dir / "ro.txt.pellary-backup"));
    // A new file gets the usual mode: 0666 less the process's mask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat fresh {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &fresh), 0);
    // With a mask of 022 this comes to 0644.
    EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
}

TEST(PatchApply, WritesKeepPermissionsAndLinks) {
    testkit::TempDir dir;
    dir.write("run.sh", "echo a\n");
    ::chmod((dir / "run.sh").c_str(), 0755);
    dir.write("real.txt", "x\n");
    // The target is relative to the link's own folder, so it names real.txt beside it.
    fs::create_symlink("real.txt", dir / "link.txt");
    auto r = patch::apply("*** Update File: run.sh\n@@\n-echo a\n+echo b\n*** Update File: link.txt\n@@\n-x\n+y\n",
                          dir.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dir.read("run.sh"), "echo b\n");
    // The mode set above, 0755, spelled out; without its execute bits the script could no longer
    // be run.
    EXPECT_EQ(fs::status(dir / "run.sh").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // The write has to go through the link: the link stays a link and its target gets the new
    // text.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(dir.read("real.txt"), "y\n");
    // One file under two of the patch's names: refused before anything is written.
    auto twice = patch::apply("*** Update File: real.txt\n@@\n-y\n+z\n*** Update File: link.txt\n@@\n-y\n+w\n", dir.path());
    ASSERT_FALSE(twice.ok());
    // Each update matches on its own, and the two paths differ as text, so the clash is found only
    // after validation. If both were written, the later one would silently replace the earlier.
    EXPECT_EQ(twice.error(), "Apply failed at " + (dir / "real.txt").string() +
                                 " after validation (no file was changed): the same file as " + (dir / "link.txt").string());
    EXPECT_EQ(dir.read("real.txt"), "y\n");
}

}  // namespace
