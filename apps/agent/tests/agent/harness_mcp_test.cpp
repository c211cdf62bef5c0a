// The harness's MCP commands end to end: listing and calling the reference everything server from npm,
// a chat whose model calls one of its tools, and a whole sign-in against the loopback fake of a
// remote server that approves without a person.
#include <algorithm>

#include "../mcp/fakes.hpp"
#include "../mcp_auth/fake_auth.hpp"
#include "harness_run.hpp"
#include "mcp/server.hpp"

namespace {

using namespace agent_test;
using testkit::Reply;

#define REQUIRE_PEERS()                                                   \
    if (!std::filesystem::exists(mcptest::npm_peer("server-everything"))) \
    GTEST_SKIP() << "npm test peers are missing; run scripts/deps.sh"

std::string everything() { return "everything=node " + mcptest::npm_peer("server-everything").string() + " stdio"; }

TEST(AgentHarnessMcp, ListsAndCallsTheEverythingServer) {
    REQUIRE_PEERS();
    testkit::TempDir dir;
    const std::string home = (dir / "home").string();

    auto listed = harness({"mcp", "list", everything(), "--home", home});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto lines = listed.lines();
    EXPECT_GT(lines.size(), 5u);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        json{{"description", "Echoes back the input string"}, {"level", 0}, {"name", "mcp__everything__echo"}}),
              lines.end())
        << listed.out;

    struct Row {
        const char* what;
        std::vector<std::string> args;  // after "mcp call"
        int status;
        std::string out;  // all of stdout, or a part of it when `contains`
        bool contains;
        std::string err;  // a part of stderr
    };
    const std::vector<Row> rows = {
        {"a text result", {everything(), "echo", R"({"message":"hi é"})"}, 0, "Echo: hi é\n", false, ""},
        {"the agent's name of the tool", {everything(), "mcp__everything__echo", R"({"message":"x"})"}, 0, "Echo: x\n",
         false, ""},
        {"an error result", {everything(), "echo", R"({"message":5})"}, 1, "message", true, ""},
        {"an environment entry for the server", {everything(), "get-env", "{}", "--env", "PELLARY_PROBE=on the way"},
         0, R"("PELLARY_PROBE": "on the way")", true, ""},
        {"an unknown tool", {everything(), "nope", "{}"}, 1, "", false, "no tool 'nope' on everything"},
        {"a program that does not exist", {"/nonexistent/mcp-server --flag", "x", "{}"}, 1, "", false,
         "Couldn't start /nonexistent/mcp-server"},
        {"a server that is not there",
         {"http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/mcp", "x", "{}"}, 1, "", false,
         "Couldn't reach 127.0.0.1"},
        {"input that is not JSON", {everything(), "echo", "{"}, 2, "", false, "not valid JSON"},
        {"an entry without a name", {everything(), "echo", "{}", "--env", "=x"}, 2, "", false, "--env takes NAME=VALUE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"mcp", "call", "--home", home};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto ran = harness(args);
        EXPECT_EQ(ran.status, row.status) << ran.out << ran.err;
        if (row.contains) EXPECT_NE(ran.out.find(row.out), std::string::npos) << ran.out;
        else EXPECT_EQ(ran.out, row.out);
        EXPECT_NE(ran.err.find(row.err), std::string::npos) << ran.err;
    }
}

