// The streamable HTTP transport against a scripted server: headers in order, event streams and plain
// bodies, statuses, the session id, the bearer token and its one refresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "fakes.hpp"
#include "kit/fs.hpp"
#include "mcp/server.hpp"
#include "tools/tool.hpp"

using kit::json;
using testkit::Reply;

namespace {

// The id is 1 because initialize is the first request of a connection. The first call a test makes
// then carries id 2, which is why the queued replies below start there.
std::string init_reply() {
    return R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{},"protocolVersion":"2025-06-18"}})";
}

// A fake remote server "srv" that has accepted the handshake; later replies are queued by the test.
// Limits that a loaded machine never reaches, for tests whose subject is not a limit.
const mcp::Limits kPatient{240, 240, 240};
// Limits for the quick exchanges with the in-process server, scaled by the machine's pace; `max_message`
// as given.
mcp::Limits quick(std::size_t max_message = mcp::Limits{}.max_message) {
    // One figure serves the three time limits, so a test using these must not depend on which of
    // them runs out. The values are given by position, as Limits is filled in the order of its
    // fields.
    const double t = testkit::ceiling(10);
    return mcp::Limits{t, t, t, max_message};
}

// A server's side held open until the test lets it go (or, a test having failed, a generous while): the
// call under test must have returned before, whatever the machine's load.
class Held {
public:
    // The future is shared because a std::function must be copyable, and the lambda that hold()
    // returns keeps its own copy of it.
    Held() : released_(open_.get_future().share()) {}
    // Fulfilling the promise wakes whoever waits in hold(), also when a failed ASSERT leaves the
    // test early. The tests declare Held after Remote, so it is destroyed first and the server's
    // side is let go before the fake server is torn down.
    ~Held() { open_.set_value(); }
    // The lambda captures the shared future and the flag by value, never `this`, so it may still
    // be running when Held is gone. Its int argument is not used. The flag is set only after the
    // wait, whether the test let go or the 240 seconds passed.
    std::function<void(int)> hold() {
        return [released = released_, ended = ended_](int) {
            released.wait_for(std::chrono::seconds(240));
            *ended = true;
        };
    }
    // False right after the call under test proves that the call returned while the server's side
    // was still held. It has to be asked before Held is destroyed, since that is what normally
    // ends the hold.
    bool ended() const { return *ended_; }

private:
    // Must stay declared above `released_`: members are initialised in declaration order, and the
    // constructor takes the future from this promise.
    std::promise<void> open_;
    std::shared_future<void> released_;
    // Held by shared_ptr because a lambda from hold() writes to it after the destructor has
    // released it, when the Held object itself may no longer exist.
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

// A connected client and its scripted server. The handshake uses up two replies and two recorded
// requests, so a test's own first call has id 2 and is found at index 2 of http.requests().
struct Remote {
    testkit::FakeServer http;
    testkit::TempDir home;
    mcp::Config config;
    // Stays null when the handshake fails, so the tests assert it before they call ping() or use
    // it directly.
    std::shared_ptr<mcp::Server> server;

    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // connect is recorded with ADD_FAILURE and leaves `server` null for the test to catch.
    explicit Remote(mcp::Limits limits = quick(), Reply init = Reply::json(200, init_reply()),
                    mcp::Pairs headers = {}) {
        config.name = "srv";
        config.url = http.url("/mcp");
        config.headers = std::move(headers);
        // Both replies must be queued before connect(), which performs the whole handshake: the
        // first answers initialize, the bodiless 202 answers the initialized notification.
        http.push(std::move(init));
        http.push(Reply{202, {}, "", {}, 0, false});
        auto s = mcp::connect(config, auth_dir(), limits);
        if (!s.ok()) ADD_FAILURE() << s.error();
        else server = *s;
    }
    std::filesystem::path auth_dir() const { return home / "mcp-auth"; }
    std::filesystem::path token_file() const { return mcp::auth_file(auth_dir(), "srv"); }
    // The id is counted up by the server object with each request, so a test must queue replies
    // whose ids match the number of calls made so far: 2 for the first, 3 for the next.
    kit::Result<json> ping() { return server->request("ping", json::object(), server->limits.call); }
};

// The named headers of a recorded request, in the order they arrived.
std::vector<std::pair<std::string, std::string>> picked(const testkit::Recorded& r,
                                                        const std::vector<std::string>& names) {
    // Names match without regard to case but are returned as they were sent, and repeated headers
    // are kept. A header that arrives twice therefore shows up twice in the comparison.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : r.headers)
        for (const auto& n : names)
            if (strcasecmp(k.c_str(), n.c_str()) == 0) out.emplace_back(k, v);
    return out;
}

}  // namespace

