// The poll and push threads together against a server that fails, drops and delays at random: no
// queued patch is lost or sent twice, no command is handed over twice, and polls never overlap.
#include <atomic>
#include <random>

#include "desk/remote/remote.hpp"
#include "support.hpp"

namespace {

using fake::Answer;
const std::string POLL(remote::POLL_PATH);
const std::string PUSH(remote::PUSH_PATH);

constexpr std::size_t POLLS = 2500;
constexpr int PATCHES = 3000;
const auto RUN_LIMIT = testkit::within(120);  // on an idle machine

// A failure now and then: a 500, a dropped connection or a slow reply.
Answer with_failures(std::mt19937& rng, Answer ok) {
    const int roll = static_cast<int>(rng() % 100);
    if (roll < 10) return Answer::failing(500);
    if (roll < 15) return Answer::dropped();
    if (roll < 20) ok.delay_ms = 5;
    return ok;
}

class Stress : public fake::RemoteTest {
  protected:
    testkit::FakeTime time;  // failure pauses return at once
};

TEST_F(Stress, ThousandsOfCyclesWithFailures) {
    // The server's command numbering: every poll may add commands, and every reply repeats some the
    // desktop has already acknowledged; now and then a new epoch starts the numbering again.
    std::mutex mu;
    std::mt19937 rng(20261216);
    int epoch = 1;
    std::uint64_t last = 0;
    std::size_t failed_pushes = 0;
    server.on(POLL, [&](const fake::Seen& s) {
        std::lock_guard lock(mu);
        if (rng() % 200 == 0) {
            ++epoch;
            last = 0;
        }
        last += rng() % 3;
        const kit::json req = s.json();
        const std::uint64_t ack = req["epoch"] == epoch ? req["ack"].get<std::uint64_t>() : 0;
        kit::json cmds = kit::json::array();
        for (std::uint64_t id = ack > 2 ? ack - 2 : 1; id <= last; ++id)
            cmds.push_back({{"id", id}, {"epoch", epoch}});
        return with_failures(
            rng, Answer::of({{"epoch", epoch}, {"commands", cmds}, {"watch", {"a", "b"}}, {"phones", 1}}));
    });
    server.on(PUSH, [&](const fake::Seen&) {
        std::lock_guard lock(mu);
        Answer a = with_failures(rng, Answer::of(kit::json::object()));
        failed_pushes += a.status != 200 || a.drop;
        return a;
    });

    // A phone is paired, so the memory sync runs too whenever a failure pause has let 30 s pass.
    server.serve_memory();
    auto shared = std::make_shared<remote::Shared>();
    auto [cmd_tx, cmd_rx] = runner::channel<kit::json>();
    auto [out_tx, out_rx] = runner::channel<kit::json>();
    std::atomic<bool> stop{false};
    std::thread poll_thread([&, tx = std::move(cmd_tx)]() mutable {
        remote::Poller poller(shared, std::move(tx), nullptr, "stress");
        while (!stop) poller.step();
    });
    std::thread push_thread(
        [rx = std::move(out_rx), shared]() mutable { remote::push_loop(std::move(rx), shared); });
    ASSERT_TRUE(fake::eventually([&] {
        std::lock_guard lock(shared->mu);
        return !shared->watch.empty();
    })) << "the first successful poll";

    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    std::vector<kit::json> handed;
    for (int n = 0; n < PATCHES; ++n) {
        out_tx.send({{"patch", {{"n", n}}}});
        if (n % 50 == 0) out_tx.send({{"sessions", {{"upto", n}}}});
        if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (auto c = cmd_rx.try_recv()) handed.push_back(std::move(*c));
    }
    while (server.count(POLL) < POLLS && std::chrono::steady_clock::now() < deadline) {
        while (auto c = cmd_rx.try_recv()) handed.push_back(std::move(*c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    poll_thread.join();
    out_tx = runner::Sender<kit::json>();
    push_thread.join();
    while (auto c = cmd_rx.try_recv()) handed.push_back(std::move(*c));

    EXPECT_GE(server.count(POLL), POLLS) << "ran out of time";
    EXPECT_EQ(server.most_polls_at_once(), 1);

    // Every patch left exactly once, in order, in a push the server received, failed or not.
    std::vector<int> pushed;
    for (const auto& s : server.seen(PUSH)) {
        const kit::json body = s.json();
        for (const auto& p : body["patches"]) pushed.push_back(p["n"].get<int>());
    }
    ASSERT_EQ(pushed.size(), static_cast<std::size_t>(PATCHES));
    for (int n = 0; n < PATCHES; ++n) ASSERT_EQ(pushed[n], n);

    // A failed push marks every watched session for a full publish.
    EXPECT_GT(failed_pushes, 0u);
    {
        std::lock_guard lock(shared->mu);
        EXPECT_EQ(shared->fresh, (std::set<std::string>{"a", "b"}));
    }

    // Within each epoch the commands arrive once each, numbered 1, 2, 3, …
    ASSERT_FALSE(handed.empty());
    int current = -1;
    std::uint64_t expected = 1;
    std::set<int> epochs;
    for (const auto& c : handed) {
        const int e = c["epoch"].get<int>();
        if (e != current) {
            ASSERT_TRUE(epochs.insert(e).second) << "epoch " << e << " came back";
            current = e;
            expected = 1;
        }
        ASSERT_EQ(c["id"].get<std::uint64_t>(), expected) << "epoch " << e;
        ++expected;
    }
    EXPECT_GT(epochs.size(), 1u);
}

}  // namespace
