// The ChatGPT backend: the Responses API body, the credential kept fresh, the fallback across models, the
// remembered model and the reading of the event stream.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "chatgpt/auth.hpp"
#include "chatgpt/chatgpt.hpp"
#include "chatgpt/settings.hpp"
#include "support.hpp"
#include "delta_print.hpp"
#include "testkit.hpp"

namespace {

using chatgpt::Auth;
using chatgpt_test::jwt;
using chatgpt_test::SettingsGuard;
using kit::json;
using model::Delta;
using testkit::Recorded;
using testkit::Reply;
namespace text = chatgpt::text;

// The fake clock starts here, and expiry times in these tests are offsets from it, so none of them
// depends on the real time.
constexpr std::uint64_t NOW = 1'700'000'000;
// The expected order of the built-in candidates. The fallback tests depend on it too: when
// gpt-6.2-sol is refused, the next one asked is the first entry.
const std::vector<std::string> FIXED = {"gpt-6.2-astra", "gpt-6.2-sol", "gpt-6.1-sol", "gpt-6-luna", "gpt-5.6"};

// Frames each payload as one event, so {"a", "b"} becomes "data: a\n\ndata: b\n\n". A payload must
// not contain a newline, as the rest of it would fall outside its data line.
std::string sse(const std::vector<std::string>& payloads) {
    std::string out;
    for (const auto& p : payloads) out += "data: " + p + "\n\n";
    return out;
}

// A closing event. A stream without one counts as cut short and fails the call, so successful
// replies need it at the end.
const std::string COMPLETED = R"({"type":"response.completed","response":{"usage":{"input_tokens":10,"output_tokens":3}}})";

Reply ok_stream() { return Reply::sse({sse({R"({"type":"response.output_text.delta","delta":"hi"})", COMPLETED})}); }

// A fake issuer and ChatGPT backend on one server, a fake clock and a signed-in credential file.
class Backend : public ::testing::Test {
protected:
    testkit::FakeTime time{static_cast<double>(NOW)};
    testkit::FakeServer server;
    // Members are built in the order they are declared, so the server must stand above this one:
    // the lambda already asks it for its URL. Issuer and backend share that URL and are told apart
    // by request path.
    SettingsGuard settings{[this] {
        chatgpt::Settings s;
        s.issuer = server.url();
        s.backend = server.url();
        s.client_id = "app_TESTCLIENT0123456789abcd";
        return s;
    }()};
    testkit::TempDir dir;
    std::filesystem::path path = dir / "chatgpt.json";

    // Guards the two handlers and the refresh token bookkeeping, which are touched both by the
    // test and by the server while it answers.
    std::mutex mu;
    std::function<Reply(const Recorded&)> on_token = [this](const Recorded& r) { return rotate(r); };
    std::function<Reply(const Recorded&)> on_responses = [](const Recorded&) { return ok_stream(); };
    // Tokens already spent at the issuer. The set lives for the whole test, so a test that signs
    // in several times and refreshes needs a new refresh token each time.
    std::set<std::string> used_refresh_tokens;
    int issued = 0;

    void SetUp() override {
        server.on([this](const Recorded& r) {
            // The handler is copied under the lock and called after it is released. rotate takes
            // the same mutex, which is not recursive, so calling it with the lock held would
            // deadlock; a sleeping handler would also hold up other requests.
            std::function<Reply(const Recorded&)> h;
            {
                std::lock_guard lk(mu);
                h = r.path == "/oauth/token" ? on_token : on_responses;
            }
            return h(r);
        });
        // An hour left is well outside the refresh margin, so a test sees no token request unless
        // it arranges one.
        sign_in(NOW + 3600);
    }

    // Replaces the credential file through the real save, so fields not given here, such as the
    // remembered model, are reset. A failed ASSERT leaves this helper only, not the test that
    // called it.
    void sign_in(std::uint64_t expires_at, std::optional<std::string> model = std::nullopt,
                 std::string refresh = "ref-0") {
        ASSERT_TRUE(chatgpt::save(path, Auth{"acc-0", refresh, "acct-1", "me@x", expires_at, model}).ok());
    }

