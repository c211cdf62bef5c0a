// make_model over the catalogue: the backend and its settings per provider, and every error text.
#include "catalog/catalog.hpp"
#include "chatgpt/auth.hpp"
#include "chatgpt/chatgpt.hpp"
#include "desk/models.hpp"
#include "desk/runner/texts.hpp"
#include "model/anthropic.hpp"
#include "openai/openai.hpp"
#include "support.hpp"

namespace {

using namespace runner_test;

json openai_body(const model::SharedModel& m) {
    auto* backend = dynamic_cast<openai::OpenAiCompat*>(m.get());
    if (!backend) return json();
    return backend->body(model::ModelRequest{"", {}, {}});
}

TEST(RunnerModel, OaEffort) {
    EXPECT_EQ(runner::oa_effort("max"), "high");
    for (const char* e : {"low", "medium", "high", "Max", ""}) EXPECT_EQ(runner::oa_effort(e), e);
}

TEST(RunnerModel, ErrorTextsWithoutCredentials) {
    Env env;
    env.env.unset("ANTHROPIC_AUTH_TOKEN");
    const std::vector<std::pair<std::size_t, std::string>> rows = {
        {0, "Sign in to Pellary to use the included AI."},
        {1, "Sign in with ChatGPT first (Settings > Models)."},
        {5, "Set ANTHROPIC_API_KEY (or ANTHROPIC_AUTH_TOKEN) to talk to Claude."},
        {10, "Add your OpenAI API key in Settings > Models."},
        {15, "Add your xAI (Grok) API key in Settings > Models."},
        {12, "Add your Google (Gemini) API key in Settings > Models."},
        {16, "Add your DeepSeek API key in Settings > Models."},
        {17, "Add your OpenRouter API key in Settings > Models."},
        {40, "Add your OpenRouter API key in Settings > Models."},
    };
    for (const auto& [index, text] : rows) {
        auto m = runner::make_model(index, "high");
        ASSERT_FALSE(m.ok()) << index;
        EXPECT_EQ(m.error(), text) << index;
    }
}

TEST(RunnerModel, KeyedProvidersTable) {
    Env env;
    for (const char* v :
         {"OPENAI_API_KEY", "XAI_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY"})
        env.env.set(v, std::string("sk-test-") + v);
    std::vector<std::size_t> indexes;
    for (std::size_t i = 10; i <= 21; ++i) indexes.push_back(i);
    indexes.push_back(40);
    for (std::size_t index : indexes) {
        const auto& row = desk::MODELS[std::min<std::size_t>(index, 21)];
        SCOPED_TRACE(index);
        auto m = runner::make_model(index, "max");
        ASSERT_TRUE(m.ok()) << m.error();
        const json body = openai_body(*m);
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ((*m)->name(), std::string(row.id));
        auto* backend = dynamic_cast<openai::OpenAiCompat*>(m->get());
        EXPECT_EQ(backend->base_url(), std::string(catalog::provider(row.provider)->base_url));
        const bool usage = index >= 17;
        EXPECT_EQ(body.contains("usage"), usage);
        if (usage) {
            EXPECT_EQ(body["usage"], (json{{"include", true}}));
        }
        const bool effort =
            row.provider == desk::provider::OPENAI || row.provider == desk::provider::OPENROUTER;
        if (!effort) {
            EXPECT_FALSE(body.contains("reasoning_effort"));
            EXPECT_FALSE(body.contains("reasoning"));
        } else if (usage) {
            EXPECT_EQ(body["reasoning"]["effort"], "high");
        } else {
            EXPECT_EQ(body["reasoning_effort"], "high");
        }
    }
    // Index 40 is the last row.
    auto last = runner::make_model(40, "low");
    ASSERT_TRUE(last.ok());
    EXPECT_EQ((*last)->name(), "google/gemini-4-neon");
    EXPECT_EQ(openai_body(*last)["reasoning"]["effort"], "low");
}

TEST(RunnerModel, AnOpenAiKeyFromTheEnvironmentGoesWhereOpenAiBaseUrlSays) {
    Env env;
    env.env.set("OPENAI_API_KEY", "sk-openai-from-env").set("OPENAI_BASE_URL", "http://127.0.0.1:9/v1//");
    const auto base = [](std::size_t index) {
        auto m = runner::make_model(index, "high");
        auto* backend = m.ok() ? dynamic_cast<openai::OpenAiCompat*>(m->get()) : nullptr;
        return backend ? backend->base_url() : std::string("(none)");
    };
    EXPECT_EQ(base(11), "http://127.0.0.1:9/v1");
    // Only OpenAI reads it; and a key saved in Settings goes to the public address.
    env.env.set("OPENROUTER_API_KEY", "sk-or-from-env");
    EXPECT_EQ(base(17), std::string(catalog::provider(desk::provider::OPENROUTER)->base_url));
    env.dir.write("home/keys.json", R"({"openai":"sk-openai-saved"})");
    EXPECT_EQ(base(11), std::string(catalog::provider(desk::provider::OPENAI)->base_url));
}

TEST(RunnerModel, IncludedModelUsesTheAccountServerAndToken) {
    Env env;
    env.env.set("PELLARY_URL", "http://127.0.0.1:9");
    env.dir.write("home/account.json", R"({"token":"pd_abc"})");
    auto m = runner::make_model(0, "max");
    ASSERT_TRUE(m.ok()) << m.error();
    auto* backend = dynamic_cast<openai::OpenAiCompat*>(m->get());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->base_url(), "http://127.0.0.1:9/api/desktop/v1");
    EXPECT_EQ((*m)->name(), "z-ai/glm-5.3-flash");
    const json body = openai_body(*m);
    EXPECT_EQ(body["usage"], (json{{"include", true}}));
    EXPECT_EQ(body["reasoning"]["effort"], "high");

