// The OpenAI-compatible backend: message conversion, the exact request, and the assembly of streamed
// chunks into a Turn and deltas.
#include <gtest/gtest.h>

#include <algorithm>

#include "delta_print.hpp"
#include "openai/openai.hpp"
#include "testkit.hpp"

namespace {

using kit::json;
using model::Delta;
using testkit::Reply;

// Each payload becomes one event closed by a blank line. No end marker is added, so a test that
// needs "[DONE]" either lists it or gets it from stream().
std::string sse(const std::vector<std::string>& payloads) {
    std::string out;
    for (const auto& p : payloads) out += "data: " + p + "\n\n";
    return out;
}

struct Outcome {
    // A Result has to hold something before the call, so it starts as an error that a test would
    // show if the turn were never stored.
    kit::Result<model::Turn> turn = kit::err("not run");
    std::vector<Delta> deltas;
};

// Runs one turn and keeps both of its outputs: the deltas in the order the callback got them, and
// the final result. Deltas that came before a failure are kept, which lets tests check what had
// already been shown. The callback refers to the local out, so it is valid only while turn() runs.
Outcome run(openai::OpenAiCompat& backend, const std::vector<json>& messages = {},
            const std::vector<json>& tools = {}) {
    Outcome out;
    model::ModelRequest req{"Be brief.", messages, tools};
    out.turn = backend.turn(req, [&](const Delta& d) { out.deltas.push_back(d); });
    return out;
}

// Streams `body` from a fake server, closed by "[DONE]" unless told otherwise, and returns what the
// backend made of it.
Outcome stream(const std::string& body, bool done = true) {
    // The server is local to this function and must outlive run(), which reads the whole stream
    // before it returns.
    testkit::FakeServer server;
    server.push(Reply::sse({done ? body + "data: [DONE]\n\n" : body}));
    auto backend = openai::OpenAiCompat::create("m", server.url("/v1"), "k");
    return run(backend);
}

// Without a finish reason the field is sent as JSON null, as in a chunk in the middle of a reply.
// The outer braces around the choice make an array with one object.
std::string chunk(const json& delta, const json& finish = nullptr) {
    return kit::dump(json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
}

}  // namespace

// ---- request -------------------------------------------------------------------------------------

TEST(OpenAiRequest, ConversationConvertsToChatMessages) {
    // The list mixes usual messages with odd ones. Thinking is left out, the two text blocks are
    // joined to "Let me look.", and each tool result becomes a message of its own with the role
    // "tool". Input kept under "__invalid_json" goes back as the raw text the model wrote, not as
    // an object around it. User messages with empty, null or missing content give nothing, and
    // neither does the broken-off reply without blocks.
    const std::vector<json> messages = {
        {{"role", "user"}, {"content", "plain"}},
        {{"role", "assistant"},
         {"content",
          {{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "s"}},
           {{"type", "text"}, {"text", "Let me "}},
           {{"type", "text"}, {"text", "look."}},
           {{"type", "tool_use"}, {"id", "t1"}, {"name", "read"}, {"input", {{"path", "a b"}}}},
           {{"type", "tool_use"}, {"id", "t2"}, {"name", "edit"}, {"input", {{"__invalid_json", "{\"x\":"}}}}}}},
        {{"role", "user"},
         {"content",
          {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "file text"}},
           {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"content", {{{"type", "text"}, {"text", "bad"}}}},
            {"is_error", true}}}}},
        {{"role", "assistant"}, {"content", {{{"type", "tool_use"}, {"id", "t3"}, {"name", "ls"}, {"input", json::object()}}}}},
        {{"role", "user"},
         {"content",
          {{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "AAA"}}}},
           {{"type", "text"}, {"text", "what is this?"}},
           {{"type", "image"}, {"source", {{"data", 5}}}}}}},
        {{"role", "user"}, {"content", {{{"type", "image"}, {"source", {{"media_type", "image/gif"}, {"data", "G"}}}}}}},
        {{"role", "user"}, {"content", json::array()}},
        {{"role", "user"}, {"content", nullptr}},
        {{"role", "user"}},
        {{"role", "developer"}, {"content", "odd role kept"}},
        {{"broken_off", "stream: cut"}, {"content", {{{"type", "text"}, {"text", "Half"}}}}, {"role", "assistant"}},
        {{"broken_off", "API 429: busy"}, {"content", json::array()}, {"role", "assistant"}},
    };
    // The system text is empty on purpose: a system message with empty content must still come
    // first.
    model::ModelRequest req{"", messages, {}};
    // In a user message the text comes before the images even though an image was first. A source
    // without a media type is sent as image/png, and data that is not a string (the 5) as no data.
    // Unlike model::sendable, to_chat keeps neighbouring user messages apart, keeps the unknown
    // role, and keeps the call t3 that has no result.
    const json expected = json::parse(R"([
        {"role":"system","content":""},
        {"role":"user","content":"plain"},
        {"role":"assistant","content":"Let me look.","tool_calls":[
            {"id":"t1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a b\"}"}},
            {"id":"t2","type":"function","function":{"name":"edit","arguments":"{\"x\":"}}]},
        {"role":"tool","tool_call_id":"t1","content":"file text"},
        {"role":"tool","tool_call_id":"t2","content":[{"type":"text","text":"bad"}]},
        {"role":"assistant","content":"","tool_calls":[
            {"id":"t3","type":"function","function":{"name":"ls","arguments":"{}"}}]},
        {"role":"user","content":[
            {"type":"text","text":"what is this?"},
            {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AAA"}},
            {"type":"image_url","image_url":{"url":"data:image/png;base64,"}}]},
        {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/gif;base64,G"}}]},
        {"role":"developer","content":"odd role kept"},
        {"role":"assistant","content":"Half"}
    ])");
    EXPECT_EQ(openai::to_chat(req), expected);
}

