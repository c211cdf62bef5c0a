// The turn loop against a scripted model: stop reasons, the call limit, events, tool planning and
// approval, parallel read-only runs, the stop flag, failures of tools and backend, and reflection.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>

#include "support.hpp"

namespace {

using namespace agent_test;
using agent::AgentConfig;
using agent::Decision;
namespace texts = agent::texts;

// Makes an owned string of a fixed text, for the builders and comparisons that take std::string.
std::string str(std::string_view s) { return std::string(s); }

// ---- fixed texts -----------------------------------------------------------------------------------------

TEST(AgentTexts, HaveTheirExactLengths) {
    // Sizes are in bytes. They pin the wording, so an edit to one of these texts, even a stray
    // space, has to be matched by a new number here.
    const std::vector<std::pair<std::string_view, std::size_t>> cases = {
        {texts::MAX_CALLS_NOTE, 178},      {texts::EMPTY_REPLY_NUDGE, 88},   {texts::NOT_RUN_TEXT, 54},
        {texts::MAX_TOKENS_TEXT, 140},     {texts::DENIED_TEXT, 79},         {texts::CANCELLED_TEXT, 38},
        {texts::REFLECTION_PROMPT, 341},   {texts::COMPACTION_PREAMBLE, 477}, {texts::SUMMARISER_PROMPT, 1199},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(text.size(), size) << text;
}

// ---- stop reasons ----------------------------------------------------------------------------------------------

struct StopRow {
    std::string name;
    std::vector<model::Turn> replies;
    std::vector<json> history;  // after the input message
    std::string final_text;
    std::uint64_t tool_calls;
    std::string stop_reason;  // of the Stop event
};

// In these rows calls are run only when the reply stopped for tool_use. With max_tokens or
// end_turn they are answered with an error result and not run, and with pause_turn they are left
// as they stand, so tool_calls stays 0 in all three cases.
TEST(AgentTurn, StopReasonTable) {
    const json odd_text = {{"text", "x"}, {"type", "odd"}};
    const json thinking = {{"thinking", "hm"}, {"type", "thinking"}};
    const std::vector<StopRow> rows = {
        {"tool_use without tool blocks finishes",
         {reply({text_block("hi")}, "tool_use")},
         {assistant({text_block("hi")})},
         "hi", 0, "tool_use"},
        {"tool_use with calls runs them and calls again",
         {use({use_block("c1", "t", {{"a", 1}})}), say("done")},
         {assistant({use_block("c1", "t", {{"a", 1}})}), user(json::array({result("c1", R"(t {"a":1})")})),
          assistant({text_block("done")})},
         "done", 1, "end_turn"},
        {"pause_turn calls again with nothing added",
         {reply({text_block("wait"), use_block("c1", "t")}, "pause_turn"), say("done")},
         {assistant({text_block("wait"), use_block("c1", "t")}), assistant({text_block("done")})},
         "done", 0, "end_turn"},
        {"blank end_turn is nudged once, then finishes empty",
         {reply({text_block(" \n")}, "end_turn"), reply({}, "end_turn")},
         {assistant({text_block(" \n")}), user(str(texts::EMPTY_REPLY_NUDGE))},
         "", 0, "end_turn"},
        {"stop_sequence with only thinking is nudged",
         {reply({thinking}, "stop_sequence"), say("ok")},
         {assistant({thinking}), user(str(texts::EMPTY_REPLY_NUDGE)), assistant({text_block("ok")})},
         "ok", 0, "end_turn"},
        {"text in a block of any type counts as text",
         {reply({odd_text}, "end_turn")},
         {assistant({odd_text})},
         "x", 0, "end_turn"},
        {"max_tokens without calls finishes", {reply({text_block("cut")}, "max_tokens")}, {assistant({text_block("cut")})}, "cut", 0, "max_tokens"},
        {"refusal with empty content finishes and adds nothing", {reply({}, "refusal")}, {}, "", 0, "refusal"},
        {"no stop reason finishes", {reply({text_block("x")}, "")}, {assistant({text_block("x")})}, "x", 0, ""},
        {"max_tokens with a call answers it and calls again",
         {reply({text_block("w"), use_block("c1", "t")}, "max_tokens"), say("done")},
         {assistant({text_block("w"), use_block("c1", "t")}),
          user(json::array({result("c1", str(texts::MAX_TOKENS_TEXT), true)})), assistant({text_block("done")})},
         "done", 0, "end_turn"},
        {"end_turn with a call answers it and finishes",
         {reply({text_block("x"), use_block("c1", "t"), use_block("c2", "t")}, "end_turn")},
         {assistant({text_block("x"), use_block("c1", "t"), use_block("c2", "t")}),
          user(json::array({result("c1", str(texts::NOT_RUN_TEXT), true), result("c2", str(texts::NOT_RUN_TEXT), true)}))},
         "", 0, "end_turn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentFixture f;
        // One reply for each model call the row expects. One call too many would get the "no
        // scripted reply" error and fail the turn.
        for (const auto& r : row.replies) f.model->push(r);
        auto a = f.make({echo_tool("t", 0)});
        auto out = a.turn("go", f.approver, f.stop, f.events.sink());
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(out->text, row.final_text);
        EXPECT_EQ(out->tool_calls, row.tool_calls);
        // Catches the other direction too: a turn that ends early leaves replies unused and makes
        // fewer requests than the row has replies.
        EXPECT_EQ(f.model->requests().size(), row.replies.size());
        std::vector<json> expected = {user("go")};
        expected.insert(expected.end(), row.history.begin(), row.history.end());
        EXPECT_EQ(json(a.messages), json(expected));
        ASSERT_FALSE(f.events.all.empty());
        // Stop is the last event and carries the reason of the last reply, not the first. The
        // pause_turn row ends with "end_turn", for example.
        EXPECT_EQ(f.events.all.back(), Event(Event::Stop{row.stop_reason}));
        // Calls answered without running report nothing.
        if (row.tool_calls == 0) {
            EXPECT_TRUE(f.events.of<Event::ToolResult>().empty());
        }
    }
}

TEST(AgentTurn, PauseTurnSendsTheHistoryAsItStands) {
    AgentFixture f;
    f.model->push(reply({text_block("wait")}, "pause_turn"));
    f.model->push(say("done"));
    auto a = f.make({});
    ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
    auto reqs = f.model->requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The paused reply is the last message of the second request. No user message is put after it,
    // so the model can take up its own reply where it paused.
    EXPECT_EQ(json(reqs[1].messages), json({user("go"), assistant({text_block("wait")})}));
}

// ---- the call limit --------------------------------------------------------------------------------------

TEST(AgentTurn, CallLimitSendsTheNoteThenStops) {
    // The setting counts the calls after the first one, so a limit of 0 still allows 1 call and 60
    // allows 61. The first case also pins the singular "call" in the message.
    const std::pair<std::uint64_t, std::string> limits[] = {
        {0, "stopped after 1 model call without finishing"},
        {60, "stopped after 61 model calls without finishing"},
    };
    for (const auto& [max, expected] : limits) {
        SCOPED_TRACE(max);
        AgentFixture f;
        int n = 0;
        // Asks for a tool every time, so nothing but the limit can end the turn. The ids count up
        // as c1, c2 and so on, which lets the last result be matched to the last call.
        f.model->fallback([&n](const SeenRequest&, const model::OnDelta&) -> kit::Result<model::Turn> {
            return use({use_block("c" + std::to_string(++n), "t")});
        });
        AgentConfig config;
        config.max_calls = max;
        auto a = f.make({echo_tool("t", 0)}, config);
        auto out = a.turn("go", f.approver, f.stop, f.events.sink());

        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), expected);
        EXPECT_EQ(f.events.all.back(), Event(Event::Error{expected}));
        auto reqs = f.model->requests();
        ASSERT_EQ(reqs.size(), max + 1);
        const json note = user(str(texts::MAX_CALLS_NOTE));
        // The note goes in right before the last call, once, and every call offers the tools.
        EXPECT_EQ(reqs.back().messages.back(), note);
        // The request before the last must not end with the note. With a limit of 0 there is no
        // such request, and max - 1 would wrap around because the type is unsigned, so the only
        // request is checked whole instead.
        if (max > 0) {
            EXPECT_NE(reqs[max - 1].messages.back(), note);
        } else {
            EXPECT_EQ(json(reqs[0].messages), json({user("go"), note}));
        }
        EXPECT_EQ(std::count(a.messages.begin(), a.messages.end(), note), 1);
        // The tools stay on offer in the last call too, although the note has already gone in.
        for (const auto& r : reqs) EXPECT_EQ(r.tool_names(), std::vector<std::string>{"t"});
        // The last reply's tools ran before the turn gave up.
        EXPECT_EQ(a.messages.back(),
                  user(json::array({result("c" + std::to_string(max + 1), "t {}")})));
    }
}

// ---- events, usage, backend errors ---------------------------------------------------------------------

TEST(AgentTurn, EventsArriveInOrder) {
    AgentFixture f;
    const json usage1 = {{"input_tokens", 3}, {"output_tokens", 4}};
    // Plays the deltas before it returns the whole reply, as a streaming backend would. Thinking,
    // Text and ToolStart events come from the deltas, and the ToolCall events come from the
    // content that is returned.
    f.model->push_step([&](const SeenRequest&, const model::OnDelta& d) -> kit::Result<model::Turn> {
        d(model::Delta::Thinking{"hmm"});
        d(model::Delta::Text{"Let me look."});
        d(model::Delta::ToolStart{"c1", "t"});
        d(model::Delta::ToolStart{"c2", "nope"});
        return reply({text_block("Let me look."), use_block("c1", "t", {{"q", 1}}), use_block("c2", "nope")},
                     "tool_use", usage1);
    });
    f.model->push(reply({text_block("ok")}, "end_turn", {{"input_tokens", 9}}));
    auto a = f.make({echo_tool("t", 0)});
    ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
    // Both ToolCall events come before the first result, since the calls are planned together
    // before they run. The second reply was scripted without deltas, so its "ok" causes no Text
    // event and only its usage and the stop are reported.
    const std::vector<Event> expected = {
        Event::Thinking{"hmm"},
        Event::Text{"Let me look."},
        Event::ToolStart{"c1", "t"},
        Event::ToolStart{"c2", "nope"},
        Event::Usage{usage1},
        Event::ToolCall{json{{"q", 1}}, "c1", "t"},
        Event::ToolCall{json::object(), "c2", "nope"},
        Event::ToolResult{"c1", "t", R"(t {"q":1})", false},
        Event::ToolResult{"c2", "nope", "unknown tool 'nope'", true},
        Event::Usage{json{{"input_tokens", 9}}},
        Event::Stop{"end_turn"},
    };
    EXPECT_EQ(f.events.all, expected);
    // Pins the position of each kind inside Event. The reflection test below uses the bare numbers
    // 5 and 7, so a new order of the kinds would break it as well.
    EXPECT_EQ(f.events.kinds(), (std::vector<std::size_t>{1, 0, 2, 2, 5, 3, 3, 4, 4, 5, 7}));
}

TEST(AgentTurn, InputSizeIsTheSumOfThreeUsageCounts) {
    // In the first case 10 + 5 + 2 gives 17, and the output tokens are left out. A count that is
    // negative, a fraction type such as 3.0, or a string adds nothing, so the third case gives 0
    // instead of failing the turn.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {R"({"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2,"output_tokens":99})", 17},
        {R"({"input_tokens":10})", 10},
        {R"({"input_tokens":-5,"cache_read_input_tokens":3.0,"cache_creation_input_tokens":"7"})", 0},
        {R"(null)", 0},
    };
    for (const auto& [usage, expected] : cases) {
        SCOPED_TRACE(usage);
        AgentFixture f;
        f.model->push(reply({text_block("x")}, "end_turn", *kit::parse(usage)));
        auto a = f.make({});
        ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
        EXPECT_EQ(a.last_input_tokens, expected);
        // The event carries the usage object just as the backend gave it, including the values the
        // sum ignores.
        EXPECT_EQ(f.events.of<Event::Usage>().at(0).usage, *kit::parse(usage));
    }
    // Counts made in code are signed integers; they count all the same.
    AgentFixture f;
    f.model->push(reply({text_block("x")}, "end_turn", {{"input_tokens", 4}, {"cache_read_input_tokens", 1}}));
    auto a = f.make({});
    ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
    // 4 + 1 from the two counts that are present; the missing one counts as 0.
    EXPECT_EQ(a.last_input_tokens, 5u);
}

