// A home folder and a fake account server for the integration tests: PELLARY_HOME and PELLARY_URL point
// at them, provider key variables are cleared, and the outside services' addresses are restored after.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account.hpp"
#include "desk/system/services.hpp"
#include "testkit.hpp"

namespace integ {

// The permission bits of a file.
inline mode_t mode_of(const testkit::fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class HomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", home().string()).set("PELLARY_URL", account_server.url(""));
        for (const char* var : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "XAI_API_KEY", "GEMINI_API_KEY",
                                "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY"})
            env.unset(var);
        saved = desk::system::services();
        account::forget_token();
    }
    void TearDown() override {
        // A sign-out's logout request must not outlive the fake server it talks to.
        EXPECT_TRUE(account::wait_logouts(10));
        desk::system::set_services(saved);
        account::forget_token();
    }

    testkit::fs::path home() const { return dir / "home"; }
    // What signing out leaves behind locally, without the server notice's background thread, which
    // could still be running when a test's process ends.
    void sign_out() {
        testkit::fs::remove(home() / "account.json");
        account::forget_token();
    }
    void sign_in(const std::string& token = "pd_desk") {
        dir.write("home/account.json", "{\"token\":\"" + token + "\"}");
        account::forget_token();
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    testkit::FakeServer account_server;
    desk::system::Services saved;
};

}  // namespace integ
