// The application object in headless frames: what start-up reads (settings, thread index, greeting,
// the start view), the screen switch with its skip rule, the sign-in hand-over, sign-out, sizing,
// zoom, the drag strip and the start-up diagnostics.
#include "app/app.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <filesystem>
#include <thread>

#include "account/account.hpp"
#include "anthropic_replies.hpp"
#include "desk/settings/settings.hpp"
#include "kit/spawn.hpp"
#include "platform/spawn.hpp"
#include "desk/system/saves.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "testkit.hpp"
#include "ui/harness.hpp"

namespace fs = std::filesystem;
using app::App;

namespace {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("PELLARY_HOME", home().string())
            .set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()))
            .set("NO_PROXY", "127.0.0.1")
            .unset("PELLARY_START")
            .unset("PELLARY_PERF")
            .unset("PELLARY_SNAP")
            .unset("USERNAME")
            .set("USER", "tester");
        for (const char* v : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "XAI_API_KEY",
                              "GEMINI_API_KEY", "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY"})
            env.unset(v);
        account::forget_token();
    }
    void TearDown() override { account::forget_token(); }

    fs::path home() const { return dir / "home"; }
    void write(const std::string& name, const std::string& text) { dir.write("home/" + name, text); }

    std::unique_ptr<App> make() {
        std::unique_ptr<App> a;
        h.frame([&](ui::Ui& ui) { a = App::create(ui, false); });
        return a;
    }
    void frame(App& a) {
        h.frame([&](ui::Ui& ui) { a.frame(ui); });
    }
    // Frames at the given seconds after the intro's first frame.
    void intro_until(App& a, double seconds) {
        double start = h.now();
        frame(a);
        while (h.now() - start < seconds) {
            h.advance(std::min(0.25, seconds - (h.now() - start)));
            frame(a);
        }
    }
    template <class T>
    std::vector<T> commands() {
        std::vector<T> out;
        for (auto& c : h.commands())
            if (auto* v = std::get_if<T>(&c)) out.push_back(*v);
        return out;
    }

    // The window was sized `times` times for the workspace on a 1440 × 900 monitor, the last just now.
    void expect_monitor_sizing(std::size_t times) {
        auto sizes = commands<ui::cmd::InnerSize>();
        auto places = commands<ui::cmd::OuterPosition>();
        ASSERT_EQ(places.size(), times);
        ASSERT_FALSE(sizes.empty());
        EXPECT_NEAR(sizes.back().size.x, 1324.8, 0.01);
        EXPECT_NEAR(sizes.back().size.y, 783.84, 0.01);
        EXPECT_NEAR(places.back().pos.x, 57.6, 0.01);
        EXPECT_NEAR(places.back().pos.y, 34.08, 0.01);
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    ui::Harness h;
};

// Another running copy holds the home's lock (a long save) through this one's start: the first frames
// are painted at once; a damaged keys.json is repaired on the saving thread once the lock is let go, and
// a key given on the sign-in screen is saved there too.
TEST_F(AppTest, StartsAtOnceWhileAnotherCopyHoldsTheHomeLock) {
    const std::string damaged = R"({"openai":"sk-oa-0123456789",})";
    write("keys.json", damaged);
    auto holder = platform::spawn_program(
        {"flock", home().string(), "-c", "while [ ! -e '" + (dir / "go").string() + "' ]; do sleep 0.01; done"});
    ASSERT_TRUE(holder.ok()) << holder.error();
    auto held_elsewhere = [&] {
        const int fd = ::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return busy;
    };
    ASSERT_TRUE(testkit::eventually(held_elsewhere, 30));

    // The lock is held until the end of the test: a start that waited for it would never come back.
    const double bound = testkit::ceiling(3.0);
    const auto start = std::chrono::steady_clock::now();
    auto a = make();
    for (int i = 0; i < 3; ++i) frame(*a);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, bound) << "the start waited for the lock";
    EXPECT_FALSE(h.recorder().ops.empty()) << "painted";
    const auto saved = a->login.save_key("sk-ant-0123456789");
    EXPECT_TRUE(saved.ok());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), bound);
    EXPECT_EQ(kit::fs::read_or_empty(home() / "keys.json"), damaged) << "written under another's lock";

    dir.write("go", "");
    kit::proc::wait(*holder);
    ASSERT_TRUE(desk::system::saves_landed(60));
    EXPECT_EQ(kit::fs::read_or_empty(home() / "keys.json"),
              R"({"anthropic":"sk-ant-0123456789","openai":"sk-oa-0123456789"})");
    bool kept = false;
    for (const auto& e : fs::directory_iterator(home()))
        kept |= e.path().filename().string().rfind("keys.json.damaged-", 0) == 0;
    EXPECT_TRUE(kept);
    const auto toasts = a->desk.toasts->get();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.front().rfind("keys.json was damaged", 0), 0u);
}

