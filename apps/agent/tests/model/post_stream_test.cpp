// The streaming POST (retries, back-off, error texts, request form) and the server-sent event reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <regex>

#include "kit/http.hpp"
#include "model/model.hpp"
#include "testkit.hpp"

namespace {

using testkit::Reply;

// The extra headers go after whatever Reply::json already set. They are taken by value, so a
// caller's list is unchanged while its copies are moved into the reply.
Reply status_reply(int status, std::string body, testkit::Headers headers = {}) {
    Reply r = Reply::json(status, std::move(body));
    for (auto& h : headers) r.headers.push_back(std::move(h));
    return r;
}

// Reads until a read returns 0, the end of the body. A failed read gives only "<error: ...>" and
// drops the text gathered so far, so a comparison with an expected body fails and shows the cause.
std::string read_all(model::ByteSource& src) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = src.read(buf, sizeof buf);
        if (!n) return "<error: " + n.error() + ">";
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

// Uses a default HttpAgent and so the default idle limit. The tests that need a short limit call
// model::post_stream themselves.
kit::Result<std::unique_ptr<model::BodyReader>> post(const std::string& url, const model::Headers& headers = {},
                                                     const kit::json& body = kit::json::object()) {
    return model::post_stream(model::HttpAgent{}, url, headers, body);
}

// ---- retries ----------------------------------------------------------------------------------------------

struct RetryCase {
    std::string name;
    std::vector<Reply> replies;
    // The exact waits in seconds, in order. An attempt that is followed by no wait, such as one
    // answered with Retry-After 0, leaves no entry here.
    std::vector<double> sleeps;
    // The number of requests the server must have seen. It is usually one more than the waits, but
    // the Retry-After 0 case has 3 attempts and the single wait {4}.
    std::size_t attempts;
    std::string error;  // empty: the call returns the last reply's body
};

TEST(PostStream, RetryMatrix) {
    auto r503 = [](std::string body, testkit::Headers h = {}) { return status_reply(503, std::move(body), h); };
    const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
    // Without a usable Retry-After the waits are 2, 4, 8 and 16, and the fifth attempt is the
    // last. A usable header replaces one wait but still uses up its step: after "0" the next wait
    // is 4, not 2. In the forms case "+3" is read as 3, then "1.5", "-1" and 2^64 are not usable
    // and leave the back-off at 4, 8 and 16. A value of 120 is cut to 60.
    std::vector<RetryCase> cases = {
        {"503 every time", {r503("b1"), r503("b2"), r503("b3"), r503("b4"), r503("b5")}, {2, 4, 8, 16}, 5,
         "API 503: b5"},
        {"success on the fifth attempt", {r503("x"), r503("x"), r503("x"), r503("x"), status_reply(200, "ok")},
         {2, 4, 8, 16}, 5, ""},
        {"429 on every attempt", std::vector<Reply>(5, status_reply(429, "slow down")), {2, 4, 8, 16}, 5,
         "API 429: slow down"},
        {"retry-after over the cap", {status_reply(429, "", {{"retry-after", "120"}}), status_reply(200, "ok")},
         {60}, 2, ""},
        {"retry-after 0 sleeps nothing and the back-off still doubles",
         {r503("", {{"Retry-After", "0"}}), r503(""), status_reply(200, "ok")}, {4}, 3, ""},
        {"retry-after as a date uses the back-off", {r503("", {{"retry-after", date}}), status_reply(200, "ok")}, {2},
         2, ""},
        {"retry-after forms: plus sign, fraction, negative, past 64 bits",
         {r503("", {{"retry-after", "+3"}}), r503("", {{"retry-after", "1.5"}}), r503("", {{"retry-after", "-1"}}),
          r503("", {{"retry-after", "18446744073709551616"}}), status_reply(200, "ok")},
         {3, 4, 8, 16}, 5, ""},
        {"x-should-retry false stops", {status_reply(500, "broken", {{"x-should-retry", "false"}})}, {}, 1,
         "API 500: broken"},
        {"other x-should-retry values change nothing",
         {status_reply(500, "", {{"x-should-retry", "true"}}), status_reply(500, "", {{"x-should-retry", "False"}}),
          status_reply(500, "", {{"x-should-retry", "0"}}), status_reply(200, "ok")},
         {2, 4, 8}, 4, ""},
        {"401 is final", {status_reply(401, "{\"error\":\"bad key\"}")}, {}, 1, "API 401: {\"error\":\"bad key\"}"},
        {"404 is final", {status_reply(404, "not here")}, {}, 1, "API 404: not here"},
        {"201 is a failure", {status_reply(201, "made")}, {}, 1, "API 201: made"},
        {"204 is a failure", {status_reply(204, "")}, {}, 1, "API 204: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeTime time;
        testkit::StderrCapture err;
        testkit::FakeServer server;
        // One reply is queued for each expected attempt, so the order of the list is the order in
        // which the attempts are answered.
        for (auto& r : c.replies) server.push(r);
        auto got = post(server.url("/v1/x"));
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(read_all(**got), "ok");
        } else {
            ASSERT_FALSE(got.ok());
            // The whole text is compared: status, colon, space and body. With an empty body the
            // space stays, as in "API 204: ".
            EXPECT_EQ(got.error(), c.error);
        }
        EXPECT_EQ(time.sleeps(), c.sleeps);
        EXPECT_EQ(server.request_count(), c.attempts);
        // A retry after an HTTP status is silent. The notice on stderr belongs to attempts that
        // got no response at all, which the next test covers.
        EXPECT_EQ(err.text(), "");
    }
}

// Both cases fail before any HTTP status exists. A string that is no URL takes the same path as a
// refused connection: five attempts, four waits, then the "network: " error.
TEST(PostStream, NoResponseRetriesWithNoticeThenNetworkError) {
    struct Case {
        std::string name;
        std::string url;
    };
    std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/v1/messages"},
        {"not a URL", "/v1/messages"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeTime time;
        testkit::StderrCapture err;
        auto got = post(c.url);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().starts_with("network: ")) << got.error();
        // Drops the 9 characters of "network: ". What is left must also be the text of each
        // notice, so the notices and the final error name the same cause.
        std::string cause = got.error().substr(9);
        EXPECT_FALSE(cause.empty());
        std::string notice = "[pellary-agent] retrying after: " + cause + "\n";
        // curl names how long each connect took ("after 3 ms"), which varies on a loaded machine.
        auto timeless = [](const std::string& s) {
            return std::regex_replace(s, std::regex("after \\d+ ms"), "after N ms");
        };
        // Four notices, one for each wait. The fifth failure is returned as the error and prints
        // none.
        EXPECT_EQ(timeless(err.text()), timeless(notice + notice + notice + notice));
        EXPECT_EQ(time.sleeps(), (std::vector<double>{2, 4, 8, 16}));
    }
}