TEST(OpenAiRequest, BodiesAndHeadersAreExact) {
    const std::vector<json> messages = {{{"role", "user"}, {"content", "hi"}}};
    // "extra" must not be sent. The tool with only a name gets null for its description and
    // parameters instead of losing the keys.
    const std::vector<json> tools = {
        {{"name", "read"}, {"description", "Reads."}, {"input_schema", {{"type", "object"}}}, {"extra", 1}},
        {{"name", "bare"}}};
    // The bodies are compared as text, so these fragments are written with sorted keys and must be
    // put together in that order too: messages, model, reasoning, stream, stream_options, tools,
    // usage.
    const std::string base_messages = R"("messages":[{"content":"Be brief.","role":"system"},{"content":"hi","role":"user"}])";
    const std::string tool_defs =
        R"("tools":[{"function":{"description":"Reads.","name":"read","parameters":{"type":"object"}},"type":"function"},)"
        R"({"function":{"description":null,"name":"bare","parameters":null},"type":"function"}])";
    struct Case {
        const char* name;
        // Chooses between two request forms. When set, the effort goes into a "reasoning" object
        // and usage is asked for with "usage"; otherwise they are "reasoning_effort" and
        // "stream_options".
        bool openrouter;
        // Without a value the effort field is absent from the body, not null.
        std::optional<std::string> effort;
        bool with_tools;
        std::string body;
    };
    const Case cases[] = {
        {"openrouter with effort and tools", true, "high", true,
         "{" + base_messages + R"(,"model":"m-1","reasoning":{"effort":"high"},"stream":true,)" + tool_defs +
             R"(,"usage":{"include":true}})"},
        {"openrouter without effort or tools", true, std::nullopt, false,
         "{" + base_messages + R"(,"model":"m-1","stream":true,"usage":{"include":true}})"},
        {"other provider with effort", false, "low", true,
         "{" + base_messages + R"(,"model":"m-1","reasoning_effort":"low","stream":true,)" +
             R"("stream_options":{"include_usage":true},)" + tool_defs + "}"},
        {"other provider without effort", false, std::nullopt, false,
         "{" + base_messages + R"(,"model":"m-1","stream":true,"stream_options":{"include_usage":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::FakeServer server;
        // A stream that holds nothing but the end marker is still a successful turn, which is
        // enough here because only the request is checked.
        server.push(Reply::sse({sse({"[DONE]"})}));
        // The two slashes at the end must go before the path is added, or the request would not
        // arrive at /api/v1/chat/completions.
        auto backend = openai::OpenAiCompat::create("m-1", server.url("/api/v1//"), "sk-9");
        backend.set_openrouter(c.openrouter);
        backend.set_effort(c.effort);
        auto out = run(backend, messages, c.with_tools ? tools : std::vector<json>{});
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        auto req = server.requests().at(0);
        EXPECT_EQ(req.path, "/api/v1/chat/completions");
        EXPECT_EQ(req.body, c.body);
        // Only the headers the backend is responsible for, in order of arrival; those the HTTP
        // client adds are passed over.
        std::vector<std::pair<std::string, std::string>> mine;
        for (const auto& h : req.headers)
            if (h.first == "content-type" || h.first == "authorization" || h.first == "x-title") mine.push_back(h);
        EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                            {"content-type", "application/json"}, {"authorization", "Bearer sk-9"}, {"x-title", "Pellary"}}));
    }
    // Nothing is sent with this one, so the host need not exist. All three slashes at the end are
    // removed, not just one.
    auto keyless = openai::OpenAiCompat::create("m", "http://h/v1///", "");
    EXPECT_EQ(keyless.base_url(), "http://h/v1");
    EXPECT_EQ(keyless.name(), "m");
    EXPECT_FALSE(keyless.server_compaction());
}