TEST_F(AppTest, ThreadIndexMustBeAnArray) {
    write("desk.json", R"({"id":"a1","title":"Not a list"})");
    EXPECT_TRUE(make()->desk.chats.empty());
    write("desk.json", R"([{"id":"a1","title":"One","kind":"chat"},{"title":"no id"},{"id":"b2","title":"Two","kind":"code"}])");
    auto a = make();
    ASSERT_EQ(a->desk.chats.size(), 1u);
    EXPECT_EQ(a->desk.chats[0].title, "One");
    ASSERT_EQ(a->desk.sessions.size(), 1u);
    EXPECT_FALSE(a->desk.chats[0].worker.has_value());
}

TEST_F(AppTest, SettingsAreClampedOnTheWayIn) {
    struct Case {
        std::string text;
        uint32_t model, steps, zoom, effort;
        bool sky;
        uint64_t voice;
    };
    const std::vector<Case> cases = {
        {R"({"model":99,"steps":7,"zoom":-1,"effort":1.0,"sky":"yes"})", 21, 2, 1, 2, true, 0},
        {R"({"voice_model":5,"code_model":3,"sky":false})", 0, 1, 1, 2, false, 1},
        {R"([1,2,3])", 0, 1, 1, 2, true, 0},
        {"", 0, 1, 1, 2, true, 0},
        {R"({"zoom":3,"effort":1e0,"steps":1})", 0, 1, 3, 2, true, 0},
    };
    for (auto& c : cases) {
        write("settings.json", c.text);
        auto a = make();
        EXPECT_EQ(a->desk.model, c.model) << c.text;
        EXPECT_EQ(a->desk.steps, c.steps) << c.text;
        EXPECT_EQ(a->desk.zoom, c.zoom) << c.text;
        EXPECT_EQ(a->desk.effort, c.effort) << c.text;
        EXPECT_EQ(a->desk.sky, c.sky) << c.text;
        EXPECT_EQ(a->desk.dictation.model, c.voice) << c.text;
    }
}

TEST_F(AppTest, GreetingName) {
    struct Case {
        const char* username;
        const char* user;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, "there"},
        {nullptr, "bob", "Bob"},
        {"élodie", "bob", "Élodie"},
        {"ßtefan", nullptr, "SStefan"},
        {"", "bob", ""},
        {"\xff\xfe", "carol", "Carol"},
        {"Zoë", nullptr, "Zoë"},
    };
    for (auto& c : cases) EXPECT_EQ(app::greeting(c.username, c.user), c.greeting) << (c.username ? c.username : "-");
}

