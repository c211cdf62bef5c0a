// The Anthropic backend: creation from the environment, the exact request, and the assembly of the
// streamed events into a Turn and deltas.
#include <gtest/gtest.h>

#include <algorithm>

#include "model/anthropic.hpp"
#include "testkit.hpp"

namespace model {
// Readable failures for delta lists.
void PrintTo(const Delta& d, std::ostream* os) {
    // get_if yields a pointer only for the alternative that piece holds, so at most one of the
    // three lines prints. A Delta holding anything else prints nothing. The function has to sit in
    // Delta's own namespace, because GoogleTest finds PrintTo by argument-dependent lookup when an
    // EXPECT_EQ on a delta list fails.
    if (auto* t = std::get_if<Delta::Text>(&d.piece)) *os << "Text(" << t->text << ")";
    if (auto* t = std::get_if<Delta::Thinking>(&d.piece)) *os << "Thinking(" << t->text << ")";
    if (auto* t = std::get_if<Delta::ToolStart>(&d.piece)) *os << "ToolStart(" << t->id << ", " << t->name << ")";
}
}  // namespace model

namespace {

using kit::json;
using model::Delta;
using testkit::Reply;

// Writes each payload as one "data: " line closed by a blank line, which is what ends an event:
// {"a", "b"} becomes "data: a\n\ndata: b\n\n". Payloads go in unescaped and unchecked, so a case
// can send broken JSON, but a raw line break inside one would split it.
std::string sse(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) out += "data: " + e + "\n\n";
    return out;
}

// What one call gave back. The deltas are kept apart from the turn because they can arrive before
// a call fails, and tests check both sides of that.
struct Outcome {
    // Starts as an error, so an Outcome whose turn was never assigned cannot pass for a successful
    // one.
    kit::Result<model::Turn> turn = kit::err("not run");
    std::vector<Delta> deltas;
};

// Sends one request with a fixed system text and gathers the deltas in the order they arrive.
// Without arguments, both the messages and the tools are empty lists, which is enough for tests
// that look only at the reply.
Outcome run(model::Anthropic& backend, const std::vector<json>& messages = {},
            const std::vector<json>& tools = {}) {
    Outcome out;
    model::ModelRequest req{"You are terse.", messages, tools};
    // The callback holds a reference to the local out, so it may be called only while turn() is
    // running.
    out.turn = backend.turn(req, [&](const Delta& d) { out.deltas.push_back(d); });
    return out;
}

// The headers the backend sent, in order, without those the HTTP client adds on its own.
std::vector<std::pair<std::string, std::string>> sent_headers(const testkit::Recorded& r) {
    // The names are compared with their case. The backend writes its own headers in lower case,
    // such as "content-type", so they pass the filter; a new header added by the client itself has
    // to be listed here, or every exact header comparison fails.
    static const std::vector<std::string> client_own = {"Host", "Accept", "Accept-Encoding", "Content-Length",
                                                        "User-Agent"};
    // A list of pairs, not a map, so that order and repeated headers survive and the tests can
    // check both.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : r.headers)
        if (std::find(client_own.begin(), client_own.end(), k) == client_own.end()) out.emplace_back(k, v);
    return out;
}

// ---- creation and request ----------------------------------------------------------------------------------

