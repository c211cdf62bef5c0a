// The agent record: creation and resumption from the session file, saving every message, save failures,
// and adding tools.
#include <regex>

#include "prompt/system.hpp"
#include "support.hpp"
#include "tools/builtin.hpp"

namespace {

using namespace agent_test;
using agent::Agent;
using agent::AgentConfig;

// Keeps the order of the specs, so a comparison with its result checks order as well as content.
std::vector<std::string> names(const std::vector<json>& specs) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(kit::str_or(s, "name"));
    return out;
}

TEST(AgentRecord, CreateTakesAFreshSessionAndTheBuiltInTools) {
    AgentFixture f;
    // Agent::create is called directly in this test, so the work folder has to be made here; the
    // fixture does that only in its own make.
    std::filesystem::create_directories(f.cwd());
    auto a = Agent::create(f.model, f.home, f.cwd(), {});
    ASSERT_TRUE(a.session.has_value());
    // An id is decimal digits, a dash and four lower-case hex digits, as in "1700000000-abcd".
    EXPECT_TRUE(std::regex_match(*a.session, std::regex("[0-9]+-[0-9a-f]{4}")));
    EXPECT_FALSE(std::filesystem::exists(*f.home.session_path(*a.session)));  // written with the first message
    EXPECT_FALSE(a.subagent);
    EXPECT_EQ(a.system, prompt::system(f.home, f.cwd(), "test-model"));
    std::vector<json> expected;
    for (const auto& t : tools::builtin()) expected.push_back(t.api());
    // Compares the specs one by one with what each built-in tool reports for itself, so a change
    // of order fails as well.
    EXPECT_EQ(a.specs(), expected);
    EXPECT_EQ(a.tools().size(), 16u);
    EXPECT_EQ(a.last_input_tokens, 0u);
    EXPECT_TRUE(a.messages.empty());
}

TEST(AgentRecord, SessionFileFollowsTheHistoryAndResumeContinuesIt) {
    AgentFixture f;
    std::filesystem::create_directories(f.cwd());
    AgentConfig config;
    config.mode = 2;
    auto a = Agent::create(f.model, f.home, f.cwd(), config);
    a.add_tools({echo_tool("t", 0)});
    const std::string id = *a.session;

    f.model->push(use({use_block("c1", "t", {{"k", "v"}})}));
    f.model->push(say("first"));
    ASSERT_TRUE(a.run("one", f.approver, f.stop, f.events.sink()).ok());
    // Four messages from one run: the input, the tool call, its result and "first". The file must
    // hold the same list, not just the same number.
    EXPECT_EQ(a.messages.size(), 4u);
    EXPECT_EQ(*f.home.load(id), a.messages);

    f.model->push(say("second"));
    // The input may also be a list of content blocks. It has to be stored as that list and not
    // flattened to text, which the check of the fifth message shows.
    ASSERT_TRUE(a.run(json::array({text_block("two")}), f.approver, f.stop, f.events.sink()).ok());
    EXPECT_EQ(a.messages[4], user(json::array({text_block("two")})));
    EXPECT_EQ(*f.home.load(id), a.messages);

    auto b = Agent::resume(f.model, f.home, f.cwd(), config, id);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->session, id);
    EXPECT_EQ(b->messages, a.messages);
    // The added tool "t" is not part of the session file. A resumed agent starts with the 16
    // built-in tools again, and a caller who wants more has to add them again.
    EXPECT_EQ(b->tools().size(), 16u);

    f.model->push(say("third"));
    auto out = b->run("three", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "third");
    // Six messages came from the file, four from the first run and two from the second, and
    // "three" is the seventh.
    EXPECT_EQ(f.model->requests().back().messages.size(), 7u);  // the resumed history went to the model
    EXPECT_EQ(*f.home.load(id), b->messages);
    EXPECT_TRUE(f.events.errors().empty());
}

// Covers an id with no file behind it and one that is not an id at all but a path. Both must come
// back with the error Home::load gives, before the model is asked anything.
TEST(AgentRecord, ResumeReturnsTheLoadError) {
    AgentFixture f;
    for (std::string id : {"1700000000-abcd", "../etc"}) {
        auto a = Agent::resume(f.model, f.home, f.cwd(), {}, id);
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error(), f.home.load(id).error());
    }
    EXPECT_TRUE(f.model->requests().empty());
}