TEST_F(AppTest, StartValues) {
    write("desk.json", R"([{"id":"c1","title":"Chat","kind":"chat"},{"id":"s1","title":"Session","kind":"code"}])");
    struct Case {
        std::optional<std::string> value;
        unsigned screen;
        desk::View view;
        uint8_t popup = desk::popup::NONE;
        bool sidebar = true, search = false, browser = false;
    };
    using namespace desk::kind;
    const std::vector<Case> cases = {
        {std::nullopt, app::screen::INTRO, {CHAT_HOME, 0}},
        {"", app::screen::WORKSPACE, {CHAT_HOME, 0}},
        {"desk", app::screen::WORKSPACE, {CHAT_HOME, 0}},
        {"Chat", app::screen::WORKSPACE, {CHAT_HOME, 0}},
        {"chat", app::screen::WORKSPACE, {CHAT, 0}},
        {"code", app::screen::WORKSPACE, {CODE_HOME, 0}},
        {"session", app::screen::WORKSPACE, {SESSION, 0}},
        {"rail", app::screen::WORKSPACE, {CHAT_HOME, 0}, desk::popup::NONE, false},
        {"user", app::screen::WORKSPACE, {CHAT_HOME, 0}, desk::popup::USER},
        {"usage", app::screen::WORKSPACE, {SETTINGS, 3}},
        {"models", app::screen::WORKSPACE, {SETTINGS, 6}},
        {"account", app::screen::WORKSPACE, {SETTINGS, 2}},
        {"settings", app::screen::WORKSPACE, {SETTINGS, 0}},
        {"projects", app::screen::WORKSPACE, {PROJECTS, 0}},
        {"connectors", app::screen::WORKSPACE, {PLUGINS, 0}},
        {"search", app::screen::WORKSPACE, {CHAT_HOME, 0}, desk::popup::NONE, true, true},
        {"browser", app::screen::WORKSPACE, {CHAT_HOME, 0}, desk::popup::NONE, true, false, true},
        {"model_menu", app::screen::WORKSPACE, {CHAT_HOME, 0}, desk::popup::MODEL},
        {"send:", app::screen::WORKSPACE, {CHAT_HOME, 0}},
    };
    for (auto& c : cases) {
        if (c.value)
            env.set("PELLARY_START", *c.value);
        else
            env.unset("PELLARY_START");
        auto a = make();
        std::string name = c.value.value_or("(unset)");
        EXPECT_EQ(a->screen, c.screen) << name;
        EXPECT_EQ(a->desk.view, c.view) << name;
        EXPECT_EQ(a->desk.view.kind, c.view.kind) << name;
        EXPECT_EQ(a->desk.popup.id, c.popup) << name;
        EXPECT_EQ(a->desk.sidebar_open, c.sidebar) << name;
        EXPECT_EQ(a->desk.search_open.has_value(), c.search) << name;
        EXPECT_EQ(a->desk.browser.panel_open, c.browser) << name;
        EXPECT_EQ(a->desk.chats.size(), 1u) << name;
    }
    env.set("PELLARY_START", "user");
    auto a = make();
    EXPECT_EQ(a->desk.popup.anchor, ui::Rect({8, 860}, {208, 908}));
    EXPECT_EQ(a->desk.popup.opened_at, 0);
}

