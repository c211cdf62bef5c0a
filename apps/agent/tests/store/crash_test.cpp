// A writer killed at random moments never costs the conversation: every complete message still loads,
// and the next writer carries on from there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "kit/json.hpp"
#include "store/home.hpp"
#include "testkit.hpp"

using kit::json;

namespace {

// Sizes from a few bytes to tens of kilobytes, so some kills land inside a write.
json message(std::size_t i) {
    std::size_t size = (i * 7919) % 40000;
    std::string text(size, 'x');
    for (std::size_t k = 0; k + 2 < size; k += 97) text.replace(k, 2, "\xc3\xa9");
    return {{"i", i}, {"role", i % 2 ? "assistant" : "user"}, {"content", text}};
}

std::size_t count_newlines(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

TEST(SessionCrashSafety, KilledWriterLeavesEveryCompleteMessageLoadable) {
    testkit::TempDir tmp;
    store::Home home = store::Home::at(tmp.path());
    std::mt19937 rng(20240611);
    const int kKills = 220;
    const std::size_t kMostPerWriter = 6;
    int torn = 0;
    std::string id;
    std::size_t next = 0;
    for (int round = 0; round < kKills; ++round) {
        if (round % 20 == 0) {  // keep each file small so the test stays fast
            id = "1-" + std::to_string(1000 + round);
            next = 0;
        }
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A few messages at most, then it waits for its kill: a parent scheduled late on a busy
            // machine finds the same work done, not a file grown without bound.
            for (std::size_t i = next; i < next + kMostPerWriter; ++i)
                if (!home.append(id, message(i)).ok()) ::_exit(1);
            for (;;) ::pause();
        }
        ::usleep(rng() % 1500);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own";

        if (!std::filesystem::exists(tmp / "sessions" / (id + ".jsonl")))
            continue;  // killed before its first line
        std::string file = tmp.read("sessions/" + id + ".jsonl");
        std::size_t complete = count_newlines(file);
        if (!file.empty() && file.back() != '\n') ++torn;
        auto loaded = home.load(id);
        ASSERT_TRUE(loaded.ok()) << "round " << round << ": " << loaded.error();
        // Every complete line loads (a final line missing only its line feed may count too), in order.
        ASSERT_GE(loaded->size(), complete) << "round " << round;
        ASSERT_LE(loaded->size(), complete + 1) << "round " << round;
        for (std::size_t i = 0; i < loaded->size(); ++i)
            ASSERT_EQ((*loaded)[i], message(i)) << "round " << round;
        next = loaded->size();
    }
    RecordProperty("torn_tails", torn);
    std::cout << "kills: " << kKills << ", torn final lines seen: " << torn << "\n";
}

// Two running copies appending to one session file: neither takes the other's line still arriving for
// a torn one of its own, so every line of both is kept, whole and in each writer's order.
TEST(SessionConcurrency, TwoWritersOfOneFileKeepEveryLine) {
    testkit::TempDir tmp;
    store::Home home = store::Home::at(tmp.path());
    const std::size_t per_writer = 300;
    ASSERT_TRUE(testkit::in_copies(2, [&](int w) {
        for (std::size_t i = 0; i < per_writer; ++i) {
            json m = message(i * 2 + static_cast<std::size_t>(w));
            m["w"] = w;
            if (!home.append("3-0000", m).ok()) return false;
        }
        return true;
    })) << "a writer failed";
    auto read = home.read("3-0000");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->damaged, 0u);
    std::size_t next[2] = {0, 0};
    for (const json& m : read->messages) {
        const int w = m.value("w", -1);
        ASSERT_TRUE(w == 0 || w == 1);
        json want = message(next[w] * 2 + static_cast<std::size_t>(w));
        want["w"] = w;
        ASSERT_EQ(m, want) << "writer " << w << " lost a line before its line " << next[w];
        ++next[w];
    }
    EXPECT_EQ(next[0], per_writer);
    EXPECT_EQ(next[1], per_writer);
}