TEST(Anthropic, FromEnvPicksKeyThenTokenAndTakesBaseUrlVerbatim) {
    // The beta header's value when an API key is used. The cases that sign in with a token expect
    // the same value with one more flag joined on by a comma.
    const std::string flags = "compact-2026-01-12,server-side-fallback-2026-07-01";
    // One environment and the request it should lead to. For key and token, nullopt means the
    // variable is unset and "" means it is set but empty; the second case of an empty key shows
    // why the two are kept apart. base_suffix goes on the end of the server's address.
    struct Case {
        std::string name;
        std::optional<std::string> key, token;
        std::string base_suffix;
        std::string auth_name, auth_value, beta, path;
    };
    // The key wins when both are present, and an empty key counts as none, so the token is used.
    // The last case pins down that the base address is not tidied: a base ending in "/" followed
    // by "/v1/messages" reaches the server as "//v1/messages".
    std::vector<Case> cases = {
        {"key only", "sk-1", std::nullopt, "", "x-api-key", "sk-1", flags, "/v1/messages"},
        {"key wins over token", "sk-1", "tok", "", "x-api-key", "sk-1", flags, "/v1/messages"},
        {"empty key falls to token", "", "tok", "", "authorization", "Bearer tok", flags + ",oauth-2025-04-20",
         "/v1/messages"},
        {"token only", std::nullopt, "tok", "", "authorization", "Bearer tok", flags + ",oauth-2025-04-20",
         "/v1/messages"},
        {"base with a trailing slash", "sk-1", std::nullopt, "/", "x-api-key", "sk-1", flags, "//v1/messages"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeServer server;
        // A lone message_stop is the smallest body that counts as a finished reply, so the turn
        // succeeds with nothing in it and the test can look at the request alone.
        server.push(Reply::sse({sse({R"({"type":"message_stop"})"})}));
        testkit::EnvGuard env;
        // Both variables are set or unset explicitly in every case, so neither a real key on the
        // machine nor a value from the case before can decide the outcome.
        c.key ? env.set("ANTHROPIC_API_KEY", *c.key) : env.unset("ANTHROPIC_API_KEY");
        c.token ? env.set("ANTHROPIC_AUTH_TOKEN", *c.token) : env.unset("ANTHROPIC_AUTH_TOKEN");
        env.set("ANTHROPIC_BASE_URL", server.url(c.base_suffix));
        auto backend = model::Anthropic::from_env("claude-test", "high");
        // Has to be an ASSERT: the lines below reach through backend, which holds no value when
        // creation failed.
        ASSERT_TRUE(backend.ok()) << backend.error();
        EXPECT_EQ(backend->name(), "claude-test");
        EXPECT_TRUE(backend->server_compaction());
        auto out = run(*backend);
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, c.path);
        // The whole list is compared, so this also proves that just one of the two sign-in headers
        // is sent, and that it comes last.
        EXPECT_EQ(sent_headers(reqs[0]),
                  (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                                    {"anthropic-version", "2026-10-21"},
                                                                    {"anthropic-beta", c.beta},
                                                                    {c.auth_name, c.auth_value}}));
    }
}

TEST(Anthropic, FromEnvWithoutKeyOrToken) {
    // The four ways of having neither: a null pointer stands for an unset variable and "" for one
    // set to nothing. Both have to end in the same message, not in a backend with an empty
    // credential.
    for (auto [key, token] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, nullptr}, {"", ""}, {"", nullptr}, {nullptr, ""}}) {
        testkit::EnvGuard env;
        key ? env.set("ANTHROPIC_API_KEY", key) : env.unset("ANTHROPIC_API_KEY");
        token ? env.set("ANTHROPIC_AUTH_TOKEN", token) : env.unset("ANTHROPIC_AUTH_TOKEN");
        auto backend = model::Anthropic::from_env("m", "low");
        ASSERT_FALSE(backend.ok());
        EXPECT_EQ(backend.error(), "Set ANTHROPIC_API_KEY (or ANTHROPIC_AUTH_TOKEN) to talk to Claude.");
    }
}

TEST(Anthropic, RequestBodyIsExactAndCompact) {
    testkit::FakeServer server;
    // One reply for each of the two runs below, since each run sends a request of its own.
    server.push(Reply::sse({sse({R"({"type":"message_stop"})"})}));
    server.push(Reply::sse({sse({R"({"type":"message_stop"})"})}));
    // Made with create and an empty key, which it accepts, whereas from_env refuses to build a
    // backend from an empty environment. The header check at the end relies on this.
    auto backend = model::Anthropic::create("claude-test", "max", "", server.url());
    std::vector<json> messages = {
        json::parse(R"({"role":"user","content":"hi"})"),
        json::parse(R"({"role":"assistant","content":[{"type":"thinking","thinking":"hm","signature":"s"},
                        {"type":"text","text":"yo"}]})"),
    };
    ASSERT_TRUE(run(backend, messages).turn.ok());
    std::vector<json> tools = {json::parse(R"({"name":"read","description":"d","input_schema":{"type":"object"}})")};
    ASSERT_TRUE(run(backend, {}, tools).turn.ok());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/v1/messages");
    // Compared as text, not as parsed JSON, so key order and spacing count too. Keys come out
    // sorted at every level: the thinking block given as type, thinking, signature is sent as
    // signature, thinking, type. An empty tool list is still sent, as "tools":[].
    EXPECT_EQ(reqs[0].body,
              R"({"cache_control":{"type":"ephemeral"},)"
              R"("context_management":{"edits":[{"type":"compact_20260112"}]},)"
              R"("fallbacks":"default","max_tokens":64000,)"
              R"("messages":[{"content":"hi","role":"user"},)"
              R"({"content":[{"signature":"s","thinking":"hm","type":"thinking"},{"text":"yo","type":"text"}],)"
              R"("role":"assistant"}],)"
              R"("model":"claude-test","output_config":{"effort":"max"},"stream":true,)"
              R"("system":[{"text":"You are terse.","type":"text"}],)"
              R"("thinking":{"display":"summarized","type":"adaptive"},"tools":[]})");
    // The exact text is settled by the first request, so here only the two fields that differ are
    // read: the tools pass through unchanged, and an empty message list stays an empty array.
    auto second = json::parse(reqs[1].body);
    EXPECT_EQ(second["tools"], json(tools));
    EXPECT_EQ(second["messages"], json::array());
    // An empty key is still sent.
    auto auth = sent_headers(reqs[0]).back();
    EXPECT_EQ(auth, (std::pair<std::string, std::string>{"x-api-key", ""}));
}

