// The poll loop's request and what each poll reply does; the push thread's merging and failures.
#include <condition_variable>

#include "desk/remote/remote.hpp"
#include "support.hpp"

namespace {

using fake::Answer;
const std::string POLL(remote::POLL_PATH);
const std::string PUSH(remote::PUSH_PATH);

class Poll : public fake::RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        reset();
    }
    // A new poller (epoch null, ack 0) with its own command channel.
    void reset() {
        // Replacing the receiver also drops commands left over from an earlier case. The shared
        // state is kept, so a case that depends on it has to set it itself.
        auto [tx, rx] = runner::channel<kit::json>();
        commands = std::move(rx);
        poller.emplace(
            shared, std::move(tx), [this] { ++repaints; }, "Desk one");
    }

    // Empties the channel, so a second call returns just what was handed over since. A command
    // without a readable id shows up as 0 and would spoil the comparison.
    std::vector<std::uint64_t> handed_ids() {
        std::vector<std::uint64_t> ids;
        while (auto c = commands.try_recv()) ids.push_back(kit::get_u64(*c, "id").value_or(0));
        return ids;
    }

    testkit::FakeTime time;
    remote::SharedRef shared = std::make_shared<remote::Shared>();
    runner::Receiver<kit::json> commands;
    std::optional<remote::Poller> poller;
    int repaints = 0;
};

// Takes JSON values rather than numbers, so that a case can pass ids of the wrong type.
kit::json cmds(std::initializer_list<kit::json> ids) {
    kit::json out = kit::json::array();
    for (const auto& id : ids) out.push_back({{"id", id}, {"type", "stop"}});
    return out;
}

TEST_F(Poll, RequestCarriesThePublishedState) {
    {
        // Fills the fields as the interface would publish them. The block ends the lock before
        // step(), which works on the same state.
        std::lock_guard lock(shared->mu);
        shared->sessions = {{{"id", "s1"}}};
        shared->composer = {{"models", kit::json::array()}};
        shared->repos = {{"r", 1}};
        shared->plugins = {{"p", 2}};
        shared->folders = {"/a", "/b"};
    }
    server.script(POLL, Answer::of({{"epoch", "e1"}}));
    poller->step();
    ASSERT_EQ(server.count(POLL), 1u);
    auto seen = server.seen(POLL)[0];
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + fake::TOKEN);
    // Compared as a whole, so an extra or missing member fails. The ack is 0 and the epoch null
    // because this request was built before any reply had arrived.
    const kit::json want = {
        {"name", "Desk one"},
        {"sessions", {{{"id", "s1"}}}},
        {"ack", 0},
        {"epoch", nullptr},
        {"caps", {"new"}},
        {"os", "linux"},
        {"folders", {"/a", "/b"}},
        {"repos", {{"r", 1}}},
        {"plugins", {{"p", 2}}},
        {"composer", {{"models", kit::json::array()}}},
    };
    EXPECT_EQ(seen.json(), want);
    // request() shows the body the next poll would send, without sending it; here it already
    // carries the epoch from the reply.
    EXPECT_EQ(poller->request()["epoch"], "e1");
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(time.sleeps().empty()) << "a successful poll is followed at once by the next";
}

