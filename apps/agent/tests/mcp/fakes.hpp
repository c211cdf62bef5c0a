// Helpers for the MCP client's tests: the scripted stdio server, process checks and the npm test peers.
#pragma once
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/json.hpp"
#include "mcp/server.hpp"
#include "testkit.hpp"

namespace mcptest {

namespace fs = std::filesystem;

inline fs::path source_dir() { return fs::path(PELLARY_SOURCE_DIR); }
inline fs::path npm_modules() { return source_dir() / "scripts/npm/node_modules"; }
inline fs::path npm_peer(const std::string& package) {
    return npm_modules() / "@modelcontextprotocol" / package / "dist/index.js";
}

// A scripted stdio server (fake_server.py) in a temp folder; see that file for the script's steps.
class FakeStdio {
public:
    explicit FakeStdio(const kit::json& script, std::vector<std::string> extra_args = {}) {
        dir_.write("script.json", kit::dump(script));
        dir_.write("log", "");
        config_.name = "fake";
        config_.command = "python3";
        config_.args = {"-S", (source_dir() / "apps/agent/tests/mcp/fake_server.py").string(),
                        (dir_ / "script.json").string(), (dir_ / "log").string()};
        for (auto& a : extra_args) config_.args.push_back(std::move(a));
    }
    mcp::Config& config() { return config_; }
    const testkit::TempDir& dir() const { return dir_; }
    // Every line the server received, as it came.
    std::string log() const { return dir_.read("log"); }
    fs::path pidfile() const { return dir_ / "pids"; }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::ifstream in(pidfile());
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }

private:
    testkit::TempDir dir_;
    mcp::Config config_;
};

// True while the process exists and is not a zombie (a reaped child no longer exists at all).
inline bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}
inline bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Waits (a minute on an idle machine) until `done` holds.
inline bool eventually(const std::function<bool()>& done) { return testkit::eventually(done, 60); }
// Waits (a minute on an idle machine) for a file a fake server creates.
inline bool appears(const fs::path& file) {
    return eventually([&] {
        std::error_code ec;
        return fs::exists(file, ec);
    });
}

using testkit::peak_kb;
using testkit::reset_peak;

// The processor time this process has used, all threads, in seconds: a measure a busy machine leaves alone.
inline double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The product's limits scaled by the machine's pace, for tests whose subject is not a limit: a busy
// machine can start a node or python server slower than a user's does.
inline mcp::Limits patient() {
    mcp::Limits l;
    l.handshake = testkit::ceiling(l.handshake);
    l.list = testkit::ceiling(l.list);
    l.call = testkit::ceiling(l.call);
    return l;
}

// Auth folder that no test server has a token file in.
inline fs::path no_auth(const testkit::TempDir& dir) { return dir / "mcp-auth"; }

}  // namespace mcptest