// A kept reply that broke off goes to the model as a plain reply of its text: without its mark, without
// text that is only white space (the provider refuses it), cut to a bound on a character's edge, and left
// out when nothing is left of it; the user's messages on either side of one left out go as one.
TEST(Anthropic, BrokenOffRepliesGoWithoutTheirMark) {
    testkit::FakeServer server;
    server.push(Reply::sse({sse({R"({"type":"message_stop"})"})}));
    auto backend = model::Anthropic::create("m", "low", "k", server.url());
    // Built so that the bound falls inside a character. The "a"s fill all but one byte, and the
    // two-byte é would straddle the limit, so the cut has to move back before it. What is left out
    // is é and "tail", 2 + 4 = 6 bytes, the number the note below must give.
    const std::string long_text = std::string(model::MAX_RESENT_BYTES - 1, 'a') + "\u00e9" + "tail";
    const std::vector<json> messages = {
        {{"content", "one"}, {"role", "user"}},
        {{"broken_off", "stream: cut"}, {"content", {{{"text", "Half"}, {"type", "text"}}, {{"text", " \n"}, {"type", "text"}}}},
         {"role", "assistant"}},
        {{"content", "two"}, {"role", "user"}},
        {{"broken_off", "API 429: busy"}, {"content", json::array()}, {"role", "assistant"}},
        {{"content", "three"}, {"role", "user"}},
        {{"broken_off", "stream: answer longer than 16 MiB"}, {"content", {{{"text", long_text}, {"type", "text"}}}},
         {"role", "assistant"}},
        {{"content", "four"}, {"role", "user"}},
    };
    ASSERT_TRUE(run(backend, messages).turn.ok());
    const json sent = json::parse(server.requests().at(0).body)["messages"];
    // Seven messages become five: the reply with empty content is dropped, and "two" and "three",
    // now neighbours, are joined into one user message. ASSERT, because the checks below index
    // into the list.
    ASSERT_EQ(sent.size(), 5u);
    // The block holding only a space and a line break is gone, and so is the broken_off field.
    EXPECT_EQ(sent[1], json::parse(R"({"content":[{"text":"Half","type":"text"}],"role":"assistant"})"));
    EXPECT_EQ(sent[2], json::parse(R"({"content":"two\n\nthree","role":"user"})"));
    EXPECT_EQ(sent[3]["content"][0]["text"], std::string(model::MAX_RESENT_BYTES - 1, 'a'));
    // The note is a text block of its own after the cut text, so the kept text itself stays
    // exactly what the model wrote.
    EXPECT_EQ(sent[3]["content"][1]["text"], "[the rest of this answer, 6 bytes, is left out here]");
    EXPECT_FALSE(sent[3].contains("broken_off"));
    // An ordinary message after a shortened reply goes out as it was given.
    EXPECT_EQ(sent[4], messages[6]);
}