// The highest id taken so far is the ack, and ids up to it are skipped. After 4, the list 3, 4, 5
// hands over only 5. A changed epoch sets the ack back to 0 first, so after 9 in epoch "a", ids 1
// and 2 of epoch "b" are both taken.
TEST_F(Poll, CommandsAreHandedOverOncePerEpoch) {
    struct Case {
        std::string name;
        std::vector<kit::json> replies;
        // Ids in the order they came out of the channel, over all replies of the case.
        std::vector<std::uint64_t> handed;
        std::uint64_t ack;
        kit::json epoch;
    };
    const std::vector<Case> cases = {
        {"same epoch skips acknowledged ids",
         {{{"epoch", 1}, {"commands", cmds({4})}}, {{"epoch", 1}, {"commands", cmds({3, 4, 5})}}},
         {4, 5},
         5,
         1},
        {"new epoch restarts the numbering",
         {{{"epoch", "a"}, {"commands", cmds({9})}}, {{"epoch", "b"}, {"commands", cmds({1, 2})}}},
         {9, 1, 2},
         2,
         "b"},
        {"a lower id after a higher one is skipped", {{{"epoch", 1}, {"commands", cmds({7, 6})}}}, {7}, 7, 1},
        {"ids that are not unsigned integers",
         {{{"epoch", 1}, {"commands", cmds({2.5, "2", -1, nullptr, 0})}}},
         {},
         0,
         1},
        {"elements that are not objects", {{{"epoch", 1}, {"commands", {3, "x", {{"id", 4}}}}}}, {4}, 4, 1},
        {"missing epoch reads as null and keeps ack",
         {{{"commands", cmds({1})}}, {{"commands", cmds({1, 2})}}},
         {1, 2},
         2,
         nullptr},
        {"epoch dropped resets ack",
         {{{"epoch", 5}, {"commands", cmds({8})}}, {{"commands", cmds({3})}}},
         {8, 3},
         3,
         nullptr},
        {"a reply that is not an object", {kit::json::array({1, 2})}, {}, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Without a fresh poller, the ack and epoch of the previous case would decide which ids
        // are skipped.
        reset();
        for (const auto& r : c.replies) {
            server.script(POLL, Answer::of(r));
            poller->step();
        }
        EXPECT_EQ(handed_ids(), c.handed) << c.name;
        auto next = poller->request();
        EXPECT_EQ(next["ack"], c.ack) << c.name;
        EXPECT_EQ(next["epoch"], c.epoch) << c.name;
    }
}

// A reply with 1,000 commands: a poll takes a bounded share and acknowledges only that, so the server
// hands the rest over again; while the interface has many waiting (queued or held back for a free run),
// a poll takes none.
TEST_F(Poll, AFloodIsTakenInBoundedShares) {
    // Offers everything above the acknowledged id each time, so commands a poll left out come
    // again. With ack 0 it sends 1 to 1000.
    server.on(POLL, [](const fake::Seen& s) {
        const std::uint64_t ack = kit::get_u64(s.json(), "ack").value_or(0);
        kit::json list = kit::json::array();
        for (std::uint64_t id = ack + 1; id <= 1000; ++id) list.push_back({{"id", id}, {"type", "new"}});
        return Answer::of({{"epoch", 1}, {"phones", 1}, {"commands", list}});
    });
    // Two limits: how many commands one reply may add, and how many may be waiting in total.
    const std::size_t share = remote::MAX_COMMANDS_PER_REPLY, most = remote::MAX_COMMANDS_WAITING;
    auto ids = [](std::uint64_t from, std::uint64_t to) {
        std::vector<std::uint64_t> out;
        for (auto id = from; id <= to; ++id) out.push_back(id);
        return out;
    };
    poller->step();
    EXPECT_EQ(poller->ack(), share);
    // Nothing reads the channel, so the waiting commands pile up until the total limit stops the
    // ack. The later polls still run but take nothing.
    for (int i = 0; i < 5; ++i) poller->step();  // nobody takes them in
    EXPECT_EQ(poller->ack(), most);
    EXPECT_EQ(handed_ids(), ids(1, most));

    // Taken in, but held back by the interface: still waiting.
    {
        std::lock_guard lock(shared->mu);
        // handed_ids() has emptied the channel, so the held commands are all that is waiting,
        // which leaves room for ten.
        shared->held = most - 10;
    }
    poller->step();
    // The step before filled the ten places; this one finds held plus queued at the limit and
    // takes none.
    poller->step();
    EXPECT_EQ(handed_ids(), ids(most + 1, most + 10));
    {
        std::lock_guard lock(shared->mu);
        shared->held = 0;
    }
    poller->step();
    // With nothing held and an empty channel, the limit per reply applies again, continuing right
    // after the last acknowledged id.
    EXPECT_EQ(handed_ids(), ids(most + 11, most + 10 + share));
    EXPECT_EQ(poller->request()["ack"], most + 10 + share);
}

// Commands go through with all their members. The reply has no epoch, which does not keep them
// back.
TEST_F(Poll, WholeCommandObjectsInOrder) {
    const kit::json first = {{"id", 1}, {"type", "message"}, {"text", "hi"}, {"images", kit::json::array()}};
    const kit::json second = {{"id", 2}, {"type", "stop"}, {"session", "s9"}};
    server.script(POLL, Answer::of({{"commands", {first, second}}}));
    poller->step();
    EXPECT_EQ(commands.try_recv(), first);
    EXPECT_EQ(commands.try_recv(), second);
}

// The watch list is replaced by each reply, and is emptied when the key is missing. Fresh ids are
// added to those already there. In both lists, elements that are not strings are skipped.
TEST_F(Poll, ReplyUpdatesTheSharedView) {
    struct Case {
        std::string name;
        kit::json reply;
        std::uint64_t phones_before;
        std::vector<std::string> watch;
        std::set<std::string> fresh;
        std::uint64_t phones;
        // The code goes when the number of phones rises, as from 0 to 1, since that means it was
        // used. At 2 to 2 or 2 to 1 it stays.
        bool code_kept;
    };
    const std::vector<Case> cases = {
        {"all keys",
         {{"watch", {"a", 3, "b"}}, {"fresh", {"b", false, "c"}}, {"phones", 1}},
         0,
         {"a", "b"},
         {"old", "b", "c"},
         1,
         false},
        {"no watch empties it, no fresh keeps it", {{"phones", 2}}, 2, {}, {"old"}, 2, true},
        {"phones falling keeps the code", {{"phones", 1}, {"watch", {"w"}}}, 2, {"w"}, {"old"}, 1, true},
        {"phones of another type read as 0", {{"phones", "3"}}, 1, {}, {"old"}, 0, true},
        {"fractional phones read as 0", {{"phones", 1.0}}, 0, {}, {"old"}, 0, true},
    };
    for (const auto& c : cases) {
        {
            // Set again for every case, because each reply changes these fields and the poller is
            // not reset here.
            std::lock_guard lock(shared->mu);
            shared->watch = {"stale"};
            shared->fresh = {"old"};
            shared->phones = c.phones_before;
            shared->code = remote::Code{"C0DE", 1e9};
        }
        server.script(POLL, Answer::of(c.reply));
        poller->step();
        // Held to the end of the iteration, so it is released before the next case calls step().
        std::lock_guard lock(shared->mu);
        EXPECT_EQ(shared->watch, c.watch) << c.name;
        EXPECT_EQ(shared->fresh, c.fresh) << c.name;
        EXPECT_EQ(shared->phones, c.phones) << c.name;
        EXPECT_EQ(shared->code.has_value(), c.code_kept) << c.name;
    }
}

TEST_F(Poll, WatchHoldsEachIdOnceAndAtMostAsManyAsThePhoneIsShown) {
    kit::json repeated = kit::json::array();
    // The second id comes after all the repeats, so a limit applied before removing duplicates
    // would lose it.
    for (int i = 0; i < 200000; ++i) repeated.push_back("s1");
    repeated.push_back("s2");
    kit::json many = kit::json::array();
    std::vector<std::string> first;
    // 100 more than the limit; the expected list holds the first MAX_WATCHED in order, so the
    // surplus is cut from the end.
    for (std::size_t i = 0; i < remote::MAX_WATCHED + 100; ++i) {
        many.push_back("t" + std::to_string(i));
        if (i < remote::MAX_WATCHED) first.push_back("t" + std::to_string(i));
    }
    struct Case {
        std::string name;
        kit::json watch;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"one id 200,000 times", repeated, {"s1", "s2"}},
        {"first appearances in the phone's order", {"b", "a", "b", 1, "a", "c"}, {"b", "a", "c"}},
        {"more ids than the phone is shown", many, first},
    };
    for (const auto& c : cases) {
        server.script(POLL, Answer::of({{"watch", c.watch}}));
        poller->step();
        std::lock_guard lock(shared->mu);
        EXPECT_EQ(shared->watch, c.want) << c.name;
    }
}

