// The session over a child's standard streams: handshake bytes, finding the reply among other lines,
// answering server requests, failures, limits, and the end of the child with the last handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fakes.hpp"
#include "mcp/server.hpp"
#include "mcp/texts.hpp"
#include "mcp/tools.hpp"
#include "tools/tool.hpp"

extern char** environ;

using kit::json;
using mcptest::FakeStdio;

namespace {

// Generous enough for a loaded machine; the silent cases set their own short limits.
mcp::Limits quick() {
    const double t = testkit::ceiling(30);
    return mcp::Limits{t, t, t};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(McpStdio, HandshakeSendsExactBytesAndNumbersRequests) {
    FakeStdio fake(json::object());
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE((*server)->request("ping", json::object(), testkit::ceiling(30)).ok());
    auto log = lines_of(fake.log());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0],
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"Pellary","version":"0.1.0"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(log[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(log[2], R"({"id":2,"jsonrpc":"2.0","method":"ping","params":{}})");
    EXPECT_EQ((*server)->name, "fake");
}

TEST(McpStdio, RepliesAmongOtherLines) {
    const std::string reply = R"({"id":{id},"jsonrpc":"2.0","result":{"ok":1}})";
    struct Case {
        const char* what;
        json steps;  // what the server writes for this case's request
        kit::Result<json> want;
    };
    std::vector<Case> cases = {
        {"noise before the reply",
         json::array({"starting up...\n", "\n", R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})" "\n",
                      R"({"id":99,"jsonrpc":"2.0","result":"stale"})" "\n", reply + "\n"}),
         json{{"ok", 1}}},
        {"carriage return before the line feed", json::array({reply + "\r\n"}), json{{"ok", 1}}},
        {"byte-order mark before the line", json::array({"\xEF\xBB\xBF" + reply + "\n"}), json{{"ok", 1}}},
        {"ids compared as values",
         json::array({R"({"id":"{id}","jsonrpc":"2.0","result":"string"})" "\n",
                      R"({"id":{id}.0,"jsonrpc":"2.0","result":"float"})" "\n", reply + "\n"}),
         json{{"ok", 1}}},
        {"error with a message", json::array({R"({"error":{"code":-1,"message":"boom"},"id":{id},"jsonrpc":"2.0"})" "\n"}),
         kit::err("boom")},
        {"error without a message", json::array({R"({"error":{"code":-32601},"id":{id},"jsonrpc":"2.0"})" "\n"}),
         kit::err("MCP error")},
        {"error whose message is not text",
         json::array({R"({"error":{"message":7},"id":{id},"jsonrpc":"2.0","result":{}})" "\n"}), kit::err("MCP error")},
        {"reply without result", json::array({R"({"id":{id},"jsonrpc":"2.0"})" "\n"}), json()},
        {"reply split by the pipe",
         json::array({R"({"id":{id},"jsonrpc")", R"(:"2.0","result":{"ok")", ":1}}\n"}), json{{"ok", 1}}},
        // Last: the server ends.
        {"last line without a line feed", json::array({reply, "@exit"}), json{{"ok", 1}}},
    };
    // One server plays every case, one method each.
    json script = json::object();
    for (std::size_t i = 0; i < cases.size(); ++i) script["case" + std::to_string(i)] = cases[i].steps;
    FakeStdio fake(script);
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto got = (*server)->request("case" + std::to_string(i), json::object(), testkit::ceiling(30));
        ASSERT_EQ(got.ok(), c.want.ok()) << (got.ok() ? kit::dump(*got) : got.error());
        if (got.ok())
            EXPECT_EQ(*got, *c.want);
        else
            EXPECT_EQ(got.error(), c.want.error());
    }
}

// What a hostile server can send: nesting deep enough to overflow the stack of anything recursive.
std::string deeply_nested(std::size_t depth) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
    out += "1";
    out.append(depth, '}');
    return out;
}

