// remote::call against the fake account server: what goes out, and how each kind of reply comes back.
#include <chrono>

#include "desk/remote/remote.hpp"
#include "support.hpp"

namespace {

using fake::Answer;

class Call : public fake::RemoteTest {};

TEST_F(Call, WithoutTokenNothingIsSent) {
    sign_out();
    auto r = remote::call("POST", "/api/x", kit::json{{"a", 1}}, 5);
    ASSERT_FALSE(r.ok());
    // The same text as for a 401 in Replies, so a caller sees one error for both ways of being
    // signed out.
    EXPECT_EQ(r.error(), "signed_out");
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(Call, RequestShapes) {
    struct Case {
        std::string method;
        std::optional<kit::json> body;
        // Compared as exact text. A POST without a body still sends {}, a GET sends nothing, and
        // keys go out sorted: b then a in the table leaves as a then b.
        std::string sent_body;
        bool json_type;
    };
    const std::vector<Case> cases = {
        {"POST", std::nullopt, "{}", true},
        {"POST", kit::json{{"b", {1, 2}}, {"a", "x"}}, R"({"a":"x","b":[1,2]})", true},
        {"PUT", kit::json{{"file", "user"}}, R"({"file":"user"})", true},
        {"GET", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        server.script("/api/shape", Answer::of({{"ok", true}}));
        auto r = remote::call(c.method, "/api/shape", c.body, 5);
        ASSERT_TRUE(r.ok()) << c.method << ": " << r.error();
        EXPECT_EQ(*r, (kit::json{{"ok", true}}));
        // All cases share one path and the server keeps what it saw, so the last request is the
        // one just made.
        auto seen = server.seen("/api/shape").back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.sent_body) << c.method;
        EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + fake::TOKEN);
        if (c.json_type)
            EXPECT_EQ(seen.header("Content-Type"), "application/json") << c.method;
        else
            EXPECT_FALSE(seen.header("Content-Type")) << c.method;
    }
}

TEST_F(Call, Replies) {
    struct Case {
        std::string name;
        Answer answer;
        std::optional<kit::json> value;  // the parsed reply, or
        std::string error;               // the exact error, or
        std::string error_part;          // a part of the client's or reader's text
    };
    // The oversized body is a valid JSON string of 10,485,760 letters plus two quotes, two bytes
    // over 10 MiB, so its size is the one reason to refuse it. In the malformed body the stray
    // brace is on the second line, which the error must name.
    const std::vector<Case> cases = {
        {"object", Answer::of({{"code", "A1"}}), kit::json{{"code", "A1"}}, "", ""},
        {"array", Answer{200, "[1,2]"}, kit::json{1, 2}, "", ""},
        {"401", Answer::failing(401), std::nullopt, "signed_out", ""},
        {"503", Answer::failing(503), std::nullopt, "HTTP 503", ""},
        {"404", Answer::failing(404), std::nullopt, "HTTP 404", ""},
        {"empty 200", Answer{200, ""}, std::nullopt, "", "parse error"},
        {"not json", Answer{200, "{\n  \"a\": }"}, std::nullopt, "", "line 2, column"},
        {"dropped", Answer::dropped(), std::nullopt, "", "transfer closed"},
        {"over 10 MiB", Answer{200, "\"" + std::string(10 * 1024 * 1024, 'x') + "\""}, std::nullopt, "",
         "too large"},
    };
    for (const auto& c : cases) {
        server.script("/api/reply", c.answer);
        auto r = remote::call("POST", "/api/reply", std::nullopt, 10);
        // A case with a value must succeed; otherwise an exact error is compared if the row has
        // one, and a part of the text if not.
        if (c.value) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, *c.value) << c.name;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error) << c.name;
        } else {
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        }
    }
}

TEST_F(Call, UnreachableServerGivesTheClientsText) {
    // Nothing accepts connections on this port, so the error comes from the client and must look
    // like neither a missing sign-in nor an HTTP status.
    env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    auto r = remote::call("GET", "/api/desktop/memory", std::nullopt, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error(), "signed_out");
    EXPECT_EQ(r.error().find("HTTP"), std::string::npos) << r.error();
}

TEST_F(Call, TimeLimitEndsASlowReply) {
    // The server answers only once the gate opens, at the test's end: the call's own limit ends it.
    server.on("/api/slow", [g = gate](const fake::Seen&) {
        // The handler holds its own copy of the gate and blocks here, well past the one second the
        // call is given.
        g->hold();
        return Answer::of({});
    });
    auto r = remote::call("POST", "/api/slow", std::nullopt, 1);
    ASSERT_FALSE(r.ok());
    // Leaving out the first letter accepts both "Timed out" and "timed out".
    EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
}

}  // namespace
