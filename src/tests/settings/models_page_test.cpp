// The Models page: provider rows over keys.json and the environment, the key-entry popup's opener, the
// armed removal of a key, the ChatGPT sign-in from start to sign-out, and the model and effort choices.
#include <set>
#include <sys/resource.h>

#include <csignal>
#include <future>

#include "catalog/catalog.hpp"
#include "desk/models.hpp"
#include "chatgpt/auth.hpp"
#include "platform/open_url.hpp"
#include "support.hpp"

using set_test::button;
using set_test::Page;
using set_test::value;
namespace labels = desk::settings::labels;
namespace page = desk::settings::page;

namespace {

// The label and description of row `r` (1 to 6) of the accounts card, read from the painted texts.
std::pair<std::string, std::string> provider_row(Page& pg, std::size_t r) {
    auto texts = pg.texts_between("Use your own account", "Available models");
    const std::string label(catalog::PROVIDERS[r - 1].label);
    auto it = std::find(texts.begin(), texts.end(), label);
    if (it == texts.end() || it + 1 == texts.end()) return {};
    return {*(it + 1), it + 2 == texts.end() ? "" : *(it + 2)};
}

TEST(ModelsPage, ProviderRowsReadTheKeyFileThenTheEnvironment) {
    Page pg(page::MODELS, {1200, 3000});
    pg.write("keys.json", R"({"anthropic":"sk-ant-0123456789","xai":"  "})");
    pg.home.env.set("OPENAI_API_KEY", "sk-env-0123456789").set("XAI_API_KEY", "xai-env-0123456789");
    pg.frame();
    struct Case {
        std::size_t row;
        const char* description;
        const char* control;
    };
    const Case cases[] = {
        {1, "Key saved on this computer", "Remove"},
        {2, "Using OPENAI_API_KEY", "Add key"},
        {3, "Key saved on this computer", "Remove"},  // a blank stored key wins over the variable
        {4, "Not set", "Add key"},
        {5, "Not set", "Add key"},
        {6, "Not set", "Add key"},
    };
    for (const Case& c : cases) {
        auto [desc, ctrl] = provider_row(pg, c.row);
        EXPECT_EQ(desc, c.description) << c.row;
        EXPECT_EQ(ctrl, c.control) << c.row;
    }
    // Models show their notes only where the provider can be used.
    auto models = pg.texts_between("Available models", "Thinking");
    auto note_of = [&](std::string_view label) {
        auto it = std::find(models.begin(), models.end(), label);
        return it == models.end() || it + 1 == models.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(note_of("Claude Opus 5.5"), "Your Anthropic key");
    EXPECT_EQ(note_of("GPT-6.2 Sol (API)"), "Your OpenAI key");
    EXPECT_EQ(note_of("Grok 4.7"), "Add a key above");
    EXPECT_EQ(note_of("GLM 5.3 Flash"), "Sign in to Pellary to use");
    EXPECT_EQ(note_of("GPT-6.2 Astra"), "Sign in with ChatGPT above");
    EXPECT_EQ(note_of("DeepSeek V4.1"), "Add a key above");
}

TEST(ModelsPage, AddKeyOpensClosesAndRetargetsTheKeyEntry) {
    Page pg(page::MODELS);
    pg.d.key_input = "half typed";
    pg.frame();
    const ui::Rect anthropic = *pg.find(button("own", 1));
    pg.click(button("own", 1));
    EXPECT_EQ(pg.d.popup.id, desk::popup::KEY_ENTRY);
    EXPECT_EQ(pg.d.popup.arg, 0u);
    EXPECT_TRUE(pg.d.key_input.empty());
    const float right = pg.d.popup.anchor.max.x + 10;
    EXPECT_FLOAT_EQ(pg.d.popup.anchor.width(), 150);
    EXPECT_FLOAT_EQ(pg.d.popup.anchor.height(), 58);
    EXPECT_NEAR(pg.d.popup.anchor.center().y, anthropic.center().y, 0.5);

    pg.d.key_input = "again";
    // Another provider (one whose button the open panel does not cover): the popup moves to it.
    pg.click(button("own", 6));
    EXPECT_EQ(pg.d.popup.id, desk::popup::KEY_ENTRY);
    EXPECT_EQ(pg.d.popup.arg, 5u);
    EXPECT_FLOAT_EQ(pg.d.popup.anchor.max.x + 10, right);
    EXPECT_NEAR(pg.d.popup.anchor.center().y, anthropic.center().y + 5 * 58, 0.5);
    EXPECT_TRUE(pg.d.key_input.empty());

    pg.d.key_input = "x";
    pg.click(button("own", 6));  // the same provider: closed
    EXPECT_EQ(pg.d.popup.id, desk::popup::NONE);
    EXPECT_TRUE(pg.d.key_input.empty());
}

TEST(ModelsPage, RemoveArmsThenRemovesTheKeyKeepingTheFileOwnerOnly) {
    Page pg(page::MODELS);
    pg.write("keys.json", R"({"anthropic":"sk-ant-0123456789","openai":"sk-oa-0123456789"})");
    pg.home.env.set("ANTHROPIC_API_KEY", "sk-env-0123456789");
    pg.frame();
    pg.click(button("own", 1));
    EXPECT_EQ(provider_row(pg, 1).second, "Confirm remove");
    EXPECT_NE(pg.file("keys.json").find("anthropic"), std::string::npos);
    pg.later(4.0);  // the confirmation lapses after four seconds
    EXPECT_EQ(provider_row(pg, 1).second, "Remove");
    pg.click(button("own", 1));
    pg.later(2.0);
    pg.click(button("own", 1));
    EXPECT_EQ(pg.file("keys.json"), R"({"openai":"sk-oa-0123456789"})");
    EXPECT_EQ(set_test::mode_of(pg.home.path() / "keys.json"), 0600u);
    ASSERT_TRUE(pg.d.current_toast);
    EXPECT_EQ(pg.d.current_toast->first, "Key removed");
    EXPECT_EQ(provider_row(pg, 1), (std::pair<std::string, std::string>{"Using ANTHROPIC_API_KEY", "Add key"}));

    // Arming one provider's removal leaves the others alone.
    pg.click(button("own", 2));
    EXPECT_EQ(provider_row(pg, 2).second, "Confirm remove");
    EXPECT_EQ(provider_row(pg, 1).second, "Add key");
}

TEST(ModelsPage, AFailedRemovalOrSignOutIsTheToast) {
    Page pg(page::MODELS);
    pg.write("keys.json", R"({"deepseek":"sk-ds-0123456789"})");
    // chatgpt.json that cannot be deleted: a folder with something in it.
    std::filesystem::create_directories(pg.home.path() / "chatgpt.json" / "x");
    pg.frame();
    EXPECT_EQ(provider_row(pg, 5).first, "Key saved on this computer");
    EXPECT_TRUE(pg.shows("Use your ChatGPT Plus or Pro plan"));
    EXPECT_TRUE(pg.shows("Sign out"));
    pg.click(button("own", 0));
    ASSERT_TRUE(pg.d.current_toast);
    EXPECT_NE(pg.d.current_toast->first, "Signed out of ChatGPT");
    EXPECT_FALSE(pg.d.current_toast->first.empty());

    // No file can grow while the limit is zero, so the key file cannot be written.
    pg.click(button("own", 5));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    pg.click(button("own", 5));
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(pg.d.current_toast);
    EXPECT_NE(pg.d.current_toast->first, "Key removed");
    EXPECT_EQ(pg.file("keys.json"), R"({"deepseek":"sk-ds-0123456789"})");
}

TEST(ModelsPage, ChatGptSignInFromStartToSignOut) {
    Page pg(page::MODELS);
    struct Call {
        std::promise<kit::Result<chatgpt::Auth>> answer;
    };
    using Calls = std::vector<std::shared_ptr<Call>>;
    auto calls = desk::system::make_shared_slot<Calls>();
    pg.d.gpt_login_fn = [calls](const std::filesystem::path& file, const std::function<void(const std::string&)>&) {
        auto call = std::make_shared<Call>();
        auto fut = call->answer.get_future();
        calls->update([&](Calls& v) { v.push_back(call); });
        auto r = fut.get();
        if (r.ok()) EXPECT_TRUE(chatgpt::save(file, *r).ok());
        return r;
    };
    // The n-th sign-in's thread, once it has started.
    auto started = [&](std::size_t n) {
        EXPECT_TRUE(calls->wait_for(testkit::within(30), [n](const Calls& v) { return v.size() >= n; }));
        return calls->get().size();
    };
    auto finish = [&](std::size_t i, kit::Result<chatgpt::Auth> r) {
        ASSERT_GT(started(i + 1), i);
        calls->get()[i]->answer.set_value(std::move(r));
        ASSERT_TRUE(pg.d.gpt_login->wait_for(testkit::within(30), [](const desk::system::GptLogin& g) {
            return g.state != desk::system::GptLogin::State::waiting;
        }));
        pg.frame();
    };

    EXPECT_TRUE(pg.shows("Use your ChatGPT Plus or Pro plan"));
    pg.click(button("own", 0));
    EXPECT_TRUE(pg.shows("Finish signing in, in your browser"));
    EXPECT_TRUE(pg.shows("Waiting..."));
    ASSERT_TRUE(pg.f.h.ui().repaint_after());
    EXPECT_LE(*pg.f.h.ui().repaint_after(), 0.4);
    EXPECT_EQ(started(1), 1u);
    pg.click(value("own", 0));  // a second start while waiting does nothing
    EXPECT_EQ(calls->get().size(), 1u);

    finish(0, kit::err(std::string("The browser sign-in was cancelled")));
    EXPECT_TRUE(pg.shows("The browser sign-in was cancelled"));
    EXPECT_TRUE(pg.shows("Sign in"));

    pg.click(button("own", 0));
    chatgpt::Auth auth;
    auth.access_token = "at";
    auth.refresh_token = "rt";
    auth.account_id = "acc";
    auth.email = "";
    finish(1, auth);
    EXPECT_TRUE(pg.shows("Signed in as ChatGPT account"));
    EXPECT_TRUE(pg.shows("Sign out"));
    EXPECT_TRUE(pg.shows("ChatGPT plan \u00B7 most capable"));  // its models are usable now

    pg.click(button("own", 0));
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "chatgpt.json"));
    EXPECT_EQ(pg.d.current_toast->first, "Signed out of ChatGPT");
    EXPECT_TRUE(pg.shows("Use your ChatGPT Plus or Pro plan"));
    EXPECT_EQ(pg.d.gpt_login->get().state, desk::system::GptLogin::State::idle);
}