TEST(Anthropic, RequestFailureIsPassedOnUnchanged) {
    testkit::FakeServer server;
    server.push(Reply::json(401, R"({"type":"error"})"));
    auto backend = model::Anthropic::create("m", "low", "bad", server.url());
    auto out = run(backend);
    ASSERT_FALSE(out.turn.ok());
    // The error is the status and the reply's body as received, with no parsing of the JSON in it.
    EXPECT_EQ(out.turn.error(), R"(API 401: {"type":"error"})");
}

// A key read from the environment or keys.json with a line break in it would add a request header of
// its own; it is refused before anything is sent, and not retried.
TEST(Anthropic, KeyWithALineBreakIsRefused) {
    testkit::FakeServer server;
    // A line break in the middle, one at the very end, and the DEL character. DEL lies above the
    // printable range, so a check for codes below the space alone would let the third key through.
    for (const char* key : {"sk-1\r\nX-Injected: yes", "sk-1\n", "sk\x7f"}) {
        auto backend = model::Anthropic::create("m", "low", key, server.url());
        auto out = run(backend);
        ASSERT_FALSE(out.turn.ok());
        EXPECT_EQ(out.turn.error(), "network: the x-api-key header holds a control character");
    }
    // One server serves all three keys, so a single look after the loop shows that none of them
    // led to a request.
    EXPECT_TRUE(server.requests().empty());
}

// ---- event assembly ------------------------------------------------------------------------------------------

struct AssemblyCase {
    // One stream and what it should be assembled into. When error is set, content, stop_reason and
    // usage are not looked at, so failing cases leave them empty; deltas is compared either way.
    std::string name;
    std::vector<std::string> events;
    std::string content;  // JSON array
    std::string stop_reason;
    // "{}" means no usage ever arrived, while "null" is what a message_start without usage leaves
    // behind.
    std::string usage;  // JSON
    std::vector<Delta> deltas;
    // Only the beginning is compared. A prefix ending in ": " also demands that some reason
    // follows it, without fixing the wording.
    std::string error;  // when set, the call fails with a text starting so
};