TEST(AgentTurn, BackendErrorEndsTheTurnAndKeepsWhatWasAdded) {
    AgentFixture f;
    f.model->push(use({use_block("c1", "t")}));
    f.model->push_error("API 500: overloaded");
    auto a = f.make({echo_tool("t", 0)});
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "API 500: overloaded");
    EXPECT_EQ(f.events.errors(), std::vector<std::string>{"API 500: overloaded"});
    // A failed turn reports Error in place of Stop, so a listener sees one or the other.
    EXPECT_TRUE(f.events.of<Event::Stop>().empty());
    // input, reply, results, and the reply that failed (nothing of it was shown) with its error
    ASSERT_EQ(a.messages.size(), 4u);
    // The error is stored in the history as an assistant message with no content. The call and
    // result before it stay, so the work already done is not lost.
    EXPECT_EQ(a.messages[3], (json{{"broken_off", "API 500: overloaded"}, {"content", json::array()}, {"role", "assistant"}}));
}

// What the user saw of a reply that broke off is kept as the reply, marked with what ended it: its text
// stretches (white space alone is not kept), never a tool call that had not finished, nor reasoning.
TEST(AgentTurn, AReplyThatBreaksOffKeepsTheTextShown) {
    const std::string why = "stream: transfer closed with 100 bytes remaining to read";
    struct Row {
        const char* what;
        bool stop_midway;  // the user stops it while it streams
        std::string error;  // the turn's error, also the mark
        bool error_event;
    };
    const Row rows[] = {
        {"the connection broke", false, why, true},
        {"the user stopped it", true, "cancelled", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AgentFixture f;
        // The first two text deltas join into "Part one, part two.". The tool start ends that
        // stretch, the blank text after it is dropped, and the text after the second thinking
        // delta becomes a block of its own. That leaves two blocks, with neither the reasoning nor
        // the started call among them.
        f.model->push_step([&](const SeenRequest&, const model::OnDelta& on_delta) -> kit::Result<model::Turn> {
            on_delta(model::Delta::Thinking{"hmm"});
            on_delta(model::Delta::Text{"Part one, "});
            on_delta(model::Delta::Text{"part two."});
            on_delta(model::Delta::ToolStart{"c1", "read_file"});
            on_delta(model::Delta::Text{" \n"});
            on_delta(model::Delta::Thinking{"more"});
            on_delta(model::Delta::Text{"Part three"});
            // The flag is set before the error returns, as when a user's stop cuts the connection.
            // The turn must then report "cancelled" and not the network error the stop caused.
            if (row.stop_midway) f.stop = true;
            return kit::err(row.stop_midway ? std::string("network: aborted") : why);
        });
        // A session id is given so that the message kept in memory can be compared with the one in
        // the file.
        auto a = f.make({}, {}, std::string("1700000000-0001"));
        auto out = a.turn("go", f.approver, f.stop, f.events.sink());
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), row.error);
        const json kept = {{"broken_off", row.error},
                           {"content", {text_block("Part one, part two."), text_block("Part three")}},
                           {"role", "assistant"}};
        EXPECT_EQ(json(a.messages), json({user("go"), kept}));
        EXPECT_EQ(*f.home.load(*a.session), (std::vector<json>{user("go"), kept}));
        // A stop by the user is not an error to be shown, so it causes no Error event; a broken
        // connection causes exactly one.
        EXPECT_EQ(f.events.errors(), row.error_event ? std::vector<std::string>{why} : std::vector<std::string>{});
    }
}

