// The sign-in screen in headless frames: its layout on the design canvas, the Claude key entry, the
// account link against a scripted account server, a fake ChatGPT sign-in, and the inactive fade-in.
#include "login/login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "catalog/catalog.hpp"
#include "desk/system/saves.hpp"
#include "chatgpt/auth.hpp"
#include "kit/json.hpp"
#include "platform/open_url.hpp"
#include "testkit.hpp"
#include "tests/support/reply_gate.hpp"
#include "ui/harness.hpp"

using Gpt = desk::system::GptLogin;
using account::Link;

namespace {

class LoginScreen : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_spawner([this](const std::vector<std::string>& argv) {
            std::lock_guard lock(mu);
            opened.push_back(argv.back());
            return kit::Status();
        });
        env.set("PELLARY_HOME", (dir / "home").string())
            .set("PELLARY_URL", server.url(""))
            .set("NO_PROXY", "127.0.0.1")
            .unset("ANTHROPIC_API_KEY");
        account::forget_token();
    }
    void TearDown() override {
        platform::set_spawner(nullptr);
        account::forget_token();
    }

    // One frame of the screen over the whole window; whether it finished.
    bool frame(bool interactive = true, float opacity = 1) {
        bool done = false;
        h.frame([&](ui::Ui& ui) { done = login.paint(ui, ui.screen_rect(), interactive, opacity); });
        return done;
    }
    ui::Vec2 centre(const ui::Rect& design) { return login::Canvas(ui::Rect({0, 0}, size)).rect(design).center(); }
    void click(const ui::Rect& design) {
        h.click(centre(design));
        h.settle([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); });
    }
    const ui::PaintOp* text(std::string_view t) { return h.recorder().find_text(t); }
    // Frames until the start request's thread has replaced the waiting state (bounded).
    void settle_link() {
        const auto deadline = std::chrono::steady_clock::now() + testkit::within(20);
        for (;;) {
            frame();
            {
                std::lock_guard lock(login.link->mu);
                if (login.link->link.state != Link::State::starting) break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::unique_lock lock(login.link->mu);
            login.link->changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        frame();
    }
    std::vector<std::string> opened_links() {
        std::lock_guard lock(mu);
        return opened;
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    testkit::FakeServer server;
    ui::Vec2 size{884, 552};
    ui::Harness h{size};
    login::Login login;
    bool finished = false;
    std::mutex mu;
    std::vector<std::string> opened;
};

testkit::Reply link_reply(const std::string& code, const std::string& url) {
    return testkit::Reply::json(200, kit::dump(kit::json{{"code", code}, {"secret", "s-" + code}, {"url", url}}));
}

TEST_F(LoginScreen, LayoutStretchesTheCanvasButNotTheText) {
    for (float width : {884.0f, 1768.0f}) {
        ui::Harness wide({width, 552});
        wide.frame([&](ui::Ui& ui) { login.load_textures(ui); });
        wide.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 3);
        float sx = width / 884;
        auto& ops = wide.recorder().ops;
        const ui::PaintOp* art = nullptr;
        for (auto& op : ops)
            if (op.kind == ui::PaintOp::ImageOp && op.texture == login.textures[1].id()) art = &op;
        ASSERT_NE(art, nullptr);
        EXPECT_FLOAT_EQ(art->rect.min.x, 402 * sx);
        EXPECT_FLOAT_EQ(art->rect.max.x, 876 * sx);
        EXPECT_FLOAT_EQ(art->rect.min.y, 8);
        const ui::PaintOp* idle = wide.recorder().find_text(login::IDLE);
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->color, login::QUIET);
        EXPECT_FLOAT_EQ(idle->rect.min.x, 28 * sx + 11);
        EXPECT_FLOAT_EQ(idle->font.size, 13);
        const ui::PaintOp* tag = wide.recorder().find_text("Evolves.");
        ASSERT_NE(tag, nullptr);
        EXPECT_FLOAT_EQ(tag->rect.min.x, 28 * sx);
        EXPECT_FLOAT_EQ(tag->rect.min.y, 117);
        EXPECT_FLOAT_EQ(tag->font.size, 33);
        for (auto label : {"Continue", "Continue with Google", "ChatGPT", "Claude", "Pellary"})
            EXPECT_NE(wide.recorder().find_text(label), nullptr) << label;
    }
}