TEST(Anthropic, EventAssembly) {
    const std::string text_start = R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
    // Builds a case with one tool call whose input comes in the given pieces. The start event
    // carries an input of its own, {"was":"sent"}, which no expected result contains: the pieces
    // replace it, and with no pieces the input is {}.
    auto tool_case = [](std::string name, std::vector<std::string> pieces, std::string input) {
        std::vector<std::string> ev = {
            R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t1","name":"grep","input":{"was":"sent"}}})"};
        // Dumping the piece as a JSON string quotes and escapes it, so a fragment such as {"pat
        // travels inside a valid event although it is not valid JSON itself.
        for (auto& p : pieces)
            ev.push_back(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
                         json(p).dump() + "}}");
        ev.push_back(R"({"type":"content_block_stop","index":0})");
        // input is spliced in as JSON text, not as a string, so callers pass "42" for the number
        // 42. However many pieces there are, just one ToolStart is expected, since input pieces
        // are not passed on.
        return AssemblyCase{std::move(name), ev,
                            R"([{"id":"t1","input":)" + input + R"(,"name":"grep","type":"tool_use"}])", "", "{}",
                            {Delta::ToolStart{"t1", "grep"}}, ""};
    };
    // Some results to keep in mind: a missing index, 0.0 and -1 all mean block 0, so "b", "c" and
    // "d" join "a". Text for a block that never started is passed on but not stored. Tool input
    // that does not parse is kept whole under "__invalid_json", so {"a": 1 keeps its spaces on
    // both sides. A later string field is appended, while a number such as "signature":7 replaces
    // what was there.
    std::vector<AssemblyCase> cases = {
        {"start at index 2 leaves gaps out",
         {R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":"c"}})"},
         R"([{"text":"c","type":"text"}])", "", "{}", {}, ""},
        {"missing or non-integer index means 0",
         {R"({"type":"content_block_start","content_block":{"type":"text","text":"a"}})",
          R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"b"}})",
          R"({"type":"content_block_delta","index":0.0,"delta":{"type":"text_delta","text":"c"}})",
          R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"d"}})"},
         R"([{"text":"abcd","type":"text"}])", "", "{}", {Delta::Text{"b"}, Delta::Text{"c"}, Delta::Text{"d"}}, ""},
        {"delta for an unstarted block still passes its text",
         {text_start, R"({"type":"content_block_delta","index":5,"delta":{"type":"text_delta","text":"x"}})",
          R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
          R"({"type":"content_block_stop","index":3})"},
         R"([{"text":"","type":"text"}])", "", "{}", {Delta::Text{"x"}}, ""},
        {"thinking with a signature, and a delta kind not named",
         {R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let "}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"me"}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQ"}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"B=="}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"odd_delta","thinking":"!","extra":[1]}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"odd_delta","signature":7}})"},
         R"([{"extra":[1],"signature":7,"thinking":"Let me!","type":"thinking"}])", "", "{}",
         {Delta::Thinking{"Let "}, Delta::Thinking{"me"}}, ""},
        {"usage replaced at message start, then merged",
         {R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9}})",
          R"({"type":"message_delta","delta":{},"usage":{"cache_read_input_tokens":2}})"},
         "[]", "tool_use", R"({"cache_read_input_tokens":2,"input_tokens":5,"output_tokens":9})", {}, ""},
        {"message start without usage makes it null",
         {R"({"type":"message_delta","usage":{"output_tokens":1}})", R"({"type":"message_start","message":{}})"},
         "[]", "", "null", {}, ""},
        {"a later usage turns null into an object",
         {R"({"type":"message_start","message":{"id":"m"}})",
          R"({"type":"message_delta","delta":{"stop_reason":7},"usage":{"output_tokens":3}})"},
         "[]", "", R"({"output_tokens":3})", {}, ""},
        {"ping and unknown events are ignored",
         {R"({"type":"ping"})", R"({"type":"message_stop"})", R"({"kind":"x"})", R"([1,2])", "7"}, "[]", "", "{}", {},
         ""},
        tool_case("tool input in pieces", {"{\"pat", "tern\": \"a\",", " \"n\": [1]}"}, R"({"n":[1],"pattern":"a"})"),
        tool_case("tool input cut short", {" {\"a\": 1", " "}, R"({"__invalid_json":" {\"a\": 1 "})"),
        tool_case("tool input of spaces", {"  ", "\n"}, "{}"),
        tool_case("tool input never sent", {}, "{}"),
        tool_case("tool input a bare value", {"42"}, "42"),
        {"error event",
         {text_start, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}, "", "", "", {},
         R"(stream error: {"message":"Overloaded","type":"overloaded_error"})"},
        {"error event without error", {R"({"type":"error"})"}, "", "", "", {}, "stream error: null"},
        {"payload that is not JSON", {text_start, "{\"type\":"}, "", "", "", {}, "bad event: "},
        {"index far beyond the blocks",
         {text_start, R"({"type":"content_block_start","index":5000,"content_block":{"type":"text"}})"}, "", "", "",
         {}, "bad event: "},
        {"indexes jumping a thousand at a time stop at the bound on the total",
         [] {
             std::vector<std::string> events;
             // Sends indexes 1000, 2000 and on to 11000. No single jump is too far, as a gap of a
             // thousand is still filled, so only a bound on the total can stop it. It does so at
             // the tenth event, index 10000, and the eleventh is never used.
             for (int i = 1; i <= 11; ++i)
                 events.push_back(R"({"type":"content_block_start","index":)" + std::to_string(i * 1000) +
                                  R"(,"content_block":{"type":"text"}})");
             return events;
         }(),
         "", "", "", {}, "bad event: index 10000 is beyond"},
        {"payload nested too deep", {text_start, std::string(100000, '[')}, "", "", "", {}, "bad event: nesting"},
        {"index a thousand past the end is still filled",
         {R"({"type":"content_block_start","index":1000,"content_block":{"type":"text","text":"far"}})"},
         R"([{"text":"far","type":"text"}])", "", "{}", {}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeServer server;
        // Every reply here closes as the provider closes one; a body that ends before that is tested below.
        server.push(Reply::sse({sse(c.events) + sse({R"({"type":"message_stop"})"})}));
        auto backend = model::Anthropic::create("m", "low", "k", server.url());
        auto out = run(backend);
        // Checked before the split into failure and success, so failing cases also prove that
        // nothing unexpected was passed on before the error.
        EXPECT_EQ(out.deltas, c.deltas);
        if (!c.error.empty()) {
            ASSERT_FALSE(out.turn.ok());
            EXPECT_TRUE(out.turn.error().starts_with(c.error)) << out.turn.error();
            if (c.error.ends_with(": ")) {
                EXPECT_GT(out.turn.error().size(), c.error.size());
            }
            // A failed call has no turn to read, so the checks below are skipped for it.
            continue;
        }
        // A failing ASSERT leaves the whole test, not just this round, so the cases after it do
        // not run; the trace names the one that stopped it.
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        // Compared as parsed JSON, so unlike in the request test the order of keys does not matter
        // here.
        EXPECT_EQ(json(out.turn->content), json::parse(c.content));
        EXPECT_EQ(out.turn->stop_reason, c.stop_reason);
        EXPECT_EQ(out.turn->usage, json::parse(c.usage));
    }
}