// ---- the reply -----------------------------------------------------------------------------------

TEST(OpenAiStream, AssemblesTextReasoningAndInterleavedToolCalls) {
    // The two calls are interleaved: index 0 gets "re" and later "ad" with its arguments, while
    // the arguments of index 1 arrive in two halves. Mixed in are a comment, an event line, CRLF
    // ends, a missing space after "data:", and empty strings that must give no delta. The last
    // line is not JSON and would fail the turn if anything after "[DONE]" were read.
    const std::string body =
        ": keep-alive comment\n"
        "event: chunk\n"
        "data: " + chunk({{"role", "assistant"}, {"content", ""}}) + "\n\n"
        "data: " + chunk({{"reasoning", "think"}}) + "\n\n"
        "data: " + chunk({{"content", "Hel"}}) + "\r\n\r\n"
        "data:" + chunk({{"content", "lo"}, {"reasoning", ""}}) + "\n\n"
        "data: " + chunk({{"tool_calls", {{{"index", 0}, {"id", "c-a"}, {"function", {{"name", "re"}, {"arguments", ""}}}}}}}) + "\n\n"
        "data: " + chunk({{"tool_calls", {{{"index", 1}, {"function", {{"name", "grep"}, {"arguments", "{\"q\":"}}}}}}}) + "\n\n"
        "data: " + chunk({{"tool_calls", {{{"index", 0}, {"function", {{"name", "ad"}, {"arguments", "{\"p\":1}"}}}}}}}) + "\n\n"
        "data: " + chunk({{"tool_calls", {{{"index", 1}, {"function", {{"arguments", "\"x\"}"}}}}}}}, "tool_calls") + "\n\n"
        "data: " + kit::dump(json{{"choices", json::array()},
                                  {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 50},
                                             {"prompt_tokens_details", {{"cached_tokens", 800}}}, {"cost", 0.25}}}}) + "\n\n"
        "data: " + kit::dump(json{{"choices", json::array()}, {"usage", nullptr}}) + "\n\n"
        "data:   [DONE]  \n\n"
        "data: this would not parse\n\n";
    auto out = stream(body);
    ASSERT_TRUE(out.turn.ok()) << out.turn.error();
    // ToolStart is sent once, when a call is first seen, with what is known by then. So the first
    // one carries "re" although the finished name is "read", and the second has an empty id
    // because none had come.
    EXPECT_EQ(out.deltas, (std::vector<Delta>{Delta::Thinking{"think"}, Delta::Text{"Hel"}, Delta::Text{"lo"},
                                              Delta::ToolStart{"c-a", "re"}, Delta::ToolStart{"", "grep"}}));
    // Text comes first, then the calls by index. The reasoning was passed on as a delta but is not
    // part of the content. The call that never got an id is named after its index: call_1.
    EXPECT_EQ(json(out.turn->content), json::parse(R"([
        {"type":"text","text":"Hello"},
        {"type":"tool_use","id":"c-a","name":"read","input":{"p":1}},
        {"type":"tool_use","id":"call_1","name":"grep","input":{"q":"x"}}])"));
    EXPECT_EQ(out.turn->stop_reason, "tool_use");
    // Cached tokens are taken out of the input count: 1000 - 800 = 200, with the 800 reported in a
    // field of their own. The later chunk with a null usage must not erase these numbers.
    EXPECT_EQ(out.turn->usage, json::parse(
        R"({"input_tokens":200,"output_tokens":50,"cache_read_input_tokens":800,"cost":0.25})"));

    // The same stream without its end marker gives the same Turn: the finish reason closed it.
    auto cut = body.substr(0, body.find("data:   [DONE]"));
    // Passing false keeps stream() from adding the marker again. The usage chunk comes after the
    // finish reason, so equal usage also shows that the finish reason does not stop the reading.
    auto again = stream(cut, false);
    ASSERT_TRUE(again.turn.ok()) << again.turn.error();
    EXPECT_EQ(json(again.turn->content), json(out.turn->content));
    EXPECT_EQ(again.turn->usage, out.turn->usage);
}

