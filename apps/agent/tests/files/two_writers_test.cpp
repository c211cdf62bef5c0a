// Writers of one file take turns: two writes at once (threads of one process, or two processes) leave
// one whole content, never a mix; an edit made on a file changed since it was read is refused; a
// program holding the file open (a running script) keeps the file it had.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tools/fixture.hpp"
#include "catalog/catalog.hpp"
#include "kit/fs.hpp"
#include "kit/run.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "patch/patch.hpp"
#include "tools/read_map.hpp"
#include "tools/texts.hpp"

namespace fs = std::filesystem;
using kit::json;

extern char** environ;

namespace {

constexpr uid_t OTHER_UID = 4242;
constexpr gid_t OTHER_GID = 4343;

// Lines of one letter, so a mix of two contents shows.
std::string lines_of(char c, std::size_t bytes) {
    std::string line(63, c);
    line += '\n';
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes) out += line;
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Kills and reaps a child; whatever fails in a test, the child does not outlive it.
struct Reaper {
    pid_t pid = 0;
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
    // The child's exit status (-1 when it did not exit on its own).
    int wait() {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Reaper() { kill(); }
};

enum class Kind { threads, processes };

// Runs both jobs at the same moment, on two threads or in two child processes (as `uid` when set);
// gives whether each one succeeded.
std::pair<bool, bool> race(Kind kind, const std::function<bool()>& a, const std::function<bool()>& b,
                           std::optional<uid_t> uid = std::nullopt) {
    if (kind == Kind::threads) {
        std::atomic<int> ready{0};
        bool ok_a = false, ok_b = false;
        auto run = [&](const std::function<bool()>& job, bool& ok) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            ok = job();
        };
        std::thread ta(run, std::cref(a), std::ref(ok_a)), tb(run, std::cref(b), std::ref(ok_b));
        ta.join();
        tb.join();
        return {ok_a, ok_b};
    }
    int go[2];
    EXPECT_EQ(::pipe(go), 0);
    Reaper children[2];
    const std::function<bool()>* jobs[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        children[i].pid = ::fork();
        if (children[i].pid == 0) {
            ::close(go[1]);
            if (uid && (::setgid(OTHER_GID) != 0 || ::setuid(*uid) != 0)) ::_exit(3);
            char c;
            (void)!::read(go[0], &c, 1);  // both start when the pipe closes
            ::_exit((*jobs[i])() ? 0 : 1);
        }
    }
    ::close(go[0]);
    ::close(go[1]);
    const int sa = children[0].wait(), sb = children[1].wait();
    EXPECT_NE(sa, 3) << "could not change user";
    return {sa == 0, sb == 0};
}

struct Shape {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    bool needs_root;
    std::optional<uid_t> writer;  // the writers run as this user (processes only)
};

}  // namespace

