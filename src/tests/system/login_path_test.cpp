// Taking PATH from the login shell at start-up, with temp scripts standing in for the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "kit/run.hpp"
#include "kit/spawn.hpp"
#include "testkit.hpp"

namespace sys = desk::system;
using namespace std::chrono_literals;

namespace {

std::string env_path() {
    const char* v = std::getenv("PATH");
    return v ? v : "<unset>";
}

testkit::fs::path shell_script(const testkit::TempDir& dir, const std::string& name,
                               const std::string& body) {
    auto p = dir.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

}  // namespace

TEST(LoginPath, ImportOrFallback) {
    const std::string fallback(sys::FALLBACK_PATH);
    struct Case {
        std::string name;
        std::string script;  // empty: no such shell
        std::optional<std::string> old_path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"path with trailing blanks", "printf '/opt/x/bin:/usr/bin\\n   '", "/old", "/opt/x/bin:/usr/bin"},
        {"surrounding blanks", "printf '\\t /a:/b \\n'", "/old", "/a:/b"},
        {"empty elements dropped", "printf ':/a::/b:'", "/old", "/a:/b"},
        {"bad bytes replaced", "printf '\\377/a'", "/old", "\xEF\xBF\xBD/a"},
        {"junk without a slash", "printf 'profile says hi'", "/old", fallback + ":/old"},
        {"nothing printed", "true", "/old", fallback + ":/old"},
        {"exit 1 despite a path", "printf '/good/bin'; exit 1", "/old", fallback + ":/old"},
        {"missing shell", "", "/old", fallback + ":/old"},
        {"fallback without old PATH", "exit 1", std::nullopt, fallback},
        {"fallback with empty elements", "exit 1", "::/old::", fallback + ":/old"},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        testkit::EnvGuard env;
        auto shell = c.script.empty() ? dir / "no-such-shell" : shell_script(dir, "shell", c.script);
        env.set("SHELL", shell.string());
        c.old_path ? env.set("PATH", *c.old_path) : env.unset("PATH");
        sys::import_login_path();
        EXPECT_EQ(env_path(), c.expected) << c.name;
    }
}

TEST(LoginPath, AsksALoginShellForItsPath) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    auto args = dir / "args";
    auto shell = shell_script(
        dir, "shell",
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + "'\n/bin/sh -c \"$3\"");
    env.set("SHELL", shell.string()).set("PATH", "/from/profile:/bin");
    sys::import_login_path();
    EXPECT_EQ(dir.read("args"), "-l\n-c\nprintf %s \"$PATH\"\n");
    EXPECT_EQ(env_path(), "/from/profile:/bin");
}

TEST(LoginPath, AShellThatNeverAnswersIsCutShort) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    // The profile starts a helper that keeps the output open, then hangs itself.
    auto shell = shell_script(dir, "shell", "/bin/sleep 60 &\nexec /bin/sleep 60");
    env.set("SHELL", shell.string()).set("PATH", "/old");
    auto t0 = std::chrono::steady_clock::now();
    sys::import_login_path(0.3);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(env_path(), std::string(sys::FALLBACK_PATH) + ":/old");
}

// A slow profile holds up neither the caller nor start-up; children wait for its PATH instead of starting
// with the old one.
TEST(LoginPath, BegunBesideStartUpAndChildrenWaitForIt) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    auto go = dir / "go";
    // The profile answers only once the test lets it.
    auto shell = shell_script(dir, "shell",
                              "while [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.01; done\nprintf /late/bin:/bin");
    env.set("SHELL", shell.string()).set("PATH", "/usr/bin:/bin");
    sys::begin_login_path(30);
    EXPECT_EQ(env_path(), "/usr/bin:/bin");  // returned while the shell still waits

    kit::proc::Job job;
    job.argv = {"/bin/sh", "-c", "printf %s \"$PATH\""};
    auto child = std::async(std::launch::async, [&] { return kit::proc::run(job); });
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);  // held back
    // A program by its full path that needs nothing of PATH is not held back (the gate stays shut until
    // the test opens it, or the query's 30 s run out).
    kit::proc::Job loader;
    loader.argv = {"/bin/sh", "-c", "printf listed"};
    loader.gated = false;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kit::proc::run(loader).out, "listed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(child.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    std::ofstream(go) << "";
    EXPECT_EQ(child.get().out, "/late/bin:/bin");
    EXPECT_EQ(env_path(), "/late/bin:/bin");
    kit::proc::set_start_gate(nullptr);
}

// Closing the program ends a query still running, with whatever its profile started, so no shell
// outlives the window.
TEST(LoginPath, AQueryStillRunningEndsWithTheProgramAndTakesItsHelpers) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    auto shell = shell_script(dir, "shell",
                              "/bin/sleep 4321 &\necho $! > '" + (dir / "helper.tmp").string() + "'\nmv '" +
                                  (dir / "helper.tmp").string() + "' '" + (dir / "helper").string() +
                                  "'\nwhile :; do /bin/sleep 0.05; done");
    env.set("SHELL", shell.string()).set("PATH", "/usr/bin:/bin");
    sys::begin_login_path(60);
    auto alive = [](pid_t pid) {
        std::string stat = kit::fs::read_or_empty("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!testkit::fs::exists(dir / "helper") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    pid_t helper = std::atoi(kit::fs::read_or_empty(dir / "helper").c_str());
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(alive(helper));

    auto t0 = std::chrono::steady_clock::now();
    sys::end_login_path();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    until = std::chrono::steady_clock::now() + 10s;
    while (alive(helper) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(helper));
    EXPECT_EQ(env_path(), std::string(sys::FALLBACK_PATH) + ":/usr/bin:/bin");
    kit::proc::set_start_gate(nullptr);
}
