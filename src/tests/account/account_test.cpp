// The account client against a scripted server at PELLARY_URL.
#include "account/account.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/fs.hpp"
#include "platform/open_url.hpp"
#include "testkit.hpp"
#include "tests/support/reply_gate.hpp"
#include "url_cases.hpp"

using account::Link;

namespace {

// Runs the account client against a scripted local server, with a home folder of its own for each
// test and a recorder in place of the program that opens links. A test queues replies or installs
// a handler, calls the client, then checks the result, the requests the server recorded and the
// token file. The client keeps its token in memory for the whole process, so the fixture drops it
// before and after each test. Linking polls on background threads, so those tests go through
// settle() before they look at the outcome.
class Account : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorder keeps the last argument of the command, which is the address to open. It
        // captures this fixture, so TearDown has to remove it before the members are destroyed.
        platform::set_spawner([this](const std::vector<std::string>& argv) {
            std::lock_guard lock(opened_mu);
            opened.push_back(argv.back());
            return kit::Status();
        });
        // The three trailing slashes are deliberate: each test that leaves PELLARY_URL alone also
        // relies on the client trimming them before it appends a path.
        env.set("PELLARY_HOME", (dir / "home").string()).set("PELLARY_URL", server.url("///"));
        account::forget_token();
    }
    void TearDown() override {
        platform::set_spawner(nullptr);
        account::forget_token();
    }

    std::vector<std::string> opened_links() {
        std::lock_guard lock(opened_mu);
        return opened;
    }

    // Writes the token file and then drops the token held in memory. Without the second step
    // token() would go on returning what it read earlier. It writes below "home", so it only works
    // while PELLARY_HOME still has the value from SetUp.
    void save_token(const std::string& file_text) {
        dir.write("home/account.json", file_text);
        account::forget_token();
    }

    // Waits until the link has left the waiting state and every poll thread of it has ended.
    Link settle(const account::SharedLink& link) {
        std::unique_lock lock(link->mu);
        // Both conditions matter. The state can change while a poll thread is still running, and
        // such a thread could reach into the server or the fake clock of a test that has already
        // ended. On a timeout the expectation fails but the last link is still returned, so the
        // caller's checks report what it held.
        bool done = link->changed.wait_for(lock, testkit::within(30), [&] {
            return link->link.state != Link::State::waiting && link->pollers == 0;
        });
        EXPECT_TRUE(done) << "the link never settled";
        return link->link;
    }

    // The requests to the path once there are at least n of them, or after five seconds (on an idle
    // machine).
    std::vector<testkit::Recorded> wait_for_requests(const std::string& path, size_t n) {
        // Running out of time is not reported here. The caller gets whatever has arrived and must
        // check the count itself.
        testkit::eventually([&] { return requests_to(path).size() >= n; }, 5);
        return requests_to(path);
    }

    // Keeps the order in which the server recorded the requests, which the polling tests depend
    // on.
    std::vector<testkit::Recorded> requests_to(const std::string& path) {
        std::vector<testkit::Recorded> out;
        for (auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    testkit::FakeServer server;
    std::mutex opened_mu;
    std::vector<std::string> opened;
};

testkit::Reply json_reply(const kit::json& j) {
    return testkit::Reply::json(200, kit::dump(j));
}

}  // namespace

TEST_F(Account, BaseUrl) {
    struct Case {
        std::optional<std::string> value;
        std::string base;
    };
    // Trailing slashes are all trimmed, but surrounding spaces are kept when there is other text.
    // A value that is unset, empty, only whitespace or not valid UTF-8 falls back to the default
    // address.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9/x///", "http://127.0.0.1:9/x"},
        {" http://h ", " http://h "},
        {"  \t", std::string(account::DEFAULT_BASE)},
        {"", std::string(account::DEFAULT_BASE)},
        {std::string("http://h/\xff"), std::string(account::DEFAULT_BASE)},
        {std::nullopt, std::string(account::DEFAULT_BASE)},
    };
    for (const auto& c : cases) {
        c.value ? env.set("PELLARY_URL", *c.value) : env.unset("PELLARY_URL");
        EXPECT_EQ(account::base(), c.base);
    }
}