TEST_F(AppTest, StartValueSendsAFirstMessage) {
    testkit::FakeServer model;
    model.push(testkit::anthropic::text_reply("Hi from the fake model."));
    env.set("ANTHROPIC_BASE_URL", model.url(""))
        .set("ANTHROPIC_AUTH_TOKEN", "test-token")
        .set("PELLARY_START", "send:hello there");
    write("settings.json", R"({"model":8})");
    auto a = make();
    ASSERT_EQ(a->desk.chats.size(), 1u);
    EXPECT_EQ(a->desk.chats[0].title, "hello there");
    EXPECT_EQ(a->desk.view, (desk::View{desk::kind::CHAT, 0}));
    EXPECT_TRUE(a->desk.chat_text.empty());
    ASSERT_FALSE(a->desk.chats[0].entries.empty());
    EXPECT_TRUE(std::holds_alternative<transcript::Entry::User>(a->desk.chats[0].entries[0].value));
    // The worker reaches the fake model and the answer arrives in the transcript.
    bool answered = false;
    for (const auto until = std::chrono::steady_clock::now() + testkit::within(30);
         !answered && std::chrono::steady_clock::now() < until;) {
        frame(*a);
        for (auto& e : a->desk.chats[0].entries)
            if (auto* as = std::get_if<transcript::Entry::Assistant>(&e.value))
                answered |= as->text.find("Hi from the fake model.") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(model.request_count(), 1u);
    ASSERT_TRUE(a->desk.index_writer.wait(60));
    auto index = kit::parse(kit::fs::read_or_empty(home() / "desk.json"));
    ASSERT_TRUE(index && index->is_array());
    EXPECT_EQ(index->size(), 1u);
}

TEST_F(AppTest, SkipOnlyBelowTheTitleStrip) {
    struct Case {
        std::string name;
        std::function<void(ui::Harness&)> input;
        double at;  // seconds into the intro
        bool skips;
    };
    const std::vector<Case> cases = {
        {"click in the title strip", [](ui::Harness& h) { h.click({300, 30}); }, 3, false},
        {"click below it", [](ui::Harness& h) { h.click({300, 200}); }, 3, true},
        {"right click below it", [](ui::Harness& h) { h.click({300, 200}, ui::Button::Secondary); }, 3, true},
        {"F11 is just a key here", [](ui::Harness& h) { h.key(ui::Key::F11); }, 3, true},
        {"click after the skip point", [](ui::Harness& h) { h.click({300, 200}); }, 8, false},
    };
    for (auto& c : cases) {
        ui::Harness fresh;
        std::unique_ptr<App> a;
        fresh.frame([&](ui::Ui& ui) { a = App::create(ui, false); });
        fresh.frame([&](ui::Ui& ui) { a->frame(ui); });
        const double started = a->intro_start;
        fresh.advance(c.at);
        c.input(fresh);
        double skipped_at = -1;
        fresh.settle([&](ui::Ui& ui) {
            double before = a->intro_start;
            a->frame(ui);
            if (a->intro_start != before && skipped_at < 0) skipped_at = ui.time();
        });
        EXPECT_EQ(a->screen, app::screen::INTRO) << c.name;
        if (c.skips)
            EXPECT_DOUBLE_EQ(a->intro_start, skipped_at - 7.6) << c.name;
        else
            EXPECT_EQ(a->intro_start, started) << c.name;
        for (auto& cmd : fresh.commands()) EXPECT_FALSE(std::holds_alternative<ui::cmd::Fullscreen>(cmd)) << c.name;
    }
}

TEST_F(AppTest, SignInFadesInUnderTheIntro) {
    auto a = make();
    frame(*a);
    h.advance(3);
    h.click({400, 300});
    h.settle([&](ui::Ui& ui) { a->frame(ui); });  // now at 7.6 s
    h.advance(1.3);
    frame(*a);
    EXPECT_EQ(h.recorder().find_text(login::CONTINUE), nullptr);
    h.advance(0.2);
    frame(*a);
    const ui::PaintOp* shown = h.recorder().find_text(login::CONTINUE);
    ASSERT_NE(shown, nullptr);
    EXPECT_LT(shown->color.a, 60);  // faded and inactive
}

// The sign-in screen's pictures cost a frame about 30 ms on a software renderer: they are made just after
// the intro's first frame, which fades to them, and a start straight into the workspace makes them only
// once the sign-in screen shows.
TEST_F(AppTest, SignInPicturesAreMadeOnlyWhereTheSignInScreenShows) {
    {
        auto a = make();
        frame(*a);
        EXPECT_FALSE(a->login.textures[0]);
        frame(*a);
        EXPECT_TRUE(a->login.textures[0]);
    }
    env.set("PELLARY_START", "desk");
    auto a = make();
    ASSERT_EQ(a->screen, app::screen::WORKSPACE);
    for (int i = 0; i < 4; ++i) frame(*a);
    EXPECT_FALSE(a->login.textures[0]);
    a->desk.signed_out = true;
    frame(*a);
    ASSERT_EQ(a->screen, app::screen::SIGN_IN);
    frame(*a);
    EXPECT_TRUE(a->login.textures[0]);
    EXPECT_TRUE(a->login.textures[1]);
}

TEST_F(AppTest, IntroLeadsToTheWorkspaceOnlyWithSomethingToTalkTo) {
    struct Case {
        std::string name;
        std::string file, text;
        unsigned screen;
        const char* variable = nullptr;  // a key in the environment instead
    };
    const std::vector<Case> cases = {
        {"nothing", "", "", app::screen::SIGN_IN},
        {"a stored key", "keys.json", R"({"deepseek":"sk-deep-123456"})", app::screen::WORKSPACE},
        {"an account token", "account.json", R"({"token":"pd_abc"})", app::screen::WORKSPACE},
        {"a ChatGPT sign-in", "chatgpt.json", "{}", app::screen::WORKSPACE},
        {"a Claude key in the environment", "", "", app::screen::WORKSPACE, "ANTHROPIC_API_KEY"},
        {"a Claude token in the environment", "", "", app::screen::WORKSPACE, "ANTHROPIC_AUTH_TOKEN"},
        {"another provider's key in the environment", "", "", app::screen::WORKSPACE, "GEMINI_API_KEY"},
    };
    for (auto& c : cases) {
        fs::remove_all(home());
        if (!c.file.empty()) write(c.file, c.text);
        testkit::EnvGuard variable;
        if (c.variable) variable.set(c.variable, "sk-env-0123456789");
        account::forget_token();
        auto a = make();
        intro_until(*a, 9.9);
        EXPECT_EQ(a->screen, app::screen::INTRO) << c.name;
        intro_until(*a, 0.2);
        EXPECT_EQ(a->screen, c.screen) << c.name;
    }
}

TEST_F(AppTest, AFirstStartWithOnlyAKeyStartsOnAModelThatKeyServes) {
    struct Case {
        std::string name;
        const char* variable;  // a key in the environment
        std::string file, text;  // and a file in the home folder beforehand
        std::uint32_t model;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"a Claude key", "ANTHROPIC_API_KEY", "", "", 8, true},
        {"a Claude bearer token", "ANTHROPIC_AUTH_TOKEN", "", "", 8, true},
        {"an OpenAI key", "OPENAI_API_KEY", "", "", 11, true},
        {"an OpenRouter key", "OPENROUTER_API_KEY", "", "", 17, true},
        {"a ChatGPT sign-in beside a key", "OPENAI_API_KEY", "chatgpt.json", "{}", 1, true},
        {"an account: its included model", "OPENAI_API_KEY", "account.json", R"({"token":"pd_abc"})", 0, false},
        {"not a first start: the saved choice stays", "OPENAI_API_KEY", "settings.json", R"({"model":0})", 0, true},
        {"nothing to talk to", nullptr, "", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        if (!c.file.empty()) write(c.file, c.text);
        testkit::EnvGuard variable;
        if (c.variable) variable.set(c.variable, "sk-env-0123456789");
        account::forget_token();
        auto a = make();
        ASSERT_TRUE(desk::system::saves_landed(60));
        EXPECT_EQ(a->desk.model, c.model);
        EXPECT_EQ(a->desk.code_model, c.model);
        EXPECT_EQ(fs::exists(home() / "settings.json"), c.saved);
        if (c.saved) EXPECT_EQ(kit::get_u64(*kit::parse(kit::fs::read_or_empty(home() / "settings.json")), "model"), c.model);
    }
}

TEST_F(AppTest, FinishedSignInLeadsToTheWorkspace) {
    h.viewport().monitor_size = ui::Vec2(1440, 900);
    auto a = make();
    a->screen = app::screen::SIGN_IN;
    frame(*a);
    EXPECT_EQ(a->screen, app::screen::SIGN_IN);
    EXPECT_TRUE(commands<ui::cmd::InnerSize>().empty());
    {
        std::lock_guard lock(a->login.link->mu);
        a->login.link->link.state = account::Link::State::signed_in;
    }
    frame(*a);
    EXPECT_EQ(a->screen, app::screen::WORKSPACE);
    EXPECT_EQ(a->login.link->link.state, account::Link::State::idle);  // forgotten for a later sign-out
    frame(*a);
    // The first workspace frame sizes the window to the monitor, once.
    frame(*a);
    expect_monitor_sizing(1);
    // F11 on the sign-in screen did nothing; on the workspace it toggles full screen.
    h.key(ui::Key::F11);
    h.settle([&](ui::Ui& ui) { a->frame(ui); });
    EXPECT_EQ(commands<ui::cmd::Fullscreen>().size(), 1u);
}

TEST_F(AppTest, SignInHandOverSetsBothModels) {
    struct Case {
        std::optional<uint32_t> choice;
        bool written;
        uint32_t model;
    };
    for (auto c : {Case{30, true, 21}, Case{8, true, 8}, Case{std::nullopt, false, 0}}) {
        fs::remove_all(home());
        auto a = make();
        a->screen = app::screen::SIGN_IN;
        a->login.choice = c.choice;
        {
            std::lock_guard lock(a->login.link->mu);
            a->login.link->link.state = account::Link::State::signed_in;
        }
        frame(*a);
        ASSERT_TRUE(desk::system::saves_landed(60));
        EXPECT_EQ(a->screen, app::screen::WORKSPACE);
        EXPECT_EQ(a->desk.model, c.model);
        EXPECT_EQ(a->desk.code_model, c.model);
        EXPECT_EQ(a->login.choice, std::nullopt);
        EXPECT_EQ(fs::exists(home() / "settings.json"), c.written);
        if (c.written) {
            auto saved = kit::parse(kit::fs::read_or_empty(home() / "settings.json"));
            ASSERT_TRUE(saved);
            EXPECT_EQ(kit::get_u64(*saved, "model"), c.model);
            EXPECT_EQ(kit::get_u64(*saved, "code_model"), c.model);
        }
    }
}

// A user whose key answers, without an account, can look at the sign-in screen and go back with Esc; a
// user who signed out cannot.
TEST_F(AppTest, WithOnlyAKeyTheSignInScreenCanBeLeftWithEsc) {
    env.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    auto a = make();
    a->screen = app::screen::WORKSPACE;
    frame(*a);
    desk::settings::sign_in(a->desk);
    frame(*a);
    ASSERT_EQ(a->screen, app::screen::SIGN_IN);
    frame(*a);
    EXPECT_NE(h.recorder().find_text(login::IDLE_BACK), nullptr);
    h.key(ui::Key::Escape);
    h.settle([&](ui::Ui& ui) { a->frame(ui); });
    EXPECT_EQ(a->screen, app::screen::WORKSPACE);

    // Signed out, the screen stays until a way in succeeds.
    a->desk.signed_out = true;
    frame(*a);
    ASSERT_EQ(a->screen, app::screen::SIGN_IN);
    frame(*a);
    EXPECT_NE(h.recorder().find_text(login::IDLE), nullptr);
    h.key(ui::Key::Escape);
    h.settle([&](ui::Ui& ui) { a->frame(ui); });
    EXPECT_EQ(a->screen, app::screen::SIGN_IN);
}

TEST_F(AppTest, SignOutReturnsToTheSignInScreenAndStays) {
    write("account.json", R"({"token":"pd_abc"})");
    h.viewport().monitor_size = ui::Vec2(1440, 900);
    auto a = make();
    a->screen = app::screen::WORKSPACE;
    a->desk.zoom = 3;
    frame(*a);
    frame(*a);
    EXPECT_TRUE(a->desk.remote.started());
    EXPECT_TRUE(a->sized);
    EXPECT_FLOAT_EQ(h.ui().zoom_factor(), 1.25f);
    expect_monitor_sizing(1);

    a->desk.signed_out = true;
    frame(*a);
    EXPECT_EQ(a->screen, app::screen::SIGN_IN);
    EXPECT_FALSE(a->sized);
    EXPECT_FALSE(a->desk.signed_out);
    EXPECT_FALSE(a->desk.remote.started()) << "the workspace is not drawn to notice the sign-out";
    auto sizes = commands<ui::cmd::InnerSize>();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].size, ui::Vec2(884, 552));
    for (int i = 0; i < 5; ++i) frame(*a);
    EXPECT_EQ(a->screen, app::screen::SIGN_IN);
    EXPECT_NE(h.recorder().find_text(login::IDLE), nullptr);
    EXPECT_FLOAT_EQ(h.ui().zoom_factor(), 1.25f);  // the workspace's zoom stays
    h.key(ui::Key::F11);                           // does nothing here
    h.settle([&](ui::Ui& ui) { a->frame(ui); });
    EXPECT_TRUE(commands<ui::cmd::Fullscreen>().empty());

    // Signing in again sizes the window to the monitor once more.
    {
        std::lock_guard lock(a->login.link->mu);
        a->login.link->link.state = account::Link::State::signed_in;
    }
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->screen, app::screen::WORKSPACE);
    EXPECT_TRUE(a->desk.remote.started());
    expect_monitor_sizing(2);
}

