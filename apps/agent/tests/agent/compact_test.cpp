// Context compaction: where the history is cut, the transcript the summariser reads, the summary
// message, the compaction line in the session file, failures, and when the turn loop compacts.
#include <fstream>

#include "support.hpp"
#include "tools/todo.hpp"
#include "tools/truncate.hpp"

namespace {

using namespace agent_test;
using agent::Agent;
using agent::AgentConfig;
namespace texts = agent::texts;

// Messages with the given roles ('u' user, 'a' assistant, '?' none) and numbered texts.
std::vector<json> history(const std::string& roles) {
    // Each text carries its index ("m0", "m1", ...), so a result that keeps the wrong messages or
    // reorders them differs from the expected one. A letter other than 'u' or 'a' leaves the
    // message without a role key.
    std::vector<json> out;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        json m = {{"content", "m" + std::to_string(i)}};
        if (roles[i] == 'u') m["role"] = "user";
        if (roles[i] == 'a') m["role"] = "assistant";
        out.push_back(std::move(m));
    }
    return out;
}

// The message that takes the place of the summarised part: a user message with the preamble, a
// blank line and the summary. Whole messages are compared, so the separator counts too.
json summary_message(const std::string& summary) {
    return user(std::string(texts::COMPACTION_PREAMBLE) + "\n\n" + summary);
}

// The expected cuts fit one rule: start at half the length, or at the length minus 12 if that is
// later, then move forward to the next assistant message. 30 messages give max(15, 18) = 18;
// "uuuuua" starts at 3 and ends at 5. A cut below 3 means no compaction, as in "uuau", where 2 is
// already an assistant message. The kept part thus starts with an assistant message, which can
// follow the user-role summary.
TEST(AgentCompact, CutTable) {
    std::string alternating;
    for (int i = 0; i < 12; ++i) alternating += "ua";
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {alternating, 13},                         // starts at 12, moves to the next assistant message
        {"uaua", 3},                               // k is 2, the cut moves from 2 to 3
        {"u" + std::string(29, 'a'), 18},          // at most 12 messages stay
        {"uuuuua", 5},
        {"uauu?a", 5},                             // a message without a role is not an assistant message
        {"uauuu", std::nullopt},                   // no assistant message at or after the cut
        {"uuau", std::nullopt},                    // the cut would be 2
        {"ua", std::nullopt},
        {"u", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [roles, cut] : cases) {
        SCOPED_TRACE(roles);
        AgentFixture f;
        f.model->push(say("S"));
        auto a = f.make({});
        a.messages = history(roles);
        // Not zero, so that a reset to 0 can be told from a count left untouched.
        a.last_input_tokens = 7;
        a.compact(f.events.sink());
        if (!cut) {
            EXPECT_TRUE(f.model->requests().empty());
            EXPECT_TRUE(f.events.all.empty());
            EXPECT_EQ(a.messages, history(roles));
            EXPECT_EQ(a.last_input_tokens, 7u);
            continue;
        }
        // The summary replaces the first *cut messages and the rest stay as they were: 24 messages
        // cut at 13 become 1 + 11 = 12.
        std::vector<json> expected = {summary_message("S")};
        auto old = history(roles);
        expected.insert(expected.end(), old.begin() + static_cast<std::ptrdiff_t>(*cut), old.end());
        EXPECT_EQ(a.messages, expected);
        // The old count described the longer history. Left in place, it could set off another
        // compaction at the turn loop's next check.
        EXPECT_EQ(a.last_input_tokens, 0u);
        EXPECT_EQ(f.events.all, std::vector<Event>{Event::Notice{texts::compacted(*cut)}});
    }
}

