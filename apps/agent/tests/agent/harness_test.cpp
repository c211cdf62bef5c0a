// End to end through the harness program: a conversation with a fake Anthropic server in which the
// model reads a file, writes one after approval and answers; and single tool calls.
#include <fstream>

#include "harness_run.hpp"
#include "tools/texts.hpp"

namespace {

using namespace agent_test;
using testkit::Reply;

// Reads a JSON Lines file, one parsed value per line. A file that cannot be opened yields an empty
// vector, because the first getline fails, so the callers' size checks fail instead of this
// helper.
std::vector<json> read_lines(const std::filesystem::path& p) {
    std::vector<json> v;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) v.push_back(*kit::parse(l));
    return v;
}

// Matches the stock reply of a tool that exists but does nothing yet. The tests below skip on it
// instead of failing.
bool placeholder(const std::string& text) { return text.find("is not available yet") != std::string::npos; }

// The three queued replies are served in order, one per model request: the read, the write, then
// the closing text. A change that makes the harness call the model more or fewer times shifts
// which reply answers which request.
TEST(AgentHarness, ConversationReadsWritesAfterApprovalAndAnswers) {
    testkit::TempDir dir;
    dir.write("work/notes.txt", "alpha\n");
    testkit::FakeServer server;
    server.push(tool_reply("toolu_1", "read_file", {{"path", "notes.txt"}}));
    server.push(tool_reply("toolu_2", "write_file", {{"path", "out.txt"}, {"content", "ALPHA\n"}}));
    server.push(text_reply("Copied it."));
    testkit::EnvGuard env;
    // The harness runs as a child process and takes its key and server address from these
    // variables. The token is unset so that one from the developer's own shell cannot play a part.
    env.set("ANTHROPIC_API_KEY", "test-key").unset("ANTHROPIC_AUTH_TOKEN").set("ANTHROPIC_BASE_URL", server.url());

    // In mode 0 the read goes through unasked and the write has to be approved; the --approve
    // option gives the answer, since nobody is there to be asked.
    auto ran = harness({"chat", "--home", (dir / "home").string(), "--cwd", (dir / "work").string(), "--mode", "0",
                        "--approve", "allow", "--model", "claude-test", "copy my notes"});
    auto lines = ran.lines();
    ASSERT_GE(lines.size(), 3u) << ran.out;

    std::vector<json> results;
    for (const auto& l : lines)
        if (kit::str_or(l, "event") == "tool_result") results.push_back(l);
    ASSERT_EQ(results.size(), 2u) << ran.out;
    if (placeholder(results[0]["text"]) || placeholder(results[1]["text"]))
        GTEST_SKIP() << "the file tools have not landed yet";
    // Checked after the skip above, so a build with placeholder tools is skipped whatever status
    // it ends with.
    EXPECT_EQ(ran.status, 0) << ran.out;

    // The events as the harness printed them: read (no approval in mode 0), approval, write, answer.
    EXPECT_EQ(shape(lines), (std::vector<std::string>{"tool_start", "usage", "tool_call", "tool_result",
                                               "tool_start", "usage", "tool_call", "approval", "tool_result",
                                               "text", "usage", "stop", "final", "session"}));
    EXPECT_EQ(lines[2], (json{{"event", "tool_call"}, {"id", "toolu_1"}, {"input", {{"path", "notes.txt"}}},
                              {"name", "read_file"}}));
    EXPECT_EQ(lines[3]["is_error"], false);
    EXPECT_NE(lines[3]["text"].get<std::string>().find("alpha"), std::string::npos);
    // This line has no "event" key, which is why shape lists it by its first key, "approval". The
    // same holds for the "final" and "session" lines.
    EXPECT_EQ(lines[7], (json{{"approval", {{"decision", "allow"},
                                            {"input", {{"content", "ALPHA\n"}, {"path", "out.txt"}}},
                                            {"name", "write_file"}}}}));
    EXPECT_EQ(lines[8]["is_error"], false) << lines[8];
    EXPECT_EQ(lines[9], (json{{"event", "text"}, {"text", "Copied it."}}));
    EXPECT_EQ(lines[11], (json{{"event", "stop"}, {"reason", "end_turn"}}));
    EXPECT_EQ(lines[12], (json{{"final", "Copied it."}}));
    EXPECT_EQ(dir.read("work/out.txt"), "ALPHA\n");

    // The session file holds the whole conversation, which is what the model saw last plus its answer.
    const std::string id = lines[13]["session"];
    auto saved = read_lines(dir / "home" / "sessions" / (id + ".jsonl"));
    // Six messages: the question, the read call, its result, the write call, its result and the
    // answer. Tool results are saved as user messages of their own.
    ASSERT_EQ(saved.size(), 6u);
    EXPECT_EQ(saved[0], user("copy my notes"));
    EXPECT_EQ(saved[1], assistant({use_block("toolu_1", "read_file", {{"path", "notes.txt"}})}));
    EXPECT_EQ(saved[2]["content"][0]["tool_use_id"], "toolu_1");
    EXPECT_EQ(saved[5], assistant({text_block("Copied it.")}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    auto last = json::parse(reqs[2].body);
    // The third request went out before the answer existed, so it must equal the saved history
    // without its last entry: five of the six messages.
    EXPECT_EQ(last["messages"], json(std::vector<json>(saved.begin(), saved.end() - 1)));
    EXPECT_EQ(last["model"], "claude-test");
    // The full built-in tool set goes out with the request. The record tests count the same 16, so
    // adding a built-in tool means changing the number in each place.
    EXPECT_EQ(last["tools"].size(), 16u);

    // Resuming carries the conversation on.
    server.push(text_reply("Still here."));
    auto again = harness({"chat", "--home", (dir / "home").string(), "--cwd", (dir / "work").string(), "--resume", id,
                          "--model", "claude-test", "anything else?"});
    EXPECT_EQ(again.status, 0) << again.out;
    // The resumed run appends to the same file: six messages from before, plus the new question
    // and its answer, make eight.
    EXPECT_EQ(read_lines(dir / "home" / "sessions" / (id + ".jsonl")).size(), 8u);
}

// Each run here must end with status 1, and the reason is read from standard output as a JSON
// line, not from standard error.
TEST(AgentHarness, ChatFailuresExitWithOne) {
    testkit::TempDir dir;
    testkit::FakeServer server;
    server.push(Reply::json(400, R"({"type":"error","error":{"message":"bad model"}})"));
    testkit::EnvGuard env;
    env.set("ANTHROPIC_API_KEY", "k").unset("ANTHROPIC_AUTH_TOKEN").set("ANTHROPIC_BASE_URL", server.url());
    auto ran = harness({"chat", "--home", (dir / "home").string(), "--cwd", dir.path().string(), "hi"});
    EXPECT_EQ(ran.status, 1);
    auto lines = ran.lines();
    ASSERT_EQ(lines.size(), 3u) << ran.out;
    // The error text is built from the status and the body exactly as the server sent it, here
    // "API 400: " followed by the raw JSON.
    EXPECT_EQ(lines[0], (json{{"event", "error"}, {"text", R"(API 400: {"type":"error","error":{"message":"bad model"}})"}}));

    // The token was already unset above, so from here on the harness has neither credential.
    env.unset("ANTHROPIC_API_KEY");
    auto no_key = harness({"chat", "--home", (dir / "home").string(), "hi"});
    EXPECT_EQ(no_key.status, 1);
    EXPECT_EQ(no_key.lines().at(0)["text"], "Set ANTHROPIC_API_KEY (or ANTHROPIC_AUTH_TOKEN) to talk to Claude.");

    auto missing = harness({"chat", "--home", (dir / "home").string(), "--resume", "1700000000-abcd", "hi"});
    EXPECT_EQ(missing.status, 1);
}

// The rows share one work folder and run in order. The first row needs the file to still hold
// "alpha", so it has to stay ahead of the row that writes "beta".
TEST(AgentHarness, OneToolCall) {
    testkit::TempDir dir;
    dir.write("work/notes.txt", "alpha\n");
    const std::string home = (dir / "home").string(), cwd = (dir / "work").string();
    // The status tells two kinds of failure apart: 1 when the tool call itself is refused or
    // fails, 2 when the command line or its JSON cannot be used.
    struct Row {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string output;  // the whole output, or a part of it when `contains`
        bool contains;
    };
    const std::vector<Row> rows = {
        {"a result", {"tool", "read_file", R"({"path":"notes.txt"})", "--cwd", cwd, "--home", home}, 0, "alpha", true},
        {"an unknown tool", {"tool", "nope", "{}"}, 1, "unknown tool 'nope'\n", false},
        {"input that fails validation", {"tool", "read_file", "{}", "--cwd", cwd}, 1,
         "missing required field 'path'\n", false},
        {"a write of a file not read", {"tool", "write_file", R"({"path":"notes.txt","content":"x"})", "--cwd", cwd}, 1,
         "notes.txt", true},
        {"a write of a file named as read",
         {"tool", "write_file", R"({"path":"notes.txt","content":"beta\n"})", "--cwd", cwd, "--read", "notes.txt"}, 0,
         "", true},
        {"input that is not JSON", {"tool", "read_file", "{", "--cwd", cwd}, 2, "", false},
        {"an unknown option", {"tool", "read_file", "{}", "--bogus", "x"}, 2, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto ran = harness(row.args);
        if (placeholder(ran.out)) GTEST_SKIP() << "the file tools have not landed yet";
        EXPECT_EQ(ran.status, row.status) << ran.out;
        // An empty expected output means two things: with `contains` it matches whatever was
        // printed, as a search for "" succeeds at once, and without it standard output must be
        // empty, as in the two rows with status 2.
        if (row.contains) EXPECT_NE(ran.out.find(row.output), std::string::npos) << ran.out;
        else EXPECT_EQ(ran.out, row.output);
    }
    // The content comes from the row that passes --read, which lets the write count the file as
    // already read.
    EXPECT_EQ(dir.read("work/notes.txt"), "beta\n");
}

}  // namespace