TEST_F(Poll, AServerThatAnswersAtOnceIsNotPolledFlatOut) {
    for (int i = 0; i < 4; ++i) {
        server.script(POLL, Answer::of({{"epoch", 1}}));
        poller->step();
    }
    EXPECT_EQ(server.count(POLL), 4u);
    // Four polls give three sleeps, because the first has no poll before it. The fake clock does
    // not move during a request, so each sleep is the full gap.
    EXPECT_EQ(time.sleeps(), std::vector<double>(3, remote::POLL_GAP)) << "each poll waits out the gap";

    // A poll the server held longer than the gap is followed at once, as before.
    time.advance(remote::POLL_GAP + 1);
    server.script(POLL, Answer::of({{"epoch", 1}}));
    poller->step();
    EXPECT_EQ(server.count(POLL), 5u);
    // Still three: more than the gap had passed since the last poll, so nothing was left to wait
    // for.
    EXPECT_EQ(time.sleeps().size(), 3u);
}

TEST_F(Poll, FailuresPauseAndChangeNothing) {
    // One good poll first, to give every checked field a value that a failure could wrongly
    // change.
    server.script(POLL,
                  Answer::of({{"epoch", "e"}, {"commands", cmds({4})}, {"watch", {"w"}}, {"phones", 2}}));
    poller->step();
    handed_ids();
    struct Case {
        std::string name;
        std::optional<Answer> answer;  // none: signed out
        // A refused token waits 30 s, the other failures 5 s.
        double pause;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"no token", std::nullopt, 5, 0},          {"401", Answer::failing(401), 30, 1},
        {"503", Answer::failing(503), 5, 1},       {"dropped", Answer::dropped(), 5, 1},
        {"not JSON", Answer{200, "<html>"}, 5, 1},
    };
    for (const auto& c : cases) {
        // Having an answer stands for being signed in; the case without one must not reach the
        // server.
        c.answer ? sign_in() : sign_out();
        const auto before = server.count(POLL);
        const auto sleeps = time.sleeps().size();
        if (c.answer) server.script(POLL, *c.answer);
        poller->step();
        EXPECT_EQ(server.count(POLL) - before, c.requests) << c.name;
        // Exactly one sleep per failed step: the pause is long enough that no wait for the poll
        // gap is added to it.
        ASSERT_EQ(time.sleeps().size(), sleeps + 1) << c.name;
        EXPECT_EQ(time.sleeps().back(), c.pause) << c.name;
        // The values from the good poll. Losing the ack or epoch here would have the server's next
        // commands numbered against the wrong start.
        EXPECT_EQ(poller->ack(), 4u) << c.name;
        EXPECT_EQ(poller->epoch(), "e") << c.name;
        std::lock_guard lock(shared->mu);
        EXPECT_EQ(shared->watch, std::vector<std::string>{"w"}) << c.name;
        EXPECT_EQ(shared->phones, 2u) << c.name;
    }
    // The one repaint comes from the good poll; failed ones cause none.
    EXPECT_EQ(repaints, 1);
}