TEST(McpStdio, DeepSchemaOrResultIsAnUnreadableReply) {
    const std::string deep = deeply_nested(100'000);
    FakeStdio fake(json{
        {"tools/list", json::array({R"({"id":{id},"jsonrpc":"2.0","result":{"tools":[{"name":"t","inputSchema":)" + deep +
                                    "}]}}\n"})},
        {"tools/call", json::array({R"({"id":{id},"jsonrpc":"2.0","result":{"content":[)" + deep + "]}}\n"})}});
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    auto tools = (*server)->tools();
    ASSERT_FALSE(tools.ok());
    EXPECT_EQ(tools.error(), "fake sent an unreadable reply");
    auto called = (*server)->request("tools/call", json{{"name", "t"}}, testkit::ceiling(30));
    ASSERT_FALSE(called.ok());
    EXPECT_EQ(called.error(), "fake sent an unreadable reply");
}

TEST(McpStdio, AnswersServerRequestsWhileWaiting) {
    // Roots are listed as none; any other request gets an empty object, a notification nothing. A line
    // with our id that holds "method" is a request too, not the reply.
    FakeStdio fake(json{{"ping", json::array({R"({"id":"abc","jsonrpc":"2.0","method":"roots/list"})" "\n", "@read",
                                              R"({"id":7,"jsonrpc":"2.0","method":"sampling/createMessage","params":{}})" "\n",
                                              "@read", R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})" "\n",
                                              R"({"id":{id},"jsonrpc":"2.0","method":"elicitation/create"})" "\n", "@read",
                                              R"({"id":{id},"jsonrpc":"2.0","result":"done"})" "\n"})}});
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    auto got = (*server)->request("ping", json::object(), testkit::ceiling(30));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "done");
    auto log = lines_of(fake.log());
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3], R"({"id":"abc","jsonrpc":"2.0","result":{"roots":[]}})");
    EXPECT_EQ(log[4], R"({"id":7,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(log[5], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST(McpStdio, SilentOrVanishedServersFailWithinTheLimit) {
    struct Case {
        const char* what;
        json script;
        bool connects;  // whether the handshake succeeds before the failure
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {"never answers initialize", json{{"initialize", json::array()}}, false, {"fake didn't answer"}},
        {"exits at once", json{{"@start", json::array({"@exit"})}}, false, {"fake didn't answer", "fake stopped"}},
        {"never answers a request", json{{"ping", json::array()}}, true, {"fake didn't answer"}},
        {"exits while a request waits", json{{"ping", json::array({"@exit"})}}, true,
         {"fake didn't answer", "fake stopped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStdio fake(c.script);
        testkit::TempDir home;
        // Silence ends at the limit; a vanished server is noticed long before it.
        mcp::Limits limits{120, 120, 120};
        if (c.what == std::string("never answers initialize")) limits.handshake = 0.3;
        if (c.what == std::string("never answers a request")) limits.call = 0.3;
        auto start = std::chrono::steady_clock::now();
        auto server = mcp::connect(fake.config(), mcptest::no_auth(home), limits);
        std::string error;
        if (c.connects) {
            ASSERT_TRUE(server.ok()) << server.error();
            auto got = (*server)->request("ping", json::object(), limits.call);
            ASSERT_FALSE(got.ok());
            error = got.error();
        } else {
            ASSERT_FALSE(server.ok());
            error = server.error();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(testkit::ceiling(60)));
        EXPECT_NE(std::find(c.want.begin(), c.want.end(), error), c.want.end()) << error;
    }
}

TEST(McpStdio, RefusedConfigsAndUnstartablePrograms) {
    testkit::TempDir home;
    mcp::Config none;
    none.name = "x";
    EXPECT_EQ(mcp::connect(none, mcptest::no_auth(home)).error(), "No command or URL");

    mcp::Config missing;
    missing.name = "x";
    missing.command = (home / "no-such-program").string();
    EXPECT_EQ(mcp::connect(missing, mcptest::no_auth(home)).error(),
              "Couldn't start " + *missing.command +
                  ": there is no program by that name. Check the server's command, or install the program.");

    // The script is there; what is missing is the interpreter its first line names, by path or through PATH.
    testkit::EnvGuard env;
    env.set("PATH", home.path().string() + ":/usr/bin:/bin");
    for (const char* first : {"#!/nonexistent/python3\n", "#! /nonexistent/python3 -u\r\n"}) {
        const auto script = home.write("server.py", std::string(first) + "print('hello')\n");
        ::chmod(script.c_str(), 0755);
        for (const std::string& command : {script.string(), std::string("server.py")}) {
            mcp::Config config;
            config.name = "x";
            config.command = command;
            EXPECT_EQ(mcp::connect(config, mcptest::no_auth(home)).error(),
                      "Couldn't start " + command +
                          ": its first line asks for /nonexistent/python3, which is not there. Install that "
                          "program, or change the script's first line.")
                << first;
        }
    }
}

TEST(McpStdio, ExpandsCommandArgumentsAndEnvironment) {
    testkit::EnvGuard env;
    env.set("PELLARY_T_DIR", "/Users/a").unset("PELLARY_T_UNSET");
    FakeStdio fake(json{{"probe", json::array({R"({"id":{id},"jsonrpc":"2.0","result":{"args":{argv},"env":"{env:GREETING}","name":"{env:${NAME}}"}})" "\n"})}},
                   {"%PELLARY_T_DIR%/x", "${PELLARY_T_DIR}/x", "$PELLARY_T_DIR/x", "$PELLARY_T_UNSET", "$PELLARY_T_DIRX"});
    fake.config().env = {{"GREETING", "hi ${PELLARY_T_DIR}"}, {"${NAME}", "literal"}};
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    auto got = (*server)->request("probe", json::object(), testkit::ceiling(30));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["args"],
              json::array({"/Users/a/x", "/Users/a/x", "/Users/a/x", "$PELLARY_T_UNSET", "/Users/aX"}));
    EXPECT_EQ((*got)["env"], "hi /Users/a");

    EXPECT_EQ(mcp::expand("%PELLARY_T_DIR%|${PELLARY_T_DIR}|$PELLARY_T_DIR|$PELLARY_T_UNSET|${PELLARY_T_DIR"),
              "/Users/a|/Users/a|/Users/a|$PELLARY_T_UNSET|${PELLARY_T_DIR");
}

TEST(McpStdio, LastReleaseEndsTheProcessGroupAndReapsTheChild) {
    testkit::EnvGuard env;
    FakeStdio fake(json{{"@start", json::array({"@spawn"})}});
    env.set("FAKE_PIDFILE", fake.pidfile().string());
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    auto pids = fake.pids();
    ASSERT_EQ(pids.size(), 2u);  // the server and the grandchild it started
    std::shared_ptr<mcp::Server> copy = *server;
    server = kit::err("released");
    EXPECT_TRUE(mcptest::running(pids[0]));
    EXPECT_TRUE(copy->request("ping", json::object(), testkit::ceiling(5)).ok());

    copy.reset();
    EXPECT_FALSE(mcptest::exists(pids[0]));  // killed and reaped: not even a zombie is left
    EXPECT_TRUE(testkit::eventually([&] { return !mcptest::running(pids[1]); }, 10));
}

TEST(McpStdio, FailedHandshakeKillsTheChild) {
    testkit::EnvGuard env;
    FakeStdio fake(json{{"initialize", json::array({R"({"error":{"message":"no"},"id":{id},"jsonrpc":"2.0"})" "\n"})}});
    env.set("FAKE_PIDFILE", fake.pidfile().string());
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error(), "no");
    auto pids = fake.pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(mcptest::exists(pids[0]));
}