TEST_F(AppTest, WorkspaceWaitsForTheMonitorSizeAndTogglesFullScreen) {
    h.viewport().monitor_size.reset();
    auto a = make();
    a->screen = app::screen::WORKSPACE;
    frame(*a);
    EXPECT_FALSE(a->sized);
    EXPECT_TRUE(commands<ui::cmd::InnerSize>().empty());
    h.key(ui::Key::F11);
    h.settle([&](ui::Ui& ui) { a->frame(ui); });
    auto full = commands<ui::cmd::Fullscreen>();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_TRUE(full[0].on);
}

TEST_F(AppTest, TheWindowIsCoveredByOneOpaqueLayerBeforeTheScreensOwnPainting) {
    auto a = make();
    struct Case {
        int screen;
        ui::Color fill;
        float rounding;
    };
    const Case cases[] = {{app::screen::SIGN_IN, app::BACKGROUND, app::CORNER_RADIUS},
                          {app::screen::WORKSPACE, ui::Color::grey(28), 0}};
    for (const Case& c : cases) {
        a->screen = c.screen;
        frame(*a);
        const ui::Rect win = h.ui().screen_rect();
        std::vector<const ui::PaintOp*> covering;
        for (const ui::PaintOp& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::RectFill && op.rect.contains(win.min) && op.rect.contains(win.max) &&
                op.color.a == 255)
                covering.push_back(&op);
        ASSERT_EQ(covering.size(), 1u) << "screen " << c.screen;
        EXPECT_EQ(covering[0], &h.recorder().ops.front()) << "screen " << c.screen;
        EXPECT_EQ(covering[0]->color, c.fill) << "screen " << c.screen;
        EXPECT_EQ(covering[0]->rounding, c.rounding) << "screen " << c.screen;
    }
}