TEST(AgentTurn, StopFlagSetBeforeTheTurnCancelsAfterThePush) {
    AgentFixture f;
    f.stop = true;
    auto a = f.make({});
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "cancelled");
    // The stop is kept, as a mark with nothing of a reply, so a restart shows it.
    EXPECT_EQ(json(a.messages),
              json({user("go"), {{"broken_off", "cancelled"}, {"content", json::array()}, {"role", "assistant"}}}));
    // The flag is looked at before the first request goes out. The input is already in the history
    // by then, so it is not lost.
    EXPECT_TRUE(f.model->requests().empty());
    // Cancelling is silent: neither an Error nor a Stop event. The caller learns of it from the
    // returned error.
    EXPECT_TRUE(f.events.all.empty());
}

// ---- planning and approval --------------------------------------------------------------------------------

TEST(AgentTurn, ApprovalByModeAndAccessLevel) {
    struct Row {
        std::uint8_t mode;
        std::array<bool, 3> asks;  // for levels 0, 1, 2
    };
    // A call is put to the user when its level is above the mode: mode 1 lets levels 0 and 1
    // through and asks for 2. Mode 7 lies above every level used here and acts like mode 2.
    const std::vector<Row> rows = {
        {0, {false, true, true}}, {1, {false, false, true}}, {2, {false, false, false}}, {7, {false, false, false}}};
    for (const auto& row : rows) {
        for (std::uint8_t level = 0; level < 3; ++level) {
            SCOPED_TRACE("mode " + std::to_string(row.mode) + " level " + std::to_string(level));
            AgentFixture f;
            f.model->push(use({use_block("c1", "t", {{"x", 1}})}));
            f.model->push(say("done"));
            AgentConfig config;
            config.mode = row.mode;
            auto a = f.make({echo_tool("t", level)}, config);
            ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
            if (row.asks[level]) {
                // Checked before the element is read. Exactly one question, with the tool's name
                // and the input unchanged.
                ASSERT_EQ(f.approver.asked.size(), 1u);
                EXPECT_EQ(f.approver.asked[0], (std::pair<std::string, json>{"t", {{"x", 1}}}));
            } else {
                EXPECT_TRUE(f.approver.asked.empty());
            }
            // Holds for asked and unasked calls alike, since the approver allows by default:
            // approval must not change the input or the result.
            EXPECT_EQ(f.events.of<Event::ToolResult>().at(0), (Event::ToolResult{"c1", "t", R"(t {"x":1})", false}));
        }
    }
}

