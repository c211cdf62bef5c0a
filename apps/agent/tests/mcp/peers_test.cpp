// The client against the reference MCP servers from npm (installed by scripts/deps.sh): the everything
// server over stdio and over streamable HTTP, and the filesystem server over stdio.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "agent/agent.hpp"
#include "fakes.hpp"
#include "mcp/call.hpp"
#include "mcp/server.hpp"
#include "model/model.hpp"
#include "store/home.hpp"
#include "tools/tool.hpp"

using kit::json;

namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, before the test starts a server. Put in a helper, it would leave only the helper and the
// test would go on.
#define REQUIRE_PEERS()                                                                                    \
    if (!std::filesystem::exists(mcptest::npm_peer("server-everything")))                                \
    GTEST_SKIP() << "npm test peers are missing; run scripts/deps.sh"

// The pointer goes into the caller's vector, so it is good only while that vector lives and is
// neither changed nor moved from. Null means no tool has exactly that name; callers assert on it
// before following it.
const tools::Tool* find(const std::vector<tools::Tool>& tools, const std::string& name) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const tools::Tool& t) { return t.name == name; });
    return it == tools.end() ? nullptr : &*it;
}

// The name chosen here becomes the middle part of each tool name looked up below, as in
// mcp__everything__echo.
mcp::Config everything_stdio() {
    mcp::Config c;
    c.name = "everything";
    c.command = "node";
    c.args = {mcptest::npm_peer("server-everything").string(), "stdio"};
    return c;
}

// Each probe opens its own connection and closes it at once without sending a byte. False
// therefore means only that nobody is listening yet, and the caller can simply try again.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Checks what every everything server offers, whichever transport reaches it.
void exercise_everything(const std::shared_ptr<mcp::Server>& server) {
    // The ASSERT lines here leave this function, not the test that called it, so both tests make
    // this call their last step.
    auto tools = server->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    const auto* echo = find(*tools, "mcp__everything__echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->level, 0);
    EXPECT_EQ(echo->description, "Echoes back the input string");
    EXPECT_TRUE(echo->validate(json{{"message", "hi"}}).ok());
    // The two escaped bytes are one accented letter in UTF-8. Getting them back unchanged shows
    // that text outside ASCII survives the trip both ways.
    auto said = echo->link->run(json{{"message", "hi \xc3\xa9"}});
    ASSERT_TRUE(said.ok()) << said.error();
    EXPECT_EQ(*said, "Echo: hi \xc3\xa9");

    const auto* image = find(*tools, "mcp__everything__get-tiny-image");
    ASSERT_TRUE(image);
    auto shown = image->link->run(json::object());
    ASSERT_TRUE(shown.ok()) << shown.error();
    // An image comes back as a one-line text marker giving its type. Only the marker is looked
    // for, since the words around it are the server's own.
    EXPECT_NE(shown->find("\n[image image/png]\n"), std::string::npos) << *shown;

    // A call the server rejects reaches the model as an error.
    auto wrong = echo->link->run(json{{"message", 5}});
    EXPECT_FALSE(wrong.ok());
}

}  // namespace

TEST(McpPeers, EverythingOverStdio) {
    REQUIRE_PEERS();
    testkit::TempDir home;
    auto server = mcp::connect(everything_stdio(), home / "mcp-auth", mcptest::patient());
    ASSERT_TRUE(server.ok()) << server.error();
    exercise_everything(*server);
}

TEST(McpPeers, EverythingOverStreamableHttp) {
    REQUIRE_PEERS();
    // The port is chosen before the server starts because the number is needed three times: in the
    // child's PORT variable, in the probe and in the URL.
    int port = testkit::refusing_port();
    // Over HTTP the client gets only a URL, so the test starts the server itself. The child is
    // declared before the client's handle and so is destroyed after it.
    auto child = mcp::Child::spawn("node", {mcptest::npm_peer("server-everything").string(), "streamableHttp"},
                                   {{"PORT", std::to_string(port)}});
    ASSERT_TRUE(child.ok()) << child.error();
    // Waiting on a real program to start listening.
    ASSERT_TRUE(testkit::eventually([&] { return accepts(port); }, 15));

    testkit::TempDir home;
    mcp::Config config;
    config.name = "everything";
    config.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    auto server = mcp::connect(config, home / "mcp-auth", mcptest::patient());
    ASSERT_TRUE(server.ok()) << server.error();
    exercise_everything(*server);
}

