// The whole application under a private Xvfb: the real binary, a temporary home, a first message
// sent at start-up to a fake model server, and the start-up diagnostics it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/app.hpp"

#include "anthropic_replies.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/run.hpp"
#include "kit/spawn.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"
#include "ui/image.hpp"

namespace fs = std::filesystem;

namespace {

fs::path desktop_binary() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "pellary_desktop";
}

// Bright pixels of the transcript column (right of the sidebar, between the header and the composer).
long bright_in_transcript(const ui::Image& img) {
    long n = 0;
    for (int y = img.height / 8; y < img.height * 3 / 4; ++y)
        for (int x = img.width / 3; x < img.width * 5 / 6; ++x) {
            ui::Color c = img.pixel(x, y);
            n += c.r > 180 && c.g > 180 && c.b > 180;
        }
    return n;
}

TEST(EndToEnd, FirstMessageFromTheStartVariable) {
    fs::path binary = desktop_binary();
    ASSERT_TRUE(fs::exists(binary)) << "build pellary_desktop first: " << binary;
    platform::XServer x;
    ASSERT_TRUE(x.start(1600, 1000).ok());

    testkit::TempDir tmp;
    testkit::FakeServer model;
    const std::string answer =
        "The fake model answers here. It writes a few lines so the transcript has something to show: "
        "one, two, three, four, five, six, seven, eight, nine, ten.";
    // The answer is held back until the first snapshot exists, so that one shows the empty transcript.
    const fs::path snaps_dir = tmp / "snaps";
    model.on([&](const testkit::Recorded&) {
        std::error_code ec;
        testkit::eventually([&] { return !fs::is_empty(snaps_dir, ec); }, 60);
        return testkit::anthropic::text_reply(answer);
    });

    tmp.write("home/.pellary/settings.json", R"({"model":8})");
    testkit::EnvGuard env;
    env.set("HOME", (tmp / "home").string())
        .unset("PELLARY_HOME")
        .set("XDG_CONFIG_HOME", (tmp / "home/.config").string())
        .set("SHELL", "/bin/sh")
        .set("PELLARY_START", "send:hello")
        .set("PELLARY_SNAP", (tmp / "snaps").string())
        .set("PELLARY_PERF", (tmp / "perf.txt").string())
        .set("ANTHROPIC_BASE_URL", model.url(""))
        .set("ANTHROPIC_AUTH_TOKEN", "test-token")
        .unset("ANTHROPIC_API_KEY")
        .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()))
        .set("NO_PROXY", "127.0.0.1");
    fs::create_directories(tmp / "snaps");

    fs::path home = tmp / "home/.pellary";
    // The window never closes by itself: it is ended once the answer is saved and the diagnostics'
    // first 13 s on the program's own clock are (nearly) over, however long a loaded machine takes.
    auto answered = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(home / "sessions", ec), end; !ec && it != end; it.increment(ec))
            if (kit::fs::read_or_empty(it->path()).find("The fake model answers here.") != std::string::npos)
                return true;
        return false;
    };
    auto diagnostics_done = [&] {
        const std::string perf = kit::fs::read_or_empty(tmp / "perf.txt");
        const auto start = perf.rfind('\n', perf.size() > 1 ? perf.size() - 2 : 0);
        const std::string last = perf.substr(start == std::string::npos ? 0 : start + 1);
        return !last.empty() && std::atof(last.c_str()) >= 12.3;
    };
    kit::proc::Job job;
    job.argv = {binary.string()};
    job.own_group = true;
    job.limit = testkit::ceiling(180);
    job.stop = [&] { return diagnostics_done() && answered(); };
    kit::proc::Finished done = kit::proc::run(job);
    ASSERT_TRUE(done.started());
    EXPECT_TRUE(done.stopped) << done.err;

    // The thread index holds the new chat, and its session file the question and the answer.
    auto index = kit::parse(kit::fs::read_or_empty(home / "desk.json"));
    ASSERT_TRUE(index && index->is_array() && index->size() == 1) << kit::fs::read_or_empty(home / "desk.json");
    EXPECT_EQ(kit::str_or((*index)[0], "title"), "hello");
    std::string id = kit::str_or((*index)[0], "id");
    std::string session = kit::fs::read_or_empty(home / "sessions" / (id + ".jsonl"));
    EXPECT_NE(session.find("hello"), std::string::npos) << session;
    EXPECT_NE(session.find("The fake model answers here."), std::string::npos) << session;
    ASSERT_EQ(model.request_count(), 1u);

    // Timing lines: "seconds ms cpu-ms cpu-ms glyph-pages" for the first 13 s only.
    std::string perf = kit::fs::read_or_empty(tmp / "perf.txt");
    ASSERT_FALSE(perf.empty());
    std::regex line(R"((\d+\.\d{3}) (\d+\.\d{2}) \d+\.\d{2} \d+\.\d{2} \d+)");
    size_t lines = 0;
    for (size_t at = 0; at < perf.size();) {
        size_t nl = perf.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        std::smatch m;
        std::string one = perf.substr(at, nl - at);
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_LE(std::stod(m[1]), 13.0);  // printed to the millisecond, so 12.9996 reads 13.000
        ++lines, at = nl + 1;
    }
    EXPECT_GT(lines, 10u);

    // Snapshots: at most one per 0.7 s period, indexes 0 to 18, binary PPM; the late ones show the answer.
    const std::string snaps = (tmp / "snaps").string();
    std::vector<int> found;
    for (int i = 0; i <= 30; ++i)
        if (fs::exists(app::snap::path(snaps, i))) found.push_back(i);
    ASSERT_GE(found.size(), 5u);
    EXPECT_LE(found.back(), 18);
    EXPECT_EQ(std::distance(fs::directory_iterator(snaps), fs::directory_iterator()), long(found.size()));
    auto first = ui::read_ppm(app::snap::path(snaps, found.front()));
    auto last = ui::read_ppm(app::snap::path(snaps, found.back()));
    ASSERT_TRUE(first.ok() && last.ok());
    EXPECT_GT(bright_in_transcript(*last), bright_in_transcript(*first) + 200);
}