TEST(AgentTurn, EveryCallIsPlannedBeforeAnyRuns) {
    AgentFixture f;
    std::vector<std::string> ran;
    // Makes a tool that logs its run and requires a string "path", so a call can fail validation
    // in either of two ways: wrong type or missing field.
    auto logged = [&](const std::string& name, std::uint8_t level) {
        return fn_tool(name, level, [&ran, name](const json&) -> tools::Outcome {
            ran.push_back(name);
            return "did " + name;
        }, tools::obj({{"path", {{"type", "string"}}}}, {"path"}));
    };
    // Runs at each question. The first call is a read that needs no approval, so an agent that ran
    // calls as it went would already have logged it by the time the second call is asked about.
    f.approver.on_ask = [&] { EXPECT_TRUE(ran.empty()) << "a call ran before every approval was asked"; };
    f.approver.decision = Decision::Deny;
    f.model->push(use({
        use_block("c1", "read", {{"path", "a"}}),
        use_block("c2", "write", {{"path", "b"}}),
        use_block("c3", "nope", {{"path", "c"}}),
        use_block("c4", "write", {{"__invalid_json", "{\"path\": oops"}}),
        use_block("c5", "write", {{"path", 5}}),
        use_block("c6", "run", {{"path", "d"}}),
        use_block("c7", "read", json::object()),
    }));
    f.model->push(say("done"));
    auto a = f.make({logged("read", 0), logged("write", 1), logged("run", 2)});
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok());
    // Counts each call in the reply: the one that ran, the two that were denied and the four that
    // were turned down in planning.
    EXPECT_EQ(out->tool_calls, 7u);

    // Only valid calls of known tools are put to the user, in call order.
    ASSERT_EQ(f.approver.asked.size(), 2u);
    // The third, fourth, fifth and seventh calls fail planning, as an unknown tool, unreadable
    // JSON, a wrong type and a missing field. That leaves the second and the sixth to be asked
    // about.
    EXPECT_EQ(f.approver.asked[0].first, "write");
    EXPECT_EQ(f.approver.asked[1].first, "run");
    EXPECT_EQ(ran, std::vector<std::string>{"read"});
    // Every call gets a result in its own place, whether it ran or not. Input that was not JSON
    // reaches the agent under "__invalid_json", and the raw text goes back to the model under
    // "INVALID_JSON", so it can see what it wrote.
    EXPECT_EQ(a.messages[2], user(json::array({
                                 result("c1", "did read"),
                                 result("c2", str(texts::DENIED_TEXT), true),
                                 result("c3", "unknown tool 'nope'", true),
                                 result("c4", R"({"INVALID_JSON":"{\"path\": oops"})", true),
                                 result("c5", "field 'path' has the wrong type", true),
                                 result("c6", str(texts::DENIED_TEXT), true),
                                 result("c7", "missing required field 'path'", true),
                             })));
    // ToolCall events carry the input as the model sent it.
    EXPECT_EQ(f.events.of<Event::ToolCall>().at(3).input, (json{{"__invalid_json", "{\"path\": oops"}}));
}

