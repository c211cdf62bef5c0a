// Delegation: the sub-agent's tools, prompt and limits, how its answer comes back, and two sub-agents
// running at once on one backend.
#include "support.hpp"

namespace {

using namespace agent_test;
using agent::Agent;
using agent::AgentConfig;
namespace texts = agent::texts;

// Compared with the offered names as a whole list, so the order matters as well as the members.
const std::vector<std::string> kSubTools = {"read_file", "glob", "grep", "skill_view", "session_search"};

// Tells the two kinds of request apart by the number of tools, which works as long as the parent
// offers a number other than five.
bool is_subagent(const SeenRequest& r) { return r.tools.size() == kSubTools.size(); }

TEST(AgentDelegate, SubAgentGetsReadOnlyToolsAFreshContextAndNoSession) {
    AgentFixture f;
    std::filesystem::create_directories(f.cwd());
    auto parent = Agent::create(f.model, f.home, f.cwd(), {});
    // Added to the parent alone; the exact comparison with kSubTools below shows that added tools
    // are not passed on.
    parent.add_tools({echo_tool("browser_open", 0)});
    parent.push(user("earlier"), f.events.sink());
    // Parent and sub-agent take replies from one script in call order: the parent's delegate call,
    // the sub-agent's answer, then the parent's last word.
    f.model->push(use({use_block("c1", "delegate", {{"task", "find the parser"}})}));
    f.model->push(say("it is in parse.cpp"));
    f.model->push(say("done"));
    auto out = parent.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok()) << out.error();

    auto reqs = f.model->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].tool_names(), kSubTools);
    EXPECT_EQ(reqs[1].system, parent.system);
    EXPECT_EQ(json(reqs[1].messages), json({user("find the parser")}));
    // Index 3 comes after "earlier", "go" and the parent's tool call.
    EXPECT_EQ(parent.messages[3], user(json::array({result("c1", "it is in parse.cpp")})));
    EXPECT_EQ(f.home.sessions(), std::vector<std::string>{*parent.session});
}

TEST(AgentDelegate, AnswerShapes) {
    struct Row {
        std::string name;
        std::function<void(ScriptedModel&)> script;
        bool stopped;
        tools::Outcome expected;
    };
    const std::vector<Row> rows = {
        {"text comes back unchanged", [](ScriptedModel& m) { m.push(say("\n\n  answer \n\n")); }, false,
         std::string("\n\n  answer \n\n")},
        // A blank reply is nudged once; the second one ends the run.
        {"blank text", [](ScriptedModel& m) { m.push(say(" \n\t")); m.push(say(" \n\t")); }, false,
         std::string(texts::SUBAGENT_NO_TEXT)},
        {"no content", [](ScriptedModel& m) { m.push(reply({}, "end_turn")); m.push(reply({}, "end_turn")); }, false,
         std::string(texts::SUBAGENT_NO_TEXT)},
        {"backend error", [](ScriptedModel& m) { m.push_error("API 401: no"); }, false, kit::err("API 401: no")},
        {"parent stopped", [](ScriptedModel&) {}, true, kit::err("cancelled")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentFixture f;
        row.script(*f.model);
        auto parent = f.make({});
        // Set before the call. The cancelled row scripts no reply, because the run has to end
        // without needing one.
        f.stop = row.stopped;
        auto got = parent.delegate("task", f.stop);
        ASSERT_EQ(got.ok(), row.expected.ok());
        if (got.ok()) {
            EXPECT_EQ(*got, *row.expected);
        } else {
            EXPECT_EQ(got.error(), row.expected.error());
        }
        // Nothing left over shows that both blank replies were used, so the nudge did lead to a
        // second call.
        EXPECT_EQ(f.model->left(), 0u);
    }
}

TEST(AgentDelegate, SubAgentStopsAfterThirtyOneCalls) {
    AgentFixture f;
    int n = 0;
    f.model->fallback([&n](const SeenRequest&, const model::OnDelta&) -> kit::Result<model::Turn> {
        ++n;
        // write_file is not among the sub-agent's tools, so a call to it gets an error result and
        // the loop goes on until the limit ends it.
        return use({use_block("c" + std::to_string(n), "write_file", {{"path", "x"}, {"content", "y"}})});
    });
    AgentConfig config;
    config.max_calls = 5;  // the parent's limit does not carry over
    // Reflection switched on in the parent must not add calls to the sub-agent's run either; the
    // total stays at 31.
    config.reflect = true;
    auto parent = f.make({}, config);
    auto got = parent.delegate("task", f.stop);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "stopped after 31 model calls without finishing");
    auto reqs = f.model->requests();
    ASSERT_EQ(reqs.size(), 31u);
    // Index 30 is the 31st and last request. It ends with the note, so the model is told about the
    // limit before the run is given up.
    EXPECT_EQ(reqs[30].messages.back(), user(std::string(texts::MAX_CALLS_NOTE)));
    EXPECT_EQ(reqs[1].messages.back(), user(json::array({result("c1", "unknown tool 'write_file'", true)})));
}

TEST(AgentDelegate, TwoDelegatesRunAtOnceOnOneBackend) {
    AgentFixture f;
    Gate both(2);
    f.model->fallback([&](const SeenRequest& r, const model::OnDelta&) -> kit::Result<model::Turn> {
        // This check has to come first: a sub-agent's request also holds a single message, so the
        // size test below would take it for the parent's opening one.
        if (is_subagent(r)) {
            // Each sub-agent answers only once the other one is running too.
            if (!both.arrive_and_wait()) return kit::err("sub-agents did not run at once");
            return say("answer to " + r.messages.at(0)["content"].get<std::string>());
        }
        if (r.messages.size() == 1)
            return use({use_block("c1", "delegate", {{"task", "A"}}), use_block("c2", "delegate", {{"task", "B"}})});
        return say("done");
    });
    std::filesystem::create_directories(f.cwd());
    auto parent = Agent::create(f.model, f.home, f.cwd(), {});
    auto out = parent.run("go", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "done");
    // The results stand in the order of the calls, c1 then c2, whichever sub-agent finished first.
    EXPECT_EQ(parent.messages[2], user(json::array({result("c1", "answer to A"), result("c2", "answer to B")})));
    // Two calls by the parent and one by each sub-agent.
    EXPECT_EQ(f.model->requests().size(), 4u);
}

}  // namespace
