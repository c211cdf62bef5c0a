// Writers of one file take turns: two writes at once (threads of one process, or two processes) leave
// one whole content, never a mix; an edit made on a file changed since it was read is refused; a
// program holding the file open (a running script) keeps the file it had.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tools/fixture.hpp"
#include "kit/fs.hpp"
#include "tools/read_map.hpp"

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
