// A first start of the real program with nothing but one provider's key in the environment: the first
// message goes to that provider (a fake one on 127.0.0.1), not to the included model.
#include <gtest/gtest.h>

#include <filesystem>

#include "anthropic_replies.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/run.hpp"
#include "kit/spawn.hpp"
#include "platform/xvfb.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;

namespace {

fs::path desktop_binary() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "pellary_desktop";
}

// One streamed chat-completions answer.
testkit::Reply openai_text_reply(const std::string& text) {
    using kit::json;
    auto event = [](const json& delta, const json& finish) {
        return "data: " + kit::dump(json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}) +
               "\n\n";
    };
    return testkit::Reply::sse({event({{"role", "assistant"}, {"content", text}}, nullptr) +
                                event(json::object(), "stop") + "data: [DONE]\n\n"});
}

TEST(FirstStart, AKeyInTheEnvironmentAnswersTheFirstMessage) {
    const fs::path binary = desktop_binary();
    ASSERT_TRUE(fs::exists(binary)) << "build pellary_desktop first: " << binary;
    platform::XServer x;
    ASSERT_TRUE(x.start(1400, 900).ok());

    struct Case {
        std::string name;
        std::string key_var, base_var;
        std::string path;  // where the provider's request goes
        std::string model;
        std::uint64_t row;  // its row in the catalogue
        bool anthropic;
    };
    const std::vector<Case> cases = {
        {"Claude", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "/v1/messages", "claude-sonnet-5-5", 8, true},
        {"OpenAI", "OPENAI_API_KEY", "OPENAI_BASE_URL", "/v1/chat/completions", "gpt-6.2-sol", 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        testkit::FakeServer provider;
        const std::string answer = "The " + c.name + " key answered.";
        provider.on([&](const testkit::Recorded&) {
            return c.anthropic ? testkit::anthropic::text_reply(answer) : openai_text_reply(answer);
        });
        testkit::EnvGuard env;
        env.set("HOME", (tmp / "home").string())
            .unset("PELLARY_HOME")
            .set("XDG_CONFIG_HOME", (tmp / "home/.config").string())
            .set("SHELL", "/bin/sh")
            .set("PELLARY_START", "send:hello")
            .unset("PELLARY_SNAP")
            .unset("PELLARY_PERF")
            .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()))
            .set("NO_PROXY", "127.0.0.1");
        for (const char* v : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "OPENAI_API_KEY",
                              "OPENAI_BASE_URL", "XAI_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY",
                              "OPENROUTER_API_KEY"})
            env.unset(v);
        env.set(c.key_var, "sk-test-first-start-key").set(c.base_var, provider.url(c.anthropic ? "" : "/v1"));

        const fs::path home = tmp / "home/.pellary";
        auto answered = [&] {
            std::error_code ec;
            for (fs::directory_iterator it(home / "sessions", ec), end; !ec && it != end; it.increment(ec))
                if (kit::fs::read_or_empty(it->path()).find(answer) != std::string::npos) return true;
            return false;
        };
        kit::proc::Job job;
        job.argv = {binary.string()};
        job.own_group = true;
        job.limit = testkit::ceiling(180);
        job.stop = answered;
        const kit::proc::Finished done = kit::proc::run(job);
        ASSERT_TRUE(done.started());
        EXPECT_TRUE(done.stopped) << done.err;

        ASSERT_EQ(provider.request_count(), 1u);
        const testkit::Recorded req = provider.requests().at(0);
        EXPECT_EQ(req.path, c.path);
        auto body = kit::parse(req.body);
        ASSERT_TRUE(body);
        EXPECT_EQ(kit::str_or(*body, "model"), c.model);
        EXPECT_NE(req.body.find("hello"), std::string::npos);
        if (c.anthropic)
            EXPECT_EQ(req.header("x-api-key"), "sk-test-first-start-key");
        else
            EXPECT_EQ(req.header("authorization"), "Bearer sk-test-first-start-key");
        // The choice is kept for the next start.
        auto settings = kit::parse(kit::fs::read_or_empty(home / "settings.json"));
        ASSERT_TRUE(settings);
        EXPECT_EQ(kit::get_u64(*settings, "model"), c.row);
        EXPECT_EQ(kit::get_u64(*settings, "code_model"), c.row);
    }
}

}  // namespace
