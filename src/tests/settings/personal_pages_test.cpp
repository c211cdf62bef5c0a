// The General, Account, Plan and usage, Security and privacy, and Memory pages.
#include <chrono>
#include <fstream>
#include <thread>

#include "desk/dictation/texts.hpp"
#include "desk/system/services.hpp"
#include "desk/system/usage.hpp"
#include "support.hpp"
#include "tests/support/fake_web_view.hpp"

using set_test::button;
using set_test::Page;
using set_test::value;
using set_test::toggle;
namespace page = desk::settings::page;
namespace labels = desk::settings::labels;
using Phase = desk::dictation::Phase;

namespace {

std::string toast(const Page& pg) {
    return pg.d.current_toast ? pg.d.current_toast->first : "";
}

TEST(GeneralPage, DictationRowsFollowTheModeAndTheDownloadAndWaitWhileBusy) {
    Page pg(page::GENERAL);
    EXPECT_EQ(pg.texts_between("Dictation").front(), "Transcribe");
    EXPECT_FALSE(pg.shows("Voice model"));
    EXPECT_TRUE(pg.shows("Alt+Space"));
    pg.click(value("dictation", 0));
    ASSERT_TRUE(pg.d.dictation.on_device);
    EXPECT_TRUE(pg.shows("On this computer"));
    EXPECT_TRUE(pg.shows("117 MB download on first use"));

    // All five files of the second model present.
    pg.click(value("dictation", 1));
    ASSERT_EQ(pg.d.dictation.model, 1u);
    EXPECT_TRUE(pg.shows("272 MB download on first use"));
    const auto dir = desk::dictation::model_dir(1);
    std::filesystem::create_directories(dir);
    for (const char* f : {"preprocess.onnx", "encode.int8.onnx", "uncached_decode.int8.onnx",
                          "cached_decode.int8.onnx", "tokens.txt"})
        std::ofstream(dir / f) << "x";
    pg.frame();
    EXPECT_TRUE(pg.shows("Downloaded \u00B7 272 MB"));

    // While a download runs, neither row reacts.
    pg.d.dictation.phase->set(Phase::downloading(0.42f));
    pg.frame();
    EXPECT_TRUE(pg.shows("Downloading 42%"));
    pg.click(value("dictation", 1));
    pg.click(value("dictation", 0));
    EXPECT_EQ(pg.d.dictation.model, 1u);
    EXPECT_TRUE(pg.d.dictation.on_device);
    pg.d.dictation.phase->set(Phase::idle());
    pg.frame();
    pg.click(value("dictation", 1));
    EXPECT_EQ(pg.d.dictation.model, 0u);
    EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d));
}

TEST(GeneralPage, PreferencesCycleAndTheAccountCardNamesTheUser) {
    Page pg(page::GENERAL);
    // Signed in, against a server that refuses every connection.
    pg.home.env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    pg.write("account.json", R"({"token":"pd_desk"})");
    account::forget_token();
    pg.frame();
    for (const char* engine : {"DuckDuckGo", "Bing", "Google"}) {
        pg.click(value("gen", 2));
        EXPECT_TRUE(pg.shows(engine)) << engine;
    }
    EXPECT_EQ(pg.d.engine, 0u);
    pg.click(toggle("gen", 0));
    EXPECT_FALSE(pg.d.send_enter);
    pg.click(value("gen", 1));
    EXPECT_TRUE(pg.d.new_tab_code);
    EXPECT_TRUE(pg.shows("Code"));

    struct Case {
        std::string greeting, name, email, title;
        const char* initial;
        const char* line;
    };
    const Case cases[] = {
        {"there", "", "", "", "T", "Signed in with your Pellary account"},
        {"Sam", "\u00DFtefan", "s@example.com", "Your Pro plan", "SS", "s@example.com  \u00B7  Your Pro plan"},
        {"Sam", "\u00E9lodie", "", "Your Pro plan", "\u00C9", "Signed in with your Pellary account"},
        {"", "", "", "", "", "Signed in with your Pellary account"},
    };
    for (const auto& c : cases) {
        pg.d.greeting = c.greeting;
        if (c.name.empty() && c.email.empty())
            pg.d.usage->set(std::nullopt);
        else
            pg.d.usage->set(desk::system::Usage{c.title, {}, "", c.name, c.email});
        pg.frame();
        const std::string name = c.name.empty() ? c.greeting : c.name;
        EXPECT_TRUE(pg.shows(c.line)) << name;
        if (*c.initial) EXPECT_TRUE(pg.shows(c.initial)) << name;
        if (!name.empty()) EXPECT_TRUE(pg.shows(name));
    }
}

