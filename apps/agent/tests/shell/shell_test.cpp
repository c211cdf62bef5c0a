// The shell and process tools against real sh processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tools/fixture.hpp"
#include "kit/utf8.hpp"
#include "tools/shell.hpp"

namespace {

using kit::json;

// True once the process is gone or a zombie nobody will look at again.
bool gone(pid_t pid) {
    // The state letter in /proc/<pid>/stat follows the command name, which stands in parentheses
    // and may itself hold blanks or a ")". Searching for the last ")" is therefore needed: in "12
    // (sleep) Z 1" the letter sits two places after it. A file that can't be read means the
    // process no longer exists.
    return testkit::eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
    }, 2);
}

// The shell creates the file before `echo` has written to it, so an empty or absent file is tried
// again. Returns 0 when no pid turns up in time, which callers should check before using it.
pid_t read_pid(const std::filesystem::path& p) {
    pid_t pid = 0;
    testkit::eventually([&] {
        std::ifstream in(p);
        return in >> pid && pid > 0;
    }, 2);
    return pid > 0 ? pid : 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(Shell, ResultForms) {
    // An empty `text` marks the `pwd` case, whose answer depends on the fixture's temporary folder
    // and is filled in by the loop.
    struct Case {
        const char* command;
        bool ok;
        std::string text;
    };
    // Output made of white space alone is reported as "(no output)", but blanks around real text
    // are kept as they are. A failing command puts its exit code ahead of what it printed, with -1
    // for one ended by a signal. A byte that isn't valid UTF-8 becomes the replacement character.
    const Case cases[] = {
        {"echo err >&2", true, "err\n"},
        {"true", true, "(no output)"},
        {"printf '\\n \\n\\t'", true, "(no output)"},
        {"printf ' x \\n'", true, " x \n"},
        {"echo out; exit 3", false, "exit code 3\nout\n"},
        {"echo before; kill -9 $$", false, "exit code -1\nbefore\n"},
        {"pwd", true, ""},  // filled below: runs in the agent's folder
        {"printf '\\377ok'", true, "\xef\xbf\xbdok"},
    };
    CtxFixture f;
    for (const auto& c : cases) {
        auto r = f.call(tools::shell, json{{"command", c.command}});
        std::string expect = c.text.empty() ? f.dir.path().string() + "\n" : c.text;
        ASSERT_EQ(r.ok(), c.ok) << c.command;
        // Success text and error text live in different places of the result, so the one that
        // applies is compared.
        EXPECT_EQ(r.ok() ? r.value() : r.error(), expect) << c.command;
    }
}

TEST(Shell, TimeoutKillsTheWholeGroup) {
    CtxFixture f;
    auto begun = std::chrono::steady_clock::now();
    // A timeout of 0 is raised to one second, as the message below shows. The shell starts a
    // second process and waits for it, so ending the shell alone would leave that `sleep` running.
    auto r = f.call(tools::shell, json{{"command", "sleep 60 & echo $! > bg.pid; echo waiting; wait"}, {"timeout_secs", 0}});
    ASSERT_FALSE(r.ok());
    // What was printed before the deadline still follows the timeout message.
    EXPECT_EQ(r.error(), "timed out after 1s (for long-running commands use background: true)\nwaiting\n");
    EXPECT_LT(seconds_since(begun), 5.0);
    pid_t bg = read_pid(f.dir / "bg.pid");
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(gone(bg));
}

TEST(Shell, LeftoverChildHoldingTheOutputDoesNotBlock) {
    CtxFixture f;
    auto begun = std::chrono::steady_clock::now();
    // The `sleep` inherits the shell's standard output, so the pipe gets no end of file when the
    // shell exits. A reader that waited for it would hang for 100 seconds.
    auto r = f.call(tools::shell, json{{"command", "sleep 100 & echo $! > bg.pid; echo started"}});
    EXPECT_LT(seconds_since(begun), 10.0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().starts_with("started\n")) << r.value();
    EXPECT_NE(r.value().find("kept its output open"), std::string::npos);
    EXPECT_TRUE(gone(read_pid(f.dir / "bg.pid")));
    // A child that closes its output is left alone.
    auto quiet = f.call(tools::shell, json{{"command", "sleep 100 >/dev/null 2>&1 & echo $! > q.pid; echo ok"}});
    ASSERT_TRUE(quiet.ok());
    // An exact match, so no note about leftover processes was added.
    EXPECT_EQ(quiet.value(), "ok\n");
    pid_t q = read_pid(f.dir / "q.pid");
    // Signal 0 delivers nothing and just reports whether the pid exists.
    EXPECT_EQ(::kill(q, 0), 0);
    ::kill(q, SIGKILL);
}

// A child that left the process group (setsid) cannot be ended with it: the note says so, and the
// readers stop anyway, so no thread or pipe is left behind.
TEST(Shell, ChildThatLeftTheGroupIsNamedAndItsPipesAreReleased) {
    // Iterating the folder opens a descriptor that is counted too, but it appears in both counts
    // and so cancels out.
    auto open_fds = [] {
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    };
    CtxFixture f;
    // Taken after the fixture is built, so that descriptors it may hold are not mistaken for
    // leaked ones.
    const std::size_t before = open_fds();
    auto begun = std::chrono::steady_clock::now();
    // setsid gives the `sleep` a session and process group of its own, so a signal sent to the
    // shell's group doesn't reach it.
    auto r = f.call(tools::shell, json{{"command", "setsid sleep 100 & echo $! > bg.pid; echo started"}});
    EXPECT_LT(seconds_since(begun), 10.0);
    pid_t escaped = read_pid(f.dir / "bg.pid");
    ASSERT_GT(escaped, 0);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().starts_with("started\n")) << r.value();
    EXPECT_NE(r.value().find("others had left the group and are still running"), std::string::npos) << r.value();
    EXPECT_EQ(r.value().find("they were ended"), std::string::npos);
    EXPECT_EQ(::kill(escaped, 0), 0);  // true to the note: still running
    EXPECT_EQ(open_fds(), before);     // both pipe ends given up
    ::kill(escaped, SIGKILL);
}