    // Signing out makes the next build fail.
    account::sign_out();
    auto after = runner::make_model(0, "max");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), runner::texts::SIGN_IN_INCLUDED);
    EXPECT_TRUE(account::wait_logouts(10));
}

TEST(RunnerModel, ChatGptPlanWithASignIn) {
    Env env;
    chatgpt::Auth auth{"access", "refresh", "acct", "me@example.com", 4'000'000'000, std::nullopt};
    ASSERT_TRUE(chatgpt::save(env.home() / "chatgpt.json", auth).ok());
    auto m = runner::make_model(2, "max");
    ASSERT_TRUE(m.ok()) << m.error();
    auto* backend = dynamic_cast<chatgpt::ChatGpt*>(m->get());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->body(model::ModelRequest{"", {}, {}})["reasoning"]["effort"], "high");
}

TEST(RunnerModel, AnthropicGetsMaxAsItIsAndASavedKeyWins) {
    Env env;
    env.server.push(text_reply("hi"));
    auto m = runner::make_model(FABLE, "max");  // from the environment: the fake server
    ASSERT_TRUE(m.ok()) << m.error();
    ASSERT_TRUE(dynamic_cast<model::Anthropic*>(m->get()));
    json msgs = json::array({{{"content", "hi"}, {"role", "user"}}});
    std::vector<json> messages(msgs.begin(), msgs.end());
    auto turn = (*m)->turn(model::ModelRequest{"", messages, {}}, [](const model::Delta&) {});
    ASSERT_TRUE(turn.ok()) << turn.error();
    const auto req = env.server.requests().at(0);
    EXPECT_EQ(kit::parse(req.body)->at("output_config")["effort"], "max");
    EXPECT_EQ(req.header("authorization"), "Bearer test-token");

    // A key from the environment goes to ANTHROPIC_BASE_URL as the token does.
    env.env.unset("ANTHROPIC_AUTH_TOKEN").set("ANTHROPIC_API_KEY", "sk-ant-from-env");
    env.server.push(text_reply("hi"));
    auto from_env = runner::make_model(FABLE, "max");
    ASSERT_TRUE(from_env.ok()) << from_env.error();
    ASSERT_TRUE((*from_env)->turn(model::ModelRequest{"", messages, {}}, [](const model::Delta&) {}).ok());
    ASSERT_EQ(env.server.request_count(), 2u);
    EXPECT_EQ(env.server.requests().at(1).header("x-api-key"), "sk-ant-from-env");
    env.env.unset("ANTHROPIC_API_KEY");

    // With a saved key the backend is built without the environment.
    env.env.unset("ANTHROPIC_AUTH_TOKEN");
    env.dir.write("home/keys.json", R"({"anthropic":"sk-ant-saved-key"})");
    auto saved = runner::make_model(9, "low");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)->name(), "claude-haiku-5-5");
}

}  // namespace