TEST_F(Account, PostSendsJsonAndWordsErrors) {
    server.push(json_reply({{"ok", true}}));
    auto r = account::post(account::base() + "/api/x", {{"b", 2}, {"a", "é"}}, std::string("pd_tok"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (kit::json{{"ok", true}}));
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/x");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer pd_tok");
    // The keys were given as b, a and are sent as a, b, so the body does not depend on the order
    // in the call. The accented letter goes out as plain UTF-8, not as an escape.
    EXPECT_EQ(sent.body, "{\"a\":\"é\",\"b\":2}");

    struct Case {
        testkit::Reply reply;
        std::string error;
    };
    // The two quotes bring the body to MAX_REPLY + 2 bytes, just over the limit. It is valid JSON,
    // so size is the only reason to refuse it.
    testkit::Reply huge = testkit::Reply::json(200, "\"" + std::string(account::MAX_REPLY, 'x') + "\"");
    // A 401 becomes the fixed word "signed_out" whatever its body says. Other failing statuses are
    // worded from the number alone, so an empty body does no harm.
    const std::vector<Case> cases = {
        {testkit::Reply::json(401, "{\"error\":\"nope\"}"), "signed_out"},
        {testkit::Reply::json(500, "{}"), "The Pellary server returned HTTP 500."},
        {testkit::Reply::json(404, ""), "The Pellary server returned HTTP 404."},
        {huge, std::string(account::REPLY_TOO_LARGE)},
    };
    for (const auto& c : cases) {
        server.push(c.reply);
        auto e = account::post(account::base() + "/api/x", kit::json::object(), std::nullopt);
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error(), c.error);
    }
    server.push(testkit::Reply::json(200, "not json"));
    auto bad = account::post(account::base() + "/api/x", kit::json::object(), std::nullopt);
    ASSERT_FALSE(bad.ok());
    // A 200 whose body does not parse is an error too, and the message carries the position the
    // parser stopped at.
    EXPECT_NE(bad.error().find("line 1, column"), std::string::npos) << bad.error();
    // Request 0 was the one sent with a token. Request 1 is the first of the table, sent with
    // nullopt, and must have no Authorization header at all.
    EXPECT_FALSE(server.requests().at(1).header("Authorization").has_value());

    auto refused = account::post("http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/api/x",
                                 kit::json::object(), std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Couldn't reach Pellary: no connection could be made");
}

TEST_F(Account, TokenIsReadOnceAndNeedsThePrefix) {
    struct Case {
        std::string file;
        std::optional<std::string> token;
    };
    // A bare "pd" is too short to count as the prefix. A token of the wrong type, a top-level
    // array and broken JSON all read as no token; none of them raises an error.
    const std::vector<Case> cases = {
        {"{\"token\":\"pd_abc\"}", "pd_abc"}, {"{\"token\":\"xx_abc\"}", std::nullopt},
        {"{\"token\":\"pd\"}", std::nullopt}, {"{\"token\":7}", std::nullopt},
        {"[\"pd_abc\"]", std::nullopt},       {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        save_token(c.file);
        EXPECT_EQ(account::token(), c.token) << c.file;
    }
    // Once read, the file is not read again in this run.
    account::forget_token();
    std::filesystem::remove(account::path());
    EXPECT_EQ(account::token(), std::nullopt);
    // Written directly and not through save_token(), which would drop the remembered answer. The
    // absence found just above has been remembered as well, so the new file goes unseen.
    dir.write("home/account.json", "{\"token\":\"pd_late\"}");
    EXPECT_EQ(account::token(), std::nullopt);
}

TEST_F(Account, DesktopPostUsesTheStoredToken) {
    auto none = account::desktop_post("/api/usage", kit::json::object());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "signed_out");
    // Without a stored token the call fails before anything is sent. The error is the same word a
    // 401 gives, so callers have one case to handle for both.
    EXPECT_EQ(server.request_count(), 0u);

    save_token("{\"token\":\"pd_abc\"}");
    server.push(json_reply({{"plan", "free"}}));
    auto r = account::desktop_post("/api/usage", {{"q", 1}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(kit::str_or(*r, "plan"), "free");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.path, "/api/usage");
    EXPECT_EQ(sent.header("Authorization"), "Bearer pd_abc");

    server.push(testkit::Reply::json(401, "{}"));
    auto out = account::desktop_post("/api/usage", kit::json::object());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "signed_out");
}