// The stop has to win over an approval that arrives at the same moment: the hook sets the flag,
// and the approver still answers Allow.
TEST(AgentTurn, StopSetWhileTheApproverWaitsCancelsEveryCall) {
    AgentFixture f;
    bool ran = false;
    auto tool = [&](const std::string& name, std::uint8_t level) {
        return fn_tool(name, level, [&ran](const json&) -> tools::Outcome {
            ran = true;
            return std::string("ran");
        });
    };
    f.approver.on_ask = [&] { f.stop = true; };  // the user stops, the desktop answers for the card
    f.model->push(use({use_block("c1", "read"), use_block("c2", "write"), use_block("c3", "read")}));
    auto a = f.make({tool("read", 0), tool("write", 1)});
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "cancelled");
    // Not even the first read may run. It needs no approval, but calls start only after planning,
    // and the flag is set by then.
    EXPECT_FALSE(ran);
    const std::string c = str(texts::CANCELLED_TEXT);
    ASSERT_EQ(a.messages.size(), 4u);
    // Cancelled calls are still answered one by one, so no tool call in the history is left
    // without its result. The mark that the turn was stopped follows as a message of its own.
    EXPECT_EQ(a.messages[2], user(json::array({result("c1", c, true), result("c2", c, true), result("c3", c, true)})));
    EXPECT_EQ(a.messages[3], (json{{"broken_off", "cancelled"}, {"content", json::array()}, {"role", "assistant"}}));
    // The user interface has seen three calls begin, so each gets a result event, though the turn
    // itself ends without Stop or Error.
    EXPECT_EQ(f.events.of<Event::ToolResult>().size(), 3u);
    EXPECT_TRUE(f.events.of<Event::Stop>().empty());
    EXPECT_TRUE(f.events.errors().empty());
    EXPECT_EQ(f.model->requests().size(), 1u);
}