TEST(AccountPage, PhoneRowsFollowThePairingState) {
    Page pg(page::ACCOUNT);
    // Signed in, against a server that refuses every connection.
    pg.home.env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    pg.write("account.json", R"({"token":"pd_desk"})");
    account::forget_token();
    pg.frame();
    auto& shared = *pg.d.remote.shared;
    EXPECT_TRUE(pg.shows("Linux  \u00B7  Pellary desktop 0.1.0"));
    EXPECT_TRUE(pg.shows("Loading..."));
    struct Case {
        std::optional<std::string> code, error;
        std::uint64_t phones;
        std::vector<std::string> shown;
        bool remove;
    };
    const Case cases[] = {
        {{}, {}, 0, {"Pair a phone", "Follow and steer this computer's chats and sessions from your phone", "Pair"},
         false},
        {{}, "Sign in to Pellary first.", 1, {"Sign in to Pellary first.", "Pair", "1 phone paired"}, true},
        {"ABCD1234", "ignored", 2, {"ABCD-1234", "2 phones paired"}, true},
        {"WXYZ", {}, 0, {"WXYZ-"}, false},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(shared.mu);
            shared.code = c.code ? std::optional<remote::Code>(remote::Code{*c.code, 1e18}) : std::nullopt;
            shared.error = c.error;
            shared.phones = c.phones;
        }
        pg.frame();
        const auto texts = pg.texts_between("Phone", "Session");
        for (const auto& s : c.shown)
            EXPECT_NE(std::find(texts.begin(), texts.end(), s), texts.end()) << s;
        EXPECT_EQ(pg.has(button("phone", 1)), c.remove);
        EXPECT_EQ(pg.has(button("phone", 0)), !c.code);
        if (c.code) EXPECT_EQ(std::find(texts.begin(), texts.end(), "ignored"), texts.end());
    }
}

TEST(AccountPage, PairStartsExactlyOneRequestAndSignOutReturnsToTheSignIn) {
    testkit::FakeServer server;  // outlives the page: remote control polls it once signed in
    Page pg(page::ACCOUNT);
    server.on(set_test::beside_remote([](const testkit::Recorded& r) {
        if (r.path == "/api/desktop/remote/host/pair") return testkit::Reply::json(200, R"({"code":"QRST5678"})");
        return testkit::Reply::json(404, "no scripted reply");
    }));
    pg.home.env.set("PELLARY_URL", server.url("") + "///");
    pg.write("account.json", R"({"token":"pd_desk"})");
    account::forget_token();
    pg.frame();
    pg.click(button("phone", 0));
    for (const auto until = std::chrono::steady_clock::now() + testkit::within(30);
         !pg.shows("QRST-5678") && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pg.frame();
    }
    EXPECT_TRUE(pg.shows("QRST-5678"));
    ASSERT_EQ(set_test::own_requests(server).size(), 1u);
    EXPECT_EQ(set_test::own_requests(server).at(0).path, "/api/desktop/remote/host/pair");

    pg.click(set_test::link("prof", 2));
    pg.frame();
    EXPECT_EQ(pg.d.open_url.value_or(""), "");  // opened on the frame after the click
    bool opened = false;
    for (const auto& c : pg.f.h.commands())
        if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) opened |= o->url == server.url("") + "/app#settings";
    EXPECT_TRUE(opened);

    pg.d.usage->set(desk::system::Usage{"Your Pro plan", {}, "", "Sam", "s@example.com"});
    pg.click(button("acct", 0));
    EXPECT_TRUE(pg.d.signed_out);
    EXPECT_FALSE(pg.d.usage->get());
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "account.json"));
    EXPECT_TRUE(account::wait_logouts(10));
    pg.frame();
    EXPECT_FALSE(pg.d.remote.started()) << "remote control stops with the sign-out";
}