TEST_F(Account, SignOutWithTheServerUpAndDown) {
    save_token("{\"token\":\"pd_abc\"}");
    server.push(testkit::Reply::json(200, "{}"));
    account::sign_out();
    EXPECT_FALSE(std::filesystem::exists(account::path()));
    EXPECT_EQ(account::token(), std::nullopt);
    // Signing out returns before the server has necessarily heard of it, so the request has to be
    // waited for. It still carries the old token although the file is already gone.
    auto logout = wait_for_requests("/api/desktop/logout", 1);
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].header("Authorization"), "Bearer pd_abc");
    EXPECT_EQ(logout[0].body, "{}");

    save_token("{\"token\":\"pd_abc\"}");
    // With nobody listening the server cannot be told, yet the file and the token in memory must
    // go all the same.
    env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    account::sign_out();
    EXPECT_FALSE(std::filesystem::exists(account::path()));
    EXPECT_EQ(account::token(), std::nullopt);

    // Signed out already: nothing to tell the server.
    env.set("PELLARY_URL", server.url());
    account::sign_out();
    // A stray request would arrive in the background, so it gets a moment to show up before the
    // count. The one request expected is from the first sign-out; the second went to the refusing
    // port.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests_to("/api/desktop/logout").size(), 1u);
}

TEST_F(Account, SignOutDoesNotWaitForTheServer) {
    save_token("{\"token\":\"pd_slow\"}");
    // The server answers only once the test lets it: signing out is over before that, however busy the
    // machine.
    auto gate = std::make_shared<testgate::ReplyGate>();
    // The flag and the gate are shared pointers because the handler may still be running after the
    // test body has returned.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    server.on([gate, answered](const testkit::Recorded&) {
        // The wait has a limit, so a test that fails before opening the gate does not hold the
        // server for good.
        gate->wait(testkit::within(120));
        *answered = true;
        return json_reply({});
    });
    account::sign_out();
    EXPECT_FALSE(*answered) << "signing out waited for the server";
    EXPECT_EQ(account::token(), std::nullopt);
    // The server records a request before its handler answers, so this one is visible while the
    // gate is still closed.
    EXPECT_EQ(wait_for_requests("/api/desktop/logout", 1).size(), 1u);
    gate->set_open(true);
}

TEST_F(Account, LinkAddressMustBeOnTheAccountServer) {
    env.set("PELLARY_URL", urltest::kServer + "/");
    // The expected answer for each address comes from the shared table's own rule, so a case added
    // there is checked here too.
    for (const auto& c : urltest::url_cases()) EXPECT_EQ(account::on_server(c.url), urltest::reaches_server(c)) << c.url;
}

// A server that accepts the start request and never answers ends it within the request's limit.
TEST_F(Account, LinkStartGivesUpOnASilentServer) {
    // Shared with the handler, which may still be waking when the test body ends.
    auto gate = std::make_shared<testgate::ReplyGate>();
    server.on([gate](const testkit::Recorded&) {
        gate->wait();
        return json_reply({});
    });
    auto link = std::make_shared<account::LinkSlot>();
    const auto begun = std::chrono::steady_clock::now();
    account::link_start(link, 1);
    // Ten seconds is a loose bound: it leaves room for a slow machine and still catches a start
    // that waits without end. The start request runs on the calling thread, so the failed state
    // can be read as soon as the call returns.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    std::lock_guard lock(link->mu);
    EXPECT_EQ(link->link.state, account::Link::State::failed);
    EXPECT_FALSE(link->link.message.empty());
    gate->set_open(true);
}