// ---- running --------------------------------------------------------------------------------------------------

TEST(AgentTurn, ConsecutiveReadsRunTogetherAndWritesRunAloneOnTheTurnsThread) {
    AgentFixture f;
    std::mutex mu;
    std::vector<std::string> order;
    std::map<std::string, std::thread::id> where;
    // One gate per run of reads: three before the write and two after it. Were the reads run one
    // by one, the first would wait alone until the gate's bound ran out, and its result would be
    // an error.
    Gate first(3), second(2);
    // Called from several threads at once, so the lock guards both the order and the map of
    // threads.
    auto note = [&](const std::string& what) {
        std::lock_guard lk(mu);
        order.push_back(what);
        where[what] = std::this_thread::get_id();
    };
    auto read = fn_tool("read", 0, [&](const json& in) -> tools::Outcome {
        // The comparison is between strings: "r1" to "r3" go to the first gate, and "r5" and "r6"
        // sort after "r3" and go to the second.
        const std::string n = in.at("n");
        // Each run's reads only get past the gate when all of them are running at once.
        if (!(n <= "r3" ? first : second).arrive_and_wait()) return kit::err("not run in parallel");
        note(n);
        return "read " + n;
    });
    auto write = fn_tool("write", 1, [&](const json&) -> tools::Outcome {
        note("w");
        return std::string("wrote");
    });
    std::vector<json> calls;
    for (std::string n : {"r1", "r2", "r3", "w", "r5", "r6"})
        calls.push_back(use_block("c" + n, n == "w" ? "write" : "read", {{"n", n}}));
    f.model->push(use(calls));
    f.model->push(say("done"));
    AgentConfig config;
    // Mode 2 lets the level 1 write run without a question.
    config.mode = 2;
    auto a = f.make({read, write}, config);
    ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());

    ASSERT_EQ(order.size(), 6u);
    // Reads of one run may finish in any order, so they are compared as a set. The write's place
    // is fixed: after all three of the first run and before both of the second.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3), (std::set<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(order[3], "w");
    EXPECT_EQ(std::set<std::string>(order.begin() + 4, order.end()), (std::set<std::string>{"r5", "r6"}));
    const auto me = std::this_thread::get_id();
    EXPECT_EQ(where["w"], me);
    std::set<std::thread::id> readers;
    for (std::string n : {"r1", "r2", "r3", "r5", "r6"}) {
        // Reads must stay off the turn's thread, even in the short second run.
        EXPECT_NE(where[n], me) << n;
        readers.insert(where[n]);
    }
    // The first three reads wait for each other and so are alive at the same time, which forces
    // three different thread ids. The last two may reuse ids of threads that have ended, so no
    // more than three can be demanded.
    EXPECT_GE(readers.size(), 3u);
    // Results stand in the order of the calls, not in the order in which the threads finished.
    EXPECT_EQ(a.messages[2], user(json::array({result("cr1", "read r1"), result("cr2", "read r2"),
                                               result("cr3", "read r3"), result("cw", "wrote"),
                                               result("cr5", "read r5"), result("cr6", "read r6")})));
    // The result events keep call order too, so threads that finish early do not report ahead of
    // earlier calls.
    std::vector<std::string> reported;
    for (const auto& r : f.events.of<Event::ToolResult>()) reported.push_back(r.id);
    EXPECT_EQ(reported, (std::vector<std::string>{"cr1", "cr2", "cr3", "cw", "cr5", "cr6"}));
}

tools::Outcome throwing_handler(const json&, const tools::ToolCtx&) { throw std::runtime_error("boom"); }
// Throws something that is not a std::exception, so catching that type alone would not be enough.
tools::Outcome int_throwing_handler(const json&, const tools::ToolCtx&) { throw 42; }