TEST_F(LoginScreen, ClaudeKeyEntry) {
    frame();
    click(login::PROVIDER_BUTTONS[2]);
    ASSERT_TRUE(login.key_entry.has_value());
    h.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 2);
    EXPECT_NE(text(login::KEY_HINT), nullptr);
    EXPECT_NE(text(login::SAVE_KEY), nullptr);
    click(login::PROVIDER_BUTTONS[2]);  // a second click closes it
    EXPECT_FALSE(login.key_entry.has_value());

    // Enter in the empty field: refused in red, the field closed.
    click(login::PROVIDER_BUTTONS[2]);
    h.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 2);
    h.key(ui::Key::Enter);
    h.settle([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); });
    frame();
    EXPECT_FALSE(finished);
    EXPECT_FALSE(login.key_entry.has_value());
    const ui::PaintOp* err = text(catalog::kBadKey);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->color, login::ERROR_TEXT);

    // A good key finishes with the balanced Claude model and is stored.
    click(login::PROVIDER_BUTTONS[2]);
    h.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 2);
    h.type("sk-ant-test-0123456789");
    h.settle([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); });
    click(login::MAIN_BUTTON);
    EXPECT_TRUE(finished);
    EXPECT_EQ(login.finish(), std::optional<std::uint32_t>(login::CLAUDE_MODEL));
    EXPECT_EQ(login.choice, std::nullopt);
    // Written on the saving thread: the home's lock may be held by another copy.
    ASSERT_TRUE(desk::system::saves_landed(60));
    EXPECT_EQ(catalog::api_key(dir / "home", 2), "sk-ant-test-0123456789");
}

// The key field takes the very first key press after the click that opens it: typed, or pasted with Ctrl+V,
// with no frame in between; the whole key is the one saved.
TEST_F(LoginScreen, ClaudeKeyFieldTakesTheFirstKeyPress) {
    const std::string key = "sk-ant-first-0123456789";
    for (bool paste : {false, true}) {
        login.key_entry.reset();
        frame();
        h.click(centre(login::PROVIDER_BUTTONS[2]));
        if (paste) {
            h.clipboard().set_text(key);
            h.key(ui::Key::V, ui::Mods::Ctrl());
            h.push(ui::event::ModsChanged{});  // Ctrl let go
        } else {
            h.type(key.substr(0, 1));
            h.type(key.substr(1));
        }
        h.settle([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); });
        h.run([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); }, 3);
        ASSERT_TRUE(login.key_entry.has_value()) << paste;
        EXPECT_EQ(*login.key_entry, key) << paste;
        // Typing goes on in the same field.
        h.type("x");
        h.settle([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); });
        EXPECT_EQ(*login.key_entry, key + "x") << paste;
    }
}