TEST_F(Account, LinkStartOpensTheServersAddressAndPolls) {
    testkit::FakeTime time;
    const std::string url = server.url("/link?c=ABCD");
    // Replies are used up in order: the first answers the start request, the next three answer the
    // polls. The 503 in the middle shows that a server error does not end the polling.
    server.push(json_reply({{"code", "ABCD"}, {"secret", "s3"}, {"url", url}}));
    server.push(json_reply({{"status", "pending"}}));
    server.push(testkit::Reply::json(503, "{}"));
    server.push(json_reply({{"status", "approved"}, {"token", "pd_new"}}));
    auto link = std::make_shared<account::LinkSlot>();
    account::link_start(link);
    auto end = settle(link);
    EXPECT_EQ(end.state, Link::State::signed_in) << end.message;

    auto polls = requests_to("/api/desktop/link/poll");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].body, "{\"code\":\"ABCD\",\"secret\":\"s3\"}");
    EXPECT_FALSE(polls[0].header("Authorization").has_value());
    // Three sleeps for three polls means the client sleeps before each poll, the first included.
    // Sleeping only between polls would give two.
    EXPECT_EQ(time.sleeps(), (std::vector<double>{2, 2, 2}));

    EXPECT_EQ(kit::fs::read_or_empty(account::path()), "{\"token\":\"pd_new\"}");
    struct stat st {};
    ASSERT_EQ(::stat(account::path().c_str(), &st), 0);
    // The file holds the token, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(account::token(), "pd_new");

    EXPECT_EQ(opened_links(), std::vector<std::string>{url});
}

TEST_F(Account, LinkStartRefusesBadReplies) {
    const std::string here = server.url("/link");
    struct Case {
        testkit::Reply reply;
        std::string message;
    };
    // Each reply but the last breaks one thing and is otherwise complete: a code missing or empty,
    // a secret that is not a string, no address, or an address elsewhere. The ".evil.test" address
    // begins with the server's own address as text, so a plain prefix comparison would accept it.
    const std::vector<Case> cases = {
        {json_reply({{"secret", "s"}, {"url", here}}), std::string(account::BAD_LINK)},
        {json_reply({{"code", ""}, {"secret", "s"}, {"url", here}}), std::string(account::BAD_LINK)},
        {json_reply({{"code", "C"}, {"secret", 5}, {"url", here}}), std::string(account::BAD_LINK)},
        {json_reply({{"code", "C"}, {"secret", "s"}}), std::string(account::BAD_LINK)},
        {json_reply({{"code", "C"}, {"secret", "s"}, {"url", "https://acct.example.evil/link"}}),
         std::string(account::BAD_LINK)},
        {json_reply({{"code", "C"}, {"secret", "s"}, {"url", server.url() + ".evil.test/link"}}),
         std::string(account::BAD_LINK)},
        {testkit::Reply::json(500, "{}"), "The Pellary server returned HTTP 500."},
    };
    for (const auto& c : cases) {
        server.push(c.reply);
        auto link = std::make_shared<account::LinkSlot>();
        account::link_start(link);
        // Read without the lock or settle(): a refused reply fails on the calling thread and no
        // poll thread is begun, which the zero polls below confirm.
        EXPECT_EQ(link->link.state, Link::State::failed);
        EXPECT_EQ(link->link.message, c.message);
    }
    EXPECT_EQ(requests_to("/api/desktop/link/poll").size(), 0u);
    EXPECT_TRUE(opened_links().empty());
}