TEST_F(AppTest, DragStripMovesAndZoomsTheWindow) {
    for (bool fullscreen : {false, true}) {
        ui::Harness fresh;
        fresh.viewport().fullscreen = fullscreen;
        std::unique_ptr<App> a;
        fresh.frame([&](ui::Ui& ui) { a = App::create(ui, false); });
        a->screen = app::screen::SIGN_IN;
        auto run = [&] { fresh.settle([&](ui::Ui& ui) { a->frame(ui); }); };
        run();
        fresh.click({300, 20});
        fresh.click({300, 20});
        run();
        size_t maximise = 0, drags = 0;
        for (auto& c : fresh.commands()) maximise += std::holds_alternative<ui::cmd::Maximized>(c);
        EXPECT_EQ(maximise, fullscreen ? 0u : 1u);
        fresh.press({300, 20});
        fresh.move({340, 24});
        fresh.move({380, 30});
        run();
        fresh.release({380, 30});
        run();
        for (auto& c : fresh.commands()) drags += std::holds_alternative<ui::cmd::StartDrag>(c);
        EXPECT_EQ(drags, fullscreen ? 0u : 1u);
        // The right-most 126 points stay free for the window's own buttons.
        fresh.click({884 - 60, 20});
        fresh.click({884 - 60, 20});
        run();
        maximise = 0;
        for (auto& c : fresh.commands()) maximise += std::holds_alternative<ui::cmd::Maximized>(c);
        EXPECT_EQ(maximise, fullscreen ? 0u : 1u);
    }
}