// A server that prints without end while nothing waits, and one whose line never ends: what the client
// keeps stays within a fixed bound however much goes by, and requests still get their answers.
TEST(McpStdio, MemoryStaysFlatUnderAServerThatNeverStopsPrinting) {
    constexpr long kBoundKb = 40'000;
    constexpr const char* kPrinted = "150000000";  // bytes read before memory is measured again
    {
        FakeStdio fake(json{{"@start", json::array({"@flood"})}});
        testkit::EnvGuard env;
        env.set("FAKE_MARK", (fake.dir() / "printed").string()).set("FAKE_MARK_BYTES", kPrinted);
        testkit::TempDir home;
        auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
        ASSERT_TRUE(server.ok()) << server.error();
        const long before = testkit::resident_kb();
        ASSERT_TRUE(mcptest::appears(fake.dir() / "printed"));
        EXPECT_LT(testkit::resident_kb() - before, kBoundKb);
        auto tools = (*server)->tools();
        ASSERT_TRUE(tools.ok()) << tools.error();
        EXPECT_LT(testkit::resident_kb() - before, kBoundKb);
    }
    {
        FakeStdio fake(json{{"tools/list", json::array({"@endless"})}});
        testkit::EnvGuard env;
        env.set("FAKE_MARK", (fake.dir() / "printed").string()).set("FAKE_MARK_BYTES", kPrinted);
        testkit::TempDir home;
        mcp::Limits limits = quick();
        limits.max_message = 4'000'000;
        auto server = mcp::connect(fake.config(), mcptest::no_auth(home), limits);
        ASSERT_TRUE(server.ok()) << server.error();
        const long before = testkit::resident_kb();
        // The call fails as soon as the line is past the bound, not at its time limit.
        auto started = std::chrono::steady_clock::now();
        auto tools = (*server)->tools();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testkit::ceiling(20)));
        ASSERT_FALSE(tools.ok());
        EXPECT_EQ(tools.error(), "fake sent a message longer than 4 MB, which was dropped");
        ASSERT_TRUE(mcptest::appears(fake.dir() / "printed"));
        EXPECT_LT(testkit::resident_kb() - before, kBoundKb);
    }
}