// A body that ends without "message_stop", with no transfer error, held only part of the reply: the call
// fails as a broken stream, and what was passed on until then stays passed on.
TEST(Anthropic, BodyEndingBeforeMessageStopIsABrokenStream) {
    // The part shared by all cases: one open text block that has received two pieces.
    const std::vector<std::string> start = {
        R"({"type":"message_start","message":{"usage":{"input_tokens":5}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half an "}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"answer"}})"};
    // Each case breaks off later than the one before. The last has even received its stop reason,
    // which shows that a stop reason does not count as the end of the reply; only message_stop
    // does.
    const struct {
        const char* what;
        std::vector<std::string> more;
    } cases[] = {
        {"after a delta", {}},
        {"after the block's end", {R"({"type":"content_block_stop","index":0})"}},
        {"after the stop reason", {R"({"type":"content_block_stop","index":0})",
                                   R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events = start;
        events.insert(events.end(), c.more.begin(), c.more.end());
        testkit::FakeServer server;
        // No closing event is added here, unlike in EventAssembly; its absence is what is being
        // tested.
        server.push(Reply::sse({sse(events)}));
        auto backend = model::Anthropic::create("m", "low", "k", server.url());
        auto out = run(backend);
        ASSERT_FALSE(out.turn.ok());
        EXPECT_EQ(out.turn.error(), "stream: the answer ended before its closing event");
        // Both pieces reach the caller although the call fails, so a caller can still show or keep
        // the half answer.
        EXPECT_EQ(out.deltas, (std::vector<Delta>{Delta::Text{"Half an "}, Delta::Text{"answer"}}));
    }
}

TEST(Anthropic, RealisticStreamEndToEnd) {
    // Events as the provider writes them, cut into chunks at awkward places.
    std::string body =
        "event: message_start\n"
        R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],)"
        R"("model":"m","stop_reason":null,"usage":{"input_tokens":120,"cache_read_input_tokens":80,"output_tokens":1}}})"
        "\r\n\r\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n"
        "event: content_block_start\n"
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"The user wants "}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"two files."}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EuYBCkQYAiJA"}})"
        "\n\n"
        R"(data: {"type":"content_block_stop","index":0})"
        "\n\n"
        R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Reading both "}})"
        "\n\n"
        "event: ping\ndata: {\"type\": \"ping\"}\n\n"
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"files — ünïcode."}})"
        "\n\n"
        R"(data: {"type":"content_block_stop","index":1})"
        "\n\n"
        R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_a","name":"read","input":{}}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a."}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"txt\"}"}})"
        "\n\n"
        R"(data: {"type":"content_block_stop","index":2})"
        "\n\n"
        R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"toolu_b","name":"read","input":{}}})"
        "\n\n"
        R"(data: {"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"b.txt\",\"limit\":10}"}})"
        "\n\n"
        R"(data: {"type":"content_block_stop","index":3})"
        "\n\n"
        "event: message_delta\n"
        R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":87}})"
        "\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    std::vector<std::string> chunks;
    // Cuts every 97 bytes with no regard for lines, events or characters, so the reader has to
    // hold back an unfinished piece until the rest arrives. substr shortens the last chunk by
    // itself.
    for (std::size_t i = 0; i < body.size(); i += 97) chunks.push_back(body.substr(i, 97));

    testkit::FakeServer server;
    server.push(Reply::sse(chunks, 1));
    auto backend = model::Anthropic::create("m", "high", "k", server.url());
    std::vector<json> messages = {json::parse(R"({"role":"user","content":"read a.txt and b.txt"})")};
    auto out = run(backend, messages);
    ASSERT_TRUE(out.turn.ok()) << out.turn.error();

    // Pings, the signature and the pieces of tool input leave no trace here. Each tool is
    // announced once, when its block starts, and the order is that of the stream.
    EXPECT_EQ(out.deltas, (std::vector<Delta>{Delta::Thinking{"The user wants "}, Delta::Thinking{"two files."},
                                              Delta::Text{"Reading both "}, Delta::Text{"files — ünïcode."},
                                              Delta::ToolStart{"toolu_a", "read"},
                                              Delta::ToolStart{"toolu_b", "read"}}));
    // Pieces are joined within their own block: for the first tool, an empty piece, {"path": "a.
    // and txt"} give {"path":"a.txt"}. The signature fills the empty one from the block's start.
    EXPECT_EQ(json(out.turn->content), json::parse(R"([
        {"type":"thinking","thinking":"The user wants two files.","signature":"EuYBCkQYAiJA"},
        {"type":"text","text":"Reading both files — ünïcode."},
        {"type":"tool_use","id":"toolu_a","name":"read","input":{"path":"a.txt"}},
        {"type":"tool_use","id":"toolu_b","name":"read","input":{"path":"b.txt","limit":10}}])"));
    EXPECT_EQ(out.turn->stop_reason, "tool_use");
    // The closing usage overwrites only what it names: output_tokens goes from 1 to 87, and the
    // two input counts from message_start stay.
    EXPECT_EQ(out.turn->usage, json::parse(R"({"input_tokens":120,"cache_read_input_tokens":80,"output_tokens":87})"));
}