TEST_F(AppTest, TimingLinesAndScreenshotsDuringTheFirstSeconds) {
    env.set("PELLARY_PERF", (dir / "perf.txt").string()).set("PELLARY_SNAP", (dir / "snaps").string());
    fs::create_directories(dir / "snaps");
    app::snap::LAST = UINT64_MAX;
    auto a = make();
    a->screen = app::screen::SIGN_IN;
    for (int i = 0; i < 10; ++i) {
        frame(*a);
        h.advance(0.3);
    }
    auto lines = kit::fs::read_or_empty(dir / "perf.txt");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 10);
    EXPECT_TRUE(std::regex_match(lines.substr(0, lines.find('\n')), std::regex(R"(\d+\.\d{3} \d+\.\d{2} \d+\.\d{2} \d+\.\d{2} \d+)"))) << lines;
    auto shots = commands<ui::cmd::Screenshot>();
    // Frames at 1.0, 1.3+1/60, ...: one screenshot per 0.7 s period reached.
    std::set<uint64_t> periods;
    for (int i = 0; i < 10; ++i) periods.insert(uint64_t((1.0 + i * (0.3 + 1.0 / 60)) / 0.7));
    EXPECT_EQ(shots.size(), periods.size());
    ui::Image img(3, 2);
    shots[0].done(img);
    EXPECT_EQ(kit::fs::read_or_empty(app::snap::path((dir / "snaps").string(), *periods.begin())),
              std::string("P6 3 2 255\n") + std::string(18, '\0'));
    EXPECT_EQ(app::snap::path("/x", 7), "/x/f007.ppm");
    EXPECT_EQ(app::snap::path("/x", 1234), "/x/f1234.ppm");

    // After 13 s: no lines and no screenshots, but the window keeps repainting.
    h.advance(13);
    size_t before = commands<ui::cmd::Screenshot>().size();
    frame(*a);
    EXPECT_EQ(commands<ui::cmd::Screenshot>().size(), before);
    EXPECT_EQ(kit::fs::read_or_empty(dir / "perf.txt"), lines);
    EXPECT_EQ(h.ui().repaint_after(), std::optional<double>(0));

    // A timing file in a missing folder: nothing is written, frames go on.
    env.set("PELLARY_PERF", (dir / "missing/perf.txt").string()).unset("PELLARY_SNAP");
    ui::Harness fresh;
    std::unique_ptr<App> b;
    fresh.frame([&](ui::Ui& ui) { b = App::create(ui, false); });
    b->screen = app::screen::SIGN_IN;
    fresh.run([&](ui::Ui& ui) { b->frame(ui); }, 3);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_NE(fresh.recorder().find_text(login::IDLE), nullptr);
}

}  // namespace