TEST(McpStdio, LinesPastTheBoundAreDroppedWhole) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        int overlong;
    };
    const std::vector<Case> cases = {
        {{"12345\n"}, {"12345"}, 0},                       // exactly the bound
        {{"12345\r\n"}, {"12345"}, 0},                    // the carriage return is not counted
        {{"123456\nok\n"}, {"ok"}, 1},                    // one byte over
        {{"123", "456", "789", "\nnext\n"}, {"next"}, 1},  // grown over several reads
        {{"1234567890", "1234567890", "\n1\n", "12345678\n"}, {"1"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks.front());
        mcp::LineSplitter splitter(5);
        std::vector<std::string> lines;
        int overlong = 0;
        for (const auto& chunk : c.chunks)
            splitter.feed(
                chunk, [&](std::string&& l) { lines.push_back(std::move(l)); return true; }, [&] { ++overlong; });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(overlong, c.overlong);
        EXPECT_TRUE(splitter.rest().empty());
    }
}

// ---- servers that stop reading, and the end of the program ---------------------------------------------

namespace {

const std::string kInitReply = R"({"id":{id},"jsonrpc":"2.0","result":{}})" "\n";

// Bytes waiting in the standard input pipe of process `pid`, read through a descriptor of our own.
int queued_input(pid_t pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    int n = -1;
    if (::ioctl(fd, FIONREAD, &n) < 0) n = -1;
    ::close(fd);
    return n;
}

using mcptest::eventually;

}  // namespace