TEST_F(Poll, WithoutTokenLooksAgainEveryFiveSeconds) {
    sign_out();
    for (int i = 0; i < 4; ++i) poller->step();
    EXPECT_EQ(time.sleeps(), (std::vector<double>{5, 5, 5, 5}));
    EXPECT_EQ(server.count(), 0u);
    // The token is looked up anew at each step, so signing in takes effect without a new poller.
    sign_in();
    server.script(POLL, Answer::of({{"epoch", 1}}));
    poller->step();
    EXPECT_EQ(server.count(POLL), 1u);
}

// ---- stopping ----------------------------------------------------------------------------------

// A stop ends both threads at once wherever they are, and nothing goes out after it.
class Stop : public fake::RemoteTest {};

TEST_F(Stop, BothThreadsEndAtOnceWhereverTheyAreAndSendNothingMore) {
    struct Case {
        std::string name;
        Answer poll;       // every poll after the first, which says one phone is paired
        bool held_poll;    // the server holds the later polls
        bool pushing;      // an item is queued and the server holds its push
        std::string path;  // the request the threads are in (or paused after) when stopped
    };
    const Case cases[] = {
        {"a held long poll", Answer::of({{"phones", 1}}), true, false, POLL},
        {"the pause after a failed poll", Answer::failing(503), false, false, POLL},
        {"the pause after a refused poll", Answer::failing(401), false, false, POLL},
        {"a held push", Answer::of({{"phones", 1}}), true, true, PUSH},
    };
    for (const auto& c : cases) {
        // Shared ownership, because the handlers on the server keep the gate beyond this
        // iteration, until they are replaced.
        auto gate = std::make_shared<fake::Gate>();
        // Used for the first poll only; the handler below answers the rest. It reports a paired
        // phone, without which the push thread would send nothing.
        server.script(POLL, Answer::of({{"phones", 1}}));
        server.on(POLL, [gate, c](const fake::Seen&) {
            if (c.held_poll) gate->hold();
            return c.poll;
        });
        server.on(PUSH, [gate](const fake::Seen&) {
            gate->hold();
            return Answer::of({});
        });
        // Earlier cases have raised these counts, so the waits below look for an increase over
        // them.
        const auto before = server.count(c.path), before_polls = server.count(POLL);
        {
            remote::Remote r;
            r.start(nullptr);
            ASSERT_TRUE(fake::eventually([&] {
                std::lock_guard lock(r.shared->mu);
                return r.shared->phones == 1;
            })) << c.name;
            // Gives the push thread something to send, so that it is stuck in the held request
            // when the stop comes.
            if (c.pushing) r.out->send({{"sessions", kit::json::array()}});
            // Both threads settle first (the poll thread in its second poll or the pause after it), so no
            // request sent before the stop can reach the server after it.
            ASSERT_TRUE(fake::eventually([&] {
                return server.count(POLL) >= before_polls + 2 && server.count(c.path) >= before + (c.path == POLL ? 2 : 1);
            })) << c.name;

            // stop() puts a new shared state in r, while the running threads keep the old one. The
            // old one is kept here to check that it was the one marked as stopping.
            const remote::SharedRef old = r.shared;
            r.stop();
            EXPECT_FALSE(r.started()) << c.name;
            EXPECT_EQ(r.shared->phones, 0u) << c.name << ": the next start begins afresh";
            // Taken after the stop and compared after the join, so a request sent while the
            // threads wind down would show.
            const auto seen = server.count();
            const auto t0 = std::chrono::steady_clock::now();
            r.join();
            // The held request would take 20 s, the pauses 5 s and 30 s.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.name;
            EXPECT_TRUE(r.threads.empty()) << c.name;
            EXPECT_EQ(server.count(), seen) << c.name << ": a request after the stop";
            EXPECT_TRUE(old->stopping) << c.name;
        }
        // Opened only after the threads have ended, so the join above cannot have succeeded
        // because the server let go. It then frees the handlers still waiting.
        gate->open();
    }
}