// A settings save held up by another holder of the home's lock past the exit's first wait is not
// dropped by quitting: the exit says so on stderr and waits for it to land.
TEST_F(AppTest, AnExitWaitsForSavesHeldUpByAnotherCopysLock) {
    auto a = make();
    ASSERT_TRUE(desk::system::saves_landed(60));
    fs::create_directories(home());
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Another copy keeps the home locked past the exit's first wait, then lets go.
        kit::fs::Fd folder(::open(home().c_str(), O_RDONLY | O_DIRECTORY));
        if (::flock(folder.get(), LOCK_EX) != 0) ::_exit(1);
        (void)!::write(held[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::duration<double>(app::EXIT_WAIT + 3));
        ::_exit(0);
    }
    ::close(held[1]);
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ::close(held[0]);
    a->desk.zoom = 3;
    desk::settings::save(a->desk);
    testing::internal::CaptureStderr();
    a->on_exit(false);
    const std::string said = testing::internal::GetCapturedStderr();
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_NE(said.find(app::SAVES_WAITING), std::string::npos) << said;
    auto saved = kit::parse(kit::fs::read_or_empty(home() / "settings.json"));
    ASSERT_TRUE(saved) << "the save was lost at exit";
    EXPECT_EQ(kit::get_u64(*saved, "zoom"), 3u);
}