// The README's settings, tried on the real program: each start sends a first message, and the request
// goes where the README says it goes. Public addresses are seen at a recording proxy (the tunnel asked
// for), never reached.
TEST(EndToEnd, TheReadmesVariablesSendWhereTheySay) {
    fs::path binary = desktop_binary();
    ASSERT_TRUE(fs::exists(binary)) << "build pellary_desktop first: " << binary;
    platform::XServer x;
    ASSERT_TRUE(x.start(1200, 800).ok());
    struct Case {
        std::string name;
        int model;                                           // settings.json's model row
        std::vector<std::pair<std::string, std::string>> files;  // in the home folder
        std::vector<std::pair<std::string, std::string>> vars;   // "{server}" is the fake server's address
        std::string at_server;                               // the path expected at the fake server
        std::string tunnel;                                  // else the address the proxy is asked for
        std::string header, value;                           // the credential sent to the fake server
    };
    const std::vector<Case> cases = {
        {"a Claude key from the environment goes to ANTHROPIC_BASE_URL", 8, {},
         {{"ANTHROPIC_API_KEY", "sk-ant-env-0123"}, {"ANTHROPIC_BASE_URL", "{server}"}}, "/v1/messages", "",
         "x-api-key", "sk-ant-env-0123"},
        {"a Claude token from the environment goes to ANTHROPIC_BASE_URL", 8, {},
         {{"ANTHROPIC_AUTH_TOKEN", "tok-env"}, {"ANTHROPIC_BASE_URL", "{server}"}}, "/v1/messages", "",
         "authorization", "Bearer tok-env"},
        {"a saved Claude key goes to the public address", 8, {{"keys.json", R"({"anthropic":"sk-ant-saved-0123"})"}},
         {{"ANTHROPIC_API_KEY", "sk-ant-env-0123"}, {"ANTHROPIC_BASE_URL", "{server}"}}, "",
         "api.anthropic.com:443"},
        {"another provider's key from the environment goes to its public address", 10, {},
         {{"OPENAI_API_KEY", "sk-openai-env-0123"}}, "", "api.openai.com:443"},
        {"the included model goes to PELLARY_URL", 0, {{"account.json", R"({"token":"pd_e2e"})"}},
         {{"PELLARY_URL", "{server}"}}, "/api/desktop/v1/chat/completions", "", "authorization", "Bearer pd_e2e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        testkit::FakeServer server, proxy;
        const fs::path home = tmp / "pellary-home";  // PELLARY_HOME: nothing is read from ~/.pellary
        tmp.write("pellary-home/settings.json", R"({"model":)" + std::to_string(c.model) + "}");
        for (const auto& [file, text] : c.files) tmp.write("pellary-home/" + file, text);
        testkit::EnvGuard env;
        env.set("HOME", (tmp / "home").string())
            .set("PELLARY_HOME", home.string())
            .set("XDG_CONFIG_HOME", (tmp / "home/.config").string())
            .set("SHELL", "/bin/sh")
            .set("PELLARY_START", "send:hello")
            .unset("PELLARY_SNAP")
            .unset("PELLARY_PERF")
            .set("https_proxy", proxy.url(""))
            .set("HTTPS_PROXY", proxy.url(""))
            .unset("http_proxy")
            .unset("HTTP_PROXY")
            .set("NO_PROXY", "127.0.0.1")
            .set("no_proxy", "127.0.0.1")
            .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
        for (const char* v : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "OPENAI_API_KEY",
                              "XAI_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY"})
            env.unset(v);
        for (const auto& [name, value] : c.vars)
            env.set(name, value == "{server}" ? server.url("") : value);

        auto arrived = [&] {
            if (!c.at_server.empty()) {
                for (const auto& r : server.requests())
                    if (r.path == c.at_server) return true;
                return false;
            }
            for (const auto& r : proxy.requests())
                if (r.method == "CONNECT" && r.path == c.tunnel) return true;
            return false;
        };
        kit::proc::Job job;
        job.argv = {binary.string()};
        job.own_group = true;
        job.limit = testkit::ceiling(180);
        job.stop = arrived;
        kit::proc::Finished done = kit::proc::run(job);
        ASSERT_TRUE(done.started());
        EXPECT_TRUE(done.stopped) << "no request where the README says: " << done.err;
        if (!c.at_server.empty()) {
            for (const auto& r : server.requests())
                if (r.path == c.at_server) EXPECT_EQ(r.header(c.header), c.value);
        } else {
            for (const auto& r : server.requests()) EXPECT_NE(r.path, "/v1/messages");
        }
        // The model row came from PELLARY_HOME's settings, and nothing was made in ~/.pellary.
        EXPECT_FALSE(fs::exists(tmp / "home/.pellary"));
    }
}

