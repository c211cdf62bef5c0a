// What every remote-control test needs: a home folder with or without a desktop token, PELLARY_URL at
// the fake account server, and fake time so that no pause really waits.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "account/account.hpp"
#include "fake_account.hpp"
#include "testkit.hpp"
#include "tests/support/reply_gate.hpp"

namespace fake {

inline constexpr const char* TOKEN = "pd_test-token";

// Holds the fake server's answers, as a real server holds a long poll with no news, until opened (or
// for twenty seconds at most). Handlers keep it by shared pointer: it may be opened while they wait.
struct Gate : testgate::ReplyGate {
    void hold() { wait(std::chrono::seconds(20)); }
    void open() { set_open(true); }
};

class RemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string())
            .set("PELLARY_URL", server.url())
            .set("HOME", dir.path().string());
        sign_in();
    }
    void TearDown() override {
        gate->open();  // before the server waits for its handlers
        account::forget_token();
    }

    void sign_in() {
        dir.write("home/account.json", std::string("{\"token\":\"") + TOKEN + "\"}");
        account::forget_token();
    }
    void sign_out() {
        std::filesystem::remove(dir / "home/account.json");
        account::forget_token();
    }
    std::filesystem::path home() const { return dir / "home"; }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    Server server;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Waits (briefly, in real time, `limit` on an idle machine) until `done` holds; false when it never does.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + testkit::within(double(limit.count()));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace fake
