// The terminal pane's command thread and its bounded buffer.
#include <gtest/gtest.h>

#include <chrono>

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
        buffer->appended.wait_for(lock, std::chrono::seconds(20), [&] { return buffer->pieces == 1; });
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
        {"echo err >&2; echo out; exit 2", "out\nerr\n(exit 2)\n"},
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
        buffer->appended.wait_for(lock, std::chrono::seconds(20), [&] { return buffer->pieces == 2; }));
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
    ASSERT_TRUE(buffer->appended.wait_for(lock, std::chrono::seconds(20), [&] { return buffer->pieces == 2; }));
    EXPECT_EQ(buffer->running.load(), 0);
    EXPECT_EQ(buffer->text, "(exit -1)\n(exit -1)\n");

    // A command started after the stop runs as usual.
    lock.unlock();
    sys::run_command(dir.path(), "echo later", buffer);
    lock.lock();
    ASSERT_TRUE(buffer->appended.wait_for(lock, std::chrono::seconds(20), [&] { return buffer->pieces == 3; }));
    EXPECT_TRUE(buffer->text.ends_with("later\n"));
}
