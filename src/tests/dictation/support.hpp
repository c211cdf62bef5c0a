// Shared pieces of the dictation tests: a scripted microphone, a home folder with or without
// credentials, and a wait on the shared phase.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "desk/dictation/dictation.hpp"
#include "testkit.hpp"

namespace dictation_test {

namespace dict = desk::dictation;
namespace fs = std::filesystem;

// A microphone whose answers each test sets; the buffers it "records" are pushed by the test.
struct FakeAudio : platform::AudioInput {
    std::optional<platform::InputDevice> device = platform::InputDevice{0, "fake microphone"};
    kit::Result<platform::InputConfig> config = platform::InputConfig{2, 48'000, platform::SampleFormat::F32};
    std::optional<std::string> open_error, start_error;
    platform::OnInput on_input;
    platform::OnInputError on_error;
    std::shared_ptr<int> live_streams = std::make_shared<int>(0);
    int opens = 0;

    struct Stream : platform::InputStream {
        std::shared_ptr<int> live;
        std::optional<std::string> start_error;
        ~Stream() override { --*live; }
        kit::Status start() override {
            if (start_error) return kit::err(*start_error);
            return {};
        }
    };

    std::optional<platform::InputDevice> default_device() override { return device; }
    kit::Result<platform::InputConfig> default_config(const platform::InputDevice&) override { return config; }
    kit::Result<std::unique_ptr<platform::InputStream>> open(const platform::InputDevice&,
                                                             const platform::InputConfig&, platform::OnInput in,
                                                             platform::OnInputError err) override {
        ++opens;
        if (open_error) return kit::err(*open_error);
        on_input = std::move(in);
        on_error = std::move(err);
        auto s = std::make_unique<Stream>();
        s->live = live_streams;
        s->start_error = start_error;
        ++*live_streams;
        return std::unique_ptr<platform::InputStream>(std::move(s));
    }

    // Delivers one float buffer as the audio thread would.
    void push(const std::vector<float>& interleaved) {
        on_input(platform::InputBuffer{platform::SampleFormat::F32, interleaved.data(), interleaved.size()});
    }
};

// A private home folder with no account token and no OpenRouter key, unless a test adds them.
class Home : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string())
            .unset("OPENROUTER_API_KEY")
            .unset("PELLARY_SHERPA_LIB")
            .set("PELLARY_URL", "http://127.0.0.1:9")
            .set("PELLARY_OPENROUTER_URL", "http://127.0.0.1:9")
            .set("PELLARY_VOICE_HUB", "http://127.0.0.1:9");
        account::forget_token();
    }
    void TearDown() override { account::forget_token(); }

    void sign_in() {
        dir.write("home/account.json", R"({"token":"pd_test_token"})");
        account::forget_token();
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
};

// Waits (bounded) until the phase satisfies `done`; the phase it ended with.
inline dict::Phase wait_phase(const dict::SharedPhase& phase, const std::function<bool(const dict::Phase&)>& done) {
    dict::Phase seen;
    bool ok = phase->wait_for(testkit::within(30), [&](const dict::Phase& p) { return done(seen = p); });
    EXPECT_TRUE(ok) << "the phase never changed as expected";
    return seen;
}

inline dict::Phase wait_settled(const dict::SharedPhase& phase) {
    return wait_phase(phase, [](const dict::Phase& p) { return !p.busy(); });
}

// `count` frames of 20 ms at 16 kHz, every sample `value`.
inline std::vector<float> frames(std::size_t count, float value) {
    return std::vector<float>(count * 320, value);
}

}  // namespace dictation_test