// The messages mix ordinary blocks with malformed ones, and the expected transcript fixes what
// becomes of each. Thinking and image blocks, and content that is a number, leave no entry. A text
// that is not a string, or a tool result whose content is an array, leaves an entry with an empty
// body. A role that is missing or not a string becomes "?"; the others are upper-cased.
TEST(AgentCompact, TranscriptOfTheSummarisedMessages) {
    AgentFixture f;
    // Longer than the 800 allowed for a tool call's input. That limit applies to the dumped JSON,
    // not to the field inside it.
    const std::string long_input(2000, 'i');
    const std::string long_result = std::string(1000, 'r') + "é" + std::string(1000, 's');
    std::vector<json> before = {
        {{"role", "user"}, {"content", "plain"}},
        {{"role", "assistant"},
         {"content", json::array({text_block("t1"), {{"type", "thinking"}, {"thinking", "hidden"}},
                                  use_block("u1", "grep", {{"pattern", "x"}}), {{"type", "text"}, {"text", 5}}})}},
        {{"role", "user"},
         {"content", json::array({{{"type", "tool_result"}, {"is_error", true}, {"content", "bad"}},
                                  {{"type", "tool_result"}, {"is_error", false}, {"content", "good"}},
                                  {{"type", "tool_result"}, {"content", json::array({text_block("not a string")})}},
                                  {{"type", "image"}, {"source", "..."}}})}},
        {{"content", "no role"}},
        {{"role", 5}, {"content", json::array({text_block("x")})}},
        {{"role", "assistant"}, {"content", 42}},
        {{"role", "user"}, {"content", json::array({{{"type", "tool_use"}}})}},
        {{"role", "user"},
         {"content", json::array({use_block("u2", "write", {{"text", long_input}}),
                                  {{"type", "tool_result"}, {"is_error", true}, {"content", long_result}}})}},
        {{"role", "tool"}, {"content", "lower"}},
    };
    // The shortened parts are built with tools::truncate, so the test fixes the two limits, 800
    // for inputs and 1500 for results, but not the form a shortened text takes.
    const std::string expected =
        "USER: plain\n\n"
        "ASSISTANT: t1\n\n"
        "TOOL CALL grep: {\"pattern\":\"x\"}\n\n"
        "ASSISTANT: \n\n"
        "TOOL RESULT (error): bad\n\n"
        "TOOL RESULT: good\n\n"
        "TOOL RESULT: \n\n"
        "?: no role\n\n"
        "?: x\n\n"
        "TOOL CALL : null\n\n"
        "TOOL CALL write: " + tools::truncate(kit::dump(json{{"text", long_input}}), 800) + "\n\n" +
        "TOOL RESULT (error): " + tools::truncate(long_result, 1500) + "\n\n" +
        "TOOL: lower\n\n";
    // Nine more messages put the cut at 9, on an assistant message.
    std::vector<json> messages = before;
    // Nine and nine make 18 messages, so the search starts at 18 / 2 = 9, the leading 'a' of this
    // string.
    for (const auto& m : history("auauauaua")) messages.push_back(m);
    f.model->push(say("S"));
    // The agent has a tool, so the empty tool list in the summary request below means that it was
    // left out on purpose.
    auto a = f.make({echo_tool("t", 0)});
    a.messages = messages;
    a.compact(f.events.sink());

    auto reqs = f.model->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].system, texts::SUMMARISER_PROMPT);
    EXPECT_TRUE(reqs[0].tools.empty());
    EXPECT_EQ(json(reqs[0].messages), json({user(expected)}));
    EXPECT_EQ(f.events.all, std::vector<Event>{Event::Notice{texts::compacted(9)}});
}

// Six messages are cut at 3, so m0 to m2 form the transcript, here 400033 characters. A message's
// text has no limit of its own; the 300000 limit applies once the entries are joined.
TEST(AgentCompact, TheWholeTranscriptIsCut) {
    AgentFixture f;
    auto messages = history("uauaua");
    messages[0]["content"] = std::string(400000, 'z');
    f.model->push(say("S"));
    auto a = f.make({});
    a.messages = messages;
    a.compact(f.events.sink());
    auto reqs = f.model->requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string full = "USER: " + std::string(400000, 'z') + "\n\nASSISTANT: m1\n\nUSER: m2\n\n";
    EXPECT_EQ(reqs[0].messages.at(0)["content"], tools::truncate(full, 300000));
}