TEST(AgentRecord, EverySaveFailureIsReportedOnceAndTheHistoryStillGrows) {
    AgentFixture f;
    std::filesystem::create_directories(f.cwd());
    auto a = Agent::create(f.model, f.home, f.cwd(), {});
    a.add_tools({echo_tool("t", 0)});
    // A file where the sessions folder should be makes every append fail.
    std::filesystem::remove_all(f.home.root / "sessions");
    // The fixture's home is the "home" folder inside this directory, so the path written here is
    // the one the agent takes for its sessions folder.
    f.dir.write("home/sessions", "");
    f.model->push(use({use_block("c1", "t")}));
    f.model->push(say("done"));
    auto out = a.turn("go", f.approver, f.stop, f.events.sink());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "done");
    ASSERT_EQ(a.messages.size(), 4u);
    // One error for each of the four messages: the input, the call, its result and the answer. A
    // failed save neither ends the turn nor silences the report of the next one.
    EXPECT_EQ(f.events.errors(), std::vector<std::string>(4, "could not save session: Not a directory"));
}

// Only the first save of a fresh session may create the file. Later saves, and those of a resumed
// agent, must find it there; otherwise a deleted conversation would come back holding just its
// last messages.
TEST(AgentRecord, ASessionFileDeletedUnderTheAgentStaysDeleted) {
    AgentFixture f;
    std::filesystem::create_directories(f.cwd());
    auto a = Agent::create(f.model, f.home, f.cwd(), {});
    const auto file = *f.home.session_path(*a.session);
    a.push(user("hi"), f.events.sink());  // the first save makes the file
    ASSERT_TRUE(std::filesystem::exists(file));
    auto b = Agent::resume(f.model, f.home, f.cwd(), {}, *a.session);
    ASSERT_TRUE(b.ok()) << b.error();

    // Deleted while both still run: neither later save brings it back.
    std::filesystem::remove(file);
    a.push(assistant({text_block("late")}), f.events.sink());
    b->push(assistant({text_block("later")}), f.events.sink());
    EXPECT_FALSE(std::filesystem::exists(file));
    // One error from each agent, as both report to the same sink.
    EXPECT_EQ(f.events.errors(), std::vector<std::string>(2, "could not save session: No such file or directory"));
    // The history in memory still takes the message whose save failed. The two agents share the
    // file but not their histories, so this one holds "hi" and "late".
    EXPECT_EQ(a.messages.size(), 2u);
}

TEST(AgentRecord, WithoutASessionNothingIsWritten) {
    AgentFixture f;
    // The fixture passes no session unless told to, and an agent without one has nowhere to save.
    auto a = f.make({});
    a.push(user("hi"), f.events.sink());
    a.push(assistant({text_block("yo")}), f.events.sink());
    EXPECT_EQ(a.messages.size(), 2u);
    EXPECT_TRUE(f.events.all.empty());
    EXPECT_TRUE(f.home.sessions().empty());
}

TEST(AgentRecord, AddToolsKeepsTheFirstToolOfAName) {
    AgentFixture f;
    auto answer = [](std::string text) {
        return [text](const json&) -> tools::Outcome { return text; };
    };
    auto a = f.make({fn_tool("a", 0, answer("first a"))});
    // The batch repeats a name the agent already has ("a") and one from earlier in the same batch
    // ("b"). Both repeats are dropped, and the rest keep their order: a, b, c.
    a.add_tools({fn_tool("b", 0, answer("first b")), fn_tool("a", 0, answer("second a")),
                 fn_tool("b", 0, answer("second b")), fn_tool("c", 0, answer("c"))});
    EXPECT_EQ(names(a.specs()), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(a.tools().size(), a.specs().size());
    // Specs and tools are parallel lists: a tool dropped from one has to be dropped from the
    // other, or the model would be offered something other than what runs.
    for (std::size_t i = 0; i < a.tools().size(); ++i) EXPECT_EQ(a.specs()[i], a.tools()[i].api());

    f.model->push(use({use_block("1", "a"), use_block("2", "b")}));
    f.model->push(say("done"));
    ASSERT_TRUE(a.turn("go", f.approver, f.stop, f.events.sink()).ok());
    // The answers show which closure was kept. A matching list of names alone would not tell the
    // first "b" from the second.
    EXPECT_EQ(a.messages[2], user(json::array({result("1", "first a"), result("2", "first b")})));
    // The system prompt is not rebuilt.
    EXPECT_EQ(a.system, prompt::system(f.home, f.cwd(), "test-model"));
}

}  // namespace