TEST(McpStdio, CallsToAServerThatStopsReadingEndAtTheirLimitOrAtStop) {
    const json big_call{{"arguments", {{"text", std::string(200'000, 'x')}}}, {"name", "t"}};
    json pings = json::array();
    for (int i = 0; i < 3000; ++i) pings.push_back("@request:10");
    pings.push_back("@stall");
    struct Case {
        const char* what;
        json script;
        json params;
        bool stop;  // stopped by the caller once our write is blocked; else the 1 s limit ends it
        std::string want;
    };
    const std::vector<Case> cases = {
        {"200 KB of arguments", json{{"initialize", json::array({kInitReply, "@stall"})}}, big_call, false,
         "fake didn't answer"},
        {"requests of its own and never reads our answers", json{{"tools/call", pings}}, json{{"name", "t"}}, false,
         "fake didn't answer"},
        {"stopped while the write waits", json{{"initialize", json::array({kInitReply, "@stall"})}}, big_call, true,
         "Stopped by the user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::EnvGuard env;
        FakeStdio fake(c.script);
        env.set("FAKE_PIDFILE", fake.pidfile().string());
        testkit::TempDir home;
        auto server = mcp::connect(fake.config(), mcptest::no_auth(home), mcp::Limits{testkit::ceiling(30), testkit::ceiling(30), c.stop ? 600.0 : 1.0});
        ASSERT_TRUE(server.ok()) << server.error();
        const pid_t pid = fake.pids().at(0);
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([&] {
                // The pipe is full: our write can only be waiting.
                eventually([&] { return queued_input(pid) >= 60'000; });
                stop = true;
            });
        const auto start = std::chrono::steady_clock::now();
        auto got = (*server)->request("tools/call", c.params, (*server)->limits.call, &stop);
        if (stopper.joinable()) stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(testkit::ceiling(20)));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.want);
        // The connection stays usable for what the server does take.
        EXPECT_TRUE(mcptest::running(pid));
    }
}

// The program's exit ends a server that never reads (and so never sees its input close), with the
// processes it started. Runs in a child test process, which exits with a call still stuck.
TEST(McpStdio, ExitEndsServersThatDoNotRead) {
    if (const char* dir = std::getenv("PELLARY_T_EXIT_HELPER")) {
        mcp::Config config;
        config.name = "fake";
        config.command = "python3";
        config.args = {"-S", (mcptest::source_dir() / "apps/agent/tests/mcp/fake_server.py").string(),
                       std::string(dir) + "/script.json", std::string(dir) + "/log"};
        auto server = mcp::connect(config, std::filesystem::path(dir) / "mcp-auth", quick());
        if (!server.ok()) std::_Exit(2);
        // The server has started its own process before it stalls.
        if (!eventually([] {
                std::ifstream in(std::getenv("FAKE_PIDFILE"));
                return std::count(std::istreambuf_iterator<char>(in), {}, '\n') >= 2;
            }))
            std::_Exit(3);
        std::thread([s = *server] {
            (void)s->request("tools/call", json{{"text", std::string(200'000, 'x')}}, 600);
        }).detach();
        mcp::end_all();
        std::_Exit(0);
    }
    testkit::EnvGuard env;
    FakeStdio fake(json{{"initialize", json::array({kInitReply, "@spawn", "@stall"})}});
    env.set("FAKE_PIDFILE", fake.pidfile().string()).set("PELLARY_T_EXIT_HELPER", fake.dir().path().string());
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=McpStdio.ExitEndsServersThatDoNotRead"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, "/proc/self/exe", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto pids = fake.pids();
    ASSERT_EQ(pids.size(), 2u);  // the server and the process it started
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !mcptest::running(p); })) << p;
}

// What a server sends that nobody keeps costs no memory beyond the line being read: a notification of
// 45 MB and 49 requests of 1 MB each while nothing waits, then a tool listing of 49 MB in one page.
TEST(McpStdio, MemoryIsBoundedByWhatIsKept) {
    constexpr long kBoundKb = 200'000;
    const mcp::Limits patient{240, 240, 240};  // the subject is memory: no limit a busy machine could reach
    json after_init = json::array({kInitReply});
    after_init.push_back("@note:45000000");
    for (int i = 0; i < 49; ++i) after_init.push_back("@request:1000000");
    after_init.push_back("@mark");
    FakeStdio fake(json{{"initialize", after_init}, {"tools/list", json::array({"@tools:49000000"})}});
    testkit::EnvGuard env;
    env.set("FAKE_MARK", (fake.dir() / "printed").string());
    testkit::TempDir home;
    mcptest::reset_peak();
    const long before = testkit::resident_kb();
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), patient);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(mcptest::appears(fake.dir() / "printed"));
    EXPECT_LT(mcptest::peak_kb() - before, kBoundKb);

    // Linear work: the listing costs seconds of this process's processor time, however busy the machine.
    bool more = false;
    const double cpu_before = mcptest::cpu_seconds();
    auto tools = (*server)->tools(nullptr, &more);
    EXPECT_LT(mcptest::cpu_seconds() - cpu_before, 20);
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ(tools->size(), mcp::kMaxTools);
    EXPECT_TRUE(more);
    EXPECT_LT(mcptest::peak_kb() - before, kBoundKb);
    // Every one of the server's requests was answered, though none was kept whole.
    auto log = fake.log();
    for (int i = 1; i <= 49; ++i)
        EXPECT_NE(log.find(R"({"id":"r)" + std::to_string(i) + R"(","jsonrpc":"2.0","result":{}})"), std::string::npos) << i;
}

// A server that starts its lines with a byte-order mark still finishes its handshake at once.
TEST(McpStdio, ByteOrderMarkBeforeTheHandshakeReply) {
    FakeStdio fake(json{{"initialize", json::array({"\xEF\xBB\xBF" + kInitReply})}});
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
}

// A server that stopped reading keeps no queue of the calls that ended: only the one it had begun to
// read is finished when it reads again, and the memory of the others is given back at once.
TEST(McpStdio, EndedCallsLeaveTheQueueOfAServerThatStoppedReading) {
    FakeStdio fake(json{{"initialize", json::array({kInitReply, "@pause"})}});
    testkit::EnvGuard env;
    env.set("FAKE_RESUME", (fake.dir() / "resume").string());
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    const long before = testkit::resident_kb();
    for (int i = 0; i < 20; ++i) {
        json params{{"arguments", {{"text", std::string(1'000'000, 'x')}}}, {"name", "t" + std::to_string(i)}};
        // The first has time to fill the pipe on a busy machine; the server then holds part of it.
        auto got = (*server)->request("tools/call", std::move(params), i == 0 ? 3.0 : 0.2);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "fake didn't answer");
    }
    EXPECT_LT(testkit::resident_kb() - before, 8'000);

    std::ofstream(fake.dir() / "resume").close();
    auto ping = (*server)->request("ping", json::object(), testkit::ceiling(30));
    ASSERT_TRUE(ping.ok()) << ping.error();
    auto log = lines_of(fake.log());
    ASSERT_EQ(log.size(), 4u);  // the handshake's two lines, the call begun, the ping
    EXPECT_NE(log[2].find(R"("name":"t0")"), std::string::npos);
    EXPECT_EQ(log[3], R"({"id":22,"jsonrpc":"2.0","method":"ping","params":{}})");
}

// The reply budget counts what a parse really builds: a reply of 27 MB of empty strings (which would
// take about 700 MB built) is refused, and a tool whose schema holds 25 MB of them is left out by name
// while the others are kept, both within a bound of memory.
TEST(McpStdio, BudgetCountsWhatParsingBuilds) {
    constexpr long kBoundKb = 300'000;
    FakeStdio fake(json{{"tools/call", json::array({"@empties:27000000"})},
                        {"tools/list", json::array({"@schema:25000000"})}});
    testkit::TempDir home;
    auto server = mcp::connect(fake.config(), mcptest::no_auth(home), quick());
    ASSERT_TRUE(server.ok()) << server.error();
    mcptest::reset_peak();
    const long before = testkit::resident_kb();
    auto got = (*server)->request("tools/call", json{{"name", "t"}}, testkit::ceiling(30));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "fake sent a reply too large to keep");
    EXPECT_LT(mcptest::peak_kb() - before, kBoundKb);

    mcptest::reset_peak();
    const long listing = testkit::resident_kb();
    std::vector<std::string> left_out;
    auto tools = (*server)->tools(nullptr, nullptr, &left_out);
    ASSERT_TRUE(tools.ok()) << tools.error();
    ASSERT_EQ(tools->size(), 1u);
    EXPECT_EQ((*tools)[0].name, "mcp__fake__fine");
    EXPECT_EQ(left_out, std::vector<std::string>{"huge"});
    EXPECT_LT(mcptest::peak_kb() - listing, 100'000);
}