    // A single-use refresh token rotation, as the issuer does it.
    Reply rotate(const Recorded& r) {
        // 14 is the length of "refresh_token=". The earlier "grant_type=refresh_token&" does not
        // match because no equals sign follows it, so the search lands on the parameter itself:
        // "ref-0&client_id=..." remains, and the next line cuts it to "ref-0".
        std::string token = r.body.substr(r.body.find("refresh_token=") + 14);
        token = token.substr(0, token.find('&'));
        std::lock_guard lk(mu);
        // insert reports false for a token seen before, so a second use is refused just as an
        // unknown grant would be. This is what exposes a duplicate refresh.
        if (!used_refresh_tokens.insert(token).second) return Reply::json(400, R"({"error":"invalid_grant"})");
        ++issued;
        // The expiry travels only inside the token, as its exp claim. The counter n makes each
        // access token differ from the last, and the refresh token is numbered with it: the first
        // rotation gives "ref-1".
        return Reply::json(200, kit::dump(json{{"access_token", jwt({{"exp", NOW + 7200}, {"n", issued}})},
                                               {"refresh_token", "ref-" + std::to_string(issued)}}));
    }

    // Returns copies in the order the server recorded them, covering the whole test so far. Tests
    // with several calls therefore compare against a count taken earlier.
    std::vector<Recorded> requests_to(const std::string& p) {
        std::vector<Recorded> out;
        for (auto& r : server.requests())
            if (r.path == p) out.push_back(r);
        return out;
    }
    std::vector<Recorded> responses() { return requests_to("/backend-api/codex/responses"); }
    std::vector<Recorded> token_posts() { return requests_to("/oauth/token"); }

    // Creation reads the credential file, so a usable one must be in place first; without it
    // create returns an error and there is nothing to move out.
    chatgpt::ChatGpt make(const std::string& model = "gpt-6.2-sol") {
        auto b = chatgpt::ChatGpt::create(model, path);
        EXPECT_TRUE(b.ok());
        return std::move(*b);
    }

    struct Outcome {
        // Starts as an error, so a call that never ran cannot pass for a success.
        kit::Result<model::Turn> turn = kit::err("not run");
        std::vector<Delta> deltas;
    };
    // Runs one turn with a single user message and keeps the deltas in arrival order, so a test
    // can check both what was streamed and what was finally returned.
    Outcome call(chatgpt::ChatGpt& b) {
        Outcome out;
        std::vector<json> messages = {{{"role", "user"}, {"content", "hello"}}};
        out.turn = b.turn({"sys", messages, {}}, [&](const Delta& d) { out.deltas.push_back(d); });
        return out;
    }
    Outcome call_streaming(const std::string& body) {
        {
            std::lock_guard lk(mu);
            // The body is captured by value because the handler stays installed after this
            // function returns. The lock matches the one the server takes when it copies the
            // handler.
            on_responses = [body](const Recorded&) { return Reply::sse({body}); };
        }
        auto b = make();
        return call(b);
    }
    // The model named in each request body, in order, which shows the path the fallback took.
    std::vector<std::string> models_asked() {
        std::vector<std::string> out;
        for (auto& r : responses()) out.push_back(json::parse(r.body)["model"]);
        return out;
    }
};

}  // namespace

// ---- request body --------------------------------------------------------------------------------