// Checks the exact requests of a handshake and one call. The bodies are compared as text, so the
// order of the JSON keys is part of what is fixed here.
TEST(McpHttp, HandshakeAndHeadersInOrder) {
    testkit::EnvGuard env;
    env.set("PELLARY_T_KEY", "one");
    Reply init = Reply::json(200, init_reply());
    init.headers.emplace_back("Mcp-Session-Id", "abc");
    // The configured Accept does not replace the client's own: both are expected below, the
    // client's first and the configured one after X-Key, in the order of the configuration.
    Remote r(quick(), init, {{"X-Key", "k=${PELLARY_T_KEY}"}, {"Accept", "text/plain"}});
    ASSERT_TRUE(r.server);
    r.http.push(Reply::json(200, R"({"id":2,"jsonrpc":"2.0","result":{}})"));
    // Changed after the handshake, so that the ping shows whether the placeholder is filled in for
    // each request (`k=two`) or was fixed when connecting (`k=one`).
    env.set("PELLARY_T_KEY", "two");
    ASSERT_TRUE(r.ping().ok());

    auto reqs = r.http.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/mcp");
    EXPECT_EQ(reqs[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"Pellary","version":"0.1.0"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    const std::vector<std::string> names = {"Content-Type", "Accept",         "MCP-Protocol-Version",
                                            "X-Key",        "Mcp-Session-Id", "Authorization"};
    using H = std::vector<std::pair<std::string, std::string>>;
    // Neither a session id nor an Authorization header is expected here: the server has not named
    // a session yet, and no token file exists.
    EXPECT_EQ(picked(reqs[0], names), (H{{"Content-Type", "application/json"},
                                         {"Accept", "application/json, text/event-stream"},
                                         {"MCP-Protocol-Version", "2025-06-18"},
                                         {"X-Key", "k=one"},
                                         {"Accept", "text/plain"}}));
    // The session id from the reply to initialize, and the header value as the environment now has it.
    EXPECT_EQ(picked(reqs[2], names), (H{{"Content-Type", "application/json"},
                                         {"Accept", "application/json, text/event-stream"},
                                         {"MCP-Protocol-Version", "2025-06-18"},
                                         {"X-Key", "k=two"},
                                         {"Accept", "text/plain"},
                                         {"Mcp-Session-Id", "abc"}}));
}

// Follows the session id through three calls with ids 2, 3 and 4. The handshake sets "abc"; the
// 500 offers "ignored", which is not taken; the 200 to id 3 offers "def", which first appears on
// the request after it.
TEST(McpHttp, SessionIdIsReplacedOnlyBySuccessfulResponses) {
    Reply init = Reply::json(200, init_reply());
    init.headers.emplace_back("Mcp-Session-Id", "abc");
    Remote r(quick(), init);
    ASSERT_TRUE(r.server);
    Reply failing = Reply::json(500, "{}");
    failing.headers.emplace_back("Mcp-Session-Id", "ignored");
    r.http.push(failing);
    Reply renamed = Reply::json(200, R"({"id":3,"jsonrpc":"2.0","result":{}})");
    renamed.headers.emplace_back("Mcp-Session-Id", "def");
    r.http.push(renamed);
    r.http.push(Reply::json(200, R"({"id":4,"jsonrpc":"2.0","result":{}})"));
    EXPECT_FALSE(r.ping().ok());
    EXPECT_TRUE(r.ping().ok());
    EXPECT_TRUE(r.ping().ok());
    auto reqs = r.http.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "abc");  // the initialized notification
    EXPECT_EQ(reqs[2].header("Mcp-Session-Id"), "abc");
    EXPECT_EQ(reqs[3].header("Mcp-Session-Id"), "abc");
    EXPECT_EQ(reqs[4].header("Mcp-Session-Id"), "def");
}

TEST(McpHttp, RepliesAndFailures) {
    // The brackets balance, so the text is well-formed JSON and only its 100,000 levels can be the
    // reason for refusing it.
    std::string deep(100'000, '[');
    deep.append(100'000, ']');
    const std::string big(20'000'000, 'x');  // over the event reader's default line limit, within the body's
    auto redirect = Reply::json(302, "");
    redirect.headers.emplace_back("Location", "/elsewhere");
    struct Case {
        const char* what;
        Reply reply;  // to "ping", id 3
        // Holds either the expected result or the expected error text, so one table covers
        // successes and failures.
        kit::Result<json> want;
    };
    // Several cases carry a reply that would succeed if one rule were dropped. The HTTP 500 has a
    // valid body for id 3, yet the status decides. The string "3" is not the number 3. In the
    // data-line case, joining the first two lines would give a valid reply with result 1; read
    // singly, neither parses, both are passed over, and the third line supplies "spaced". In the
    // array, the entry for id 9 is skipped in favour of id 3.
    std::vector<Case> cases = {
        {"plain JSON", Reply::json(200, R"({"id":3,"jsonrpc":"2.0","result":{"a":1}})"), json{{"a", 1}}},
        {"array of replies",
         Reply::json(200, R"([{"id":9,"jsonrpc":"2.0","result":"other"},{"id":3,"jsonrpc":"2.0","result":"mine"}])"),
         json("mine")},
        {"error reply", Reply::json(200, R"({"error":{"code":1,"message":"nope"},"id":3,"jsonrpc":"2.0"})"),
         kit::err("nope")},
        {"accepted without a body", Reply{202, {}, "", {}, 0, false}, kit::err("No reply from the server")},
        {"reply to another id", Reply::json(200, R"({"id":"3","jsonrpc":"2.0","result":{}})"),
         kit::err("No reply from the server")},
        {"server error", Reply::json(500, R"({"id":3,"jsonrpc":"2.0","result":{}})"), kit::err("srv returned HTTP 500")},
        {"redirect not followed", redirect, kit::err("srv returned HTTP 302")},
        {"not JSON", Reply::json(200, "<html>oops</html>"), kit::err("srv sent an unreadable reply")},
        {"events: data lines one by one",
         Reply::sse({"event: message\nid: 1\n: comment\ndata: {\"id\":3,\n", "data: \"result\":1}\n\n",
                     "data:    {\"id\":3,\"jsonrpc\":\"2.0\",\"result\":\"spaced\"}  \r\n\r\n"}),
         json("spaced")},
        {"events ending without the reply", Reply::sse({"data: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n\n"}),
         kit::err("No reply from the server")},
        {"events: last line without a line feed", Reply::sse({"data: {\"id\":3,\"result\":4}"}), json(4)},
        {"nesting too deep", Reply::json(200, R"({"id":3,"jsonrpc":"2.0","result":)" + deep + "}"),
         kit::err("srv sent an unreadable reply")},
        {"events: nesting too deep", Reply::sse({"data: {\"id\":3,\"result\":" + deep + "}\n\n"}),
         kit::err("srv sent an unreadable reply")},
        {"events: one event of 20 MB", Reply::sse({"data: {\"id\":3,\"result\":\"" + big + "\"}\n\n"}), json(big)},
        // Some servers start what they write with a byte-order mark, which the parser skips too.
        {"byte-order mark before a body", Reply::json(200, "\xEF\xBB\xBF" R"({"id":3,"jsonrpc":"2.0","result":"bom"})"),
         json("bom")},
        {"byte-order mark before an array",
         Reply::json(200, "\xEF\xBB\xBF" R"( [{"id":3,"jsonrpc":"2.0","result":"bom"}])"), json("bom")},
        {"byte-order mark before an event stream", Reply::sse({"\xEF\xBB\xBF" "data: {\"id\":3,\"result\":5}\n\n"}),
         json(5)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Remote r(kPatient);  // the 20 MB event takes what a busy machine gives it: no case waits for a limit
        ASSERT_TRUE(r.server);
        // Must run before the push below, or it would use up the case's reply. Its own outcome
        // does not matter.
        r.server->request("warm-up", json::object(), testkit::ceiling(10)).ok();  // id 2, answered 404
        r.http.push(c.reply);
        auto got = r.ping();
        // An ASSERT in the loop leaves the whole test, so the first case with the wrong kind of
        // outcome hides those after it. The dump or error text printed here tells which way it
        // went.
        ASSERT_EQ(got.ok(), c.want.ok()) << (got.ok() ? kit::dump(*got) : got.error());
        if (got.ok())
            EXPECT_EQ(*got, *c.want);
        else
            EXPECT_EQ(got.error(), c.want.error());
    }
}

// The depth sits inside one tool's schema instead of in the result itself. Listing the tools must
// report the whole reply as unreadable, not drop the one tool or overflow the stack.
TEST(McpHttp, DeepSchemaIsAnUnreadableReply) {
    Remote r;
    ASSERT_TRUE(r.server);
    std::string schema;
    // Opens one object per round; the closing braces are added after the innermost value. Two
    // rounds would give {"a":{"a":1}}.
    for (int i = 0; i < 100'000; ++i) schema += R"({"a":)";
    schema += "1" + std::string(100'000, '}');
    r.http.push(Reply::json(200, R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"name":"t","inputSchema":)" + schema + "}]}}"));
    auto tools = r.server->tools();
    ASSERT_FALSE(tools.ok());
    EXPECT_EQ(tools.error(), "srv sent an unreadable reply");
}

TEST(McpHttp, EventStreamReturnsAtTheReplyWhileTheStreamStaysOpen) {
    Remote r(kPatient);
    ASSERT_TRUE(r.server);
    Held held;
    // The notification and the reply travel in one chunk, so the client has to go on past the
    // first event and pick out the one with id 2.
    Reply stream = Reply::sse({"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progress\":1}}\n\n"
                               "data: {\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"done\":true}}\n\n",
                               ": the server keeps talking\n\n"});
    stream.hold = held.hold();
    r.http.push(stream);
    auto got = r.ping();
    // Checked before the ASSERT, so that a call that waited too long is reported as such even if
    // it also failed.
    EXPECT_FALSE(held.ended()) << "the call waited for the stream's end";
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, (json{{"done", true}}));
}

TEST(McpHttp, EventStreamKeepsRequestsUpToTheReplyAndBoundsEachEvent) {
    // Sets the longest message to 1000 bytes while leaving the time limits as they are.
    Remote r(quick(1000));
    ASSERT_TRUE(r.server);
    // Notifications answer nothing and are dropped, however many come before the reply.
    std::string notes;
    // These come to about 11,800 bytes (200 events of 59), well over the 1000 allowed for one
    // message. The call succeeding shows that the limit applies to single events and not to the
    // stream as a whole.
    for (int i = 0; i < 200; ++i) notes += "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
    r.http.push(Reply::sse({notes +
                            "data: {\"id\":\"s1\",\"jsonrpc\":\"2.0\",\"method\":\"roots/list\"}\n\n"
                            "data: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":1}\n\n"
                            "data: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":2}\n\n"}));
    // Calls post() directly because request() hands back only the result, while this test needs to
    // see which messages were kept. The id 7 is the test's own choice and matches the scripted
    // replies.
    mcp::Http http{r.http.url("/mcp"), {}, r.token_file(), std::nullopt};
    auto got = r.server->post(http, json{{"id", 7}, {"jsonrpc", "2.0"}, {"method", "m"}}, testkit::ceiling(10));
    ASSERT_TRUE(got.ok()) << got.error();
    // Kept are the server's own request and the first reply to id 7. The notifications and the
    // second reply to the same id are absent.
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0]["method"], "roots/list");
    EXPECT_EQ((*got)[1]["result"], 1);

    // An event longer than one message may be fails the call with a clear error.
    r.http.push(Reply::sse({"data: \"" + std::string(2000, 'x') + "\"\n\n"}));
    // The event holds 2000 characters plus its quotes, twice the limit set for this Remote. The
    // error names the limit, not the size received.
    auto long_event = r.ping();
    ASSERT_FALSE(long_event.ok());
    EXPECT_EQ(long_event.error(), "srv sent a message longer than 1000 bytes, which was dropped");
}