TEST(PlanPage, AllowanceBarsAndLinks) {
    Page pg(page::PLAN, {1200, 1400});
    pg.home.env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    pg.write("account.json", R"({"token":"pd_desk"})");
    account::forget_token();
    pg.frame();
    EXPECT_TRUE(pg.shows("Loading..."));
    struct Bar {
        const char* value;
        float fill;  // of W - 32; negative: no bar
        bool amber;
    };
    const Bar bars[] = {{"15% left", 0.15f, true},  {"20% left", 0.20f, false}, {"100% left", 1, false},
                        {"150% left", 1, false},    {"-5% left", 0, true},      {"% left", -1, false},
                        {"37%", -1, false},         {"abc% left", -1, false},   {"12.5% left", 0.125f, true}};
    desk::system::Usage u{"Your Pro plan", {}, "javascript:alert(1)", "Sam", ""};
    for (const auto& b : bars) u.rows.push_back({b.value, b.value});
    pg.d.usage->set(u);
    pg.frame();
    EXPECT_TRUE(pg.shows("Your Pro plan"));
    std::vector<const ui::PaintOp*> fills;
    float track_w = 0;
    for (const auto& op : pg.f.h.recorder().ops) {
        if (op.kind != ui::PaintOp::RectFill || op.rounding != 2) continue;
        if (op.color == ui::Color::white_alpha(18))
            track_w = op.rect.width();
        else
            fills.push_back(&op);
    }
    std::size_t k = 0;
    for (const auto& b : bars) {
        if (b.fill < 0) continue;
        ASSERT_LT(k, fills.size()) << b.value;
        EXPECT_NEAR(fills[k]->rect.width(), b.fill * track_w, 0.01) << b.value;
        EXPECT_EQ(fills[k]->color, b.amber ? ui::Color::rgb(251, 191, 36) : ui::Color::rgb(74, 222, 128)) << b.value;
        ++k;
    }
    EXPECT_EQ(k, fills.size());

    // A link that is not https opens the account site's own page.
    pg.click(button("plan", 0));
    pg.frame();
    auto last_open = [&] {
        std::string url;
        for (const auto& c : pg.f.h.commands())
            if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) url = o->url;
        return url;
    };
    EXPECT_EQ(last_open(), account::base() + "/app#usage");
    u.link = "https://pay.example/billing";
    pg.d.usage->set(u);
    pg.frame();
    EXPECT_TRUE(pg.shows("pay.example/billing"));
    pg.click(set_test::link("bill", 0));
    pg.frame();
    EXPECT_EQ(last_open(), "https://pay.example/billing");

    // Refresh empties the slot; a new record arrives from the fetch.
    pg.click(button("usage", static_cast<int>(std::size(bars))));
    ASSERT_TRUE(pg.d.usage->wait_for(testkit::within(30), [](const std::optional<desk::system::Usage>& r) {
        return r && r->title != "Your Pro plan";
    }));
}

// A user whose own key answers and who never signed in: the pages say so, wait for nothing, offer no
// sign-out (a sign-in instead) and describe the key as what it is, not as the account's allowance.
TEST(AccountPage, WithOnlyAKeyNothingWaitsAndThereIsNothingToSignOutOf) {
    Page pg(page::ACCOUNT);
    pg.home.env.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    pg.d.usage->set(desk::system::load_usage());
    pg.frame();
    EXPECT_FALSE(pg.shows(labels::LOADING));
    EXPECT_EQ(pg.texts_between(labels::EMAIL, labels::DEVICES).at(0), labels::NOT_SIGNED_IN);
    EXPECT_FALSE(pg.shows(labels::MANAGE));
    EXPECT_TRUE(pg.shows(labels::PAIR_NEEDS_ACCOUNT));
    EXPECT_FALSE(pg.has(button("phone", 0)));
    EXPECT_FALSE(pg.shows(labels::SIGN_OUT_DESC));
    EXPECT_FALSE(pg.shows(labels::SIGN_OUT));
    EXPECT_TRUE(pg.shows(labels::SIGN_IN_DESC));
    // "Sign in" asks for the sign-in screen without signing anything out.
    pg.click(button("acct", 0));
    EXPECT_TRUE(pg.d.sign_in_asked);
    EXPECT_FALSE(pg.d.signed_out);

    // The General page's card says the same.
    pg.d.sign_in_asked = false;
    pg.d.go(desk::kind::SETTINGS, page::GENERAL);
    pg.frame();
    EXPECT_TRUE(pg.shows(labels::OWN_KEYS));
    EXPECT_FALSE(pg.shows(labels::SIGNED_IN_WITH));
    EXPECT_FALSE(pg.shows(labels::SIGN_OUT));
}