TEST(AgentHarnessMcp, ChatModelCallsAServerTool) {
    REQUIRE_PEERS();
    testkit::TempDir dir;
    testkit::FakeServer model;
    model.push(tool_reply("toolu_1", "mcp__everything__echo", {{"message", "ping"}}));
    model.push(text_reply("It answered."));
    testkit::EnvGuard env;
    env.set("ANTHROPIC_API_KEY", "k").unset("ANTHROPIC_AUTH_TOKEN").set("ANTHROPIC_BASE_URL", model.url());

    auto ran = harness({"chat", "--home", (dir / "home").string(), "--cwd", dir.path().string(), "--mcp", everything(),
                        "echo ping"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    auto lines = ran.lines();
    auto result = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l.value("event", "") == "tool_result"; });
    ASSERT_NE(result, lines.end()) << ran.out;
    EXPECT_EQ(*result, (json{{"event", "tool_result"}, {"id", "toolu_1"}, {"is_error", false},
                             {"name", "mcp__everything__echo"}, {"text", "Echo: ping"}}));

    // The server's tools were offered after the built-in ones, and the result went back to the model.
    auto reqs = model.requests();
    ASSERT_EQ(reqs.size(), 2u);
    auto first = json::parse(reqs[0].body);
    std::vector<std::string> names;
    for (const auto& t : first["tools"]) names.push_back(t["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "mcp__everything__echo"), names.end());
    EXPECT_FALSE(names.front().starts_with("mcp__")) << names.front();
    const json second = json::parse(reqs[1].body);
    const json& back = second["messages"].back();
    EXPECT_EQ(back["role"], "user");
    EXPECT_EQ(back["content"][0]["tool_use_id"], "toolu_1");
    EXPECT_EQ(back["content"][0]["content"], "Echo: ping");

    // A server that cannot start ends the chat before the model is asked.
    auto broken = harness({"chat", "--home", (dir / "home").string(), "--mcp", "gone=/nonexistent/server", "hi"});
    EXPECT_EQ(broken.status, 1);
    ASSERT_FALSE(broken.lines().empty()) << broken.err;
    EXPECT_TRUE(kit::str_or(broken.lines()[0], "text").starts_with("MCP server gone: Couldn't start")) << broken.out;
    EXPECT_EQ(model.requests().size(), 2u);
}

TEST(AgentHarnessMcp, SignInThenListsWithTheNewToken) {
    testkit::TempDir dir;
    // An opener program that loads the address and follows its redirects, as a browser would.
    dir.write("open.py", "import sys, urllib.request\nurllib.request.urlopen(sys.argv[1], timeout=30).read()\n");
    const json lookup = {{"description", "Looks a page up"}, {"level", 0}, {"name", "mcp__docs__lookup"}};
    struct Row {
        const char* what;
        std::vector<std::string> open;
    };
    for (const auto& row : std::vector<Row>{{"the built-in visitor", {}},
                                            {"an opener program", {"--open", "python3 " + (dir / "open.py").string()}}}) {
        SCOPED_TRACE(row.what);
        mcp_auth_test::Fake fake;
        const std::string home = (dir / row.what).string(), url = fake.http.url("/mcp");
        std::vector<std::string> args = {"mcp", "signin", "docs=" + url, "--home", home};
        args.insert(args.end(), row.open.begin(), row.open.end());
        auto ran = harness(args);
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_EQ(ran.lines(), std::vector<json>{lookup});
        EXPECT_EQ(fake.verified(), "ok");
        EXPECT_TRUE(std::filesystem::exists(mcp::auth_file(std::filesystem::path(home) / "mcp-auth", "docs")));

        // Later listings find the token by the server's name and send the headers given too.
        auto again = harness({"mcp", "list", "docs=" + url, "--home", home, "--header", "X-Team=blue"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.lines(), std::vector<json>{lookup});
        auto last = fake.http.requests().back();
        EXPECT_EQ(last.path, "/mcp");
        EXPECT_EQ(last.header("Authorization"), "Bearer at");
        EXPECT_EQ(last.header("X-Team"), "blue");
    }

    // A sign-in page that wants a person ends the sign-in at once instead of waiting for a browser.
    mcp_auth_test::Fake person;
    {
        std::lock_guard lk(person.mu);  // the server thread reads it under the same lock
        (*person.meta)["authorization_endpoint"] = person.http.url("/login-form");
    }
    auto ran = harness({"mcp", "signin", person.http.url("/mcp"), "--home", (dir / "person").string()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("did not come back without a person (HTTP 404)"), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "person" / "mcp-auth"));

    auto local = harness({"mcp", "signin", "npx server", "--home", (dir / "local").string()});
    EXPECT_EQ(local.status, 2);
}

}  // namespace