// An HTTP client that cannot be loaded is not a network failure: no attempt could succeed, so there is
// one, failing at once with the loader's words, and nothing is waited for. (Each test runs in a process
// of its own, so libcurl has not been opened before this.)
TEST(PostStream, AMissingHttpClientIsNotRetried) {
    kit::http::use_library("/nonexistent/libcurl.so.4");
    // A working server is up, so the zero request count at the end shows that the call failed
    // before it sent anything, not that nobody was listening.
    testkit::FakeServer server;
    testkit::FakeTime time;
    testkit::StderrCapture err;
    auto got = post(server.url("/v1/messages"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("the HTTP client could not be loaded: /nonexistent/libcurl.so.4: "))
        << got.error();
    EXPECT_TRUE(time.sleeps().empty());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(PostStream, DroppedConnectionThenSuccess) {
    testkit::FakeTime time;
    testkit::StderrCapture err;
    testkit::FakeServer server;
    Reply drop;
    // The server closes this connection without a reply, so the attempt counts as one without a
    // response: it is retried after the first wait of 2 and, unlike a 503, it prints a notice.
    drop.drop = true;
    server.push(drop);
    server.push(Reply::sse({"data: 1\n", "data: 2\n"}));
    auto got = post(server.url("/"));
    ASSERT_TRUE(got.ok()) << got.error();
    // The two pieces come back as one run of bytes, because the body reader knows nothing of
    // events; splitting into lines is the work of SseReader.
    EXPECT_EQ(read_all(**got), "data: 1\ndata: 2\n");
    EXPECT_EQ(time.sleeps(), std::vector<double>{2});
    std::string text = err.text();
    EXPECT_TRUE(text.starts_with("[pellary-agent] retrying after: ")) << text;
    // One line feed means one notice, and also that the cause in it does not spread over several
    // lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(PostStream, EveryAttemptSendsTheSameHeadersInOrderAndCompactBody) {
    testkit::FakeTime time;
    testkit::FakeServer server;
    server.push(status_reply(503, ""));
    server.push(status_reply(200, ""));
    // The keys are given out of order and with spaces between tokens. The expected body has them
    // sorted at both levels and no spaces outside strings, while " y " keeps its own.
    kit::json body = kit::json::parse(R"({"zeta": [1, 2], "alpha": {"b": " y ", "a": null}})");
    auto got = post(server.url("/v1/messages"), {{"x-second", "2"}, {"a-third", "3"}}, body);
    ASSERT_TRUE(got.ok()) << got.error();
    auto reqs = server.requests();
    // The 503 and the 200 make two requests. Checking both shows that the retry sends the full
    // form again, body included.
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/messages");
        EXPECT_EQ(r.body, R"({"alpha":{"a":null,"b":" y "},"zeta":[1,2]})");
        // Only the headers under test are gathered, since the HTTP client adds its own. They stay
        // in order of arrival: "x-second" before "a-third" is not alphabetical, so a sorted list
        // of headers would fail here.
        std::vector<std::pair<std::string, std::string>> ours;
        for (const auto& [k, v] : r.headers)
            if (k == "content-type" || k == "x-second" || k == "a-third") ours.emplace_back(k, v);
        EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                            {"content-type", "application/json"}, {"x-second", "2"}, {"a-third", "3"}}));
    }
}