TEST(AgentCompact, SummaryMessageCarriesTheOpenTodos) {
    for (bool with_todos : {false, true}) {
        SCOPED_TRACE(with_todos);
        AgentFixture f;
        // The text blocks are joined with nothing between them, the thinking block is dropped and
        // the ends are trimmed, which gives "Summary AB".
        f.model->push(reply({text_block(" \n Summary A"), {{"type", "thinking"}, {"thinking", "no"}}, text_block("B\n ")},
                            "end_turn"));
        auto a = f.make({});
        a.messages = history("uaua");
        std::vector<tools::Todo> todos = {{"1", "write the parser", "in_progress", std::nullopt},
                                          {"2", "done already", "completed", std::nullopt},
                                          {"3", "test it", "pending", std::nullopt}};
        if (with_todos) a.state->value.todos = todos;
        a.compact(f.events.sink());
        std::string expected = std::string(texts::COMPACTION_PREAMBLE) + "\n\nSummary AB";
        if (with_todos) expected += "\n\n" + *tools::todos_for_injection(todos);
        EXPECT_EQ(a.messages, (std::vector<json>{user(expected), history("uaua")[3]}));
    }
}

TEST(AgentCompact, CompactionLineReloadsToTheCompactedHistory) {
    for (bool with_session : {true, false}) {
        SCOPED_TRACE(with_session);
        AgentFixture f;
        std::filesystem::create_directories(f.cwd());
        auto a = with_session ? Agent::create(f.model, f.home, f.cwd(), {}) : f.make({});
        // With a session, push also writes the message to the session file, one line each; the
        // line count below relies on that.
        for (const auto& m : history("uauaua")) a.push(m, f.events.sink());
        f.model->push(say("S"));
        a.compact(f.events.sink());
        ASSERT_EQ(a.messages.size(), 4u);
        // A message after the compaction shows that loading takes the compacted list as a new
        // start and then adds the lines that follow it.
        a.push(user("later"), f.events.sink());
        EXPECT_TRUE(f.events.errors().empty());
        if (!with_session) {
            EXPECT_TRUE(f.home.sessions().empty());
            continue;
        }
        EXPECT_EQ(*f.home.load(*a.session), a.messages);
        // Every earlier line stays in the file; the compaction line holds the new history.
        std::ifstream in(*f.home.session_path(*a.session));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Six pushed messages, the compaction line and "later" make 8, which puts the compaction
        // line at index 6.
        ASSERT_EQ(lines.size(), 8u);
        const auto old = history("uauaua");
        EXPECT_EQ(*kit::parse(lines[6]), (json{{"compacted", {summary_message("S"), old[3], old[4], old[5]}}}));
    }
}

TEST(AgentCompact, FailuresLeaveTheHistoryAlone) {
    struct Row {
        std::string name;
        std::function<void(ScriptedModel&)> script;
        bool break_session;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"backend error", [](ScriptedModel& m) { m.push_error("API 500: boom"); }, false, "API 500: boom"},
        {"blank summary", [](ScriptedModel& m) { m.push(say(" \n\t")); }, false, "the summary came back empty"},
        {"no text blocks", [](ScriptedModel& m) { m.push(reply({{{"type", "thinking"}, {"thinking", "x"}}}, "end_turn")); },
         false, "the summary came back empty"},
        {"session file cannot be written", [](ScriptedModel& m) { m.push(say("S")); }, true, "Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentFixture f;
        std::filesystem::create_directories(f.cwd());
        auto a = Agent::create(f.model, f.home, f.cwd(), {});
        a.messages = history("uauaua");
        a.last_input_tokens = 500;
        row.script(*f.model);
        // A plain file now stands where the sessions directory was, so a path beneath it fails
        // with "Not a directory".
        if (row.break_session) {
            std::filesystem::remove_all(f.home.root / "sessions");
            f.dir.write("home/sessions", "");
        }
        a.compact(f.events.sink());
        // In the last row the summary itself did arrive, yet the history stays: memory must not
        // move on to a state that the session file does not hold.
        EXPECT_EQ(a.messages, history("uauaua"));
        EXPECT_EQ(a.last_input_tokens, 500u);
        EXPECT_EQ(f.events.all, std::vector<Event>{Event::Error{texts::compaction_failed(row.error)}});
    }
}