TEST_F(Backend, BodyConvertsTheConversationToResponsesItems) {
    // Each message covers a rule: tool results become items of their own ahead of the remaining
    // user content, calls follow their message's text, and thinking is dropped. Messages left with
    // nothing to send, including a broken-off one without content, disappear, while a partial
    // answer is kept. Content that is a bare object rather than a list or string also yields
    // nothing.
    const std::vector<json> messages = {
        {{"role", "user"}, {"content", "plain"}},
        {{"role", "assistant"}, {"content", "said"}},
        {{"role", "user"},
         {"content",
          {{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", "out 1"}, {"is_error", true}},
           {{"type", "text"}, {"text", "and"}},
           {{"type", "tool_result"}, {"tool_use_id", "c2"},
            {"content", {{{"type", "text"}, {"text", "A"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "B"}}}}},
           {{"type", "image"}, {"source", {{"data", "QQ"}}}},
           {{"type", "tool_result"}, {"tool_use_id", "c3"}, {"content", 42}},
           {{"type", "tool_result"}, {"tool_use_id", "c4"}}}}},
        {{"role", "assistant"},
         {"content",
          {{{"type", "thinking"}, {"thinking", "hmm"}},
           {{"type", "tool_use"}, {"id", "c5"}, {"name", "read"}, {"input", {{"b", 1}, {"a", "x"}}}},
           {{"type", "text"}, {"text", "Reading."}},
           {{"type", "tool_use"}, {"id", "c6"}, {"name", "edit"}, {"input", {{"__invalid_json", "{"}}}},
           {{"type", "tool_use"}, {"id", "c7"}, {"name", "none"}},
           {{"type", "image"}, {"source", {{"media_type", "image/webp"}, {"data", "W"}}}}}}},
        {{"role", "user"}, {"content", json::array()}},
        {{"role", "assistant"}, {"content", {{{"type", "thinking"}, {"thinking", "only"}}}}},
        {{"role", "user"}, {"content", {{"type", "text"}}}},
        {{"content", "no role"}},
        {{"broken_off", "stream: cut"}, {"content", {{{"type", "text"}, {"text", "Half"}}}}, {"role", "assistant"}},
        {{"broken_off", "API 429: busy"}, {"content", json::array()}, {"role", "assistant"}},
    };
    // eager_input_streaming must not reach the request, and a tool with only a name must still
    // send its description and parameters, as null.
    const std::vector<json> tools = {
        {{"name", "read"}, {"description", "Reads."}, {"input_schema", {{"type", "object"}}}, {"eager_input_streaming", true}},
        {{"name", "bare"}}};
    auto b = make("gpt-6-luna");
    json body = b.body({"the system", messages, tools});
    // Parsed values are compared, so key order in objects is free but the order of items counts.
    // Text parts of a result join with a newline ("A\nB"), the number 42 becomes "42" and absent
    // content "null". An image without a media type is sent as PNG. The call c6, whose input was
    // never valid JSON, gets its raw text "{" back as arguments.
    EXPECT_EQ(body, json::parse(R"({
        "model":"gpt-6-luna","instructions":"the system","tool_choice":"auto","parallel_tool_calls":false,
        "store":false,"stream":true,
        "tools":[
            {"type":"function","name":"read","description":"Reads.","parameters":{"type":"object"},"strict":false},
            {"type":"function","name":"bare","description":null,"parameters":null,"strict":false}],
        "input":[
            {"role":"user","content":[{"type":"input_text","text":"plain"}]},
            {"role":"assistant","content":[{"type":"output_text","text":"said"}]},
            {"type":"function_call_output","call_id":"c1","output":"out 1"},
            {"type":"function_call_output","call_id":"c2","output":"A\nB"},
            {"type":"function_call_output","call_id":"c3","output":"42"},
            {"type":"function_call_output","call_id":"c4","output":"null"},
            {"role":"user","content":[{"type":"input_text","text":"and"},
                                      {"type":"input_image","image_url":"data:image/png;base64,QQ"}]},
            {"role":"assistant","content":[{"type":"output_text","text":"Reading."},
                                           {"type":"input_image","image_url":"data:image/webp;base64,W"}]},
            {"type":"function_call","call_id":"c5","name":"read","arguments":"{\"a\":\"x\",\"b\":1}"},
            {"type":"function_call","call_id":"c6","name":"edit","arguments":"{"},
            {"type":"function_call","call_id":"c7","name":"none","arguments":"null"},
            {"role":null,"content":[{"type":"output_text","text":"no role"}]},
            {"role":"assistant","content":[{"type":"output_text","text":"Half"}]}
        ]})"));
    // No effort has been set yet, and the key must then be absent altogether rather than null.
    EXPECT_FALSE(body.contains("reasoning"));

    b.set_effort("high");
    json with_effort = b.body({"", {}, {}});
    EXPECT_EQ(with_effort["reasoning"], json::parse(R"({"effort":"high","summary":"auto"})"));
    // Empty lists are still sent as [], and tool_choice stays "auto" even without tools.
    EXPECT_EQ(with_effort["tools"], json::array());
    EXPECT_EQ(with_effort["input"], json::array());
    EXPECT_EQ(with_effort["tool_choice"], "auto");
}

// ---- candidates and fallback ---------------------------------------------------------------------

TEST_F(Backend, CandidateListsPutChosenThenRememberedThenFixed) {
    struct Case {
        std::string model;
        std::optional<std::string> remembered;
        std::vector<std::string> expected;
    };
    // "auto" adds no entry of its own, and a model already listed is not repeated. For "my-model"
    // with gpt-6-luna remembered, those two come first and the built-in list follows without
    // gpt-6-luna: six entries in all.
    const Case cases[] = {
        {"auto", std::nullopt, FIXED},
        {"gpt-6.2-sol", "gpt-6.2-sol", {"gpt-6.2-sol", "gpt-6.2-astra", "gpt-6.1-sol", "gpt-6-luna", "gpt-5.6"}},
        {"my-model", "gpt-6-luna", {"my-model", "gpt-6-luna", "gpt-6.2-astra", "gpt-6.2-sol", "gpt-6.1-sol", "gpt-5.6"}},
        {"auto", "gpt-5.6", {"gpt-5.6", "gpt-6.2-astra", "gpt-6.2-sol", "gpt-6.1-sol", "gpt-6-luna"}},
    };
    for (const auto& c : cases) EXPECT_EQ(make(c.model).candidates(c.remembered), c.expected) << c.model;

    // Every candidate unavailable: each is asked once, in order, and the last one's error ends the call.
    sign_in(NOW + 3600, "gpt-6-luna");
    // The reply repeats the requested model, so the final error shows which candidate it came
    // from: gpt-5.6, the last in the list.
    on_responses = [](const Recorded& r) {
        return Reply::json(400, R"({"error":{"code":"model_not_found","model":")" +
                                    json::parse(r.body)["model"].get<std::string>() + "\"}}");
    };
    auto b = make("my-model");
    auto out = call(b);
    // Reuses the third table row, whose chosen and remembered models match this setup.
    EXPECT_EQ(models_asked(), cases[2].expected);
    EXPECT_EQ(out.turn.error(), R"(API 400: {"error":{"code":"model_not_found","model":"gpt-5.6"}})");
    // No model answered, so the remembered one must stay as it was.
    EXPECT_EQ(chatgpt::load(path)->model, "gpt-6-luna");
}