TEST(PostStream, ErrorBodyIsBoundedAtTenMebibytes) {
    constexpr std::size_t limit = 10 * 1024 * 1024;
    for (std::size_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        testkit::FakeServer server;
        server.push(status_reply(400, std::string(size, 'e')));
        auto got = post(server.url("/"));
        ASSERT_FALSE(got.ok());
        // A body one byte over the limit is dropped whole, not cut to fit: at 10485760 bytes the
        // error carries all of it, at 10485761 it is just "API 400: ".
        std::string want_body = size <= limit ? std::string(size, 'e') : "";
        // Compared inside EXPECT_TRUE, with only 40 characters printed, because EXPECT_EQ would
        // print both texts of 10 MiB on a mismatch.
        EXPECT_TRUE(got.error() == "API 400: " + want_body) << got.error().substr(0, 40);
    }
}

TEST(PostStream, SilentStreamIsAbortedAfterTheIdleLimit) {
    // A short idle limit stands in for the real one.
    model::HttpAgent agent;
    agent.idle_timeout = 1;
    testkit::FakeServer server;
    // The pause of 2500 ms between the pieces is longer than the limit of 1 second, so the second
    // line cannot arrive in time.
    server.push(Reply::sse({"data: first\n", "data: never\n"}, 2500));
    auto got = model::post_stream(agent, server.url("/"), {}, kit::json::object());
    // The call itself succeeds, as the reply had begun. The idle limit shows up later, as a read
    // error from the second sse.next(), when no retry takes place any more.
    ASSERT_TRUE(got.ok()) << got.error();
    model::SseReader sse(**got);
    auto first = sse.next();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(**first, "first");
    auto second = sse.next();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().starts_with("stream: ")) << second.error();
}

TEST(PostStream, SlowLiveStreamIsNeverCut) {
    model::HttpAgent agent;
    // The pauses of 1200 ms stay under this limit, but the three pieces together take at least 2.4
    // seconds. A limit on the total time instead of on silence would therefore cut the stream.
    agent.idle_timeout = 2;
    testkit::FakeServer server;
    // Under a byte a second on average, yet never silent for the whole limit.
    server.push(Reply::sse({"a", "b", "c"}, 1200));
    auto got = model::post_stream(agent, server.url("/"), {}, kit::json::object());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(read_all(**got), "abc");
}

// ---- server-sent events ------------------------------------------------------------------------------------

// Hands out a text a few bytes at a time, then an optional error.
class PieceSource : public model::ByteSource {
public:
    PieceSource(std::string text, std::size_t piece, std::string fail = "")
        : text_(std::move(text)), piece_(piece), fail_(std::move(fail)) {}
    // The error comes only after all the text was handed out, and it is then returned on each
    // further call. Without one, the end is reported as 0, which readers take as the end of the
    // body.
    kit::Result<std::size_t> read(char* buf, std::size_t n) override {
        if (pos_ == text_.size()) {
            if (!fail_.empty()) return kit::err(fail_);
            return std::size_t{0};
        }
        // The smallest of the caller's room, the piece size and the rest of the text. Ten bytes in
        // pieces of 7 give 7, then 3, then the end.
        std::size_t take = std::min({n, piece_, text_.size() - pos_});
        std::copy_n(text_.data() + pos_, take, buf);
        pos_ += take;
        return take;
    }

private:
    std::string text_;
    std::size_t piece_;
    // Empty means that the text ends normally.
    std::string fail_;
    std::size_t pos_ = 0;
};

// A result of next() has three forms: an error, an empty optional for the end, or a payload. A
// payload that is an empty string is not the end and is kept. The error text is written only on
// failure, so the caller must start with an empty one, and payloads read before the failure are
// still returned.
std::vector<std::string> payloads(model::SseReader& sse, std::string* error) {
    std::vector<std::string> out;
    for (;;) {
        auto p = sse.next();
        if (!p) {
            *error = p.error();
            return out;
        }
        if (!*p) return out;
        out.push_back(**p);
    }
}

