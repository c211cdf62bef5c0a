// The harness's chat with the other model backends: an OpenAI-compatible service whose key comes from a
// named environment variable, and the ChatGPT subscription through a credential file; and the setup
// mistakes that must fail before anything is sent.
#include "chatgpt/auth.hpp"
#include "harness_run.hpp"

namespace {

using namespace agent_test;
using testkit::Reply;

// An OpenAI-style stream ends with a literal [DONE] line, which is not JSON and so cannot be one
// of the payloads.
std::string chunks(const std::vector<json>& payloads) {
    return sse(payloads) + "data: [DONE]\n\n";
}

// One streamed chunk with a single choice. finish_reason stays null until the chunk that ends the
// reply, which passes "stop" or "tool_calls".
json choice(const json& delta, const json& finish = nullptr) {
    return {{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

TEST(AgentHarnessBackends, OpenAiCompatibleServiceRunsATool) {
    testkit::TempDir dir;
    dir.write("work/notes.txt", "alpha\n");
    testkit::FakeServer server;
    // The tool call arrives in two pieces: the first has the id and name with empty arguments, the
    // second has the arguments and no id. The shared index 0 is what ties them together, so the
    // client has to collect by index before it can run the tool.
    server.push(Reply::sse({chunks({
        choice({{"tool_calls", {{{"index", 0}, {"id", "call_1"}, {"function", {{"name", "read_file"}, {"arguments", ""}}}}}}}),
        choice({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", R"({"path":"notes.txt"})"}}}}}}}, "tool_calls"),
    })}));
    // The text comes in two deltas, and the token counts follow in a chunk of their own whose
    // choices list is empty. A reader that takes the first choice without looking would fail on
    // that chunk.
    server.push(Reply::sse({chunks({
        choice({{"content", "It says "}}),
        choice({{"content", "alpha."}}, "stop"),
        {{"choices", json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 4}}}},
    })}));
    testkit::EnvGuard env;
    env.set("PELLARY_TEST_KEY", "sk-test-1");

    // The base URL ends in two slashes on purpose; the path check below expects them to be dropped
    // before "/chat/completions" is added.
    auto ran = harness({"chat", "--provider", "openai", "--base-url", server.url("/v1//"), "--key-env",
                        "PELLARY_TEST_KEY", "--model", "gpt-test", "--home", (dir / "home").string(), "--cwd",
                        (dir / "work").string(), "what do my notes say?"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    auto lines = ran.lines();
    // tool_start comes before usage and tool_call after it: the start is reported while the reply
    // is still streaming, the call once its input is complete. The first reply brings no token
    // counts, yet it has a usage event too.
    EXPECT_EQ(shape(lines), (std::vector<std::string>{"tool_start", "usage", "tool_call", "tool_result", "text",
                                                      "text", "usage", "stop", "final", "session"}))
        << ran.out;
    EXPECT_EQ(lines[2], (json{{"event", "tool_call"}, {"id", "call_1"}, {"input", {{"path", "notes.txt"}}},
                              {"name", "read_file"}}));
    // A search for the file's text, not an exact match, so the check does not depend on how
    // read_file lays out its result.
    EXPECT_NE(kit::str_or(lines[3], "text").find("alpha"), std::string::npos) << lines[3];
    // The service's prompt_tokens are reported under the harness's own name, input_tokens. Index 6
    // is the usage event of the second reply.
    EXPECT_EQ(lines[6]["usage"]["input_tokens"], 50);
    EXPECT_EQ(lines[8], (json{{"final", "It says alpha."}}));

    // Both calls went to the given base, with the key from the named variable; the second carried the
    // tool's result back as a tool message.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.path, "/v1/chat/completions");
        EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-1");
    }
    auto first = json::parse(reqs[0].body);
    EXPECT_EQ(first["model"], "gpt-test");
    // Asks the service to send the chunk with the token counts, which a streamed reply otherwise
    // lacks.
    EXPECT_EQ(first["stream_options"], (json{{"include_usage", true}}));
    EXPECT_EQ(first["messages"][1], (json{{"content", "what do my notes say?"}, {"role", "user"}}));
    auto second = json::parse(reqs[1].body);
    const json& back = second["messages"].back();
    // This API takes a tool's result as a message with the role "tool", tied to the call by
    // tool_call_id, where the Anthropic format uses a tool_result block in a user message.
    EXPECT_EQ(back["role"], "tool");
    EXPECT_EQ(back["tool_call_id"], "call_1");
    EXPECT_NE(back["content"].dump().find("alpha"), std::string::npos) << back;
}

TEST(AgentHarnessBackends, ChatGptSubscriptionUsesTheCredentialFile) {
    testkit::TempDir dir;
    const auto auth = dir / "chatgpt.json";
    // The access token "at-1" and the account "acct-7" saved here are the values expected in the
    // request headers below.
    ASSERT_TRUE(chatgpt::save(auth, {"at-1", "rt-1", "acct-7", "me@example.com", 4'102'444'800, std::nullopt}).ok());
    testkit::FakeServer server;
    // Built with sse and not chunks: this stream has no [DONE] line and ends with
    // response.completed, which also carries the token counts.
    server.push(Reply::sse({sse({
        {{"type", "response.output_text.delta"}, {"delta", "Hello from "}},
        {{"type", "response.output_text.delta"}, {"delta", "the plan."}},
        {{"type", "response.completed"},
         {"response", {{"usage", {{"input_tokens", 30}, {"output_tokens", 5}}}}}},
    })}));

    // No key option and no --model: the key comes from the credential file, and the model has to
    // be chosen by the harness.
    auto ran = harness({"chat", "--provider", "chatgpt", "--auth", auth.string(), "--base-url", server.url(),
                        "--home", (dir / "home").string(), "--cwd", dir.path().string(), "hi"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    auto lines = ran.lines();
    EXPECT_EQ(shape(lines), (std::vector<std::string>{"text", "text", "usage", "stop", "final", "session"}));
    EXPECT_EQ(lines[4], (json{{"final", "Hello from the plan."}}));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/backend-api/codex/responses");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer at-1");
    EXPECT_EQ(reqs[0].header("chatgpt-account-id"), "acct-7");
    // Without --model the plan's first model is asked, and remembered for next time.
    EXPECT_EQ(json::parse(reqs[0].body)["model"], "gpt-6.2-astra");
    // Read back from the file, so this checks that the choice was saved and not just used for this
    // run.
    EXPECT_EQ(chatgpt::load(auth)->model, "gpt-6.2-astra");
}

TEST(AgentHarnessBackends, SetupMistakesFailBeforeAnythingIsSent) {
    testkit::TempDir dir;
    // Valid JSON with an access token but nothing else, so the row that uses it fails on the
    // missing fields and not on parsing.
    dir.write("not-a-credential.json", R"({"access_token":"a"})");
    testkit::FakeServer server;
    testkit::EnvGuard env;
    // Unset and empty are separate cases for the environment but must give the same kind of
    // message.
    env.unset("PELLARY_UNSET_KEY").set("PELLARY_EMPTY_KEY", "");
    const std::string home = (dir / "home").string(), base = server.url("/v1");
    const std::string bad_file = (dir / "not-a-credential.json").string();
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string error;  // the error event's text (exit 1), or a part of the usage message (exit 2)
    };
    // Usage mistakes are found before the key or credential is looked at. "no base URL" and "no
    // model" name the empty key variable, and "option of another backend" names the bad credential
    // file; each of these would give exit 1 by itself, yet exit 2 is expected.
    const std::vector<Row> rows = {
        {"key variable unset", {"--provider", "openai", "--base-url", base, "--key-env", "PELLARY_UNSET_KEY", "--model", "m"},
         1, "Set PELLARY_UNSET_KEY to the service's API key; it is unset or empty."},
        {"key variable empty", {"--provider", "openai", "--base-url", base, "--key-env", "PELLARY_EMPTY_KEY", "--model", "m"},
         1, "Set PELLARY_EMPTY_KEY to the service's API key; it is unset or empty."},
        {"no base URL", {"--provider", "openai", "--key-env", "PELLARY_EMPTY_KEY", "--model", "m"}, 2,
         "--provider openai needs --base-url"},
        {"no model", {"--provider", "openai", "--base-url", base, "--key-env", "PELLARY_EMPTY_KEY"}, 2,
         "--provider openai needs --model"},
        {"credential missing", {"--provider", "chatgpt", "--auth", (dir / "none.json").string()}, 1,
         "Couldn't load the ChatGPT credential file '" + (dir / "none.json").string() +
             "': it is missing, unreadable or not a credential."},
        {"credential incomplete", {"--provider", "chatgpt", "--auth", bad_file}, 1,
         "Couldn't load the ChatGPT credential file '" + bad_file + "': it is missing, unreadable or not a credential."},
        {"option of another backend", {"--provider", "chatgpt", "--auth", bad_file, "--key-env", "X"}, 2,
         "--provider chatgpt does not take --key-env"},
        {"unknown provider", {"--provider", "nope"}, 2, "unknown provider 'nope'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"chat", "--home", home, "--cwd", dir.path().string()};
        // The row's options go between the common ones and the prompt, which stays last.
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back("hi");
        auto ran = harness(args);
        EXPECT_EQ(ran.status, row.status) << ran.out << ran.err;
        // Exit 1 is reported as a JSON event on stdout and must match in full and come first. Exit
        // 2 is a usage message on stderr, of which a part is enough.
        if (row.status == 1) {
            ASSERT_FALSE(ran.lines().empty());
            EXPECT_EQ(ran.lines()[0], (json{{"event", "error"}, {"text", row.error}}));
        } else {
            EXPECT_NE(ran.err.find(row.error), std::string::npos) << ran.err;
        }
    }
    // Checked once after the loop, since the rows that give a base URL all point at this one
    // server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
