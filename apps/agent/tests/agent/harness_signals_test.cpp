// The harness ends its local MCP servers, and what they started, whatever signal ends it: during the
// handshake and during a call, for Ctrl+C, a termination and a hang-up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "../mcp/fakes.hpp"
#include "harness_run.hpp"

extern char** environ;

namespace {

using namespace agent_test;
using mcptest::eventually;
using mcptest::running;

TEST(AgentHarnessSignals, LocalServersEndWithTheHarness) {
    const json tools_reply = R"({"id":{id},"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})" "\n";
    struct Phase {
        const char* what;
        json script;  // the server starts a process of its own and stops answering
    };
    const Phase phases[] = {
        {"in the handshake", json{{"initialize", json::array({"@spawn", "@stall"})}}},
        {"in a call", json{{"tools/list", json::array({tools_reply})}, {"tools/call", json::array({"@spawn", "@stall"})}}},
    };
    for (const auto& phase : phases) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(phase.what) + ", signal " + std::to_string(sig));
            mcptest::FakeStdio fake(phase.script);
            testkit::EnvGuard env;
            env.set("FAKE_PIDFILE", fake.pidfile().string());
            std::string target = "fake=" + *fake.config().command;
            for (const auto& a : fake.config().args) target += " " + a;
            std::vector<std::string> args = {PELLARY_AGENT_HARNESS, "mcp",  "call", target, "t", "{}",
                                             "--home", (fake.dir() / "home").string()};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t harness_pid = -1;
            ASSERT_EQ(::posix_spawn(&harness_pid, PELLARY_AGENT_HARNESS, nullptr, nullptr, argv.data(), environ), 0);
            // The server and the process it started are both there.
            const bool started = eventually([&] { return fake.pids().size() >= 2; });
            ::kill(harness_pid, sig);
            int status = 0;
            ASSERT_EQ(::waitpid(harness_pid, &status, 0), harness_pid);
            ASSERT_TRUE(started);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            for (pid_t p : fake.pids()) EXPECT_TRUE(eventually([&] { return !running(p); })) << p;
        }
    }
}

}  // namespace
