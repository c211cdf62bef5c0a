// Pairing and unpairing: what each reply does to the code, the error and the phone count.
#include "desk/remote/remote.hpp"
#include "support.hpp"

namespace {

using fake::Answer;
const std::string PAIR(remote::PAIR_PATH);
const std::string UNPAIR(remote::UNPAIR_PATH);

// The fake clock stands still while a request runs, so an expiry computed after the call can be
// compared exactly with the one the call stored.
class Link : public fake::RemoteTest {
  protected:
    testkit::FakeTime time;
};

TEST_F(Link, Pairing) {
    const remote::Code earlier{"OLD", 0};
    struct Case {
        std::string name;
        bool signed_in;
        // Empty when signed out: no reply is scripted because no request may go out.
        std::optional<Answer> answer;
        std::optional<std::string> code;  // the code afterwards
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"no token", false, std::nullopt, "OLD", "Sign in to Pellary first."},
        {"token refused", true, Answer::failing(401), "OLD", "Sign in to Pellary first."},
        {"server error keeps the code", true, Answer::failing(500), "OLD", "Couldn't get a code: HTTP 500"},
        {"string code", true, Answer::of({{"code", "K7Q2"}}), "K7Q2", std::nullopt},
        {"empty object", true, Answer::of(kit::json::object()), std::nullopt, std::nullopt},
        {"numeric code", true, Answer::of({{"code", 4812}}), std::nullopt, std::nullopt},
        {"not an object", true, Answer::of(kit::json::array()), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        c.signed_in ? sign_in() : sign_out();
        // The 1000 s here differ from the 600 s a new code gets, so the expiry check below can
        // tell a kept code from a replaced one.
        const double t0 = kit::steady_now() + 1000;  // the earlier code has not expired
        remote::Shared shared;
        shared.code = remote::Code{earlier.text, t0};
        shared.error = "earlier failure";
        if (c.answer) server.script(PAIR, *c.answer);
        // The counter runs on across the cases, so each case compares against its own starting
        // value.
        const auto before = server.count(PAIR);

        remote::pair_request(shared);

        EXPECT_EQ(server.count(PAIR), before + (c.signed_in ? 1 : 0)) << c.name;
        EXPECT_EQ(shared.error, c.error) << c.name;
        // ASSERT, because the text is read through the optional a few lines down.
        ASSERT_EQ(shared.code.has_value(), c.code.has_value()) << c.name;
        if (!c.code) continue;
        EXPECT_EQ(shared.code->text, *c.code) << c.name;
        // A kept code keeps its old expiry t0; a new one runs for 600 s from the request.
        const double expires = *c.code == "OLD" ? t0 : kit::steady_now() + 600;
        EXPECT_DOUBLE_EQ(shared.code->expires, expires) << c.name;
    }
    EXPECT_EQ(server.seen(PAIR).front().body, "{}");
}

TEST_F(Link, UnpairZeroesThePhonesOnlyOnSuccess) {
    struct Case {
        std::string name;
        bool signed_in;
        std::optional<Answer> answer;
        // Each case starts from 3, so 0 means the reply was accepted and 3 that nothing was
        // changed.
        std::uint64_t phones;
    };
    const std::vector<Case> cases = {
        {"success", true, Answer::of({{"ok", true}}), 0},
        {"any JSON reply", true, Answer{200, "null"}, 0},
        {"server error", true, Answer::failing(500), 3},
        {"not JSON", true, Answer{200, "ok"}, 3},
        {"no token", false, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        c.signed_in ? sign_in() : sign_out();
        remote::Shared shared;
        shared.phones = 3;
        if (c.answer) server.script(UNPAIR, *c.answer);
        remote::unpair_request(shared);
        EXPECT_EQ(shared.phones, c.phones) << c.name;
        // Unlike pairing, a failed unpair leaves no error text, not even without a token.
        EXPECT_FALSE(shared.error) << c.name;
    }
}

TEST_F(Link, PairAndUnpairRunOnTheirOwnThreads) {
    // The server answers only when the test lets it, so returning proves the caller did not wait.
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    server.on(PAIR, [&](const fake::Seen&) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return go; });
        return Answer::of({{"code", "T1"}});
    });
    remote::Remote r;
    // Starts at 2 so that the fall to 0 shows the unpair thread has finished.
    r.shared->phones = 2;
    r.pair();
    r.unpair();
    // Pairing and unpairing do not count as starting the remote's loops.
    EXPECT_FALSE(r.started());
    {
        // The flag changes under the handler's mutex, so the handler cannot miss the wake-up
        // between testing go and going to sleep.
        std::lock_guard lock(mu);
        go = true;
    }
    cv.notify_all();
    // Both values are read under one lock because the two request threads may still be writing
    // them.
    auto read = [&] {
        std::lock_guard lock(r.shared->mu);
        return std::make_pair(r.shared->code ? r.shared->code->text : "", r.shared->phones);
    };
    EXPECT_TRUE(
        fake::eventually([&] { return read() == std::make_pair(std::string("T1"), std::uint64_t{0}); }));
}

}  // namespace