TEST(OpenAiStream, ToolCallsWithoutIndexIdOrArguments) {
    // "a" and "b" have no index and become calls 0 and 1. The index "0" is a string, so it does
    // not point back to "a" but opens call 2. Missing or blank arguments become an empty object,
    // arguments cut short are kept as text under "__invalid_json", and [1] is valid JSON and stays
    // as it is, though not an object.
    auto out = stream(sse({
        chunk({{"tool_calls", {{{"function", {{"name", "a"}}}}, {{"function", {{"name", "b"}, {"arguments", "  "}}}}}}}),
        chunk({{"tool_calls", {{{"index", "0"}, {"id", "x"}, {"function", {{"name", "c"}, {"arguments", "{\"cut\": "}}}}}}}),
        chunk({{"tool_calls", {{{"index", 4}, {"function", {{"name", "d"}, {"arguments", "[1]"}}}}}}}),
    }));
    ASSERT_TRUE(out.turn.ok()) << out.turn.error();
    // Entries without an unsigned index open a call each; index 4 fills the gap at 3 with an empty call.
    EXPECT_EQ(json(out.turn->content), json::parse(R"([
        {"type":"tool_use","id":"call_0","name":"a","input":{}},
        {"type":"tool_use","id":"call_1","name":"b","input":{}},
        {"type":"tool_use","id":"x","name":"c","input":{"__invalid_json":"{\"cut\": "}},
        {"type":"tool_use","id":"call_3","name":"","input":{}},
        {"type":"tool_use","id":"call_4","name":"d","input":[1]}
    ])"));
    // Five calls but four deltas: the empty call that fills the gap at 3 is never announced.
    EXPECT_EQ(out.deltas, (std::vector<Delta>{Delta::ToolStart{"", "a"}, Delta::ToolStart{"", "b"},
                                              Delta::ToolStart{"x", "c"}, Delta::ToolStart{"", "d"}}));
    // No finish reason was sent here, so the presence of calls alone decides this.
    EXPECT_EQ(out.turn->stop_reason, "tool_use");
    // With no usage reported the result is an empty object, not one with null fields.
    EXPECT_EQ(out.turn->usage, json::object());
}

