// Helpers for the ChatGPT tests: settings pointed at fakes, tokens, and a paced clock.
#pragma once
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "chatgpt/auth.hpp"
#include "chatgpt/settings.hpp"
#include "chatgpt/signin.hpp"
#include "kit/clock.hpp"
#include "kit/json.hpp"

namespace chatgpt {
inline void PrintTo(const Auth& a, std::ostream* os) { *os << to_text(a); }
}  // namespace chatgpt

namespace chatgpt_test {

// Replaces the ChatGPT settings for one test.
class SettingsGuard {
public:
    explicit SettingsGuard(const chatgpt::Settings& s) : saved_(chatgpt::settings()) { chatgpt::set_settings(s); }
    ~SettingsGuard() { chatgpt::set_settings(saved_); }

private:
    chatgpt::Settings saved_;
};

// An unsigned token whose payload is `claims`.
inline std::string jwt(const kit::json& claims) {
    return "eyJhbGciOiJub25lIn0." + chatgpt::base64url(kit::dump(claims)) + ".c2ln";
}

// Fake time that still yields the processor: each sleep moves the clocks by the full amount but waits
// only a millisecond, so a ten-minute deadline passes in seconds and loops stay responsive.
class PacedTime : public kit::TimeSource {
public:
    PacedTime() { previous_ = kit::set_time_source(this); }
    ~PacedTime() override { kit::set_time_source(previous_); }
    double now() override {
        std::lock_guard lk(mu_);
        return 1'700'000'000.0 + elapsed_;
    }
    double steady() override {
        std::lock_guard lk(mu_);
        return 1000.0 + elapsed_;
    }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lk(mu_);
        elapsed_ += seconds;
    }

private:
    std::mutex mu_;
    double elapsed_ = 0;
    kit::TimeSource* previous_;
};

}  // namespace chatgpt_test