// Two whole-file writes at once, on each kind of file: both succeed, one after the other, and the file
// holds one of the two contents whole; nothing is left beside it.
TEST(TwoWriters, NeverTearOneFile) {
    const std::string a = lines_of('a', 2 << 20), b = lines_of('b', 3 << 19);
    kit::fs::Fd reader;
    const std::vector<Shape> shapes = {
        {"one name", [](const fs::path&) {}, false, std::nullopt},
        {"a hard link", [](const fs::path& p) { fs::create_hard_link(p, p.parent_path() / "link.txt"); }, false,
         std::nullopt},
        {"held open by a reader",
         [&](const fs::path& p) { reader = kit::fs::Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }, false, std::nullopt},
        // Written by a user who may write it but cannot give a new file its owner: in place.
        {"another user's file", [](const fs::path& p) {
             ASSERT_EQ(::chown(p.c_str(), OTHER_UID + 1, OTHER_GID), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
             ASSERT_EQ(::chmod(p.parent_path().c_str(), 0777), 0);
         }, true, OTHER_UID},
    };
    for (const Shape& shape : shapes) {
        for (Kind kind : {Kind::threads, Kind::processes}) {
            if (shape.writer && kind == Kind::threads) continue;
            SCOPED_TRACE(std::string(shape.what) + (kind == Kind::threads ? ", threads" : ", processes"));
            if (shape.needs_root && ::geteuid() != 0) continue;
            testkit::TempDir dir;
            const fs::path file = dir / "f.txt";
            dir.write("f.txt", lines_of('o', 1 << 20));
            shape.arrange(file);
            const std::vector<std::string> names = names_in(dir.path());
            int mixed = 0;
            for (int round = 0; round < 12; ++round) {
                ASSERT_TRUE(kit::fs::write_replacing(file, lines_of('o', 1 << 20)).ok());
                auto [ok_a, ok_b] = race(
                    kind, [&] { return kit::fs::write_replacing(file, a).ok(); },
                    [&] { return kit::fs::write_replacing(file, b).ok(); }, shape.writer);
                EXPECT_TRUE(ok_a && ok_b) << "round " << round;
                const std::string now = kit::fs::read_or_empty(file);
                if (now != a && now != b) ++mixed;
                EXPECT_EQ(names_in(dir.path()), names) << "round " << round;
            }
            EXPECT_EQ(mixed, 0) << "rounds that left a mix of the two writes";
            reader = kit::fs::Fd();
        }
    }
}

// A writer killed at any moment while another writes the same file: the other still succeeds, and
// the file ends whole, or (killed in an in-place write that came after the other's) torn with a whole
// copy of its old bytes beside it. Never a mix that nothing tells of.
TEST(TwoWriters, AKilledWriterNeverSpoilsTheOther) {
    const std::string a = lines_of('a', 3 << 20), b = lines_of('b', 2 << 20);
    std::mt19937 rng(4242);
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard link" : "one name");
        testkit::TempDir dir;
        const fs::path file = dir / "f.txt";
        dir.write("f.txt", a);
        if (linked) fs::create_hard_link(file, dir / "link.txt");
        int untold = 0;
        for (int round = 0; round < 10; ++round) {
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string().find(".pellary-backup") != std::string::npos) fs::remove(e.path());
            ASSERT_TRUE(kit::fs::write_replacing(file, a).ok());
            Reaper killed{::fork()};
            if (killed.pid == 0)
                for (;;) (void)kit::fs::write_replacing(file, a);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 10000));
            std::thread other([&] { EXPECT_TRUE(kit::fs::write_replacing(file, b).ok()) << "round " << round; });
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 10000));
            killed.kill();
            other.join();
            const std::string now = kit::fs::read_or_empty(file);
            if (now == a || now == b) continue;
            bool told = false;
            for (const auto& e : fs::directory_iterator(dir.path())) {
                if (e.path().filename().string().find(".pellary-backup") == std::string::npos) continue;
                const std::string old = kit::fs::read_or_empty(e.path());
                told = told || old == a || old == b;
            }
            untold += !told;
        }
        EXPECT_EQ(untold, 0) << "rounds that left a mix with no whole copy beside it";
    }
}

