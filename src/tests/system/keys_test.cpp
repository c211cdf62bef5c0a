// Provider keys: which kinds are usable, storing and removing keys, and the ChatGPT sign-in start.
#include "desk/system/keys.hpp"

#include <future>

#include "catalog/catalog.hpp"
#include "chatgpt/settings.hpp"
#include "integrations_support.hpp"
#include "kit/fs.hpp"
#include "platform/open_url.hpp"

namespace sys = desk::system;

namespace {

class Keys : public integ::HomeTest {};


}  // namespace

TEST_F(Keys, HasKeyByKind) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::uint8_t kind;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"no account", [] {}, 0, false},
        {"account token", [&] { sign_in(); }, 0, true},
        {"after sign-out", [&] { sign_out(); }, 0, false},
        {"no chatgpt.json", [] {}, 1, false},
        {"empty chatgpt.json", [&] { dir.write("home/chatgpt.json", ""); }, 1, true},
        {"no Anthropic key", [] {}, 2, false},
        {"stored Anthropic key", [&] { dir.write("home/keys.json", R"({"anthropic":"sk-ant-123456"})"); }, 2,
         true},
        {"OpenRouter from the environment", [&] { env.set("OPENROUTER_API_KEY", "sk-or-123456"); }, 7, true},
        {"blank variable", [&] { env.set("XAI_API_KEY", "  "); }, 4, false},
        {"kind outside the table", [&] { env.set("OPENROUTER_API_KEY", "sk-or-123456"); }, 8, false},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(sys::has_key(c.kind), c.usable) << c.what;
    }
}

TEST_F(Keys, SetAndRemoveKeys) {
    struct Case {
        std::uint8_t kind;
        std::optional<std::string> key;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases = {
        {1, std::string("sk-123456789"), std::string(catalog::kNoKeyProvider)},
        {0, std::nullopt, std::string(catalog::kNoKeyProvider)},
        {2, std::string("abc"), std::string(catalog::kBadKey)},
        {2, std::string("sk-ant 123456"), std::string(catalog::kBadKey)},
        {2, std::string(" \tsk-ant-123456\u3000\n"), ""},
        // Controls inside the key and invalid UTF-8 are refused, never stored altered.
        {3, std::string("sk-abc\0" "def123", 13), std::string(catalog::kKeyCharacters)},
        {3, std::string("sk-abc\x1b[2Jdef123"), std::string(catalog::kKeyCharacters)},
        {3, std::string("sk-abcdef\x7f" "123"), std::string(catalog::kKeyCharacters)},
        {3, std::string("sk-abcdef\xc2\x9bx123"), std::string(catalog::kKeyCharacters)},
        {3, std::string("sk-abcdef\xff" "123"), std::string(catalog::kKeyCharacters)},
        {7, std::string("sk-or-abcdefgh"), ""},
    };
    for (const auto& c : cases) {
        auto st = sys::set_api_key(c.kind, c.key);
        EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << (c.key ? *c.key : "(none)");
    }
    const auto keys = home() / "keys.json";
    EXPECT_EQ(integ::mode_of(keys), 0600u);
    EXPECT_EQ(kit::fs::read_or_empty(keys), R"({"anthropic":"sk-ant-123456","openrouter":"sk-or-abcdefgh"})");

    ASSERT_TRUE(sys::set_api_key(2, std::nullopt).ok());
    EXPECT_EQ(kit::fs::read_or_empty(keys), R"({"openrouter":"sk-or-abcdefgh"})");
    EXPECT_FALSE(sys::has_key(2));
    EXPECT_TRUE(sys::has_key(7));
}

TEST_F(Keys, KeyFileThatCannotBeWrittenIsTheError) {
    // A home path through a plain file: neither storing nor removing can succeed.
    dir.write("blocker", "");
    env.set("PELLARY_HOME", (dir / "blocker" / "home").string());
    for (auto key : {std::optional<std::string_view>("sk-ant-123456"), std::optional<std::string_view>()}) {
        auto st = sys::set_api_key(2, key);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "Not a directory");
    }
}

TEST_F(Keys, ChatGptSignInRunsOncePerSlot) {
    std::vector<std::string> opened;
    std::mutex opened_mu;
    platform::set_spawner([&](const std::vector<std::string>& argv) {
        std::lock_guard lock(opened_mu);
        opened.push_back(argv.back());
        return kit::Status();
    });
    std::atomic<int> calls{0};
    std::promise<kit::Result<chatgpt::Auth>> first;
    auto first_result = first.get_future().share();
    sys::LoginFn login = [&](const std::filesystem::path& path,
                             const std::function<void(const std::string&)>& open) {
        ++calls;
        EXPECT_EQ(path, home() / "chatgpt.json");
        open("https://auth.example/authorize");
        return first_result.get();
    };
    auto slot = sys::make_shared_slot<sys::GptLogin>();
    sys::chatgpt_login(slot, login);
    EXPECT_EQ(slot->get().state, sys::GptLogin::State::waiting);
    sys::chatgpt_login(slot, login);  // a second click while waiting
    first.set_value(kit::err("ChatGPT access was not granted."));
    ASSERT_TRUE(slot->wait_for(testkit::within(10), [](const sys::GptLogin& g) {
        return g.state == sys::GptLogin::State::failed;
    }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(slot->get().error, "ChatGPT access was not granted.");
    {
        std::lock_guard lock(opened_mu);
        EXPECT_EQ(opened, std::vector<std::string>{"https://auth.example/authorize"});
    }

    // After a failure a new sign-in starts; this one succeeds.
    sys::chatgpt_login(slot,
                       [&](const std::filesystem::path&, const std::function<void(const std::string&)>&) {
                           ++calls;
                           return kit::Result<chatgpt::Auth>(chatgpt::Auth{});
                       });
    ASSERT_TRUE(slot->wait_for(testkit::within(10), [](const sys::GptLogin& g) {
        return g.state == sys::GptLogin::State::signed_in;
    }));
    EXPECT_EQ(calls.load(), 2);
    platform::set_spawner(nullptr);
}

TEST_F(Keys, ChatGptSignInFailureCarriesTheLoginText) {
    // The real sign-in without an OAuth client identifier fails at once with its reason.
    const chatgpt::Settings saved_settings = chatgpt::settings();
    chatgpt::Settings s = saved_settings;
    s.client_id.clear();
    chatgpt::set_settings(s);
    auto slot = sys::make_shared_slot<sys::GptLogin>();
    sys::chatgpt_login(slot);
    ASSERT_TRUE(slot->wait_for(testkit::within(10), [](const sys::GptLogin& g) {
        return g.state == sys::GptLogin::State::failed;
    }));
    EXPECT_EQ(slot->get().error, chatgpt::text::NO_CLIENT_ID);
    chatgpt::set_settings(saved_settings);
}