TEST_F(LoginScreen, AccountLinkAgainstTheServer) {
    testkit::FakeTime time;
    std::mutex codes_mu;
    int starts = 0;
    std::string approve;  // the code the fake server approves
    server.on([&](const testkit::Recorded& r) {
        std::lock_guard lock(codes_mu);
        if (r.path == "/api/desktop/link/start") {
            ++starts;
            return link_reply("C" + std::to_string(starts), server.url("/link/C" + std::to_string(starts)));
        }
        auto body = kit::json::parse(r.body, nullptr, false);
        if (r.path == "/api/desktop/link/poll" && !approve.empty() && kit::str_or(body, "code") == approve)
            return testkit::Reply::json(200, R"({"status":"approved","token":"pd_screen"})");
        return testkit::Reply::json(200, R"({"status":"pending"})");
    });
    frame();
    click(login::MAIN_BUTTON);
    settle_link();
    EXPECT_NE(text("Approve code C1 in your browser"), nullptr);
    EXPECT_NE(text(login::OPEN_AGAIN), nullptr);
    EXPECT_LE(h.ui().repaint_after().value_or(99), login::WAIT_REPAINT);
    // The start thread opens the browser right after it shows the code (a start superseded before then
    // opens nothing: see ASupersededStartOpensNoPage).
    testkit::eventually([&] { return !opened_links().empty(); }, 10);
    click(login::MAIN_BUTTON);  // "Open the browser again": a fresh code
    settle_link();
    EXPECT_NE(text("Approve code C2 in your browser"), nullptr);
    testkit::eventually([&] { return opened_links().size() >= 2; }, 10);
    EXPECT_EQ(opened_links(), (std::vector<std::string>{server.url("/link/C1"), server.url("/link/C2")}));
    {
        std::lock_guard lock(codes_mu);
        approve = "C2";
    }
    for (const auto until = std::chrono::steady_clock::now() + testkit::within(10);
         !finished && std::chrono::steady_clock::now() < until;) {
        finished = frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(login.finish(), std::nullopt);  // an account sign-in keeps the model settings
    EXPECT_EQ(account::token(), "pd_screen");
    // Shown again after a sign-out, the screen waits for a new sign-in.
    EXPECT_FALSE(frame());
    EXPECT_NE(text(login::IDLE), nullptr);
}

TEST_F(LoginScreen, BadLinksStartNothing) {
    struct Case {
        testkit::Reply reply;
        std::string message;
    };
    std::vector<Case> cases = {
        {link_reply("ABCD", "https://elsewhere.example/link"), std::string(account::BAD_LINK)},
        {testkit::Reply::json(200, R"({"code":"ABCD","url":")" + server.url("/l") + "\"}"), std::string(account::BAD_LINK)},
        {testkit::Reply::json(500, "{}"), "The Pellary server returned HTTP 500."},
    };
    for (auto& c : cases) {
        server.push(c.reply);
        click(login::PROVIDER_BUTTONS[0]);  // Google starts the same link as Continue
        settle_link();
        const ui::PaintOp* shown = text(c.message);
        ASSERT_NE(shown, nullptr) << c.message;
        EXPECT_EQ(shown->color, login::ERROR_TEXT);
    }
    for (auto& r : server.requests()) EXPECT_EQ(r.path, "/api/desktop/link/start");
    EXPECT_TRUE(opened_links().empty());
}

// A server that takes the request and does not answer: the frame goes on, the button shows the wait and
// takes no second start; the failure, when it comes, is shown in the card.
TEST_F(LoginScreen, SilentAccountServerNeverHoldsTheFrame) {
    // Shared with the handler, which may still be waking when the test body ends.
    auto gate = std::make_shared<testgate::ReplyGate>();
    server.on([gate](const testkit::Recorded&) {
        gate->wait();
        return testkit::Reply::json(503, "{}");
    });
    for (const auto& button : {login::MAIN_BUTTON, login::PROVIDER_BUTTONS[0]}) {
        // The gate holds the reply: frames that come back showing the wait did not wait for it.
        click(button);
        frame();
        EXPECT_NE(text(login::STARTING), nullptr);
        EXPECT_NE(text(login::STARTING_NOTE), nullptr);
        EXPECT_LE(h.ui().repaint_after().value_or(99), login::WAIT_REPAINT);
        click(login::MAIN_BUTTON);  // inert while waiting
        click(login::PROVIDER_BUTTONS[0]);
        gate->set_open(true);
        settle_link();
        const ui::PaintOp* shown = text("The Pellary server returned HTTP 503.");
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->color, login::ERROR_TEXT);
        EXPECT_NE(text(login::CONTINUE), nullptr);
        gate->set_open(false);
    }
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_TRUE(opened_links().empty());
}