// ---- push thread -------------------------------------------------------------------------------

class Push : public fake::RemoteTest {
  protected:
    // With no phone paired, the push loop sends nothing, so the tests start with one.
    void SetUp() override {
        RemoteTest::SetUp();
        shared->phones = 1;
    }
    // Each run gets its own channel and thread, but the shared state carries over. The lambda is
    // mutable so that the receiver can be moved on into push_loop. Every start() needs a finish(),
    // since a std::thread destroyed while joinable ends the program.
    void start() {
        auto [tx, rx] = runner::channel<kit::json>();
        out = std::move(tx);
        thread =
            std::thread([rx = std::move(rx), s = shared]() mutable { remote::push_loop(std::move(rx), s); });
    }
    // The thread works off what is queued before it ends, so after the join the requests and the
    // shared state can be checked without waiting.
    void finish() {
        out = runner::Sender<kit::json>();  // the last sender gone ends the thread
        thread.join();
    }

    remote::SharedRef shared = std::make_shared<remote::Shared>();
    runner::Sender<kit::json> out;
    std::thread thread;
};

kit::json patch(int n) {
    return {{"patch", {{"session", "s"}, {"n", n}}}};
}

TEST_F(Push, ItemsQueuedDuringAPushLeaveTogether) {
    std::mutex mu;
    std::condition_variable cv;
    // held says that the first push has reached the server, go lets it return. Both belong to mu.
    bool held = false, go = false;
    server.on(PUSH, [&](const fake::Seen&) {
        std::unique_lock lock(mu);
        if (!held) {  // hold only the first push
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go; });
        }
        return Answer::of(kit::json::object());
    });
    start();
    out.send(patch(0));
    {
        std::unique_lock lock(mu);
        // The items below must not be queued before the first push is under way, or they could
        // leave together with patch 0. The wait is limited, so a push that does not arrive fails
        // the test instead of hanging it.
        ASSERT_TRUE(cv.wait_for(lock, testkit::within(10), [&] { return held; }));
    }
    out.send(patch(1));
    out.send({{"sessions", {"first"}}});
    out.send(patch(2));
    out.send(patch(3));
    out.send({{"sessions", {"second"}}});
    out.send(patch(4));
    out.send(patch(5));
    {
        std::lock_guard lock(mu);
        go = true;
    }
    cv.notify_all();
    finish();

    auto pushes = server.seen(PUSH);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].json(), (kit::json{{"patches", {patch(0)["patch"]}}}));
    // Everything queued meanwhile makes one body: the patches keep their order, and of the two
    // session lists the later one wins.
    kit::json merged = {{"patches", kit::json::array()}, {"sessions", {"second"}}};
    for (int n = 1; n <= 5; ++n) merged["patches"].push_back(patch(n)["patch"]);
    EXPECT_EQ(pushes[1].json(), merged);
}