TEST_F(Backend, UnavailableModelFallsBackAndTheAnswererIsRemembered) {
    // Each of these wordings alone must mark the model as unavailable. They arrive as plain text
    // with status 404, where the previous test used JSON with 400.
    const char* unavailable[] = {"The model is not supported on your plan", "model_not_found",
                                 "The model `x` does not exist"};
    for (const char* why : unavailable) {
        SCOPED_TRACE(why);
        sign_in(NOW + 3600);
        int n = 0;
        // The first request of the round is refused and later ones succeed, so exactly one step of
        // the fallback is taken.
        on_responses = [&n, why](const Recorded&) { return n++ == 0 ? Reply::json(404, why) : ok_stream(); };
        auto b = make("gpt-6.2-sol");
        auto out = call(b);
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        // gpt-6.2-sol was chosen and refused, so the first built-in model answered and is now in
        // the file.
        EXPECT_EQ(chatgpt::load(path)->model, "gpt-6.2-astra");
    }
    // Three rounds of two requests each: the refused model and the one that answered.
    EXPECT_EQ(models_asked().size(), 6u);

    // A success with the remembered model leaves the file as it is.
    const std::string before = dir.read("chatgpt.json") ;
    std::string marked = before;
    // Position 1 is just after the opening brace. Loading accepts the extra key but saving drops
    // it, so its survival proves that the file was not written.
    marked.insert(1, R"("note":1,)");  // would vanish on any rewrite
    dir.write("chatgpt.json", marked);
    on_responses = [](const Recorded&) { return ok_stream(); };
    // With "auto" the remembered model is the first candidate, and its immediate success gives no
    // reason to save.
    auto b = make("auto");
    ASSERT_TRUE(call(b).turn.ok());
    EXPECT_EQ(models_asked().back(), "gpt-6.2-astra");
    EXPECT_EQ(dir.read("chatgpt.json"), marked);

    // Other failures end the call at once.
    on_responses = [](const Recorded&) { return Reply::json(400, "bad request"); };
    // The server still holds the requests of the earlier rounds, so only the difference counts:
    // one more means neither a retry nor a fallback.
    auto before_count = responses().size();
    EXPECT_EQ(call(b).turn.error(), "API 400: bad request");
    EXPECT_EQ(responses().size(), before_count + 1);
}