TEST_F(LoginScreen, ChatGptSignIn) {
    // The real sign-in thread around a fake browser sign-in that waits for the test's word.
    std::mutex gate_mu;
    std::condition_variable gate;
    std::optional<kit::Result<chatgpt::Auth>> outcome;
    int starts = 0;
    login.start_gpt = [&](const desk::system::GptLoginSlot& slot) {
        desk::system::chatgpt_login(slot, [&](const std::filesystem::path&, const std::function<void(const std::string&)>&) {
            std::unique_lock lock(gate_mu);
            ++starts;
            gate.wait_for(lock, testkit::within(10), [&] { return outcome.has_value(); });
            auto r = outcome.value_or(kit::err("no word"));
            outcome.reset();
            return r;
        });
    };
    auto finish_with = [&](kit::Result<chatgpt::Auth> r, Gpt::State until) {
        {
            std::lock_guard lock(gate_mu);
            outcome = std::move(r);
        }
        gate.notify_all();
        ASSERT_TRUE(login.gpt->wait_for(testkit::within(10), [&](const Gpt& g) { return g.state == until; }));
    };
    {
        std::lock_guard lock(login.link->mu);
        login.link->link = Link{Link::State::waiting, "XY", ""};
    }
    click(login::PROVIDER_BUTTONS[1]);
    click(login::PROVIDER_BUTTONS[1]);  // a second click while it waits starts nothing
    frame();
    EXPECT_NE(text(login::GPT_WAITING), nullptr);  // on the card, ahead of the link's code
    EXPECT_NE(text("Approve code XY in your browser"), nullptr);  // which stays in sight above it

    finish_with(kit::err("ChatGPT access was not granted."), Gpt::State::failed);
    frame();
    ASSERT_NE(text("ChatGPT access was not granted."), nullptr);
    EXPECT_EQ(text("ChatGPT access was not granted.")->color, login::ERROR_TEXT);

    click(login::PROVIDER_BUTTONS[1]);  // try again, and this time it works
    finish_with(chatgpt::Auth{}, Gpt::State::signed_in);
    EXPECT_TRUE(frame());
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(login.finish(), std::optional<std::uint32_t>(login::CHATGPT_MODEL));
    EXPECT_EQ(login.gpt->get().state, Gpt::State::idle);
    EXPECT_FALSE(frame());
}

// The card tells the newest outcome, whichever way in it came from, and the next action clears an old
// failure: a refused key after a failed ChatGPT sign-in, "Continue" while ChatGPT waits, a sign-out.
TEST_F(LoginScreen, TheCardShowsTheNewestOutcome) {
    const std::string gpt_error = "ChatGPT access was not granted.";
    int gpt_starts = 0;
    login.start_gpt = [&](const desk::system::GptLoginSlot& slot) {
        ++gpt_starts;
        slot->set(Gpt{Gpt::State::failed, gpt_error});
    };
    server.on([&](const testkit::Recorded&) { return link_reply("C1", server.url("/link/C1")); });
    auto refuse_key = [&] {
        click(login::PROVIDER_BUTTONS[2]);
        h.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 2);
        h.key(ui::Key::Enter);
        h.settle([&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); });
        frame();
    };

    frame();
    click(login::PROVIDER_BUTTONS[1]);
    frame();
    ASSERT_NE(text(gpt_error), nullptr);
    refuse_key();
    ASSERT_NE(text(catalog::kBadKey), nullptr);
    EXPECT_EQ(text(gpt_error), nullptr);

    click(login::PROVIDER_BUTTONS[1]);  // the ChatGPT failure again, newer than the key's
    frame();
    ASSERT_NE(text(gpt_error), nullptr);
    EXPECT_EQ(text(catalog::kBadKey), nullptr);

    // ChatGPT still waiting in the browser: "Continue" shows its own code.
    login.gpt->set(Gpt{Gpt::State::waiting, ""});
    frame();
    ASSERT_NE(text(login::GPT_WAITING), nullptr);
    click(login::MAIN_BUTTON);
    settle_link();
    EXPECT_NE(text("Approve code C1 in your browser"), nullptr);
    EXPECT_NE(text(login::GPT_WAITING), nullptr);  // still waiting, above the card

    // A failure that arrives later is the newest outcome; the code still waiting stays in sight.
    login.gpt->set(Gpt{Gpt::State::failed, gpt_error});
    frame();
    EXPECT_NE(text(gpt_error), nullptr);
    EXPECT_NE(text("Approve code C1 in your browser"), nullptr);

    // Signed in with a key at last; after a sign-out the screen carries none of the old errors.
    click(login::PROVIDER_BUTTONS[2]);
    h.run([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); }, 2);
    h.type("sk-ant-test-0123456789");
    h.settle([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); });
    click(login::MAIN_BUTTON);
    ASSERT_TRUE(finished);
    login.finish();
    {
        std::lock_guard lock(login.link->mu);
        login.link->link = Link{};  // the code's poll ended with the sign-out
    }
    login.gpt->set(Gpt{Gpt::State::failed, gpt_error});  // as it stood before the key was saved
    login.finish();
    EXPECT_FALSE(frame());
    EXPECT_NE(text(login::IDLE), nullptr);
    EXPECT_EQ(text(gpt_error), nullptr);
    EXPECT_EQ(gpt_starts, 2);
}