TEST(McpPeers, FilesystemOverStdio) {
    REQUIRE_PEERS();
    testkit::TempDir dir;
    dir.write("notes/hello.txt", "hello from disk\n");
    mcp::Config config;
    // The capital is deliberate input: the tools are looked up below as mcp__files__, in lower
    // case.
    config.name = "Files";
    config.command = "node";
    // The argument after the script is the one directory the server may touch.
    config.args = {mcptest::npm_peer("server-filesystem").string(), dir.path().string()};
    auto server = mcp::connect(config, dir / "mcp-auth", mcptest::patient());
    ASSERT_TRUE(server.ok()) << server.error();
    auto tools = (*server)->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    const auto* read = find(*tools, "mcp__files__read_text_file");
    const auto* write = find(*tools, "mcp__files__write_file");
    ASSERT_TRUE(read && write);
    // Reading is level 0 and writing level 1. The turn loop test below depends on the 0, because
    // its approver refuses everything it is asked.
    EXPECT_EQ(read->level, 0);
    EXPECT_EQ(write->level, 1);
    auto text = read->link->run(json{{"path", (dir / "notes/hello.txt").string()}});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "hello from disk\n");
    // This path lies outside the directory given to the server, so its refusal has to arrive as a
    // failed result and not as ordinary text.
    auto outside = read->link->run(json{{"path", "/etc/hostname"}});
    EXPECT_FALSE(outside.ok());
}

// ---- through the agent's turn loop ----------------------------------------------------------------------

namespace {

// Answers with the scripted replies in order and keeps every request's messages.
class ScriptedModel final : public model::Model {
public:
    explicit ScriptedModel(std::vector<model::Turn> replies) : replies_(std::move(replies)) {}
    kit::Result<model::Turn> turn(const model::ModelRequest& req, const model::OnDelta&) override {
        std::lock_guard lk(mu_);
        // The messages are copied before the script is checked, so a request too many is recorded
        // as well. With two replies, a third call finds next_ at 2, gets the error and still shows
        // up in seen().
        seen_.emplace_back(req.messages.begin(), req.messages.end());
        if (next_ >= replies_.size()) return kit::err("no scripted reply");
        return replies_[next_++];
    }
    std::string name() const override { return "scripted"; }
    bool server_compaction() const override { return true; }
    std::vector<std::vector<json>> seen() const {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    mutable std::mutex mu_;
    std::vector<model::Turn> replies_;
    std::size_t next_ = 0;
    std::vector<std::vector<json>> seen_;
};

model::Turn reply(std::vector<json> content, std::string stop) {
    model::Turn t;
    t.content = std::move(content);
    t.stop_reason = std::move(stop);
    return t;
}

}  // namespace

TEST(McpPeers, ReadToolResultReachesTheModelThroughTheTurnLoop) {
    REQUIRE_PEERS();
    testkit::TempDir dir;
    dir.write("work/hello.txt", "hello from disk\n");
    mcp::Config config;
    config.name = "Files";
    config.command = "node";
    // The server is given only the work directory; the agent's home and mcp-auth sit beside it,
    // out of its reach.
    config.args = {mcptest::npm_peer("server-filesystem").string(), (dir / "work").string()};
    auto server = mcp::connect(config, dir / "mcp-auth", mcptest::patient());
    ASSERT_TRUE(server.ok()) << server.error();
    auto tools = (*server)->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();

    json call{{"id", "t1"},
              {"input", {{"path", (dir / "work/hello.txt").string()}}},
              {"name", "mcp__files__read_text_file"},
              {"type", "tool_use"}};
    // The first reply stops for a tool, which makes the loop run it and ask the model again; the
    // second ends the turn with plain text.
    auto scripted = std::make_shared<ScriptedModel>(std::vector<model::Turn>{
        reply({call}, "tool_use"), reply({json{{"text", "It says hello."}, {"type", "text"}}}, "end_turn")});
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    auto agent = agent::Agent::create(scripted, store::Home::at(dir / "home"), (dir / "work").string(), {});
    // The list is moved from here, so nothing may look up a tool in it afterwards.
    agent.add_tools(std::move(*tools));
    agent::DenyAll approver;  // a read-only tool needs no approval in the ask mode
    std::atomic<bool> stop{false};
    auto out = agent.turn(json("What does hello.txt say?"), approver, stop, [](agent::Event) {});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->text, "It says hello.");

    auto seen = scripted->seen();
    // Two requests are one round trip: the first carries the question, the second the same
    // conversation with the tool's result as its last message.
    ASSERT_EQ(seen.size(), 2u);
    const json& last = seen[1].back();
    EXPECT_EQ(last["role"], "user");
    ASSERT_TRUE(last["content"].is_array());
    const json& result = last["content"][0];
    EXPECT_EQ(result["type"], "tool_result");
    EXPECT_EQ(result["tool_use_id"], "t1");
    EXPECT_EQ(result["content"], "hello from disk\n");
    // A missing is_error counts as false, so the result may leave the flag out or set it to false.
    EXPECT_NE(result.value("is_error", false), true);
}