TEST(OpenAiStream, FinishReasonsMapToStopReasons) {
    const json tool = {{"tool_calls", {{{"index", 0}, {"id", "c"}, {"function", {{"name", "t"}}}}}}};
    const json text = {{"content", "x"}};
    struct Case {
        const char* finish;  // nullptr: none reported
        bool with_tool;
        const char* stop;
    };
    // The order of precedence shows in the pairs: "length" wins even over a call, a call wins over
    // "stop" and "content_filter", and "tool_calls" gives "tool_use" even when no call came. An
    // unknown or missing reason without a call ends as "end_turn".
    const Case cases[] = {
        {"length", true, "max_tokens"},       {"length", false, "max_tokens"},
        {"stop", true, "tool_use"},           {"tool_calls", false, "tool_use"},
        {"content_filter", true, "tool_use"}, {"content_filter", false, "refusal"},
        {"stop", false, "end_turn"},          {nullptr, false, "end_turn"},
        {"something_new", false, "end_turn"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> chunks = {chunk(c.with_tool ? tool : text)};
        // The reason gets a chunk of its own after the content. The check is also needed because a
        // null char pointer must not be turned into a JSON string.
        if (c.finish) chunks.push_back(chunk(json::object(), c.finish));
        chunks.push_back(chunk(json::object(), nullptr));  // a later null keeps it
        auto out = stream(sse(chunks));
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        EXPECT_EQ(out.turn->stop_reason, c.stop) << (c.finish ? c.finish : "(none)") << " tool=" << c.with_tool;
    }
}

TEST(OpenAiStream, UsageMapping) {
    struct Case {
        // Each entry is sent in a chunk of its own, in this order.
        std::vector<json> usages;
        // Input is the prompt count less the cached count, never below zero: 3 - 5 gives 0, and a
        // missing prompt count with 5 cached gives 0 as well. Other counts that were not reported
        // are null. Two reports are not added up: 10 and then 20 give 20. A report that is not an
        // object leaves the one before it in force.
        json expected;
    };
    const Case cases[] = {
        {{{{"prompt_tokens_details", {{"cached_tokens", 5}}}}},
         {{"input_tokens", 0}, {"output_tokens", nullptr}, {"cache_read_input_tokens", 5}, {"cost", nullptr}}},
        {{{{"prompt_tokens", 3}, {"prompt_tokens_details", {{"cached_tokens", 5}}}}},
         {{"input_tokens", 0}, {"output_tokens", nullptr}, {"cache_read_input_tokens", 5}, {"cost", nullptr}}},
        {{{{"prompt_tokens", 10}, {"completion_tokens", 1}}, {{"prompt_tokens", 20}, {"completion_tokens", 2}}},
         {{"input_tokens", 20}, {"output_tokens", 2}, {"cache_read_input_tokens", nullptr}, {"cost", nullptr}}},
        {{{{"prompt_tokens", 7}}, "not an object"},
         {{"input_tokens", 7}, {"output_tokens", nullptr}, {"cache_read_input_tokens", nullptr}, {"cost", nullptr}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> chunks;
        for (const auto& u : c.usages) chunks.push_back(kit::dump(json{{"usage", u}}));
        // None of these chunks has a finish reason; the "[DONE]" that stream() adds is what makes
        // the turn succeed.
        auto out = stream(sse(chunks));
        ASSERT_TRUE(out.turn.ok()) << out.turn.error();
        EXPECT_EQ(out.turn->usage, c.expected) << json(c.usages);
    }
}

TEST(OpenAiStream, FailuresEndTheCall) {
    struct Case {
        std::string body;
        std::string prefix;
    };
    // An error object fails the turn even after text was streamed, and its JSON is put in the
    // message with sorted keys. "[DONE]x" is not the end marker, so it is parsed as an event and
    // fails. The huge index must be refused before gaps are filled, as filling them would mean
    // creating an empty call for each number below it.
    const Case cases[] = {
        {sse({chunk({{"content", "partial"}}), R"({"error":{"message":"overloaded","code":529}})"}),
         R"(stream error: {"code":529,"message":"overloaded"})"},
        {sse({"[DONE]x"}), "bad event: "},
        {sse({R"({"choices":[{"delta":{"tool_calls":[{"index":99999999999}]}}]})"}), "bad event: "},
    };
    for (const auto& c : cases) {
        auto out = stream(c.body);
        ASSERT_FALSE(out.turn.ok()) << c.body;
        // Only the start is compared, because what follows "bad event: " is the detail of the
        // particular failure.
        EXPECT_TRUE(out.turn.error().starts_with(c.prefix)) << out.turn.error();
    }

    // Here the failure is the HTTP reply itself. The text from post_stream reaches the caller
    // unchanged, and one queued reply is enough since a 401 is not retried.
    testkit::FakeServer server;
    server.push(Reply::json(401, R"({"error":"bad key"})"));
    auto backend = openai::OpenAiCompat::create("m", server.url(), "k");
    EXPECT_EQ(run(backend).turn.error(), R"(API 401: {"error":"bad key"})");
}

// A reply is whole once a finish reason or "[DONE]" came; a body that ends before either, with no
// transfer error, held only part of it.
TEST(OpenAiStream, BodyEndingBeforeItsCloseIsABrokenStream) {
    // This chunk carries a null finish reason, so by itself it does not close the answer.
    const std::string text = chunk({{"content", "Half an answer"}});
    const struct {
        const char* what;
        std::string body;
        // Either sign is enough alone: a finish reason without the marker, or the marker without a
        // finish reason.
        bool whole;
    } cases[] = {
        {"text, then the end of the body", sse({text}), false},
        {"a tool call under way", sse({text, chunk({{"tool_calls", {{{"index", 0}, {"id", "c"}, {"function", {{"name", "t"}}}}}}})}),
         false},
        {"a finish reason without [DONE]", sse({text, chunk(json::object(), "stop")}), true},
        {"[DONE] without a finish reason", sse({text, "[DONE]"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // False, so that "[DONE]" is present only in the case that lists it.
        auto out = stream(c.body, false);
        // The text was passed on in all four cases, so a caller may already have shown part of an
        // answer whose turn then fails.
        EXPECT_EQ(out.deltas.front(), Delta(Delta::Text{"Half an answer"}));
        if (c.whole) {
            ASSERT_TRUE(out.turn.ok()) << out.turn.error();
            EXPECT_EQ(out.turn->stop_reason, "end_turn");
        } else {
            ASSERT_FALSE(out.turn.ok());
            EXPECT_EQ(out.turn.error(), "stream: the answer ended before its closing event");
        }
    }
}

// A stream that never ends is ended once its answer (text and reasoning together) passes the bound.
TEST(OpenAiStream, EndlessAnswerEndsAtTheBound) {
    // Each chunk holds this piece twice, once as content and once as reasoning, so it adds two
    // pieces to the total.
    const std::string piece(testkit::kEndlessPiece, 'x');
    testkit::FakeServer server;
    server.push(Reply::endless_sse("", "data: " + chunk(json{{"content", piece}, {"reasoning", piece}}) + "\n\n"));
    auto backend = openai::OpenAiCompat::create("m", server.url("/v1"), "k");
    auto out = testkit::run_endless(backend);
    EXPECT_EQ(out.error, "stream: answer longer than 16 MiB");
    // The stream must end neither early nor late. What was passed on lies within one chunk (two
    // pieces) of the bound and never over it, so the text that would cross the bound is not handed
    // to the callback.
    EXPECT_GT(out.passed, model::MAX_ANSWER_BYTES - 2 * testkit::kEndlessPiece);
    EXPECT_LE(out.passed, model::MAX_ANSWER_BYTES);
    // Guards against memory that grows with the stream: the bound on the answer would be of little
    // use if the raw input were kept as well.
    EXPECT_LT(out.peak_added_kb, 200'000);
}