TEST(AgentTurn, AThrowingToolBecomesToolPanickedAndTheTurnGoesOn) {
    // Builds a tool with a handler and no link, so the call takes the handler's path and not the
    // closure's.
    auto with_handler = [](const std::string& name, std::uint8_t level, tools::Handler h) {
        tools::Tool t;
        t.name = name;
        t.level = level;
        t.input_schema = {{"type", "object"}};
        t.handler = h;
        return t;
    };
    AgentFixture f;
    // Covers the ways a call can run: two reads side by side, a write, a linked tool and a tool
    // whose handler is null. The reads matter most, since an exception that leaves a plain
    // thread's function ends the whole program.
    f.model->push(use({use_block("c1", "read"), use_block("c2", "read2"), use_block("c3", "write"),
                       use_block("c4", "linked"), use_block("c5", "empty")}));
    f.model->push(say("done"));
    AgentConfig config;
    config.mode = 2;
    auto a = f.make({with_handler("read", 0, throwing_handler), with_handler("read2", 0, int_throwing_handler),
                     with_handler("write", 1, throwing_handler),
                     fn_tool("linked", 1, [](const json&) -> tools::Outcome { throw std::logic_error("x"); }),
                     with_handler("empty", 0, nullptr)},
                    config);
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "done");
    // The same text for all five, so what was thrown does not reach the model.
    json expected = json::array();
    for (std::string id : {"c1", "c2", "c3", "c4", "c5"}) expected.push_back(result(id, "tool panicked", true));
    EXPECT_EQ(a.messages[2], user(expected));
}

// What a handler was given, seen from inside it.
const tools::SharedState* g_seen_state = nullptr;
// Reports its context as JSON through the result. The address of the shared state cannot go that
// way, so it is left in the global, where it is only compared and not followed.
tools::Outcome context_handler(const json&, const tools::ToolCtx& ctx) {
    g_seen_state = &ctx.state;
    return kit::dump(json{{"cwd", ctx.cwd}, {"delegate", static_cast<bool>(ctx.delegate)}, {"home", ctx.home.root.string()}});
}

TEST(AgentTurn, HandlersGetTheAgentsFolderHomeStateAndDelegate) {
    // A sub-agent must get no delegate, so it cannot hand work on to agents of its own; a
    // top-level agent must have one.
    for (bool subagent : {false, true}) {
        SCOPED_TRACE(subagent);
        AgentFixture f;
        tools::Tool t;
        t.name = "ctx";
        t.input_schema = {{"type", "object"}};
        t.handler = context_handler;
        f.model->push(use({use_block("c1", "ctx")}));
        f.model->push(say("done"));
        auto a = f.make({t}, {}, std::nullopt, subagent);
        ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
        EXPECT_EQ(*kit::parse(f.events.of<Event::ToolResult>().at(0).text),
                  (json{{"cwd", f.cwd()}, {"delegate", !subagent}, {"home", f.home.root.string()}}));
        // Compares addresses: the handler has to work on the agent's own state, as changes to a
        // copy would be lost after the call.
        EXPECT_EQ(g_seen_state, a.state.get());
    }
}

// ---- reflection -----------------------------------------------------------------------------------------------