// Without a browser to open (no xdg-open), the screen says so and shows the address, selectable and with
// a copy button, for the account link and for ChatGPT; a later ChatGPT failure hides neither the code
// nor its address.
TEST_F(LoginScreen, WithoutABrowserTheAddressIsShown) {
    platform::set_spawner([](const std::vector<std::string>&) { return kit::Status(kit::err("xdg-open: No such file or directory")); });
    server.on([&](const testkit::Recorded& r) {
        if (r.path == "/api/desktop/link/start") return link_reply("QRST-7788", server.url("/link/QRST-7788"));
        return testkit::Reply::json(200, R"({"status":"pending"})");
    });
    const std::string link_address = server.url("/link/QRST-7788");
    auto shows_soon = [&](std::string_view t) {
        for (int i = 0; i < 400 && !text(t); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frame();
        }
        return text(t) != nullptr;
    };
    frame();
    click(login::PROVIDER_BUTTONS[0]);
    settle_link();
    ASSERT_TRUE(shows_soon(login::NO_BROWSER_LINK));
    EXPECT_NE(text("Approve code QRST-7788 in your browser"), nullptr);
    ASSERT_NE(text(link_address), nullptr);
    EXPECT_LE(text(link_address)->rect.max.y, centre(login::CARD).y);  // above the card
    // The whole address goes to the clipboard.
    click(login::COPY_BUTTON);
    EXPECT_EQ(h.clipboard().text(), link_address);
    frame();
    EXPECT_NE(text(login::COPIED), nullptr);
    // It can be selected in its field, too: Ctrl+A, Ctrl+C.
    h.clipboard().set_text("");
    h.click(centre(login::ADDRESS_FIELD));
    h.key(ui::Key::A, ui::Mods::Ctrl());
    h.key(ui::Key::C, ui::Mods::Ctrl());
    h.settle([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), true, 1); });
    EXPECT_EQ(h.clipboard().text(), link_address);

    // ChatGPT cannot open its page either: its address, while the code keeps its own line.
    const std::string gpt_address = "https://auth.example.test/oauth/authorize?state=s";
    std::mutex gate_mu;
    std::condition_variable gate;
    bool fail_now = false;
    login.start_gpt = [&](const desk::system::GptLoginSlot& slot) {
        desk::system::chatgpt_login(
            slot, [&](const std::filesystem::path&, const std::function<void(const std::string&)>& open) {
                open(gpt_address);
                std::unique_lock lock(gate_mu);
                gate.wait_for(lock, std::chrono::seconds(20), [&] { return fail_now; });
                return kit::Result<chatgpt::Auth>(kit::err("Port 1455 is in use (another ChatGPT sign-in may be open). Close it and try again."));
            });
    };
    click(login::PROVIDER_BUTTONS[1]);
    ASSERT_TRUE(shows_soon(login::NO_BROWSER_GPT));
    EXPECT_NE(text(gpt_address), nullptr);
    EXPECT_NE(text(login::GPT_WAITING), nullptr);
    EXPECT_NE(text("Approve code QRST-7788 in your browser"), nullptr);

    {
        std::lock_guard lock(gate_mu);
        fail_now = true;
    }
    gate.notify_all();
    ASSERT_TRUE(login.gpt->wait_for(std::chrono::seconds(20), [](const Gpt& g) { return g.state == Gpt::State::failed; }));
    frame();
    EXPECT_NE(text("Port 1455 is in use (another ChatGPT sign-in may be open). Close it and try again."), nullptr);
    EXPECT_NE(text("Approve code QRST-7788 in your browser"), nullptr);
    EXPECT_NE(text(login::NO_BROWSER_LINK), nullptr);
    EXPECT_NE(text(link_address), nullptr);
    EXPECT_EQ(text(gpt_address), nullptr);
}