// Tab reaches every "Use" button of the model list, those below the page's fold too, and each comes
// into view as it takes the focus; each is named with its model.
TEST(ModelsPage, TabReachesEveryUseButtonAndScrollsItIntoView) {
    Page pg(desk::settings::page::MODELS);
    pg.f.h.ui().set_access_output(true);
    pg.frame();
    std::set<std::size_t> reached;
    for (int i = 0; i < 120 && reached.size() < desk::MODELS.size() - 1; ++i) {
        pg.f.key(pg.d, ui::Key::Tab);
        pg.frame();
        for (std::size_t m = 0; m < desk::MODELS.size(); ++m) {
            if (!pg.f.h.ui().has_focus(set_test::button("models", int(m)))) continue;
            reached.insert(m);
            auto r = pg.f.h.ui().widget_rect(set_test::button("models", int(m)));
            ASSERT_TRUE(r);
            EXPECT_NEAR(r->height(), 30, 0.01) << "wholly in view: " << desk::MODELS[m].label;
            for (const auto& n : pg.f.h.ui().access_nodes())
                if (n.id == set_test::button("models", int(m)))
                    EXPECT_EQ(n.label, "Use " + std::string(desk::MODELS[m].label));
        }
    }
    EXPECT_EQ(reached.size(), desk::MODELS.size() - 1) << "every model but the default one has a Use button";
    EXPECT_GT(pg.d.settings_scroll, 0);
}

