// The syntax check after a write: which files are checked, the heading, the cut of long messages, and
// a checker that hangs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tools/fixture.hpp"
#include "kit/clock.hpp"
#include "tools/files.hpp"
#include "tools/truncate.hpp"

using kit::json;

namespace {

const std::string kHeading = "\n\nLint errors after this write (fix them):\n";

// A folder of fake programs put first on PATH.
struct FakeBin {
    testkit::TempDir bin;
    testkit::EnvGuard env;
    FakeBin() { env.set("PATH", bin.path().string() + ":" + std::getenv("PATH")); }
    void program(const std::string& name, const std::string& script) {
        auto p = bin.write(name, "#!/bin/sh\n" + script);
        ::chmod(p.c_str(), 0755);
    }
};

}  // namespace

TEST(Lint, ChecksPythonJavaScriptAndJsonOnly) {
    CtxFixture f;
    struct Case {
        std::string path, content;
        std::vector<std::string> expect;  // pieces of the lint text; empty: no lint text at all
    };
    const std::vector<Case> cases = {
        {"bad.py", "def f(:\n    pass\n", {kHeading, "bad.py", "SyntaxError"}},
        {"good.py", "def f():\n    return 1\n", {}},
        {"bad.js", "function (\n", {kHeading, "SyntaxError"}},
        {"bad.mjs", "let = ;\n", {kHeading, "SyntaxError"}},
        {"good.cjs", "module.exports = 1;\n", {}},
        {"bad.json", "{\"a\": 1,\n \"b\": }\n", {kHeading, "line 2", "column"}},
        {"good.json", "{\"a\": [1, 2]}\n", {}},
        {"bad.JSON", "{", {}},       // extensions are case-sensitive
        {"notes.txt", "def f(:", {}},  // other types are never checked
        {".py", "def f(:", {}},       // a leading dot is no extension
        {"noext", "{", {}},
    };
    for (const auto& c : cases) {
        auto out = f.call(tools::write_file, {{"path", c.path}, {"content", c.content}});
        ASSERT_TRUE(out.ok()) << c.path << ": " << out.error();
        const std::string head = "wrote " + (f.dir / c.path).string() + " (";
        ASSERT_EQ(out->rfind(head, 0), 0u) << *out;
        const std::string lint = out->substr(out->find(')') + 1);
        if (c.expect.empty()) {
            EXPECT_EQ(lint, "") << c.path;
            continue;
        }
        EXPECT_EQ(lint.rfind(kHeading, 0), 0u) << c.path << ": " << lint;
        for (const auto& piece : c.expect) EXPECT_NE(lint.find(piece), std::string::npos) << c.path << ": " << lint;
        EXPECT_EQ(f.dir.read(c.path), c.content) << "the write stands";
    }
}

TEST(Lint, LongMessagesAreTrimmedAndCut) {
    FakeBin fake;
    fake.program("node", "printf '  \\n'; head -c 5000 /dev/zero | tr '\\0' o; printf 'ERR  \\n' >&2; exit 1\n");
    testkit::TempDir dir;
    auto path = dir.write("x.js", "x").string();
    auto problem = tools::run_checker("node", {"--check"}, path);
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "  \n" + std::string(5000, 'o') + "ERR  \n") << "stdout then stderr";
    const std::string lint = tools::lint(path);
    ASSERT_EQ(lint.rfind(kHeading, 0), 0u);
    const std::string body = lint.substr(kHeading.size());
    EXPECT_EQ(body, tools::truncate(std::string(5000, 'o') + "ERR", 3000));
    EXPECT_LT(body.size(), 3100u);
}

TEST(Lint, CheckerResultsByExit) {
    FakeBin fake;
    fake.program("ok", "echo fine; exit 0\n");
    fake.program("fails", "echo \"out $1 $2\"; printf '\\377' >&2; exit 3\n");
    testkit::TempDir dir;
    EXPECT_FALSE(tools::run_checker("ok", {}, "p"));
    EXPECT_FALSE(tools::run_checker("no-such-checker-here", {"-x"}, "p"));
    auto problem = tools::run_checker("fails", {"-a"}, "the/path");
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "out -a the/path\n\xEF\xBF\xBD");
}

TEST(Lint, AHungCheckerIsKilledWithItsChildren) {
    FakeBin fake;
    testkit::TempDir dir;
    const std::string pidfile = (dir / "child.pid").string();
    fake.program("hangs", "sleep 300 & echo $! > " + pidfile + "; echo partial; wait\n");
    // The limit must end the checker after it started its child, which a busy machine can delay past any
    // fixed limit: each run that ended before the child's number was written is tried with twice the
    // limit.
    std::string pid;
    for (double limit = 0.5; pid.empty() && limit <= 64; limit *= 2) {
        const double start = kit::steady_now();
        auto problem = tools::run_checker("hangs", {}, "p", limit);
        EXPECT_FALSE(problem) << "a checker that runs out of time reports nothing";
        EXPECT_LT(kit::steady_now() - start, limit + testkit::ceiling(20)) << "the limit ends it";
        pid = dir.read("child.pid");
    }
    ASSERT_FALSE(pid.empty()) << "the checker never started its child";
    // the background sleep was in the checker's group and is gone (or a zombie awaiting init)
    const int child = std::stoi(pid);
    EXPECT_TRUE(testkit::eventually([&] {
        std::string stat = kit::fs::read_or_empty("/proc/" + std::to_string(child) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
    }, 2));
}
