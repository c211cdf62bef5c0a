// The terminal pane's command thread and its bounded buffer.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "desk/system/system.hpp"
#include "kit/utf8.hpp"
#include "testkit.hpp"

namespace sys = desk::system;

namespace {

// Runs one command and waits for its piece to land in a fresh buffer.
std::string terminal_output(const testkit::fs::path& folder, const std::string& command) {
    auto buffer = std::make_shared<sys::Terminal>();
    sys::run_command(folder, command, buffer);
    std::unique_lock lock(buffer->mu);
    bool landed =
        buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 1; });
    EXPECT_TRUE(landed) << command;
    return buffer->text;
}

}  // namespace

TEST(Terminal, PieceOfEachCommand) {
    testkit::TempDir dir;
    struct Case {
        std::string command;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"printf 'no final line feed'", "no final line feed\n"},
        {"echo out", "out\n"},
        {"echo out; echo err >&2; exit 2", "out\nerr\n(exit 2)\n"},
        {"printf '\\342'; printf '\\202\\254\\n'", "\u20ac\n"},  // one character in two writes
        {"kill -9 $$", "(exit -1)\n"},
        {"true", "\n"},
        {"pwd", dir.path().string() + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_output(dir.path(), c.command), c.text) << c.command;
    EXPECT_EQ(terminal_output(dir / "missing", "echo never"), "No such file or directory\n");
}

TEST(Terminal, CommandsAppendToOneBuffer) {
    testkit::TempDir dir;
    auto buffer = std::make_shared<sys::Terminal>();
    buffer->text = "earlier";
    sys::run_command(dir.path(), "echo one", buffer);
    sys::run_command(dir.path(), "echo two", buffer);
    std::unique_lock lock(buffer->mu);
    ASSERT_TRUE(
        buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 2; }));
    EXPECT_TRUE(buffer->text == "earlierone\ntwo\n" || buffer->text == "earliertwo\none\n") << buffer->text;
}

TEST(Terminal, BufferKeepsItsTailOnACharacterBoundary) {
    // Up to the limit nothing is cut.
    std::string text(sys::TERMINAL_LIMIT - 2, 'a');
    sys::append_terminal(text, "b");
    EXPECT_EQ(text.size(), sys::TERMINAL_LIMIT);

    // Past it, the last 300,000 bytes stay; a cut inside a character moves forward past it.
    for (std::size_t shift : {0u, 1u, 2u}) {
        std::string buf;
        while (buf.size() < sys::TERMINAL_LIMIT - 10) buf += "\u20AC";  // three bytes each
        buf.append(shift, 'x');
        const std::string piece(20, 'z');
        sys::append_terminal(buf, piece);
        EXPECT_LE(buf.size(), sys::TERMINAL_KEEP) << shift;
        EXPECT_GE(buf.size(), sys::TERMINAL_KEEP - 2) << shift;
        EXPECT_TRUE(kit::utf8::valid(buf)) << shift;
        EXPECT_TRUE(buf.ends_with(piece + "\n")) << shift;
    }
}

TEST(Terminal, StopEndsCommandsThatNeverEnd) {
    testkit::TempDir dir;
    auto buffer = std::make_shared<sys::Terminal>();
    // One still holds its output pipes; the other has let go of them, so only its exit is awaited.
    sys::run_command(dir.path(), "sleep 600", buffer);
    sys::run_command(dir.path(), "exec >/dev/null 2>&1; sleep 600", buffer);
    EXPECT_EQ(buffer->running.load(), 2);
    sys::stop_commands(*buffer);
    std::unique_lock lock(buffer->mu);
    ASSERT_TRUE(buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 2; }));
    EXPECT_EQ(buffer->running.load(), 0);
    EXPECT_EQ(buffer->text, "(exit -1)\n(exit -1)\n");

    // A command started after the stop runs as usual.
    lock.unlock();
    sys::run_command(dir.path(), "echo later", buffer);
    lock.lock();
    ASSERT_TRUE(buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 3; }));
    EXPECT_TRUE(buffer->text.ends_with("later\n"));
}