TEST(PlanPage, AKeyIsNotTheIncludedAllowance) {
    struct Case {
        const char* variable;
        std::string title, link;
    };
    const Case cases[] = {
        {"ANTHROPIC_API_KEY", "Anthropic API key", desk::system::services().anthropic_console + "/settings/usage"},
        {"OPENAI_API_KEY", "OpenAI API key", "https://platform.openai.com/api-keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        Page pg(page::PLAN, {1200, 1400});
        pg.home.env.set(c.variable, "sk-test-0123456789");
        pg.d.usage->set(desk::system::load_usage());
        pg.frame();
        EXPECT_TRUE(pg.shows(c.title));
        EXPECT_FALSE(pg.shows(labels::PLAN_DESC));
        EXPECT_FALSE(pg.shows(labels::ADJUST_PLAN));
        EXPECT_FALSE(pg.shows(labels::ALLOWANCE));
        EXPECT_TRUE(pg.shows(labels::KEY_PLAN_DESC));
        EXPECT_TRUE(pg.shows(labels::KEY_USAGE));
        // The plan row leads to the provider's own page.
        pg.click(set_test::link("plan", 0));
        pg.frame();
        std::string url;
        for (const auto& cmd : pg.f.h.commands())
            if (auto* o = std::get_if<ui::cmd::OpenUrl>(&cmd)) url = o->url;
        EXPECT_EQ(url, c.link);
    }
}

// Counts agree with their number: one chat, one entry; none or two are plural.
TEST(PrivacyAndMemoryPages, CountsAreSingularForOne) {
    struct Case {
        std::size_t n;
        std::string history;
        std::string facts;
    };
    const Case cases[] = {
        {0, "0 chats and 0 sessions saved on this computer", "0 entries"},
        {1, "1 chat and 1 session saved on this computer", "1 entry"},
        {2, "2 chats and 2 sessions saved on this computer", "2 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Page privacy(page::PRIVACY);
        for (std::size_t i = 0; i < c.n; ++i) {
            privacy.d.chats.push_back(ws_test::thread("chat"));
            privacy.d.sessions.push_back(ws_test::thread("session", std::nullopt, runner::Kind::code));
        }
        privacy.frame();
        EXPECT_TRUE(privacy.shows(c.history));

        Page memory(page::MEMORY);
        std::string facts;
        for (std::size_t i = 0; i < c.n; ++i) facts += "- fact\n";
        memory.write("MEMORY.md", facts);
        memory.frame();
        EXPECT_TRUE(memory.shows(c.facts + "  \u00B7  " + (memory.home.path() / "MEMORY.md").string()));
    }
}

TEST(PrivacyPage, DeleteAllArmsThenStopsAndRemovesEverything) {
    Page pg(page::PRIVACY);
    auto& d = pg.d;
    d.chats.push_back(ws_test::thread("a", "1765000001-aaaa"));
    d.chats.push_back(ws_test::thread("b", "1765000001-bbbb"));
    d.sessions.push_back(ws_test::thread("c", "1765000001-cccc", runner::Kind::code, pg.home.path()));
    for (const char* id : {"1765000001-aaaa", "1765000001-bbbb", "1765000001-cccc"})
        pg.write(std::string("sessions/") + id + ".jsonl", "{}\n");
    auto busy = ws_test::FakeWorker::attach(d.chats[1]);
    d.chats[1].busy = true;
    auto life = d.chats[1].worker->life;
    auto stop = d.chats[1].worker->stop;
    d.save_index();
    d.tabs = {desk::Tab{{desk::kind::CHAT, 1}, {{desk::kind::PLUGINS, 0}, {desk::kind::SESSION, 0}}, {}},
              desk::Tab{{desk::kind::SETTINGS, page::PRIVACY}, {{desk::kind::CHAT, 0}, {desk::kind::PROJECTS, 0}},
                        {{desk::kind::SESSION, 0}}}};
    d.active = 1;
    d.view = d.tabs[1].view;
    pg.frame();
    EXPECT_TRUE(pg.shows("2 chats and 1 session saved on this computer"));

    pg.click(button("hist", 0));
    EXPECT_TRUE(pg.shows("Confirm delete"));
    pg.later(4.0);  // exactly four seconds later the confirmation has lapsed: this click arms again
    pg.click(button("hist", 0));
    EXPECT_EQ(d.chats.size(), 2u);
    pg.later(2.0);
    pg.click(button("hist", 0));
    EXPECT_TRUE(d.chats.empty());
    EXPECT_TRUE(d.sessions.empty());
    EXPECT_EQ(toast(pg), "All chats and sessions deleted");
    ASSERT_TRUE(d.index_writer.wait(60));
    EXPECT_EQ(pg.file("desk.json").find("1765000001"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "sessions" / "1765000001-aaaa.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "sessions" / "1765000001-cccc.jsonl"));
    // The busy thread was told to stop and its file is gone at once, not when its worker ends.
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "sessions" / "1765000001-bbbb.jsonl"));
    life->end();
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "sessions" / "1765000001-bbbb.jsonl"));

    // No tab shows or remembers a thread any more.
    EXPECT_TRUE((d.tabs[0].view == desk::View{desk::kind::CHAT_HOME, 1}));
    EXPECT_EQ(d.tabs[0].back, (std::vector<desk::View>{{desk::kind::PLUGINS, 0}}));
    EXPECT_EQ(d.tabs[1].back, (std::vector<desk::View>{{desk::kind::PROJECTS, 0}}));
    EXPECT_TRUE(d.tabs[1].forward.empty());
    EXPECT_TRUE(pg.shows("0 chats and 0 sessions saved on this computer"));
    EXPECT_TRUE(pg.shows("Delete"));
}

