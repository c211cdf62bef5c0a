// The client against the reference MCP servers from npm (installed by scripts/deps.sh): the everything
// server over stdio and over streamable HTTP, and the filesystem server over stdio.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "mcp/call.hpp"
#include "mcp/server.hpp"
#include "tools/tool.hpp"

using kit::json;

namespace {

#define REQUIRE_PEERS()                                                                                    \
    if (!std::filesystem::exists(mcptest::npm_peer("server-everything")))                                \
    GTEST_SKIP() << "npm test peers are missing; run scripts/deps.sh"

const tools::Tool* find(const std::vector<tools::Tool>& tools, const std::string& name) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const tools::Tool& t) { return t.name == name; });
    return it == tools.end() ? nullptr : &*it;
}

mcp::Config everything_stdio() {
    mcp::Config c;
    c.name = "everything";
    c.command = "node";
    c.args = {mcptest::npm_peer("server-everything").string(), "stdio"};
    return c;
}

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
    auto tools = server->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    const auto* echo = find(*tools, "mcp__everything__echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->level, 0);
    EXPECT_EQ(echo->description, "Echoes back the input string");
    EXPECT_TRUE(echo->validate(json{{"message", "hi"}}).ok());
    auto said = echo->link->run(json{{"message", "hi \xc3\xa9"}});
    ASSERT_TRUE(said.ok()) << said.error();
    EXPECT_EQ(*said, "Echo: hi \xc3\xa9");

    const auto* image = find(*tools, "mcp__everything__get-tiny-image");
    ASSERT_TRUE(image);
    auto shown = image->link->run(json::object());
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_NE(shown->find("\n[image image/png]\n"), std::string::npos) << *shown;

    // A call the server rejects reaches the model as an error.
    auto wrong = echo->link->run(json{{"message", 5}});
    EXPECT_FALSE(wrong.ok());
}

}  // namespace

TEST(McpPeers, EverythingOverStdio) {
    REQUIRE_PEERS();
    testkit::TempDir home;
    auto server = mcp::connect(everything_stdio(), home / "mcp-auth");
    ASSERT_TRUE(server.ok()) << server.error();
    exercise_everything(*server);
}

TEST(McpPeers, EverythingOverStreamableHttp) {
    REQUIRE_PEERS();
    int port = testkit::refusing_port();
    auto child = mcp::Child::spawn("node", {mcptest::npm_peer("server-everything").string(), "streamableHttp"},
                                   {{"PORT", std::to_string(port)}});
    ASSERT_TRUE(child.ok()) << child.error();
    // Waiting on a real program to start listening.
    for (int i = 0; i < 300 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(accepts(port));

    testkit::TempDir home;
    mcp::Config config;
    config.name = "everything";
    config.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    auto server = mcp::connect(config, home / "mcp-auth");
    ASSERT_TRUE(server.ok()) << server.error();
    exercise_everything(*server);
}

TEST(McpPeers, FilesystemOverStdio) {
    REQUIRE_PEERS();
    testkit::TempDir dir;
    dir.write("notes/hello.txt", "hello from disk\n");
    mcp::Config config;
    config.name = "Files";
    config.command = "node";
    config.args = {mcptest::npm_peer("server-filesystem").string(), dir.path().string()};
    auto server = mcp::connect(config, dir / "mcp-auth");
    ASSERT_TRUE(server.ok()) << server.error();
    auto tools = (*server)->tools();
    ASSERT_TRUE(tools.ok()) << tools.error();
    const auto* read = find(*tools, "mcp__files__read_text_file");
    const auto* write = find(*tools, "mcp__files__write_file");
    ASSERT_TRUE(read && write);
    EXPECT_EQ(read->level, 0);
    EXPECT_EQ(write->level, 1);
    auto text = read->link->run(json{{"path", (dir / "notes/hello.txt").string()}});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "hello from disk\n");
    auto outside = read->link->run(json{{"path", "/etc/hostname"}});
    EXPECT_FALSE(outside.ok());
}