TEST(ModelsPage, UseSetsBothModelsAndEffortCycles) {
    Page pg(page::MODELS, {1200, 3000});
    pg.d.model = 0;
    pg.d.code_model = 4;
    pg.d.effort = 3;
    pg.frame();
    EXPECT_FALSE(pg.has(button("models", 0)));
    EXPECT_TRUE(pg.has(value("models", 0)));  // "Default"
    pg.click(value("models", 0));
    EXPECT_EQ(pg.d.code_model, 0u);  // the current model's pill also aligns code sessions
    pg.click(button("models", 15));  // Grok: no key, chosen all the same
    EXPECT_EQ(pg.d.model, 15u);
    EXPECT_EQ(pg.d.code_model, 15u);
    EXPECT_TRUE(pg.has(value("models", 15)));
    EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d));
    pg.click(value("effort", 0));
    EXPECT_EQ(pg.d.effort, 0u);
    EXPECT_TRUE(pg.shows("low"));
}

}  // namespace

namespace {

// Without a browser to open the sign-in page, the ChatGPT row says so and its button copies the address.
TEST(ModelsPage, ChatGptWithoutABrowserCopiesTheAddress) {
    Page pg(page::MODELS);
    platform::set_spawner([](const std::vector<std::string>&) { return kit::Status(kit::err("xdg-open: No such file or directory")); });
    const std::string address = "https://auth.example.test/oauth/authorize?state=s";
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    pg.d.gpt_login_fn = [address, released](const std::filesystem::path&, const std::function<void(const std::string&)>& open) {
        open(address);
        released.wait_for(std::chrono::seconds(60));
        return kit::Result<chatgpt::Auth>(kit::err(std::string("ChatGPT sign-in timed out. Try again.")));
    };
    pg.click(button("own", 0));
    ASSERT_TRUE(pg.d.gpt_login->wait_for(std::chrono::seconds(30), [](const desk::system::GptLogin& g) { return !g.address.empty(); }));
    pg.frame();
    EXPECT_TRUE(pg.shows(labels::GPT_NO_BROWSER));
    pg.click(button("own", 0));
    EXPECT_EQ(pg.f.h.clipboard().text(), address);
    EXPECT_EQ(pg.d.current_toast->first, labels::ADDRESS_COPIED);
    EXPECT_EQ(pg.d.gpt_login->get().state, desk::system::GptLogin::State::waiting);  // no second sign-in
    release->set_value();
    ASSERT_TRUE(pg.d.gpt_login->wait_for(std::chrono::seconds(30), [](const desk::system::GptLogin& g) {
        return g.state == desk::system::GptLogin::State::failed;
    }));
    platform::set_spawner(nullptr);
}

}  // namespace