// The patches member is there even when empty, the sessions member only if an item had one. A null
// counts as a value and replaces the earlier list; members with other names are left out.
TEST_F(Push, Bodies) {
    struct Case {
        std::vector<kit::json> items;
        kit::json body;
    };
    const std::vector<Case> cases = {
        {{{{"sessions", kit::json::array()}}},
         {{"patches", kit::json::array()}, {"sessions", kit::json::array()}}},
        {{{{"sessions", {1}}}, {{"sessions", nullptr}}},
         {{"patches", kit::json::array()}, {"sessions", nullptr}}},
        {{{{"other", 1}}}, {{"patches", kit::json::array()}}},
    };
    for (const auto& c : cases) EXPECT_EQ(remote::push_body(c.items), c.body) << kit::dump(c.body);
}

// A lost push means the phone's view of the watched sessions is out of date, so they are marked
// fresh. The same goes for items dropped because no phone is paired.
TEST_F(Push, UnsentPushesMarkTheWatchedSessionsFresh) {
    struct Case {
        std::string name;
        std::uint64_t phones;
        std::optional<Answer> answer;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"server error", 1, Answer::failing(500), 1},
        {"dropped", 1, Answer::dropped(), 1},
        {"refused token", 1, Answer::failing(401), 1},
        {"no phone paired: nothing goes up", 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(shared->mu);
            shared->phones = c.phones;
            shared->watch = {"s1", "s2"};
            // One watched session is already marked, so the result shows that the ids are added
            // without loss or duplicates.
            shared->fresh = {"s2"};
        }
        const auto before = server.count(PUSH);
        if (c.answer) server.script(PUSH, *c.answer);
        start();
        out.send(patch(1));
        finish();
        EXPECT_EQ(server.count(PUSH) - before, c.requests) << c.name;
        std::lock_guard lock(shared->mu);
        EXPECT_EQ(shared->fresh, (std::set<std::string>{"s1", "s2"})) << c.name;
    }
}

TEST_F(Push, APushThatGetsThroughMarksNothingAndNothingIsRetried) {
    {
        std::lock_guard lock(shared->mu);
        shared->watch = {"s1"};
    }
    server.script(PUSH, Answer::failing(500));
    start();
    out.send(patch(1));
    // Waits for the failure to be recorded; clearing earlier could let the mark arrive afterwards
    // and spoil the last check.
    ASSERT_TRUE(fake::eventually([&] {
        std::lock_guard lock(shared->mu);
        return !shared->fresh.empty();
    }));
    {
        std::lock_guard lock(shared->mu);
        // From here on, a mark could come only from the second push, which succeeds.
        shared->fresh.clear();
    }
    out.send(patch(2));
    finish();
    auto pushes = server.seen(PUSH);
    ASSERT_EQ(pushes.size(), 2u);
    // The second body holds patch 2 alone: patch 1 was given up with its failed request, not
    // queued again.
    EXPECT_EQ(pushes[1].json(), (kit::json{{"patches", {patch(2)["patch"]}}}));
    std::lock_guard lock(shared->mu);
    EXPECT_TRUE(shared->fresh.empty());
}

}  // namespace