// Tells two failures apart: a server that accepts the connection but sends no reply in time
// "didn't answer", while one that refuses the connection could not be reached.
TEST(McpHttp, SilentAndUnreachableServers) {
    {
        // The server takes the request and answers only once the call has given up on it.
        Remote r({240, 240, 1});
        // Only the limit on calls is one second. The handshake keeps 240, so a slow machine cannot
        // fail here before the part under test.
        ASSERT_TRUE(r.server);
        Held held;
        // The handler is installed after the handshake, which used the queued replies. The
        // argument to `wait` is a dummy, as the held function ignores it.
        r.http.on([wait = held.hold()](const testkit::Recorded&) {
            wait(-1);
            return Reply::json(200, "{}");
        });
        auto got = r.ping();
        EXPECT_FALSE(held.ended()) << "the call waited for the server";
        EXPECT_EQ(got.error(), "srv didn't answer");
    }
    {
        // An event stream that opens and then stays silent did not answer either.
        Remote r({240, 240, 1});
        ASSERT_TRUE(r.server);
        Held held;
        // Lines starting with a colon are comments in an event stream. Bytes do arrive, then, but
        // no message, and the time limit on the call must still end it.
        Reply stream = Reply::sse({": open\n\n", ": still open\n\n"});
        stream.hold = held.hold();
        r.http.push(stream);
        EXPECT_EQ(r.ping().error(), "srv didn't answer");
        EXPECT_FALSE(held.ended());
    }
    testkit::TempDir home;
    mcp::Config config;
    config.name = "srv";
    config.url = "http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/mcp";
    config.command = "never-started";  // a url wins over a command
    // connect() does the handshake itself, so the refused connection appears as its error and no
    // server object is handed out.
    auto server = mcp::connect(config, home / "mcp-auth");
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error(), "Couldn't reach srv: no connection could be made");
}