TEST(Shell, LongOutputIsCut) {
    CtxFixture f;
    auto r = f.call(tools::shell, json{{"command", "head -c 50000 /dev/zero | tr '\\0' a"}});
    ASSERT_TRUE(r.ok());
    // The first 20000 and the last 10000 characters stay, so 50000 - 20000 - 10000 = 20000 are
    // cut.
    EXPECT_EQ(r.value(), std::string(20000, 'a') + "\n... [20000 chars cut] ...\n" + std::string(10000, 'a'));
}

TEST(Shell, DrainKeepsTheNewestOutputOnACharacterBoundary) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto buffer = std::make_shared<tools::Output>();
    // Reading has to go on while the test writes: about a million bytes don't fit in a pipe, and
    // the write calls would block for good without a reader.
    std::thread reader([&] { tools::drain(fds[0], buffer); });
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "\xc3\xa9";  // é, two bytes each
    chunk += "x";  // shifts later chunks off the even byte grid
    for (int i = 0; i < 500; ++i) ASSERT_EQ(::write(fds[1], chunk.data(), chunk.size()), ssize_t(chunk.size()));
    ::close(fds[1]);
    // Closing the write end gives drain its end of file, so the join can return. After it no other
    // thread touches the buffer and it can be read without a lock.
    reader.join();
    // 500 chunks of 2001 bytes make 1000500 bytes, so the upper bound proves that old output was
    // dropped and the lower one that not too much was.
    EXPECT_GE(buffer->text.size(), 200000u);
    EXPECT_LE(buffer->text.size(), 400000u);
    // Fails if the cut fell between the two bytes of an é.
    EXPECT_TRUE(kit::utf8::valid(buffer->text));
    EXPECT_TRUE(buffer->text.ends_with("\xc3\xa9x"));
}