TEST(AgentCompact, TheTurnCompactsBeforeAModelCallOnlyWhenTheBackendDoesNot) {
    struct Row {
        std::string name;
        bool server_side;
        std::uint64_t last_input;
        bool compacts;
    };
    const std::vector<Row> rows = {
        {"at the threshold", false, 100, true},
        {"above it", false, 5000, true},
        {"below it", false, 99, false},
        {"backend compacts on its side", true, 5000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentFixture f;
        f.model = std::make_shared<ScriptedModel>(row.server_side);
        // The summary is asked for before the answer, so its reply is queued first. In the other
        // rows an unexpected compaction would take "answer" as its summary and upset the request
        // count.
        if (row.compacts) f.model->push(say("S"));
        f.model->push(reply({text_block("answer")}, "end_turn", {{"input_tokens", 3}}));
        AgentConfig config;
        config.compact_at = 100;
        auto a = f.make({echo_tool("t", 0)}, config);
        // The cut is 3 whether or not "next" has been added by then: 4 and 5 messages both start
        // at 2, a user message, and move on to m3.
        a.messages = history("uaua");
        a.last_input_tokens = row.last_input;
        auto out = a.turn("next", f.approver, f.stop, f.events.sink());
        ASSERT_TRUE(out.ok());
        auto reqs = f.model->requests();
        ASSERT_EQ(reqs.size(), row.compacts ? 2u : 1u);
        EXPECT_EQ(a.last_input_tokens, 3u);
        if (!row.compacts) {
            EXPECT_TRUE(f.events.of<Event::Notice>().empty());
            continue;
        }
        EXPECT_EQ(reqs[0].system, texts::SUMMARISER_PROMPT);
        // The compacted history goes to the model, with the offered tools; the summary call is not reported.
        EXPECT_EQ(json(reqs[1].messages), json({summary_message("S"), history("uaua")[3], user("next")}));
        EXPECT_EQ(reqs[1].tool_names(), std::vector<std::string>{"t"});
        EXPECT_EQ(f.events.kinds(), (std::vector<std::size_t>{6, 5, 7}));
    }
}

TEST(AgentCompact, AFailedCompactionIsTriedAgainBeforeTheNextCall) {
    AgentFixture f;
    // Replies go out in call order. The summary at 100 tokens fails, the model call still runs and
    // reports 200, which is over the limit again, so a second summary is tried and fails, and the
    // last call answers. A failed compaction costs an error event but does not end the turn.
    f.model->push_error("API 500: a");
    f.model->push(reply({use_block("c1", "t")}, "tool_use", {{"input_tokens", 200}}));
    f.model->push_error("API 500: b");
    f.model->push(reply({text_block("done")}, "end_turn", {{"input_tokens", 1}}));
    AgentConfig config;
    config.compact_at = 100;
    auto a = f.make({echo_tool("t", 0)}, config);
    a.messages = history("uaua");
    a.last_input_tokens = 100;
    auto out = a.turn("next", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "done");
    EXPECT_EQ(f.model->requests().size(), 4u);
    EXPECT_EQ(f.events.errors(), (std::vector<std::string>{texts::compaction_failed("API 500: a"),
                                                           texts::compaction_failed("API 500: b")}));
}

}  // namespace