// A session that ends sends SIGTERM: the window closes as its close button would, and the login shell
// still being asked for PATH (here one that never answers) goes with it.
TEST(EndToEnd, TerminationClosesTheWindowAndLeavesNoShellBehind) {
    fs::path binary = desktop_binary();
    ASSERT_TRUE(fs::exists(binary)) << "build pellary_desktop first: " << binary;
    platform::XServer x;
    ASSERT_TRUE(x.start(1600, 1000).ok());
    testkit::TempDir tmp;
    fs::path shell = tmp.write("shell", "#!/bin/sh\necho $$ > '" + (tmp / "pid.tmp").string() + "'\nmv '" +
                                            (tmp / "pid.tmp").string() + "' '" + (tmp / "pid").string() +
                                            "'\nwhile :; do /bin/sleep 0.05; done\n");
    fs::permissions(shell, fs::perms::owner_all);
    testkit::EnvGuard env;
    env.set("HOME", (tmp / "home").string())
        .unset("PELLARY_HOME")
        .unset("PELLARY_START")
        .set("PELLARY_SNAP", (tmp / "snaps").string())
        .unset("PELLARY_PERF")
        .set("SHELL", shell.string())
        .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));

    kit::proc::Options o;
    o.argv = {binary.string()};
    o.out = o.err = kit::proc::Stream::Null;
    auto app = kit::proc::spawn(o);
    ASSERT_TRUE(app.ok());
    fs::create_directories(tmp / "snaps");
    // The first frame's picture: the window is up and its login shell still asked.
    auto until = std::chrono::steady_clock::now() + testkit::within(60);
    while ((!fs::exists(tmp / "pid") || fs::is_empty(tmp / "snaps")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t login = std::atoi(kit::fs::read_or_empty(tmp / "pid").c_str());
    ASSERT_GT(login, 0);

    ::kill(app.pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    until = std::chrono::steady_clock::now() + testkit::within(60);
    while ((ended = ::waitpid(app.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) ::kill(-app.pid, SIGKILL), ::waitpid(app.pid, &status, 0);
    ASSERT_EQ(ended, app.pid) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string stat = kit::fs::read_or_empty("/proc/" + std::to_string(login) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << "the login shell is still running";
}

}  // namespace