TEST(Process, BackgroundLifecycle) {
    CtxFixture f;
    auto call = [&](json in) { return f.call(tools::process, in); };
    EXPECT_EQ(call({{"action", "list"}}).value(), "no background processes");

    // Ids follow the order of starting: this is p1, the next two are p2 and p3.
    auto p1 = f.call(tools::shell, json{{"command", "sleep 100"}, {"background", true}});
    ASSERT_TRUE(p1.ok());
    EXPECT_TRUE(p1.value().starts_with("started background process p1 (pid "));
    EXPECT_TRUE(p1.value().ends_with("). Use process with action poll/wait/kill and id \"p1\"."));
    ASSERT_TRUE(f.call(tools::shell, json{{"command", "echo done; exit 4"}, {"background", true}}).ok());
    ASSERT_TRUE(f.call(tools::shell, json{{"command", "sleep 100"}, {"background", true}}).ok());

    auto waited = call({{"action", "wait"}, {"id", "p2"}, {"timeout_secs", 10}});
    EXPECT_EQ(waited.value(), "p2 [exited (4), 0s] echo done; exit 4\ndone\n");
    // Polling doesn't use the output up; the same text comes back after the wait has already
    // returned it.
    EXPECT_EQ(call({{"action", "poll"}, {"id", "p2"}}).value(), "p2 [exited (4), 0s] echo done; exit 4\ndone\n");

    auto begun = std::chrono::steady_clock::now();
    // A wait that runs out of time is a normal result that shows the process as running, not an
    // error.
    auto still = call({{"action", "wait"}, {"id", "p3"}, {"timeout_secs", 1}});
    double took = seconds_since(begun);
    EXPECT_GE(took, 1.1);
    EXPECT_LT(took, 3.0);
    EXPECT_TRUE(still.value().starts_with("p3 [running, ")) << still.value();

    // The age of 1s comes from the wait on p3 just before, which p1 lived through.
    EXPECT_EQ(call({{"action", "kill"}, {"id", "p1"}}).value(), "killed p1 [exited (-1), 1s] sleep 100");
    auto p4 = f.call(tools::shell, json{{"command", "true"}, {"background", true}});
    // Ended processes keep their ids, so the numbering goes on.
    EXPECT_NE(p4.value().find("id \"p4\""), std::string::npos);
    auto list = call({{"action", "list"}}).value();
    EXPECT_TRUE(list.starts_with("p1 [exited (-1), ")) << list;
    // Four processes on four lines, with three line feeds between them; the ended ones are still
    // listed.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3);

    EXPECT_EQ(call({{"action", "poll"}, {"id", "x"}}).error(), "no process 'x'");
    // The id is looked up before the action is judged: an unknown action on an unknown id reports
    // the id, and the same action on p3 reports the action.
    EXPECT_EQ(call({{"action", "stop"}, {"id", "x"}}).error(), "no process 'x'");
    EXPECT_EQ(call({{"action", "stop"}, {"id", "p3"}}).error(), "unknown action 'stop'");
    EXPECT_EQ(call({{"action", "wait"}, {"id", "nope"}}).error(), "no process 'nope'");
}

TEST(Process, DroppingTheStateEndsEveryTree) {
    pid_t grandchild = 0;
    pid_t leader = 0;
    // Lives outside the inner block, so the pid file doesn't depend on the fixture that is
    // destroyed there.
    testkit::TempDir dir;
    {
        CtxFixture f;
        // `wait` keeps the shell alive as the parent, so there are two processes to end.
        auto r = f.call(tools::shell, json{{"command", "sleep 100 & echo $! > " + (dir / "g.pid").string() + "; wait"},
                                           {"background", true}});
        ASSERT_TRUE(r.ok());
        grandchild = read_pid(dir / "g.pid");
        // Declared after the fixture, so the lock is released before the fixture and its state are
        // destroyed.
        std::lock_guard lk(f.state.mutex);
        leader = f.state.value.procs.at(0).child.pid;
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild));
    EXPECT_TRUE(gone(leader));
}

TEST(Process, StartFailure) {
    CtxFixture f;
    f.dir.write("file", "x");
    auto ctx = f.ctx();
    // "file" is a regular file, so no folder can exist below it and the shell can't be started
    // there. The tool is called directly because the context needs this changed folder.
    ctx.cwd = (f.dir / "file" / "sub").string();
    auto r = tools::shell(json{{"command", "true"}}, ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("could not start shell: ")) << r.error();
}