TEST(SseReader, PayloadsOfDataLines) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> want;
    };
    const std::string long_payload(20000, 'z');
    // "data:" with nothing after it gives one empty payload, while "data" without the colon gives
    // none. The prefix must be in lower case and start the line.
    std::vector<Case> cases = {
        {"plain and CRLF lines", "data: a\n\ndata:b\r\n", {"a", "b"}},
        {"other lines skipped", "event: x\n: comment\nid: 3\ndata:  {\"k\":1} \n\n", {"{\"k\":1}"}},
        {"bare data: is an empty payload", "data:\n", {""}},
        {"too short or not at the start", "data\nxdata: 1\n data: 2\nDATA: 3\n", {}},
        {"last line without a line feed", "data: 1\ndata: last", {"1", "last"}},
        {"unicode white space trimmed", "data:\u00a0x y\u2003\t\n", {"x y"}},
        {"a line longer than the buffer", "data: " + long_payload + "\ndata: after\n", {long_payload, "after"}},
        {"empty body", "", {}},
    };
    for (auto& c : cases) {
        // Pieces of 1 split the CRLF pair and the multi-byte white space across reads; the largest
        // size leaves the split to the reader's own buffer. The payloads must be the same each
        // time.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(c.name + " / pieces of " + std::to_string(piece));
            PieceSource src(c.text, piece);
            model::SseReader sse(src);
            std::string error;
            EXPECT_EQ(payloads(sse, &error), c.want);
            EXPECT_EQ(error, "");
        }
    }
}

TEST(SseReader, ReadFailuresEndTheStream) {
    struct Case {
        std::string text, fail;
        std::vector<std::string> want;
        std::string error;
    };
    // After a read error the unfinished "data: 2" is lost, although the same text before a normal
    // end would be a payload. In the last case the bad bytes are in an event line that is
    // otherwise skipped, yet they still end the stream, so "data: 1" is not reached.
    std::vector<Case> cases = {
        {"data: 1\ndata: 2", "connection reset", {"1"}, "stream: connection reset"},
        {"data: 1\ndata: \xff\n", "", {"1"}, "stream: stream did not contain valid UTF-8"},
        {"event: \xc3(\ndata: 1\n", "", {}, "stream: stream did not contain valid UTF-8"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        PieceSource src(c.text, 4, c.fail);
        model::SseReader sse(src);
        std::string error;
        EXPECT_EQ(payloads(sse, &error), c.want);
        EXPECT_EQ(error, c.error);
    }
}

TEST(SseReader, OverlongLine) {
    constexpr std::size_t max_line = 16 * 1024 * 1024;
    for (std::size_t len : {max_line, max_line + 1}) {
        SCOPED_TRACE(len);
        // "data:" takes 5 bytes, so the line is exactly len bytes long without its line feed:
        // 16777216 passes and 16777217 does not.
        std::string text = "data:" + std::string(len - 5, 'q') + "\ndata: next\n";
        PieceSource src(std::move(text), 1 << 16);
        model::SseReader sse(src);
        std::string error;
        auto got = payloads(sse, &error);
        if (len <= max_line) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].size(), len - 5);
            EXPECT_EQ(error, "");
        } else {
            // The overlong line is not skipped: the stream ends there and "next" is never
            // returned.
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(error, "stream: line longer than 16 MiB");
        }
    }
}

TEST(SseReader, EventsAndIndexes) {
    auto ok = model::parse_event(R"({"type":"ping"})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ((*ok)["type"], "ping");
    auto bad = model::parse_event("{\"type\":");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("bad event: ")) << bad.error();
    // "bad event: " has 11 characters, so something must follow it to say what was wrong.
    EXPECT_GT(bad.error().size(), 11u);

    // The first argument is the index, the second what it is measured against. A distance of 1000
    // passes (1002 and 2), 1001 does not. Apart from that the index must stay below 10000: 10000
    // against 9500 is only 500 away and still fails.
    EXPECT_TRUE(model::check_index(0, 0).ok());
    EXPECT_TRUE(model::check_index(1002, 2).ok());
    auto far = model::check_index(1003, 2);
    ASSERT_FALSE(far.ok());
    EXPECT_TRUE(far.error().starts_with("bad event: ")) << far.error();
    EXPECT_TRUE(model::check_index(9999, 9000).ok());
    EXPECT_FALSE(model::check_index(10000, 9500).ok());  // each step is small, the total is not
}

}  // namespace
