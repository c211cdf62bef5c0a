// Remote control starting and stopping with the workspace frame: nothing before the account token
// exists, both threads and an immediate publish in the first frame that has it; signing out stops them,
// and signing in starts them again.
#include "../remote/desk_support.hpp"

namespace {

const std::string POLL(remote::POLL_PATH);
const std::string PUSH(remote::PUSH_PATH);

class Start : public fake::RemoteTest {};

TEST_F(Start, NothingUntilSignedInThenBothThreadsAndAnImmediatePublish) {
    sign_out();
    desk::Desk d;
    d.first_frame_done = true;
    ui::Harness h;
    d.chats.push_back(fake::thread("a", "1-a"));
    auto tick = [&](double t) {
        d.now = t;
        h.frame([&](ui::Ui& ui) { d.remote_tick(ui); });
    };
    // The server holds each poll briefly, as a real one holds it until it has news.
    server.on(POLL, [](const fake::Seen&) {
        fake::Answer a = fake::Answer::of({{"epoch", "e1"}, {"phones", 1}, {"watch", {"1-a"}}});
        a.delay_ms = 20;
        return a;
    });

    for (double t : {6.0, 6.7, 7.4}) tick(t);
    EXPECT_FALSE(d.remote.started());
    EXPECT_TRUE(d.remote.shared->sessions.is_null()) << "nothing published while signed out";

    sign_in();
    tick(8.1);
    ASSERT_TRUE(d.remote.started());
    {
        std::lock_guard lock(d.remote.shared->mu);
        ASSERT_EQ(d.remote.shared->sessions.size(), 1u);
        EXPECT_FALSE(d.remote.shared->composer.is_null()) << "the slow part too, at once";
        EXPECT_FALSE(d.remote.shared->plugins.is_null());
    }
    // The poll carries the published list; once the phone watches the thread its transcript is pushed.
    ASSERT_TRUE(fake::eventually([&] {
        for (const auto& s : server.seen(POLL))
            if (s.json()["sessions"].size() == 1 && s.json()["sessions"][0]["id"] == "1-a") return true;
        return false;
    }));
    double t = 8.1;
    ASSERT_TRUE(fake::eventually([&] {
        tick(t += 0.7);
        for (const auto& s : server.seen(PUSH)) {
            const kit::json body = s.json();
            for (const auto& p : body["patches"])
                if (p["session"] == "1-a" && p["full"] == true) return true;
        }
        return false;
    }));
}

TEST_F(Start, SigningOutStopsBothThreadsAtOnceAndSigningInStartsThemAfresh) {
    desk::Desk d;
    d.first_frame_done = true;
    ui::Harness h;
    auto tick = [&](double t) {
        d.now = t;
        h.frame([&](ui::Ui& ui) { d.remote_tick(ui); });
    };
    server.on(POLL, [g = gate](const fake::Seen&) {
        g->hold();
        return fake::Answer::of({{"phones", 1}});
    });
    tick(1.0);
    ASSERT_TRUE(d.remote.started());
    ASSERT_TRUE(fake::eventually([&] { return server.count(POLL) == 1; }));
    {
        std::lock_guard lock(d.remote.shared->mu);
        d.remote.shared->phones = 2;
        d.remote.shared->code = remote::Code{"ABCD1234", 1e18};
    }

    sign_out();
    tick(1.7);
    EXPECT_FALSE(d.remote.started());
    const auto seen = server.count();
    const auto t0 = std::chrono::steady_clock::now();
    d.remote.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the held poll is cut";
    tick(2.4);
    EXPECT_EQ(server.count(), seen) << "nothing after the stop";
    {
        std::lock_guard lock(d.remote.shared->mu);
        EXPECT_EQ(d.remote.shared->phones, 0u) << "the pairing state went with the account";
        EXPECT_FALSE(d.remote.shared->code);
        EXPECT_TRUE(d.remote.shared->sessions.is_null());
    }

    sign_in();
    tick(2.5);  // within 0.6 s of the last publish: a restart publishes at once all the same
    ASSERT_TRUE(d.remote.started());
    {
        std::lock_guard lock(d.remote.shared->mu);
        EXPECT_TRUE(d.remote.shared->sessions.is_array());
    }
    EXPECT_TRUE(fake::eventually([&] { return server.count(POLL) == 2; }));
}

}  // namespace