TEST(PrivacyPage, ClearingBrowserDataNeedsNoViewRunsOnceAtATimeAndTellsItsOutcome) {
    Page pg(page::PRIVACY);
    testsupport::FakeWebHost host;
    struct Case {
        kit::Status outcome;
        const char* toast;
    };
    const Case cases[] = {
        {kit::err("Error deleting cookies: database is locked"),
         "Couldn't clear browsing data: Error deleting cookies: database is locked"},
        {{}, "Browsing data cleared"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        pg.click(button("brow", 0));
        pg.d.browser.pump(host);
        pg.click(button("brow", 0));  // while the first runs
        pg.d.browser.pump(host);
        ASSERT_EQ(host.clears.size(), i + 1);
        EXPECT_NE(toast(pg), cases[i].toast);
        host.clears[i](cases[i].outcome);
        pg.frame();
        EXPECT_EQ(toast(pg), cases[i].toast);
    }
    EXPECT_TRUE(host.specs.empty());  // no view was made for it
}

TEST(PrivacyPage, TheBrowsingSwitch) {
    Page pg(page::PRIVACY);
    pg.click(toggle("perm", 0));
    EXPECT_FALSE(pg.d.chat_free_browse);
    EXPECT_NE(pg.file("settings.json").find("\"chat_free_browse\": false"), std::string::npos);
}

TEST(MemoryPage, CountsEntriesAndOpenCreatesTheFile) {
    struct Case {
        const char* text;
        std::size_t entries;
    };
    const Case cases[] = {
        {"- one\ntext\n-two\n", 2}, {"  - indented\n- a\r\n- b", 2}, {"", 0}, {"- a\n\xff\xfe\n", 0},
    };
    ws_test::Home home;
    for (const auto& c : cases) {
        ASSERT_TRUE(kit::fs::write_whole(home.dir / "m.md", c.text).ok());
        EXPECT_EQ(desk::settings::memory_entries(home.dir / "m.md").value_or(99), c.entries) << c.text;
    }
    EXPECT_FALSE(desk::settings::memory_entries(home.dir / "missing.md").ok());

    Page pg(page::MEMORY);
    pg.write("MEMORY.md", "- likes tea\n- lives in Lisbon\n");
    pg.frame();
    const auto user = pg.home.path() / "USER.md";
    EXPECT_TRUE(pg.shows("2 entries  \u00B7  " + (pg.home.path() / "MEMORY.md").string()));
    EXPECT_TRUE(pg.shows("0 entries  \u00B7  " + user.string()));
    pg.click(button("mem", 1));
    EXPECT_TRUE(std::filesystem::exists(user));
    EXPECT_EQ(pg.file("USER.md"), "");
    EXPECT_EQ(pg.d.open_url.value_or(""), "");
    bool opened = false;
    for (const auto& c : pg.f.h.commands())
        if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) opened |= o->url == "file:///" + user.string();
    EXPECT_TRUE(opened);
    EXPECT_EQ(pg.file("MEMORY.md"), "- likes tea\n- lives in Lisbon\n");
}