// ---- the bearer token and its refresh ------------------------------------------------------------------

namespace {

// Only the permission bits are returned. The struct starts zeroed, so a file that is not there
// gives 0 and fails a comparison with 0600.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Routes /token to the token endpoint's script and /mcp to the MCP endpoint's.
struct Routes {
    // Guards both queues, because the fake server calls next() from its own thread while the
    // test's thread is blocked in the call.
    std::mutex mu;
    std::deque<Reply> mcp, token;
    // `q` must be one of this object's two queues, as the lock covers nothing else. An exhausted
    // queue answers 404, so one request too many shows up as a failed call instead of a hang.
    Reply next(std::deque<Reply>& q) {
        std::lock_guard lk(mu);
        if (q.empty()) return Reply::json(404, "{}");
        Reply r = q.front();
        q.pop_front();
        return r;
    }
};

}  // namespace

// Each case runs one ping against a scripted pair of endpoints. On a 401 the client may post the
// refresh token once, store the answer and repeat the call; a second 401, or a refresh that fails
// or cannot be tried, ends in "auth_required". The requests recorded and the token file left
// behind are checked as well as the outcome.
TEST(McpHttp, TokenRefreshTable) {
    // "extra" tells a rewritten file from an untouched one: it is gone after a successful refresh
    // and still there after a refused one.
    const json full_token = {{"access_token", "old"}, {"refresh_token", "r1"}, {"client_id", "c1"}, {"extra", 1}};
    struct Case {
        const char* what;
        std::optional<json> token;  // the token file before the call; token_endpoint and server_url are added
        std::vector<Reply> mcp;     // replies to the call
        std::vector<Reply> token_replies;
        std::string want;                             // "" for success
        std::vector<std::string> bearers;             // Authorization of each call attempt ("-" none)
        std::size_t refreshes;                        // requests to the token endpoint
        // Without a value the file is not looked at afterwards; it does not mean that the file
        // must be missing.
        std::optional<json> file_after;               // the token file afterwards (token_endpoint added)
    };
    // Also answers the retry after a refresh, so the repeated request has to carry the same id 2
    // as the first attempt.
    const Reply ok = Reply::json(200, R"({"id":2,"jsonrpc":"2.0","result":"ok"})");
    const Reply denied = Reply::json(401, "{}");
    // A refresh reply that names no refresh token leaves r1 in the file, and one that names
    // another client id does not displace c1. A file lacking an access token still yields a bare
    // "Bearer" header, which differs from "-", where no header is sent. A server_url that is null
    // or differs from the configured address keeps the token from being sent at all.
    std::vector<Case> cases = {
        {"refreshed once and retried", full_token, {denied, ok}, {Reply::json(200, R"({"access_token":"new"})")}, "",
         {"Bearer old", "Bearer new"}, 1,
         json{{"access_token", "new"}, {"refresh_token", "r1"}, {"client_id", "c1"}}},
        {"new refresh token kept, endpoint and client id forced", full_token, {denied, ok},
         {Reply::json(200, R"({"access_token":"n2","refresh_token":"r2","client_id":"evil","scope":"s"})")}, "",
         {"Bearer old", "Bearer n2"}, 1,
         json{{"access_token", "n2"}, {"refresh_token", "r2"}, {"client_id", "c1"}, {"scope", "s"}}},
        {"401 again after the refresh", full_token, {denied, denied}, {Reply::json(200, R"({"access_token":"new"})")},
         "auth_required", {"Bearer old", "Bearer new"}, 1, std::nullopt},
        {"refresh refused", full_token, {denied}, {Reply::json(400, R"({"error":"invalid_grant"})")}, "auth_required",
         {"Bearer old"}, 1, full_token},
        {"refresh reply without access token", full_token, {denied}, {Reply::json(200, R"({"token":"x"})")},
         "auth_required", {"Bearer old"}, 1, full_token},
        {"no client id: no refresh", json{{"access_token", "old"}, {"refresh_token", "r1"}}, {denied}, {},
         "auth_required", {"Bearer old"}, 0, std::nullopt},
        {"no token file", std::nullopt, {denied}, {}, "auth_required", {"-"}, 0, std::nullopt},
        {"token without access token", json{{"client_id", "c1"}}, {ok}, {}, "", {"Bearer"}, 0, std::nullopt},
        {"token issued for another address: neither sent nor refreshed",
         json{{"access_token", "old"}, {"refresh_token", "r1"}, {"client_id", "c1"}, {"server_url", "http://127.0.0.1:1/mcp"}},
         {denied}, {Reply::json(200, R"({"access_token":"new"})")}, "auth_required", {"-"}, 0,
         json{{"access_token", "old"}, {"refresh_token", "r1"}, {"client_id", "c1"}, {"server_url", "http://127.0.0.1:1/mcp"}}},
        {"token without an address is not sent", json{{"access_token", "old"}, {"server_url", nullptr}}, {ok}, {}, "",
         {"-"}, 0, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server and home folder per case. The token file is written only after the
        // handshake, so the client must read it when it makes the call.
        Remote r;
        ASSERT_TRUE(r.server);
        auto routes = std::make_shared<Routes>();
        routes->mcp.assign(c.mcp.begin(), c.mcp.end());
        routes->token.assign(c.token_replies.begin(), c.token_replies.end());
        r.http.on([routes](const testkit::Recorded& req) {
            return routes->next(req.path == "/token" ? routes->token : routes->mcp);
        });
        const std::string endpoint = r.http.url("/token");
        if (c.token) {
            json t = *c.token;
            // The fake server's address is known only at run time, so the table cannot contain it.
            t["token_endpoint"] = endpoint;
            // Tests for the key and not for a value, so the case with an explicit null keeps its
            // null and does not get the matching address.
            if (!t.contains("server_url")) t["server_url"] = *r.config.url;
            ASSERT_TRUE(kit::fs::write_whole(r.token_file(), kit::dump(t), 0600).ok());
        }
        auto got = r.ping();
        EXPECT_EQ(got.ok() ? "" : got.error(), c.want);

        std::vector<std::string> bearers;
        std::size_t refreshes = 0;
        auto reqs = r.http.requests();
        // Skips the two handshake requests.
        for (std::size_t i = 2; i < reqs.size(); ++i) {
            if (reqs[i].path == "/token") {
                ++refreshes;
                // The same body fits all cases, because those that reach the token endpoint start
                // with refresh token r1 and client id c1.
                EXPECT_EQ(reqs[i].body, "grant_type=refresh_token&refresh_token=r1&client_id=c1");
                EXPECT_EQ(reqs[i].header("Content-Type"), "application/x-www-form-urlencoded");
            } else {
                auto auth = reqs[i].header("Authorization");
                bearers.push_back(auth ? *auth : "-");
            }
        }
        // curl drops the blank after "Bearer" of an empty token; the header itself must be there.
        for (auto& b : bearers)
            if (b == "Bearer ") b = "Bearer";
        EXPECT_EQ(bearers, c.bearers);
        EXPECT_EQ(refreshes, c.refreshes);
        if (c.file_after) {
            json want = *c.file_after;
            want["token_endpoint"] = endpoint;
            if (!want.contains("server_url")) want["server_url"] = *r.config.url;
            // Compares the whole document, so a field lost or left over in the rewrite fails as
            // much as a wrong one.
            EXPECT_EQ(kit::parse(kit::fs::read_or_empty(r.token_file())), want);
            EXPECT_EQ(mode_of(r.token_file()), 0600u);
        }
    }
}

// A missing or malformed file gives no value, but valid JSON of another shape is returned as it
// is. Callers cannot take it for granted that they hold an object.
TEST(McpHttp, LoadTokenAcceptsAnyJson) {
    testkit::TempDir dir;
    EXPECT_FALSE(mcp::load_token(dir / "missing.json"));
    EXPECT_FALSE(mcp::load_token(dir.write("bad.json", "{not json")));
    EXPECT_EQ(mcp::load_token(dir.write("list.json", "[1]")), json::array({1}));
}

TEST(McpHttp, TokenFileNamesNeverCollide) {
    testkit::TempDir dir;
    // A name that is already a plain slug is used unchanged as the file name.
    EXPECT_EQ(mcp::auth_file(dir.path(), "github-2"), dir / "github-2.json");
    // Names that share a slug still get files of their own, each starting with that slug.
    const std::vector<std::string> names = {"My Server.v2", "my server.v2", "my_server_v2", "my server v2",
                                            "", "x", "X", std::string(300, 'a')};
    std::set<std::filesystem::path> seen;
    for (const auto& n : names) {
        auto f = mcp::auth_file(dir.path(), n);
        EXPECT_EQ(f.parent_path(), dir.path()) << n;
        // insert() reports false for a path seen before, so two names sharing a file fail here.
        EXPECT_TRUE(seen.insert(f).second) << n << " -> " << f;
        // Matters for the 300-letter name, which has to be shortened to make a usable file name.
        EXPECT_LT(f.filename().string().size(), 120u) << n;
        // The name must be the same on a second call, or a stored token would not be found again.
        EXPECT_EQ(f, mcp::auth_file(dir.path(), n));
    }
    EXPECT_TRUE(mcp::auth_file(dir.path(), "My Server.v2").filename().string().starts_with("my_server_v2_"));
}

// An event stream of a 45 MB notification and 1 MB requests before the reply: what nobody keeps costs
// no memory beyond the event being read.
TEST(McpHttp, MemoryIsBoundedByWhatIsKept) {
    // In kB, thus about 200 MB, against some 94 MB of JSON text sent; parsed values take more room
    // than their text.
    constexpr long kBoundKb = 200'000;
    Remote r(kPatient);
    ASSERT_TRUE(r.server);
    Reply stream = Reply::sse({": open\n\n"});
    stream.hold = [](int fd) {
        auto send = [fd](std::string_view bytes) {
            // write() may take only part of the bytes, so the loop carries on from where it
            // stopped. Zero or an error ends the sending, and the callers below then give up.
            for (std::size_t at = 0; at < bytes.size();) {
                ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) return false;
                at += static_cast<std::size_t>(n);
            }
            return true;
        };
        // An event of many small values, written a piece at a time so the fake holds little of it.
        std::string piece;
        // Each piece is 1,000,000 bytes (500,000 times "0,"), so the count passed to `event` is
        // its size in megabytes.
        for (int i = 0; i < 500'000; ++i) piece += "0,";
        // `head` opens an object and ends in a comma, and this adds its params. The pieces all end
        // in a comma as well, so the final "0" completes the list before the array and the two
        // objects are closed. It all stays on one data line, making one event.
        auto event = [&](std::size_t megabytes, const std::string& head) {
            if (!send("data: " + head + R"("params":{"data":[)")) return false;
            for (std::size_t i = 0; i < megabytes; ++i)
                if (!send(piece)) return false;
            return send("0]}}\n\n");
        };
        // Kept whole, the notification alone would pass the bound; the requests, if each were kept.
        if (!event(45, R"({"jsonrpc":"2.0","method":"notifications/message",)")) return;
        for (int i = 0; i < 49; ++i)
            if (!event(1, R"({"id":"r)" + std::to_string(i) + R"(","jsonrpc":"2.0","method":"sampling/createMessage",)"))
                return;
        send("data: {\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"ok\":1}}\n\n");
    };
    r.http.push(stream);
    // The peak has to be reset before the call, or an earlier test's higher one would be measured.
    // The fake server runs in this same process, so its memory counts too.
    mcptest::reset_peak();
    const long before = testkit::resident_kb();
    auto got = r.ping();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, (json{{"ok", 1}}));
    EXPECT_LT(mcptest::peak_kb() - before, kBoundKb);
}