TEST_F(Backend, PlanLimitEndsTheCallWithoutFallback) {
    // The body contains the very words that mark an unavailable model, so this passes only if
    // status 429 is judged before the text.
    on_responses = [](const Recorded&) { return Reply::json(429, R"({"error":"model_not_found? no: rate"})"); };
    auto b = make();
    EXPECT_EQ(call(b).turn.error(), text::PLAN_LIMIT);
    auto asked = models_asked();
    // Turning the list into a set ignores how often the model was asked: what matters is that no
    // other one was tried.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), std::set<std::string>{"gpt-6.2-sol"});
}

// ---- the credential ------------------------------------------------------------------------------

TEST_F(Backend, SendsTheSixHeadersWithOneSessionIdPerCall) {
    auto b = make();
    ASSERT_TRUE(call(b).turn.ok());
    ASSERT_TRUE(call(b).turn.ok());
    auto reqs = responses();
    ASSERT_EQ(reqs.size(), 2u);
    const std::set<std::string> ours = {"content-type", "authorization", "chatgpt-account-id", "openai-beta",
                                        "originator", "session_id", "accept"};
    std::vector<std::string> names;
    // The HTTP client may add headers of its own, so only the names of interest are kept.
    // Comparing a vector then checks their order and that none is sent twice.
    for (const auto& h : reqs[0].headers)
        if (ours.count(h.first)) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"content-type", "authorization", "chatgpt-account-id", "openai-beta",
                                               "originator", "session_id", "accept"}));
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer acc-0");
    EXPECT_EQ(reqs[0].header("chatgpt-account-id"), "acct-1");
    EXPECT_EQ(reqs[0].header("openai-beta"), "responses=experimental");
    EXPECT_EQ(reqs[0].header("originator"), "pellary");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    std::string id = *reqs[0].header("session_id");
    // 16 characters from the URL-safe base64 alphabet, and a different value for the second call
    // on the same object.
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_NE(*reqs[1].header("session_id"), id);
    EXPECT_TRUE(token_posts().empty());
    EXPECT_EQ(b.name(), "gpt-6.2-sol");
    EXPECT_FALSE(b.server_compaction());
}

TEST_F(Backend, RefreshesWithinTwoMinutesOfExpiry) {
    struct Case {
        std::uint64_t expires_at;
        bool refreshed;
    };
    // The boundary is inclusive: 120 seconds left triggers a refresh, 121 does not. An expiry of 0
    // lies far in the past and must not be taken to mean that the token never expires.
    for (const Case& c : {Case{NOW + 121, false}, Case{NOW + 120, true}, Case{0, true}}) {
        SCOPED_TRACE(c.expires_at);
        // Each case needs its own refresh token, since the issuer refuses one it has seen before
        // in this test.
        sign_in(c.expires_at, "gpt-6.2-sol", "ref-fresh-" + std::to_string(c.expires_at));
        auto posts = token_posts().size();
        auto b = make();
        auto out = call(b);
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        EXPECT_EQ(token_posts().size(), posts + (c.refreshed ? 1 : 0));
        // Read back from disk, since a rotated refresh token that is not saved would be lost: the
        // old one is already spent.
        auto saved = *chatgpt::load(path);
        if (c.refreshed) {
            // The exact form body, with the spaces in scope encoded as plus signs.
            EXPECT_EQ(token_posts().back().body,
                      "grant_type=refresh_token&refresh_token=ref-fresh-" + std::to_string(c.expires_at) +
                          "&client_id=app_TESTCLIENT0123456789abcd&scope=openid+profile+email");
            EXPECT_EQ(responses().back().header("authorization"), "Bearer " + saved.access_token);
            // What the reply lacks carries over from the old credential.
            EXPECT_EQ(saved.account_id, "acct-1");
            EXPECT_EQ(saved.email, "me@x");
            EXPECT_EQ(saved.model, "gpt-6.2-sol");
            // The reply has no separate lifetime field, so this value can only come from the exp
            // claim of the new access token.
            EXPECT_EQ(saved.expires_at, NOW + 7200);
        } else {
            EXPECT_EQ(saved.access_token, "acc-0");
        }
    }
}