// A memory file that cannot be read (a folder in its place, a link to nowhere) is said to be so, and
// left as it is.
TEST(MemoryPage, SaysWhenAFileCannotBeRead) {
    Page pg(page::MEMORY);
    const auto memory = pg.home.path() / "MEMORY.md";
    std::filesystem::create_directories(memory / "notes");
    pg.frame();
    EXPECT_TRUE(pg.shows("Can't read " + memory.string() + ": Is a directory"));
    EXPECT_TRUE(pg.shows("0 entries  \u00B7  " + (pg.home.path() / "USER.md").string()));
    std::filesystem::remove_all(memory);
    pg.write("MEMORY.md", "- back\n");
    pg.frame();
    EXPECT_TRUE(pg.shows("1 entry  \u00B7  " + memory.string()));

    // A link to a file that is gone: said so, and Open leaves the link as it is.
    std::filesystem::remove(memory);
    const auto gone = pg.home.dir / "elsewhere" / "MEMORY.md";
    std::filesystem::create_symlink(gone, memory);
    pg.frame();
    EXPECT_TRUE(pg.shows("Can't read " + memory.string() + ": it is a broken link"));
    pg.click(button("mem", 0));
    EXPECT_TRUE(std::filesystem::is_symlink(memory));
    EXPECT_EQ(std::filesystem::read_symlink(memory), gone);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace

namespace {

// The page counts a file once per change: a large one on a thread (the frame shows the last count
// meanwhile), a small one at once; an unchanged file is not read again.
TEST(MemoryPage, CountsOncePerChangeAndLargeFilesOffTheFrame) {
    ws_test::Home home;
    const auto file = home.dir / "MEMORY.md";
    desk::settings::EntryCount count;
    EXPECT_EQ(count.get(file), 0u);

    std::string big;
    while (big.size() <= desk::settings::COUNT_IN_FRAME) big += "- a fact worth keeping\n";
    const std::size_t lines = big.size() / 23;
    ASSERT_TRUE(kit::fs::write_whole(file, big).ok());
    EXPECT_EQ(count.get(file), 0u);  // counting has only started
    const auto until = std::chrono::steady_clock::now() + testkit::within(30);
    std::size_t seen = 0;
    while ((seen = count.get(file)) != lines && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(seen, lines);

    // A small change is counted at once; a removed file counts none.
    ASSERT_TRUE(kit::fs::write_whole(file, "- one\n- two\n").ok());
    EXPECT_EQ(count.get(file), 2u);
    std::filesystem::remove(file);
    EXPECT_EQ(count.get(file), 0u);
}

}  // namespace