TEST(AgentRun, ReflectionFollowsALongTurnOnly) {
    struct Row {
        std::string name;
        int calls;
        bool reflect, subagent, stop_during_turn, reflects;
    };
    // Eight tool calls in a turn are enough to start a reflection and seven are not. Each of the
    // other rows keeps the eight calls and changes one condition that must prevent it.
    const std::vector<Row> rows = {
        {"eight calls", 8, true, false, false, true},
        {"seven calls", 7, true, false, false, false},
        {"reflection off", 8, false, false, false, false},
        {"sub-agent", 8, true, true, false, false},
        {"stopped during the turn", 8, true, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentFixture f;
        // Denied, unknown and invalid calls count as much as calls that ran.
        std::vector<json> calls = {use_block("u", "nope"), use_block("i", "t", {{"__invalid_json", "{"}}),
                                   use_block("d", "w")};
        // Fills up with plain calls after the three special ones. For eight calls that adds c3 to
        // c7, so three of the eight never run and the threshold is reached only if they count.
        for (int i = static_cast<int>(calls.size()); i < row.calls; ++i)
            calls.push_back(use_block("c" + std::to_string(i), "t"));
        f.model->push(use(calls));
        f.model->push(say("done"));
        // This step and the next belong to the reflection. In the rows without one they stay in
        // the queue, which the request count below shows.
        f.model->push_step([](const SeenRequest&, const model::OnDelta& d) -> kit::Result<model::Turn> {
            d(model::Delta::Text{"I will save"});
            d(model::Delta::ToolStart{"r1", "t"});
            return reply({text_block("I will save"), use_block("r1", "t")}, "tool_use", {{"input_tokens", 50}});
        });
        f.model->push(reply({text_block("saved")}, "end_turn", {{"input_tokens", 60}}));
        f.approver.decision = Decision::Deny;
        AgentConfig config;
        config.reflect = row.reflect;
        auto a = f.make({echo_tool("t", 0), echo_tool("w", 1)}, config, std::nullopt, row.subagent);
        agent::OnEvent sink = f.events.sink();
        if (row.stop_during_turn)
            sink = [&](Event e) {
                // The stop arrives with the turn's own Stop event, after its answer is complete.
                // The run must still return "done" and must not begin the reflection.
                if (e.get<Event::Stop>()) f.stop = true;
                f.events.all.push_back(std::move(e));
            };
        auto out = a.run("go", f.approver, f.stop, sink);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, "done");
        if (!row.reflects) {
            EXPECT_EQ(f.model->requests().size(), 2u);
            continue;
        }
        auto reqs = f.model->requests();
        // Two requests for the task and two for the reflection, which has a tool call of its own
        // and so needs a second one.
        ASSERT_EQ(reqs.size(), 4u);
        EXPECT_EQ(reqs[2].messages.back(), user(str(texts::REFLECTION_PROMPT)));
        // A reflection that succeeds stays in the history, prompt and all, while the run still
        // returns the answer of the task.
        EXPECT_EQ(a.messages.back(), assistant({text_block("saved")}));
        // Of the reflection turn only usage reaches the caller here.
        std::vector<std::size_t> kinds = f.events.kinds();
        // 7 is the Stop of the task's turn. After it come just two Usage events, one per model
        // call of the reflection; its text, tool events and own Stop are held back.
        auto first_stop = std::find(kinds.begin(), kinds.end(), 7u);
        ASSERT_NE(first_stop, kinds.end());
        EXPECT_EQ(std::vector<std::size_t>(first_stop + 1, kinds.end()), (std::vector<std::size_t>{5, 5}));
    }
}

// The task was done and shown whole before the reflection began: however the reflection ends, the run
// gives the answer, the reflection's error is not shown as the answer's, and nothing the user never saw
// is kept for the next turn.
TEST(AgentRun, AReflectionThatFailsLeavesTheFinishedTaskFinished) {
    struct Row {
        const char* what;
        bool stop;          // the user stops while the reflection streams
        std::string error;  // the reflection's call fails with this
        bool notice;
    };
    const Row rows[] = {
        {"its stream breaks", false, "stream: transfer closed with 100 bytes remaining to read", true},
        {"the server refuses it", false, "API 529: overloaded", true},
        {"the user stops it", true, "network: aborted", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AgentFixture f;
        std::vector<json> calls;
        // Eight calls reach the threshold, so the run goes on to reflect after "All good.".
        for (int i = 0; i < 8; ++i) calls.push_back(use_block("c" + std::to_string(i), "t"));
        f.model->push(use(calls));
        f.model->push(say("All good."));
        // Streams some text before failing, so there is a partial reply that an ordinary turn
        // would have kept.
        f.model->push_step([&](const SeenRequest&, const model::OnDelta& on_delta) -> kit::Result<model::Turn> {
            on_delta(model::Delta::Text{"Saving a skill for "});
            if (row.stop) f.stop = true;
            return kit::err(row.error);
        });
        auto a = f.make({echo_tool("t", 0)}, {}, std::string("1700000000-0001"));
        auto out = a.run("go", f.approver, f.stop, f.events.sink());
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, "All good.");
        EXPECT_TRUE(f.events.errors().empty());
        std::vector<std::string> notices;
        for (const auto& n : f.events.of<Event::Notice>()) notices.push_back(n.text);
        // A failure is told as a mild notice with a fixed text, not as an Error event. When the
        // user stopped it, there is nothing to tell.
        EXPECT_EQ(notices, row.notice ? std::vector<std::string>{str(texts::REFLECTION_FAILED)} : std::vector<std::string>{});
        // The content is empty although text was streamed, unlike in an ordinary turn: this text
        // was held back from the user. The mark still names what ended the reflection, with the
        // user's stop taking the place of the network error.
        const json mark = {{"broken_off", row.stop ? str(texts::CANCELLED) : row.error},
                           {"content", json::array()},
                           {"role", "assistant"}};
        EXPECT_EQ(a.messages.back(), mark);
        // The file must end with the same mark, so a resumed session does not differ from the
        // running one.
        EXPECT_EQ(f.home.load(*a.session)->back(), mark);
    }
}

}  // namespace