// A stream that never ends is ended once its answer (text and thinking together) passes a bound far
// above any real one: what was passed on stays with the caller, and memory stays bounded.
TEST(Anthropic, EndlessAnswerEndsAtTheBound) {
    const std::string piece(testkit::kEndlessPiece, 'x');
    testkit::FakeServer server;
    // The opening starts both blocks once; the part that repeats then feeds one piece to each in
    // turn, so that thinking and text have to be counted together to stop at the bound.
    server.push(Reply::endless_sse(
        R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})" "\n\n"
        R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})" "\n\n",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":")" + piece +
            "\"}}\n\n" R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":")" + piece +
            "\"}}\n\n"));
    auto backend = model::Anthropic::create("m", "high", "k", server.url());
    auto out = testkit::run_endless(backend);
    EXPECT_EQ(out.error, "stream: answer longer than 16 MiB");
    // The stop must come neither early nor late: within two pieces below the bound, and never
    // above it. Counting thinking and text apart would let through about twice as much and fail
    // the next check.
    EXPECT_GT(out.passed, model::MAX_ANSWER_BYTES - 2 * testkit::kEndlessPiece);
    EXPECT_LE(out.passed, model::MAX_ANSWER_BYTES);
    // Leaves generous room above the size of the answer itself, but a buffer that grew with the
    // endless stream would pass it.
    EXPECT_LT(out.peak_added_kb, 200'000);
}

TEST(Anthropic, AppendFields) {
    struct Case {
        std::string target, source, want;
    };
    // The rules, one case each: two strings are joined, a field new to the target is added, and
    // any other pairing takes the source's value, so objects and arrays are replaced, not merged.
    // "type" is the exception and keeps the target's value; without that, a text block would end
    // up as "texttext_delta".
    std::vector<Case> cases = {
        {R"({"type":"text","text":"ab"})", R"({"type":"text_delta","text":"cd"})", R"({"type":"text","text":"abcd"})"},
        {R"({"a":"x"})", R"({"b":"y"})", R"({"a":"x","b":"y"})"},
        {R"({"a":"x"})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":5})", R"({"a":"x"})", R"({"a":"x"})"},
        {R"({"a":{"k":"1"}})", R"({"a":{"j":"2"}})", R"({"a":{"j":"2"}})"},
        {R"({"a":[1]})", R"({"a":[2]})", R"({"a":[2]})"},
        {R"({"type":"t"})", R"({"type":"u"})", R"({"type":"t"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.target + " + " + c.source);
        json target = json::parse(c.target);
        // Changes target in place, which is why it is parsed into a variable of its own first.
        model::append_fields(target, json::parse(c.source));
        EXPECT_EQ(target, json::parse(c.want));
    }
}

}  // namespace