// Two starts close together: the older one's page never opens once the newer code is shown.
TEST_F(LoginScreen, ASupersededStartOpensNoPage) {
    std::mutex codes_mu;
    int starts = 0;
    server.on([&](const testkit::Recorded&) {
        std::lock_guard lock(codes_mu);
        ++starts;
        return link_reply("C" + std::to_string(starts), server.url("/link/C" + std::to_string(starts)));
    });
    auto wait_code = [&](const std::string& code) {
        std::unique_lock lock(login.link->mu);
        return login.link->changed.wait_for(lock, testkit::within(60),
                                            [&] { return login.link->link.code == code; });
    };
    std::unique_lock held(login.link->opening);  // both starts reach their page with the newer code shown
    std::thread first([slot = login.link] { account::link_start(slot); });
    ASSERT_TRUE(wait_code("C1"));
    {
        std::lock_guard lock(login.link->mu);
        login.link->link = Link{Link::State::starting, "", ""};  // "Open the browser again"
    }
    std::thread second([slot = login.link] { account::link_start(slot); });
    ASSERT_TRUE(wait_code("C2"));
    held.unlock();
    first.join();
    second.join();
    EXPECT_EQ(opened_links(), std::vector<std::string>{server.url("/link/C2")});
    {
        std::lock_guard lock(login.link->mu);
        login.link->link = Link{};  // ends the poll threads
    }
    std::unique_lock lock(login.link->mu);
    login.link->changed.wait_for(lock, testkit::within(60), [&] { return login.link->pollers == 0; });
}

// The empty key field never keeps the keyboard: Tab and Shift+Tab move on and stay moved, and Escape
// closes the field, giving the keyboard back to the button that opened it.
TEST_F(LoginScreen, TheKeyFieldIsNoKeyboardTrap) {
    auto paint = [&](ui::Ui& ui) { finished |= login.paint(ui, ui.screen_rect(), true, 1); };
    const ui::Id field = ui::id("login_key"), main = ui::id("login_main");
    const ui::Id key_button = ui::id("login_provider", login::PROVIDER_NAMES[2]);
    auto press = [&](ui::Key k, ui::Mods m = {}) {
        h.key(k, m);
        h.settle(paint);
        h.run(paint, 3);  // a field that took the keyboard back would have done so by now
    };
    frame();
    click(login::PROVIDER_BUTTONS[2]);
    h.run(paint, 2);
    ASSERT_TRUE(h.ui().has_focus(field));
    press(ui::Key::Tab);
    EXPECT_TRUE(h.ui().has_focus(main)) << "Tab reaches \"Save Claude key\"";
    press(ui::Key::Tab, ui::Mods::Shift());
    EXPECT_TRUE(h.ui().has_focus(field));
    press(ui::Key::Tab, ui::Mods::Shift());
    EXPECT_FALSE(h.ui().has_focus(field)) << "Shift+Tab leaves the field too";
    EXPECT_TRUE(h.ui().focused_id());
    press(ui::Key::Tab);
    ASSERT_TRUE(h.ui().has_focus(field));
    press(ui::Key::Escape);
    EXPECT_FALSE(login.key_entry.has_value());
    EXPECT_TRUE(h.ui().has_focus(key_button));
    EXPECT_FALSE(finished);
}

TEST_F(LoginScreen, FadingInItIgnoresInput) {
    int starts = 0;
    login.start_link = [&](const account::SharedLink&) { ++starts; };
    frame(false, 0.5f);
    h.click(centre(login::MAIN_BUTTON));
    h.settle([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), false, 0.5f); });
    h.click(centre(login::PROVIDER_BUTTONS[2]));
    h.settle([&](ui::Ui& ui) { login.paint(ui, ui.screen_rect(), false, 0.5f); });
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(login.key_entry.has_value());
    const ui::PaintOp* name = text("Pellary");
    ASSERT_NE(name, nullptr);
    EXPECT_LT(name->color.a, 255 * 0.5);  // faded, and dimmed further while inactive
    EXPECT_GT(name->color.a, 0);
}

}  // namespace