// Two agents edit one file at once, each after reading it: every edit reported as made is in the file,
// and one that met the other's change gets the freshness check's text, so the model reads again.
TEST(TwoWriters, AnEditNoticesTheFileChangedSinceItWasRead) {
    for (Kind kind : {Kind::threads, Kind::processes}) {
        SCOPED_TRACE(kind == Kind::threads ? "threads" : "processes");
        CtxFixture one, two;
        const fs::path file = one.dir / "shared.txt";
        const std::string path = file.string();
        int refused = 0;
        for (int round = 0; round < 15; ++round) {
            one.dir.write("shared.txt", "alpha\n" + lines_of('x', 1 << 20) + "omega\n");
            for (CtxFixture* f : {&one, &two}) ASSERT_TRUE(f->call(tools::read_file, {{"path", path}}).ok());
            std::optional<tools::Outcome> out_one, out_two;
            auto edit = [&](CtxFixture& f, const char* from, const char* to, std::optional<tools::Outcome>& out) {
                out = f.call(tools::edit_file, {{"path", path}, {"old_string", from}, {"new_string", to}});
                return out->ok();
            };
            auto [ok_one, ok_two] = race(
                kind, [&] { return edit(one, "alpha", "ALPHA", out_one); }, [&] { return edit(two, "omega", "OMEGA", out_two); });
            const std::string now = kit::fs::read_or_empty(file);
            EXPECT_EQ(now.find("ALPHA") != std::string::npos, ok_one) << "round " << round;
            EXPECT_EQ(now.find("OMEGA") != std::string::npos, ok_two) << "round " << round;
            EXPECT_TRUE(ok_one || ok_two) << "round " << round;
            if (kind == Kind::threads && !(ok_one && ok_two)) {
                const tools::Outcome& lost = ok_one ? *out_two : *out_one;
                ASSERT_FALSE(lost.ok());
                EXPECT_EQ(lost.error(), tools::texts::changed_on_disk(path));
            }
            refused += !(ok_one && ok_two);
        }
        // Both read the same version, so the second writer always finds the first one's change.
        EXPECT_EQ(refused, 15);
        // The writer's own change counts as read for it alone: it edits on, the other reads again first.
        if (kind == Kind::threads) {
            one.dir.write("shared.txt", "alpha\nomega\n");
            for (CtxFixture* f : {&one, &two}) ASSERT_TRUE(f->call(tools::read_file, {{"path", path}}).ok());
            ASSERT_TRUE(one.call(tools::edit_file, {{"path", path}, {"old_string", "alpha"}, {"new_string", "ALPHA"}}).ok());
            EXPECT_TRUE(one.call(tools::edit_file, {{"path", path}, {"old_string", "omega"}, {"new_string", "OMEGA"}}).ok());
            auto stale = two.call(tools::write_file, {{"path", path}, {"content", "gone\n"}});
            ASSERT_FALSE(stale.ok());
            EXPECT_EQ(stale.error(), tools::texts::changed_on_disk(path));
            EXPECT_EQ(kit::fs::read_or_empty(file), "ALPHA\nOMEGA\n");
        }
    }
}

// A program that renames another file over the target between an edit's read and its write (an
// editor saving, `sed -i`) is noticed at the write, and its bytes are kept.
TEST(TwoWriters, ARenameBetweenReadAndWriteIsNoticedAtTheWrite) {
    testkit::TempDir dir;
    const fs::path file = dir.write("f.txt", "old\n");
    auto turn = kit::fs::Turn::take(file);
    ASSERT_TRUE(turn.ok()) << turn.error();
    dir.write("other.txt", "theirs\n");
    fs::rename(dir / "other.txt", file);
    auto st = kit::fs::write_file(*turn, "mine\n", kit::fs::WriteMode{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), kit::fs::CHANGED);
    EXPECT_EQ(dir.read("f.txt"), "theirs\n");
}

