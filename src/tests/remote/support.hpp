// What every remote-control test needs: a home folder with or without a desktop token, PELLARY_URL at
// the fake account server, and fake time so that no pause really waits.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "account/account.hpp"
#include "fake_account.hpp"
#include "testkit.hpp"

namespace fake {

inline constexpr const char* TOKEN = "pd_test-token";

class RemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string())
            .set("PELLARY_URL", server.url())
            .set("HOME", dir.path().string());
        sign_in();
    }
    void TearDown() override { account::forget_token(); }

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
};

// Waits (briefly, in real time) until `done` holds; false when it never does.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace fake