TEST_F(Backend, UnauthorizedRefreshesOnceThenGivesUp) {
    // Every request is refused, so the call must stop by itself: acc-0 gets a 401, one refresh
    // follows, the new token gets a 401 too, and that second error is returned.
    on_responses = [](const Recorded&) { return Reply::json(401, "token revoked"); };
    auto b = make();
    auto out = call(b);
    EXPECT_EQ(out.turn.error(), "API 401: token revoked");
    auto reqs = responses();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(token_posts().size(), 1u);
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer acc-0");
    EXPECT_NE(reqs[1].header("authorization"), "Bearer acc-0");
    // The repeat belongs to the same call, so it keeps the session id although the token changed.
    EXPECT_EQ(reqs[0].header("session_id"), reqs[1].header("session_id"));

    // A 401 followed by success.
    int n = 0;
    on_responses = [&n](const Recorded&) { return n++ == 0 ? Reply::json(401, "expired") : ok_stream(); };
    EXPECT_TRUE(call(b).turn.ok());
    // The count includes the refresh from the first half. The second one works because the file
    // now holds the rotated refresh token, not the spent ref-0.
    EXPECT_EQ(token_posts().size(), 2u);
}

TEST_F(Backend, CredentialFailures) {
    std::filesystem::remove(path);
    EXPECT_EQ(chatgpt::ChatGpt::create("auto", path).error(), text::SIGN_IN_FIRST);
    // A file that exists but lacks the required keys must give the same answer as no file at all.
    dir.write("chatgpt.json", "{}");
    EXPECT_EQ(chatgpt::ChatGpt::create("auto", path).error(), text::SIGN_IN_FIRST);

    // arrange runs after the backend object has been created from a good file, so these failures
    // are met during the call and not in create.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const std::string refusing = "http://127.0.0.1:" + std::to_string(testkit::refusing_port());
    const Case cases[] = {
        {"file gone after creation", [&] { std::filesystem::remove(path); }, std::string(text::SIGN_IN_AGAIN)},
        {"expired without a refresh token", [&] { sign_in(NOW, std::nullopt, ""); }, std::string(text::EXPIRED)},
        {"refresh refused", [&] { sign_in(NOW, std::nullopt, "used"); used_refresh_tokens.insert("used"); },
         std::string(text::EXPIRED)},
        {"issuer unreachable",
         [&] {
             // The token is already expired, which forces a refresh before the model is asked. The
             // new issuer is not put back inside the loop, so a case added after this one would
             // start with the refusing address.
             sign_in(NOW);
             auto s = chatgpt::settings();
             s.issuer = refusing;
             chatgpt::set_settings(s);
         },
         "Couldn't reach OpenAI: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sign_in(NOW + 3600);
        auto b = make();
        auto asked = responses().size();
        c.arrange();
        auto out = call(b);
        ASSERT_FALSE(out.turn.ok());
        // Only the start is compared, because the text after "Couldn't reach OpenAI: " depends on
        // the network error.
        EXPECT_TRUE(out.turn.error().starts_with(c.error)) << out.turn.error();
        // The failure must come before any request is sent to the model.
        EXPECT_EQ(responses().size(), asked);
    }
}

TEST_F(Backend, ParallelCallsShareOneRefresh) {
    // Ten seconds left is inside the two-minute margin, so every thread starts with a stale token.
    // The issuer accepts ref-0 once, so a second refresh with it would be refused and fail its
    // call.
    sign_in(NOW + 10);
    on_token = [this](const Recorded& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both calls find the token stale
        return rotate(r);
    };
    auto b = make();
    // All four slots exist before the threads start and each thread writes only its own, so no
    // lock is needed; the results are read after the joins.
    std::vector<kit::Result<model::Turn>> results(4, kit::err("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            std::vector<json> messages = {{{"role", "user"}, {"content", "hi"}}};
            results[i] = b.turn({"", messages, {}}, [](const Delta&) {});
        });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(token_posts().size(), 1u);
    auto saved = chatgpt::load(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->refresh_token, "ref-1");
    // The sign-in left the model unset, so both the refreshed tokens and the answering model were
    // written during these calls. Checking both shows that neither write undid the other.
    EXPECT_EQ(saved->model, "gpt-6.2-sol");
    // No request went out with the stale acc-0: the waiting calls picked up the token that the one
    // refresh obtained.
    for (auto& r : responses()) EXPECT_EQ(r.header("authorization"), "Bearer " + saved->access_token);
}

// ---- the reply -----------------------------------------------------------------------------------

TEST_F(Backend, StreamEventsBuildTheTurn) {
    // Mixes framing and content oddities: comment and event lines, data that is not JSON, a CRLF
    // ending, "data:" without a space, events without a blank line between them and a delta that
    // is a number. None of these may end the stream or reach the turn. The error after the closing
    // event must go unread.
    auto out = call_streaming(
        "event: response.created\n"
        ": comment\n"
        "data: {\"type\":\"response.created\"}\n\n"
        "data: not json at all\n\n"
        "data: {\"type\":\"response.reasoning_summary_text.delta\",\"delta\":\"plan\"}\n\n"
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hel\"}\r\n"
        "data:{\"type\":\"response.output_text.delta\",\"delta\":\"lo\"}\n"
        "data: {\"type\":\"response.output_text.delta\",\"delta\":7}\n"
        "data: {\"type\":\"response.output_item.added\",\"item\":{\"type\":\"function_call\",\"call_id\":\"k1\",\"name\":\"read\"}}\n"
        "data: {\"type\":\"response.function_call_arguments.delta\",\"delta\":\"{\"}\n"
        "data: {\"type\":\"response.output_item.added\",\"item\":{\"type\":\"message\"}}\n"
        "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"function_call\",\"call_id\":\"k1\",\"name\":\"read\",\"arguments\":\"{\\\"p\\\":1}\"}}\n"
        "data: {\"type\":\"response.output_item.added\",\"item\":{\"type\":\"function_call\",\"name\":5}}\n"
        "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"function_call\",\"name\":\"grep\",\"arguments\":\"{\"}}\n"
        "data: {\"type\":\"response.output_item.done\",\"item\":{\"type\":\"function_call\",\"call_id\":\"k3\",\"name\":\"ls\",\"arguments\":\" \"}}\n"
        "data: {\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"max_output_tokens\"},"
        "\"usage\":{\"input_tokens\":100,\"output_tokens\":9,\"input_tokens_details\":{\"cached_tokens\":60}}}}\n"
        "data: {\"type\":\"error\",\"message\":\"never read\"}\n");
    ASSERT_TRUE(out.turn.ok()) << out.turn.error();
    // Tool starts come from the "added" events, so a call with no id and a numeric name still
    // reports a start, with empty strings. Argument fragments and the added message item produce
    // no delta.
    EXPECT_EQ(out.deltas, (std::vector<Delta>{Delta::Thinking{"plan"}, Delta::Text{"Hel"}, Delta::Text{"lo"},
                                              Delta::ToolStart{"k1", "read"}, Delta::ToolStart{"", ""}}));
    // Calls are built from the "done" events. The second has no call_id and gets "call_1", its
    // position among the calls counted from zero. Arguments that do not parse are kept under
    // __invalid_json, and blank ones become an empty object.
    EXPECT_EQ(json(out.turn->content), json::parse(R"([
        {"type":"text","text":"Hello"},
        {"type":"tool_use","id":"k1","name":"read","input":{"p":1}},
        {"type":"tool_use","id":"call_1","name":"grep","input":{"__invalid_json":"{"}},
        {"type":"tool_use","id":"k3","name":"ls","input":{}}])"));
    EXPECT_EQ(out.turn->stop_reason, "tool_use");  // tool calls win over the cut-off
    // The reported input includes cached tokens, so they are taken out: 100 - 60 = 40.
    EXPECT_EQ(out.turn->usage, json::parse(R"({"input_tokens":40,"output_tokens":9,"cache_read_input_tokens":60})"));
}

TEST_F(Backend, StreamEndingsAndErrors) {
    struct Case {
        const char* what;
        std::string body;
        std::string stop;   // empty: the call fails
        json usage;
        std::string error;
    };
    // Cached tokens above the input total give 0, not a wrapped negative (5 - 9). For errors the
    // message is looked for in response.error, then at the top level, then in error, and a value
    // that is not a string falls through to the default text. A "[DONE]" marker closes the stream
    // without any usage, and the error behind it is not read.
    const Case cases[] = {
        {"no end marker: the body closed part-way", sse({R"({"type":"response.output_text.delta","delta":"x"})"}), "",
         nullptr, "stream: the answer ended before its closing event"},
        {"done marker", sse({R"({"type":"response.output_text.delta","delta":"x"})", "[DONE]", "{\"type\":\"error\"}"}),
         "end_turn", json::object(), ""},
        {"cut off", sse({R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"}),
         "max_tokens", json::parse(R"({"input_tokens":0,"output_tokens":null,"cache_read_input_tokens":0})"), ""},
        {"more cached than input",
         sse({R"({"type":"response.completed","response":{"usage":{"input_tokens":5,"input_tokens_details":{"cached_tokens":9}}}})"}),
         "end_turn", json::parse(R"({"input_tokens":0,"output_tokens":null,"cache_read_input_tokens":9})"), ""},
        {"error with response message",
         sse({R"({"type":"response.failed","response":{"error":{"message":"server melted"}},"message":"second"})"}), "",
         nullptr, R"(stream error: {"message":"server melted"})"},
        {"error with message", sse({R"({"type":"error","message":"slow down","error":{"message":"third"}})"}), "", nullptr,
         R"(stream error: {"message":"slow down"})"},
        {"error with error message", sse({R"({"type":"error","error":{"message":"third"}})"}), "", nullptr,
         R"(stream error: {"message":"third"})"},
        {"error without message", sse({R"({"type":"response.failed","message":4})"}), "", nullptr,
         R"(stream error: {"message":"ChatGPT returned an error"})"},
        {"invalid UTF-8", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"\xff\"}\n", "", nullptr,
         "stream: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = call_streaming(c.body);
        // An empty stop marks a case that must fail; the usage column is not looked at for those.
        if (c.stop.empty()) {
            ASSERT_FALSE(out.turn.ok());
            EXPECT_TRUE(out.turn.error().starts_with(c.error)) << out.turn.error();
        } else {
            ASSERT_TRUE(out.turn.ok()) << out.turn.error();
            EXPECT_EQ(out.turn->stop_reason, c.stop);
            EXPECT_EQ(out.turn->usage, c.usage);
        }
    }
}

// A stream that never ends is ended once its answer passes the bound, whatever kind of delta it streams:
// text and reasoning that are passed on, or a call's arguments that are not.
TEST_F(Backend, EndlessAnswerEndsAtTheBound) {
    const std::string piece(testkit::kEndlessPiece, 'x');
    auto event = [&](const char* type) { return "data: " + kit::dump(json{{"delta", piece}, {"type", type}}) + "\n\n"; };
    // passed_on says whether the deltas reach the callback. Kinds that do not must still count
    // towards the bound, or such a stream would run forever.
    const struct {
        const char* what;
        std::string events;
        bool passed_on;
    } cases[] = {
        {"text and reasoning",
         event("response.output_text.delta") + event("response.reasoning_summary_text.delta"), true},
        {"a call's arguments", event("response.function_call_arguments.delta"), false},
        {"a kind this program does not read", event("response.audio_transcript.delta"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lk(mu);
            // The handler owns a copy of the events, and the server repeats them without a closing
            // event, so only the client can end this call.
            on_responses = [events = c.events](const Recorded&) { return Reply::endless_sse("", events); };
        }
        auto b = make();
        auto out = testkit::run_endless(b);
        EXPECT_EQ(out.error, "stream: answer longer than 16 MiB");
        // Whole pieces are passed on until the next would cross the bound, so the total stops just
        // short of it. Text and reasoning share one allowance; were they counted apart, the sum
        // could go past the limit checked below.
        if (c.passed_on) EXPECT_GT(out.passed, model::MAX_ANSWER_BYTES - 2 * testkit::kEndlessPiece);
        else EXPECT_EQ(out.passed, 0u);
        EXPECT_LE(out.passed, model::MAX_ANSWER_BYTES);
        // The cap on added memory also covers the kinds that are not passed on, so dropping the
        // deltas while hoarding the raw stream would show up here.
        EXPECT_LT(out.peak_added_kb, 200'000);
    }
}