// A bash script waiting in its first step while edit_file changes a line above the running one (made
// longer, then shorter) runs on through all its later steps, as it does after `sed -i`.
TEST(TwoWriters, ARunningScriptRunsOnAfterAnEdit) {
    for (const char* change : {"# a comment the edit makes a good deal longer than it was", "#"}) {
        SCOPED_TRACE(change);
        CtxFixture f;
        const fs::path fifo = f.dir / "go", out = f.dir / "steps";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string script = "#!/bin/bash\n# a comment\necho one >> steps\nread line < go\necho two >> steps\n"
                                   "echo three >> steps\necho four >> steps\n";
        const fs::path file = f.dir.write("job.sh", script);
        const std::string dir = f.dir.path().string();
        const char* argv[] = {"bash", "job.sh", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawnp(&pid, "bash", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        Reaper bash{pid};
        // The first step is done once its line is there; bash then waits on the fifo.
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (kit::fs::read_or_empty(out) != "one\n") {
            ASSERT_LT(std::chrono::steady_clock::now(), ceiling) << "the script never started";
            std::this_thread::yield();
        }
        ASSERT_TRUE(f.call(tools::read_file, {{"path", file.string()}}).ok());
        auto edited = f.call(tools::edit_file, {{"path", file.string()}, {"old_string", "# a comment"}, {"new_string", change}});
        ASSERT_TRUE(edited.ok()) << edited.error();
        {
            kit::fs::Fd w(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_GE(w.get(), 0);
            ASSERT_EQ(::write(w.get(), "go\n", 3), 3);
        }
        EXPECT_EQ(bash.wait(), 0);
        EXPECT_EQ(kit::fs::read_or_empty(out), "one\ntwo\nthree\nfour\n");
    }
}

// Under a file-size limit (ulimit -f) a write past it fails with its error and the file is kept; the
// process is not killed by the signal the system sends.
TEST(TwoWriters, AFileSizeLimitFailsTheWriteAndKeepsTheFile) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "by rename");
        testkit::TempDir dir;
        const std::string old_text = lines_of('o', 64 << 10);
        const fs::path file = dir.write("f.txt", old_text);
        if (linked) fs::create_hard_link(file, dir / "link.txt");
        Reaper child{::fork()};
        if (child.pid == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            rlimit lim{static_cast<rlim_t>(old_text.size() + 1000), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            auto st = kit::fs::write_replacing(file, lines_of('n', 1 << 20));
            ::_exit(!st.ok() && st.error() == "File too large" ? 0 : 1);
        }
        EXPECT_EQ(child.wait(), 0) << "killed or wrong error";
        EXPECT_TRUE(kit::fs::read_or_empty(file) == old_text);
    }
}

// Root is refused a file that no one may write (its owner made it read-only), as every other user is.
TEST(TwoWriters, ReadOnlyFilesAreRefusedToRootToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root is let through by the system";
    CtxFixture f;
    const fs::path file = f.dir.write("ro.txt", "keep\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_TRUE(f.call(tools::read_file, {{"path", file.string()}}).ok());
    auto out = f.call(tools::edit_file, {{"path", file.string()}, {"old_string", "keep"}, {"new_string", "lost"}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Permission denied");
    EXPECT_FALSE(kit::fs::write_replacing(file, "lost\n").ok());
    EXPECT_EQ(f.dir.read("ro.txt"), "keep\n");
}

// The copy a killed in-place write left beside a file is named by the next read or write of the file.
TEST(TwoWriters, ACopyLeftByAKilledWriteIsTold) {
    CtxFixture f;
    const fs::path file = f.dir.write("notes.txt", "torn\n");
    const std::string copy = (f.dir / "notes.txt.pellary-backup").string();
    f.dir.write("notes.txt.pellary-backup", "whole old bytes\n");
    f.dir.write("plain.txt", "x\n");
    const std::string note = tools::texts::backups_left(copy);
    auto read = f.call(tools::read_file, {{"path", "notes.txt"}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, "1|torn" + note);
    auto edited = f.call(tools::edit_file, {{"path", "notes.txt"}, {"old_string", "torn"}, {"new_string", "fixed"}});
    ASSERT_TRUE(edited.ok()) << edited.error();
    EXPECT_TRUE(edited->ends_with(note)) << *edited;
    auto written = f.call(tools::write_file, {{"path", "notes.txt"}, {"content", "again\n"}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_TRUE(written->ends_with(note)) << *written;
    auto patched = f.call(tools::patch_tool, {{"patch", "*** Update File: notes.txt\n@@\n-again\n+patched\n"}});
    ASSERT_TRUE(patched.ok()) << patched.error();
    EXPECT_TRUE(patched->ends_with(note)) << *patched;
    // Nothing is said of a file without one, and the copy stays for the user.
    auto other = f.call(tools::read_file, {{"path", "plain.txt"}});
    EXPECT_EQ(*other, "1|x");
    EXPECT_EQ(f.dir.read("notes.txt.pellary-backup"), "whole old bytes\n");
}

// ---- every pair of writers ------------------------------------------------------------------------------

namespace {

std::string memory_path_of(CtxFixture& f) { return (f.home.root / "MEMORY.md").string(); }

// One change by an agent's file tool, made after a read of the file; gives its outcome.
using FileTool = std::function<tools::Outcome(CtxFixture&, const std::string& path)>;

}  // namespace

// The memory tool beside an agent's edit of MEMORY.md (edit_file, write_file, patch), at once: every
// change reported as made is in the file; a file tool that met the memory tool's change is told so.
TEST(TwoWriters, TheMemoryToolAndTheFileToolsKeepEachOthersChanges) {
    struct Pair {
        const char* what;
        FileTool edit;
        const char* mark;  // what the file tool's change leaves in the file
    };
    const std::vector<Pair> pairs = {
        {"edit_file",
         [](CtxFixture& f, const std::string& p) {
             return f.call(tools::edit_file, {{"path", p}, {"old_string", "- first"}, {"new_string", "- FIRST"}});
         },
         "- FIRST"},
        {"write_file",
         [](CtxFixture& f, const std::string& p) {
             return f.call(tools::write_file, {{"path", p}, {"content", "- first\n- WRITTEN\n"}});
         },
         "- WRITTEN"},
        {"patch",
         [](CtxFixture& f, const std::string& p) {
             return f.call(tools::patch_tool, {{"patch", "*** Update File: " + p + "\n@@\n-- first\n+- PATCHED\n"}});
         },
         "- PATCHED"},
    };
    for (const Pair& pair : pairs) {
        for (Kind kind : {Kind::threads, Kind::processes}) {
            SCOPED_TRACE(std::string(pair.what) + (kind == Kind::threads ? ", threads" : ", processes"));
            CtxFixture f;
            const std::string path = memory_path_of(f);
            int lost = 0;
            for (int round = 0; round < 20; ++round) {
                ASSERT_TRUE(kit::fs::write_replacing(path, "- first\n" + lines_of('m', 1 << 10)).ok());
                ASSERT_TRUE(f.call(tools::read_file, {{"path", path}}).ok());
                auto [ok_tool, ok_memory] = race(
                    kind, [&] { return pair.edit(f, path).ok(); },
                    [&] {
                        return f.call(tools::memory, {{"action", "add"}, {"file", "memory"}, {"text", "remembered"}}).ok();
                    });
                const std::string now = kit::fs::read_or_empty(path);
                EXPECT_TRUE(ok_memory) << "round " << round;
                lost += (ok_tool && now.find(pair.mark) == std::string::npos) ||
                        (ok_memory && now.find("- remembered") == std::string::npos);
            }
            EXPECT_EQ(lost, 0) << "rounds that lost a change reported as made";
        }
    }
}

// Two patches over the same two files in opposite orders, at once: each is applied whole or refused
// with nothing written, never half.
TEST(TwoWriters, PatchesTakeEveryTurnBeforeWriting) {
    for (Kind kind : {Kind::threads, Kind::processes}) {
        SCOPED_TRACE(kind == Kind::threads ? "threads" : "processes");
        testkit::TempDir dir;
        int half = 0;
        for (int round = 0; round < 15; ++round) {
            dir.write("a.txt", "a\n" + lines_of('x', 1 << 20));
            dir.write("b.txt", "b\n" + lines_of('y', 1 << 20));
            auto [ok_one, ok_two] = race(
                kind,
                [&] { return patch::apply("*** Update File: a.txt\n@@\n-a\n+A1\n*** Update File: b.txt\n@@\n-b\n+B1\n", dir.path()).ok(); },
                [&] { return patch::apply("*** Update File: b.txt\n@@\n-b\n+B2\n*** Update File: a.txt\n@@\n-a\n+A2\n", dir.path()).ok(); });
            const std::string a = dir.read("a.txt").substr(0, 3), b = dir.read("b.txt").substr(0, 3);
            // Whole: both files carry the same patch's mark, or (neither applied) neither does.
            const bool whole = (a == "A1\n" && b == "B1\n") || (a == "A2\n" && b == "B2\n") || (a == "a\nx" && b == "b\ny");
            half += !whole;
            EXPECT_TRUE(ok_one || ok_two) << "round " << round;
            EXPECT_EQ(ok_one + ok_two, 1) << "round " << round << ": both read the same version";
        }
        EXPECT_EQ(half, 0) << "rounds that left a patch half applied";
    }
}

// A file another program holds locked: a patch that would delete, move or update it, and the memory
// tool, wait for their turn; Stop ends the wait at once, with nothing written.
TEST(TwoWriters, StopEndsTheWaitForATurnAndNothingIsWritten) {
    CtxFixture f;
    const fs::path held = f.dir.write("held.txt", "theirs\n");
    const fs::path memory = f.home.root / "MEMORY.md";
    ASSERT_TRUE(kit::fs::write_replacing(memory, "- kept\n").ok());
    kit::fs::Fd lock_a(::open(held.c_str(), O_RDWR | O_CLOEXEC)), lock_m(::open(memory.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(lock_a.get(), LOCK_EX), 0);
    ASSERT_EQ(::flock(lock_m.get(), LOCK_EX), 0);
    std::atomic<bool> stop{true};
    tools::ToolCtx ctx{f.dir.path().string(), f.home, f.state, nullptr, &stop};
    struct Call {
        const char* what;
        tools::Outcome (*handler)(const kit::json&, const tools::ToolCtx&);
        kit::json input;
    };
    const std::vector<Call> calls = {
        {"delete", tools::patch_tool, {{"patch", "*** Add File: new.txt\n+n\n*** Delete File: held.txt\n"}}},
        {"move", tools::patch_tool, {{"patch", "*** Add File: new.txt\n+n\n*** Move File: held.txt -> moved.txt\n"}}},
        {"update", tools::patch_tool, {{"patch", "*** Add File: new.txt\n+n\n*** Update File: held.txt\n@@\n-theirs\n+mine\n"}}},
        {"memory", tools::memory, {{"action", "add"}, {"file", "memory"}, {"text", "lost"}}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        auto out = c.handler(c.input, ctx);
        ASSERT_FALSE(out.ok()) << *out;
        EXPECT_NE(out.error().find(kit::fs::STOPPED), std::string::npos) << out.error();
        EXPECT_EQ(f.dir.read("held.txt"), "theirs\n");
        EXPECT_FALSE(fs::exists(f.dir / "new.txt"));
        EXPECT_FALSE(fs::exists(f.dir / "moved.txt"));
        EXPECT_EQ(kit::fs::read_or_empty(memory), "- kept\n");
    }
}

// After an in-place write of a hard-linked MEMORY.md was killed, the memory tool's next answer names
// the copy of the old bytes left beside it, as read_file's does.
TEST(TwoWriters, TheMemoryToolTellsOfACopyLeftByAKilledWrite) {
    CtxFixture f;
    const fs::path memory = f.home.root / "MEMORY.md";
    ASSERT_TRUE(kit::fs::write_replacing(memory, "- torn\n").ok());
    fs::create_hard_link(memory, f.dir / "MEMORY-link.md");
    const std::string copy = memory.string() + ".pellary-backup";
    ASSERT_TRUE(kit::fs::write_replacing(copy, "- whole\n").ok());
    auto out = f.call(tools::memory, {{"action", "add"}, {"file", "memory"}, {"text", "new"}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, tools::texts::memory_saved("MEMORY.md", 2) + tools::texts::backups_left(copy));
    auto refused = f.call(tools::memory, {{"action", "remove"}, {"file", "memory"}, {"old", "absent"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::string(tools::texts::kNoEntry) + tools::texts::backups_left(copy));
}

// ---- every file system ------------------------------------------------------------------------------------

// Saving a key reads keys.json and replaces it within the file's turn: an agent's edit made while the
// save waits for that turn is read in, not written over.
TEST(TwoWriters, AKeySavedBesideAnEditOfKeysJsonKeepsTheEdit) {
    testkit::TempDir home;
    home.write("keys.json", R"({"openai":"sk-old-key"})");
    bool saved = false;
    ASSERT_TRUE(testkit::edit_while_save_waits(home / "keys.json", R"({"openai":"sk-old-key","edited":"by-agent"})",
                                               [&] { saved = catalog::set_api_key(home.path(), 2, "sk-ant-12").ok(); }));
    EXPECT_TRUE(saved);
    EXPECT_EQ(home.read("keys.json"), R"({"anthropic":"sk-ant-12","edited":"by-agent","openai":"sk-old-key"})");
}

// An older copy locks the home folder itself, not the lock file: this copy's lock waits for it too.
TEST(TwoWriters, TheHomeLockWaitsForAnOlderCopyLockingTheFolder) {
    testkit::TempDir home;
    // Shared with the child: set by it just before it lets go.
    auto* released = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(released, MAP_FAILED);
    new (released) std::atomic<int>(0);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int dir = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY);
        char c = ::flock(dir, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        released->store(1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::atomic<bool> done{false}, held{false}, waited{false};
    std::thread taker([&] {
        kit::state_file::Lock lock(home.path());
        held = lock.held();
        waited = released->load() == 1;
        done = true;
    });
    // The lock file is taken first; once it is, the folder's lock is what the taker waits for.
    kit::fs::Fd probe(::open((home / std::string(kit::state_file::LOCK_FILE)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(testkit::eventually([&] {
        if (done) return true;
        if (::flock(probe.get(), LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(probe.get(), LOCK_UN);
        return false;
    }));
    (void)!::write(go[1], "g", 1);
    taker.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(held);
    EXPECT_TRUE(waited) << "the lock was given while the older copy held the folder";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    ::munmap(released, sizeof(std::atomic<int>));
}

// What a user on any file system can do, run by OnEveryFileSystem in a child of this program whose
// temporary folder is on that file system (and which may have its rules preloaded).
TEST(TwoWriters, FileSystemChecks) {
    if (!std::getenv("PELLARY_FS_CHECKS")) GTEST_SKIP() << "run by TwoWriters.OnEveryFileSystem";
    CtxFixture f;
    if (std::string_view(std::getenv("PELLARY_FS_RULES") ? std::getenv("PELLARY_FS_RULES") : "") == "nolock") {
        // A lock the file system refuses is told as that, and nothing is written.
        const fs::path file = f.dir.write("kept.txt", "old\n");
        ASSERT_TRUE(f.call(tools::read_file, {{"path", file.string()}}).ok());
        auto refused = f.call(tools::edit_file, {{"path", file.string()}, {"old_string", "old"}, {"new_string", "new"}});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), file.string() + ": " + std::string(kit::fs::LOCK_REFUSED) + "No locks available");
        EXPECT_EQ(f.dir.read("kept.txt"), "old\n");
        return;
    }
    // Every tool that makes a new file.
    auto wrote = f.call(tools::write_file, {{"path", "new.txt"}, {"content", "one\n"}});
    ASSERT_TRUE(wrote.ok()) << wrote.error();
    auto patched = f.call(tools::patch_tool, {{"patch", "*** Add File: added.txt\n+two\n*** Move File: new.txt -> sub/moved.txt\n"}});
    ASSERT_TRUE(patched.ok()) << patched.error();
    auto remembered = f.call(tools::memory, {{"action", "add"}, {"file", "user"}, {"text", "likes tea"}});
    ASSERT_TRUE(remembered.ok()) << remembered.error();
    EXPECT_EQ(f.dir.read("added.txt"), "two\n");
    EXPECT_EQ(f.dir.read("sub/moved.txt"), "one\n");
    EXPECT_EQ(kit::fs::read_or_empty(f.home.root / "USER.md"), "- likes tea\n");
    // An existing file, edited after a read; the home's lock.
    ASSERT_TRUE(f.call(tools::read_file, {{"path", "added.txt"}}).ok());
    auto edited = f.call(tools::edit_file, {{"path", "added.txt"}, {"old_string", "two"}, {"new_string", "three"}});
    ASSERT_TRUE(edited.ok()) << edited.error();
    // The agent's own write counts as read: it edits on without reading again.
    auto again = f.call(tools::edit_file, {{"path", "added.txt"}, {"old_string", "three"}, {"new_string", "four"}});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(f.dir.read("added.txt"), "four\n");
    EXPECT_TRUE(kit::state_file::Lock(f.home.root).held());
    // A file that appears while a new one is written is never written over.
    auto turn = kit::fs::Turn::take(f.dir / "late.txt");
    ASSERT_TRUE(turn.ok()) << turn.error();
    f.dir.write("late.txt", "theirs\n");
    auto late = kit::fs::write_file(*turn, "mine\n", kit::fs::WriteMode{});
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), kit::fs::CHANGED);
    EXPECT_EQ(f.dir.read("late.txt"), "theirs\n");
    // A writer's turn another holds is waited for, not refused as a lock the file system will not give.
    auto first = kit::fs::Turn::take(f.dir / "added.txt");
    ASSERT_TRUE(first.ok()) << first.error();
    std::atomic<bool> stop{true};
    auto second = kit::fs::Turn::take(f.dir / "added.txt", &stop);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kit::fs::STOPPED);
    // Nothing is left beside the files.
    EXPECT_EQ(names_in(f.dir.path()), (std::vector<std::string>{"added.txt", "home", "late.txt", "sub"}));
}

namespace {

// A program found where the system keeps it, for a machine whose PATH leaves out the admin folders.
std::optional<std::string> find_program(const char* name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

kit::proc::Finished run_program(std::vector<std::string> argv) {
    kit::proc::Job job;
    job.argv = std::move(argv);
    job.limit = 120;
    return kit::proc::run(job);
}
bool runs(std::vector<std::string> argv) { return run_program(std::move(argv)).succeeded(); }

// An exFAT image on a loop device, mounted through FUSE; none where this machine cannot (not root, no
// FUSE, no loop devices, the programs missing).
class ExfatDrive {
public:
    static std::unique_ptr<ExfatDrive> mount(const fs::path& at) {
        auto mkfs = find_program("mkfs.exfat"), fuse = find_program("mount.exfat-fuse"), losetup = find_program("losetup");
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 || !mkfs || !fuse || !losetup) return nullptr;
        auto d = std::unique_ptr<ExfatDrive>(new ExfatDrive);
        d->image_ = at / "stick.img";
        d->mount_ = at / "stick";
        fs::create_directories(d->mount_);
        { std::ofstream(d->image_).close(); }
        fs::resize_file(d->image_, 64 << 20);
        if (!runs({*mkfs, d->image_.string()})) return nullptr;
        auto loop = run_program({*losetup, "-f", "--show", d->image_.string()});
        if (!loop.succeeded()) return nullptr;
        d->loop_ = std::string(kit::utf8::trim(loop.out));
        d->losetup_ = *losetup;
        if (!runs({*fuse, d->loop_, d->mount_.string()})) return nullptr;
        d->mounted_ = true;
        return d;
    }
    ~ExfatDrive() {
        if (mounted_) (void)runs({"umount", mount_.string()});
        if (!loop_.empty()) (void)runs({losetup_, "-d", loop_});
    }
    const fs::path& folder() const { return mount_; }

private:
    ExfatDrive() = default;
    fs::path image_, mount_;
    std::string loop_, losetup_;
    bool mounted_ = false;
};

// Runs FileSystemChecks in a child of this program with its temporary folder at `tmp` and the extra
// environment given; gives its exit status and what it printed.
std::pair<int, std::string> run_checks(const fs::path& tmp, const std::vector<std::string>& extra) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
    env_text.push_back("TMPDIR=" + tmp.string());
    env_text.push_back("PELLARY_FS_CHECKS=1");
    env_text.insert(env_text.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=TwoWriters.FileSystemChecks";
    const fs::path log = fs::temp_directory_path() / ("pellary-fs-checks-" + std::to_string(::getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    Reaper child;
    const int e = ::posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return {-1, "could not start: " + kit::fs::errno_text(e)};
    const int status = child.wait();
    std::string out = kit::fs::read_or_empty(log);
    fs::remove(log);
    return {status, out};
}

}  // namespace

// Every file tool on the file systems users keep files on besides the local disk: NFS and SMB homes,
// where an exclusive lock needs a descriptor open for writing, and FAT and exFAT drives, which have no
// hard links (as given by a preloaded stand-in, and on a real exFAT drive where this machine can mount one).
TEST(TwoWriters, OnEveryFileSystem) {
    if (std::getenv("PELLARY_FS_CHECKS")) GTEST_SKIP() << "the checks' own child";
    struct System {
        const char* what;
        const char* rules;  // preloaded, or none
        bool exfat;
    };
    for (const System& sys : {System{"NFS locks", "nfs", false}, System{"no lock service", "nolock", false},
                              System{"no links (FAT)", "fat", false},
                              System{"a real exFAT drive", nullptr, true}}) {
        SCOPED_TRACE(sys.what);
        testkit::TempDir dir;
        std::unique_ptr<ExfatDrive> drive;
        if (sys.exfat) {
            drive = ExfatDrive::mount(dir.path());
            if (!drive) {
                std::printf("[ NOTE ] %s skipped: this machine cannot mount one\n", sys.what);
                continue;
            }
        }
        std::vector<std::string> extra;
        if (sys.rules) extra = {std::string("LD_PRELOAD=") + PELLARY_FS_RULES_SHIM, std::string("PELLARY_FS_RULES=") + sys.rules};
        auto [status, out] = run_checks(drive ? drive->folder() : dir.path(), extra);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
}