TEST_F(Account, PollOutcomes) {
    struct Case {
        std::string name;
        std::vector<testkit::Reply> replies;
        Link::State state;
        std::string message;
        std::string home;  // PELLARY_HOME below the temp folder
    };
    // A token that is missing or not a string fails even though the status is approved. "blocker"
    // is a regular file, so no folder can be made below it and the system's own error text becomes
    // the message. "deep/er/home" does not exist yet and has to be created with its parents.
    const std::vector<Case> cases = {
        {"expired",
         {json_reply({{"status", "pending"}}), json_reply({{"status", "expired"}})},
         Link::State::failed,
         std::string(account::LINK_EXPIRED),
         "home"},
        {"no token",
         {json_reply({{"status", "approved"}})},
         Link::State::failed,
         std::string(account::NO_TOKEN),
         "home"},
        {"token not a string",
         {json_reply({{"status", "approved"}, {"token", 1}})},
         Link::State::failed,
         std::string(account::NO_TOKEN),
         "home"},
        {"unwritable home",
         {json_reply({{"status", "approved"}, {"token", "pd_x"}})},
         Link::State::failed,
         "Not a directory",
         "blocker/home"},
        {"nested home made",
         {json_reply({{"status", "approved"}, {"token", "pd_x"}})},
         Link::State::signed_in,
         "",
         "deep/er/home"},
    };
    dir.write("blocker", "a file where a folder should be");
    for (const auto& c : cases) {
        testkit::FakeTime time;
        env.set("PELLARY_HOME", (dir / c.home).string());
        for (const auto& r : c.replies) server.push(r);
        auto link = std::make_shared<account::LinkSlot>();
        // start() is called directly, without the start request, so the test itself puts the slot
        // into the waiting state with the same code.
        link->link = Link{Link::State::waiting, "C1", ""};
        account::start("C1", "s", link);
        auto end = settle(link);
        EXPECT_EQ(end.state, c.state) << c.name;
        EXPECT_EQ(end.message, c.message) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "deep/er/home").c_str(), &st), 0);
    // The home folder the client created is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Account, PollGivesUpAfterTenMinutesOfErrors) {
    testkit::FakeTime time;
    server.on([](const testkit::Recorded&) { return testkit::Reply::json(502, "{}"); });
    auto link = std::make_shared<account::LinkSlot>();
    link->link = Link{Link::State::waiting, "C1", ""};
    account::start("C1", "s", link);
    auto end = settle(link);
    EXPECT_EQ(end.state, Link::State::failed);
    EXPECT_EQ(end.message, account::LINK_EXPIRED);
    // One poll every 2 seconds for ten minutes: 600 / 2 = 300 requests. The fake clock keeps the
    // test from taking that long.
    EXPECT_EQ(server.request_count(), 300u);
    EXPECT_FALSE(std::filesystem::exists(account::path()));
}

TEST_F(Account, NewStartEndsTheOldPoll) {
    testkit::FakeTime time;
    std::atomic<int> starts{0};
    std::atomic<int> c2_polls{0};
    // The handler uses the test's local counters by reference. That holds because settle() returns
    // only once the poll threads of this link have ended.
    server.on([&](const testkit::Recorded& r) {
        if (r.path == "/api/desktop/link/start") {
            std::string code = ++starts == 1 ? "C1" : "C2";
            return json_reply({{"code", code}, {"secret", "s"}, {"url", server.url("/link")}});
        }
        auto body = kit::parse(r.body).value_or(kit::json::object());
        // Only polls for C2 are counted, since the comparison comes first: its first two are
        // pending and the third is approved. C1 stays pending for good, so the sign-in can only
        // come from the second start.
        if (kit::str_or(body, "code") == "C2" && ++c2_polls >= 3)
            return json_reply({{"status", "approved"}, {"token", "pd_second"}});
        return json_reply({{"status", "pending"}});
    });
    auto link = std::make_shared<account::LinkSlot>();
    account::link_start(link);
    // The second start must come while the first poll thread is really at work, so wait until one
    // of its polls has arrived.
    while (requests_to("/api/desktop/link/poll").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    account::link_start(link);
    auto end = settle(link);
    EXPECT_EQ(end.state, Link::State::signed_in) << end.message;
    EXPECT_EQ(account::token(), "pd_second");

    // After the first poll of the new code, the old thread sends at most the one poll it had begun.
    auto polls = requests_to("/api/desktop/link/poll");
    // Finds the first poll for C2, then counts the C1 polls behind it. For C1, C1, C2, C1, C2, C2
    // the index is 2 and the count is 1, which still passes; a second late C1 would fail.
    std::size_t first_c2 = 0;
    while (first_c2 < polls.size() && polls[first_c2].body.find("C2") == std::string::npos) ++first_c2;
    int old_after = 0;
    for (std::size_t i = first_c2; i < polls.size(); ++i)
        old_after += polls[i].body.find("C1") != std::string::npos;
    EXPECT_LE(old_after, 1);
}