namespace {

// Whether the process has ended (a zombie nobody reaps counts as ended).
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

TEST(Terminal, OutputStreamsWhileTheCommandRunsAndStaysBounded) {
    testkit::TempDir dir;
    auto buffer = std::make_shared<sys::Terminal>();
    const long before = testkit::resident_kb();
    sys::run_command(dir.path(), "yes", buffer);
    {
        // Some 40 MB have come through while the command still runs; the buffer held its tail all along.
        std::unique_lock lock(buffer->mu);
        std::size_t largest = 0;
        const bool far = buffer->appended.wait_for(lock, testkit::within(60), [&] {
            largest = std::max(largest, buffer->text.size());
            return buffer->written >= 40'000'000;
        });
        ASSERT_TRUE(far);
        EXPECT_EQ(buffer->pieces, 0u);
        EXPECT_LE(largest, sys::TERMINAL_LIMIT);
        EXPECT_GE(buffer->text.size(), sys::TERMINAL_KEEP);
        EXPECT_TRUE(buffer->text.ends_with("y\n") || buffer->text.ends_with("y")) << buffer->text.substr(0, 10);
    }
    EXPECT_LT(testkit::resident_kb() - before, 20'000);  // nothing else keeps what went by
    sys::stop_commands(*buffer);
    std::unique_lock lock(buffer->mu);
    ASSERT_TRUE(buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 1; }));
    EXPECT_TRUE(buffer->text.ends_with("(exit -1)\n"));
}

TEST(Terminal, EndingTheWorkspaceEndsEachCommandWithItsGroup) {
    testkit::TempDir dir;
    std::map<std::filesystem::path, sys::TerminalBuffer> terminals;
    terminals[dir / "a"] = std::make_shared<sys::Terminal>();
    terminals[dir / "b"] = std::make_shared<sys::Terminal>();
    // A command whose child would outlive the shell, and one that has let go of its output.
    sys::run_command(dir.path(), "sleep 4321 & echo $! > child; wait", terminals[dir / "a"]);
    sys::run_command(dir.path(), "exec >/dev/null 2>&1; sleep 4321", terminals[dir / "b"]);
    pid_t child = 0;
    const auto until = std::chrono::steady_clock::now() + testkit::within(20);
    while (child == 0 && std::chrono::steady_clock::now() < until) {
        std::ifstream in(dir / "child");
        if (!(in >> child)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    EXPECT_FALSE(gone(child));

    EXPECT_TRUE(sys::end_commands(terminals, 20));
    for (const auto& [folder, term] : terminals) EXPECT_EQ(term->running.load(), 0);
    // The signal went to the whole group at once; the child only has to finish dying.
    const auto dead_by = std::chrono::steady_clock::now() + testkit::within(20);
    while (!gone(child) && std::chrono::steady_clock::now() < dead_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(child));
}

TEST(Terminal, ChildrenPutInTheBackgroundEndWithTheWorkspace) {
    testkit::TempDir dir;
    auto buffer = std::make_shared<sys::Terminal>();
    std::map<std::filesystem::path, sys::TerminalBuffer> terminals{{dir.path(), buffer}};
    // Each shell ends at once; what it started in the background lives on in its group.
    sys::run_command(dir.path(), "sleep 4321 & echo $! > plain", buffer);
    sys::run_command(dir.path(), "nohup sleep 4322 >/dev/null 2>&1 & echo $! > nohup", buffer);
    sys::run_command(dir.path(), "echo done", buffer);  // leaves nothing behind
    {
        std::unique_lock lock(buffer->mu);
        ASSERT_TRUE(
            buffer->appended.wait_for(lock, testkit::within(20), [&] { return buffer->pieces == 3; }));
        EXPECT_EQ(buffer->groups.size(), 2u);
    }
    std::vector<pid_t> children;
    for (const char* name : {"plain", "nohup"}) {
        pid_t child = 0;
        std::ifstream(dir / name) >> child;
        ASSERT_GT(child, 0) << name;
        EXPECT_FALSE(gone(child)) << name;
        children.push_back(child);
    }

    EXPECT_TRUE(sys::end_commands(terminals, 20));
    const auto dead_by = std::chrono::steady_clock::now() + testkit::within(20);
    for (pid_t child : children) {
        while (!gone(child) && std::chrono::steady_clock::now() < dead_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone(child)) << child;
    }
    EXPECT_TRUE(buffer->groups.empty());
}
