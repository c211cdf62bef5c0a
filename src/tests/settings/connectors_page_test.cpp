// The Connectors page: the account connector rows and their sign-in through a fake account server, the
// saved MCP servers' statuses and switches, what the add card offers, the custom entry's popup and
// removing servers that are turned off.
#include <fstream>
#include <future>

#include "desk/mcp/mcp.hpp"
#include "support.hpp"

using set_test::button;
using set_test::Page;
using set_test::toggle;
using Kind = desk::system::Conn::Kind;
namespace dm = desk::mcp;
namespace labels = desk::settings::labels;
namespace page = desk::settings::page;

namespace {

// A page over a home folder whose statuses start clean; every test leaves the shared table clean.
struct Servers : Page {
    explicit Servers(ui::Vec2 size = {1200, 2400}) : Page(page::CONNECTORS, size) {}
    ~Servers() {
        std::lock_guard lock(dm::STATUS.mu);
        dm::STATUS.map.clear();
    }
    void save(std::vector<dm::Saved> list) {
        dm::save(list);
        frame();
    }
    void claude(const std::string& servers) {
        std::filesystem::create_directories(home.dir / "user");
        std::ofstream(home.dir / "user" / ".claude.json") << R"({"mcpServers":)" << servers << "}";
    }
    std::vector<std::string> add_labels() {
        std::vector<std::string> out;
        auto texts = texts_between(labels::ADD_SERVER, labels::REMOVE_CARD);
        for (std::size_t i = 0; i + 2 < texts.size() + 1; i += 3) out.push_back(texts[i]);
        return out;
    }
    // Waits until no saved server is connecting.
    void settle_connects() {
        const bool settled = testkit::eventually([] {
            for (const auto& s : dm::saved())
                if (std::holds_alternative<dm::Connecting>(dm::status(s.config.name))) return false;
            return true;
        }, 30);
        if (!settled) FAIL() << "a connect never finished";
    }
};

::mcp::Config command(std::string name, std::string cmd, std::vector<std::string> args = {}) {
    ::mcp::Config c;
    c.name = std::move(name);
    c.command = std::move(cmd);
    c.args = std::move(args);
    return c;
}
::mcp::Config remote(std::string name, std::string url) {
    ::mcp::Config c;
    c.name = std::move(name);
    c.url = std::move(url);
    return c;
}

TEST(ConnectorsPage, AddCardOffersSuggestionsAndImportsThatAreNotSaved) {
    struct Case {
        std::vector<dm::Saved> saved;
        std::string claude;  // the other assistant's "mcpServers", or empty for no file
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {{}, "", {"Higgsfield", "Notion", "Playwright", "Custom server"}},
        {{{remote("Notion", "https://notion.example/mcp"), true}},
         R"({"zeta":{"command":"z"},"Notion":{"command":"n"},"notion":{"command":"n2"}})",
         {"Higgsfield", "Playwright", "notion", "zeta", "Custom server"}},
        {{{command("zeta", "z"), false}, {command("Playwright", "npx"), true}},
         R"({"zeta":{"command":"z"},"alpha":{"url":"https://a.example/mcp"}})",
         {"Higgsfield", "Notion", "alpha", "Custom server"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Servers pg;
        if (!cases[i].claude.empty()) pg.claude(cases[i].claude);
        pg.save(cases[i].saved);
        EXPECT_EQ(pg.add_labels(), cases[i].offered);
        EXPECT_EQ(pg.shows(labels::MCP_SERVERS), !cases[i].saved.empty());
        bool any_off = false;
        for (const auto& s : cases[i].saved) any_off |= !s.enabled;
        EXPECT_EQ(pg.shows(labels::TURNED_OFF), any_off);
    }
}

TEST(ConnectorsPage, StatusLinesAndTheirControls) {
    Servers pg({1600, 2400});
    pg.save({{remote("web", "https://mcp.example/mcp"), true},
             {command("files", "npx", {"-y", "@example/files"}), true},
             {command("bare", "bare-mcp"), true},
             {command("a", "x"), true},
             {command("b", "x"), true},
             {command("c", "x"), true},
             {command("d", "x"), true},
             {command("e", "x"), true},
             {command("f", "x"), true},
             {command("g", "x"), true},
             {command("h", "x"), true}});
    dm::set_status("a", dm::Connecting{});
    dm::set_status("b", dm::Connected{3});
    dm::set_status("c", dm::NeedsSignIn{});
    dm::set_status("d", dm::Failed{"the server closed its output"});
    dm::set_status("e", dm::Connected{500, true});
    dm::set_status("f", dm::Connected{1, false, 2});
    // Tools whose names for the model another tool has: the count is of the tools the model gets.
    dm::set_status("g", dm::Connected{3});
    dm::set_status("h", dm::Connected{5});
    {
        std::lock_guard lk(dm::TOOLS.mu);
        dm::TOOLS.hidden["g"] = {{"read", "My Tools"}, {"write", "Other"}};
        dm::TOOLS.hidden["h"] = {{"a", "h"}, {"b", "h"}, {"c", "h"}, {"d", "h"}};
    }
    pg.frame();
    {
        std::lock_guard lk(dm::TOOLS.mu);
        dm::TOOLS.hidden.clear();
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"web", "https://mcp.example/mcp"},
        {"files", "npx -y @example/files"},
        {"bare", "bare-mcp "},
        {"a", "Connecting..."},
        {"b", "Connected \u00B7 3 tools"},
        {"c", "Sign in to connect"},
        {"d", "the server closed its output"},
        {"e", "Connected \u00B7 500 tools; it offers more, not used"},
        {"f", "Connected \u00B7 1 tool; 2 tools left out, too large"},
        {"g", "Connected \u00B7 1 tool; 2 tools hidden, names already used by My Tools, Other: read, write"},
        {"h", "Connected \u00B7 1 tool; 4 tools hidden, names already used by this server: a, b, c, d"},
    };
    auto texts = pg.texts_between(labels::MCP_SERVERS, labels::ADD_SERVER);
    for (std::size_t r = 0; r < want.size(); ++r) {
        auto it = std::find(texts.begin(), texts.end(), want[r].first);
        ASSERT_NE(it, texts.end()) << want[r].first;
        EXPECT_EQ(*(it + 1), want[r].second);
        const bool sign_in = r == 5;
        EXPECT_EQ(pg.has(button("mcp", int(r))), sign_in) << r;
        EXPECT_EQ(pg.has(toggle("mcp", int(r))), !sign_in) << r;
    }
    // While one connects, the page keeps asking for frames.
    ASSERT_TRUE(pg.f.h.ui().repaint_after());
    EXPECT_LE(*pg.f.h.ui().repaint_after(), 0.3);
}

// Hidden tools whose names run past the window's edge, and differ only at their ends, are read whole: the
// row wraps them and grows, and the row below moves down to make room.
TEST(ConnectorsPage, HiddenToolNamesAreReadWholeHoweverLong) {
    Servers pg({1000, 2400});
    pg.save({{command("g", "x"), true}, {command("next", "y"), true}});
    const std::string stem = "search_the_whole_company_knowledge_base_for_documents_matching_";
    dm::set_status("g", dm::Connected{5});
    {
        std::lock_guard lk(dm::TOOLS.mu);
        dm::TOOLS.hidden["g"] = {{stem + "title", "My Tools"}, {stem + "body", "My Tools"}, {"read", "My Tools"}};
    }
    pg.frame();
    {
        std::lock_guard lk(dm::TOOLS.mu);
        dm::TOOLS.hidden.clear();
    }
    const std::string status = "Connected \u00B7 2 tools; 3 tools hidden, names already used by My Tools: " + stem +
                               "title, " + stem + "body, read";
    const ui::PaintOp* line = pg.text_op(status);
    ASSERT_TRUE(line) << "drawn whole, not cut at the edge";
    const ui::PaintOp* below = pg.text_op("next");
    ASSERT_TRUE(below);
    EXPECT_GT(line->rect.height(), 30) << "wrapped onto more than one line";
    EXPECT_GT(below->rect.min.y, line->rect.max.y) << "the next row starts below the wrapped names";
}

// A server that is off reads its address, but never its user, password or key, on its row or in the
// card of turned-off servers.
TEST(ConnectorsPage, AnOffServerShowsItsAddressWithoutCredentials) {
    Servers pg;
    pg.save({{remote("web", "https://alice:S3CRET-PASS@mcp.example.com/mcp?key=S3CRET-KEY"), false},
             {remote("plain", "https://mcp.example.org/mcp"), false}});
    EXPECT_EQ(pg.texts_between("web").front(), "https://mcp.example.com/mcp");
    EXPECT_EQ(pg.texts_between("plain").front(), "https://mcp.example.org/mcp");
    ASSERT_TRUE(pg.shows(labels::TURNED_OFF));
    for (const auto& t : pg.f.texts()) {
        EXPECT_EQ(t.find("S3CRET"), std::string::npos) << t;
        EXPECT_EQ(t.find("alice"), std::string::npos) << t;
    }
}

TEST(ConnectorsPage, SwitchTurnsServersOffAndOnAndRemoveDropsOnlyTurnedOffOnes) {
    Servers pg;
    pg.save({{command("broken", "/nonexistent/pellary-mcp"), true}, {command("broken", "other"), true},
             {command("keep", "/nonexistent/keep"), true}});
    EXPECT_FALSE(pg.shows(labels::TURNED_OFF));
    pg.click(toggle("mcp", 1));  // the second of two same-named entries acts on the first
    auto list = dm::saved();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].enabled);
    EXPECT_TRUE(list[1].enabled);
    EXPECT_TRUE(std::holds_alternative<dm::Off>(dm::status("broken")));
    EXPECT_TRUE(pg.shows("/nonexistent/pellary-mcp "));
    EXPECT_TRUE(pg.shows(labels::TURNED_OFF));

    // On again: saved and connecting, and the failure shows as the row's status line.
    pg.click(toggle("mcp", 0));
    EXPECT_TRUE(dm::saved()[0].enabled);
    pg.settle_connects();
    pg.frame();
    EXPECT_TRUE(std::holds_alternative<dm::Failed>(dm::status("broken")));
    EXPECT_FALSE(pg.d.current_toast);

    pg.click(toggle("mcp", 2));
    ASSERT_TRUE(pg.shows(labels::TURNED_OFF));
    pg.click(button("mcp_rm", 0));
    list = dm::saved();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].config.name, "broken");
    EXPECT_EQ(list[1].config.name, "broken");
    ASSERT_TRUE(pg.d.current_toast);
    EXPECT_EQ(pg.d.current_toast->first, "Server removed");
    EXPECT_FALSE(pg.shows(labels::TURNED_OFF));
}

TEST(ConnectorsPage, AddingAnImportSavesAndConnectsIt) {
    Servers pg;
    pg.claude(R"({"tools":{"command":"/nonexistent/tools-mcp","args":["--stdio"]}})");
    pg.frame();
    ASSERT_EQ(pg.add_labels(), (std::vector<std::string>{"Higgsfield", "Notion", "Playwright", "tools", "Custom server"}));
    pg.click(button("mcp_add", 3));
    EXPECT_EQ(pg.d.current_toast->first, "Connecting tools");
    auto list = dm::saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].config.command, "/nonexistent/tools-mcp");
    EXPECT_TRUE(list[0].enabled);
    pg.settle_connects();
    pg.frame();
    EXPECT_EQ(pg.add_labels(), (std::vector<std::string>{"Higgsfield", "Notion", "Playwright", "Custom server"}));
    EXPECT_TRUE(pg.shows(labels::MCP_SERVERS));
}

TEST(ConnectorsPage, CustomEntryTogglesTheAddServerPopupEmptyingItsFields) {
    Servers pg;
    pg.d.server_form = {"typed", "npx something"};
    pg.frame();
    const ui::Rect custom = *pg.find(button("mcp_add", 3));
    pg.click(button("mcp_add", 3));
    EXPECT_EQ(pg.d.popup.id, desk::popup::ADD_SERVER);
    EXPECT_EQ(pg.d.server_form, (std::array<std::string, 2>{}));
    EXPECT_FLOAT_EQ(pg.d.popup.anchor.width(), 150);
    EXPECT_FLOAT_EQ(pg.d.popup.anchor.height(), 58);
    EXPECT_TRUE(pg.d.popup.anchor.contains(custom.center()));
    pg.d.server_form = {"more", "text"};
    pg.click(button("mcp_add", 3));
    EXPECT_EQ(pg.d.popup.id, desk::popup::NONE);
    EXPECT_EQ(pg.d.server_form, (std::array<std::string, 2>{}));
}

TEST(ConnectorsPage, AccountConnectorRowsAndDisconnect) {
    Servers pg;
    pg.write("connectors/github.json", R"({"account":"octo"})");
    pg.d.connectors->set({desk::system::Conn{Kind::Checking, ""}, desk::system::Conn{Kind::Off, ""},
                          desk::system::Conn{Kind::Setup, "Sign-in failed"},
                          desk::system::Conn{Kind::Connected, "octo"}, desk::system::Conn{Kind::Waiting, ""}});
    pg.frame();
    EXPECT_TRUE(pg.shows("Checking..."));
    EXPECT_TRUE(pg.shows("Find, summarise and draft emails"));
    EXPECT_TRUE(pg.shows("Sign-in failed"));
    EXPECT_TRUE(pg.shows("Finish signing in, in your browser or the sign-in window"));
    const auto* connected = pg.text_op("Connected as octo");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->color, ui::Color::rgb(74, 222, 128));
    // Pills only where there is something to do.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pg.has(ui::id("conn_btn", i)), i == 1 || i == 2 || i == 3) << i;

    pg.click(ui::id("conn_btn", 3));
    EXPECT_FALSE(std::filesystem::exists(pg.home.path() / "connectors" / "github.json"));
    EXPECT_TRUE(pg.shows("Repositories, issues and pull requests"));
    EXPECT_EQ(pg.d.connectors->get()[3].kind, Kind::Off);
}

// Connect asks the account server for a sign-in page, then opens it in the browser; an error is the toast.
class ConnectorSignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        pg.home.env.set("PELLARY_URL", server.url(""));
        pg.write("account.json", R"({"token":"pd_desk"})");
        account::forget_token();
        // The opener first on PATH records what it is asked to open.
        auto bin = pg.home.dir / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << (pg.home.dir / "opened").string()
                                        << "\"\n";
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        pg.home.env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        pg.d.connectors->set({});
        for (auto& c : rows) c = desk::system::Conn{Kind::Off, ""};
        pg.d.connectors->set(rows);
        pg.frame();
    }
    std::string opened() {
        std::string text;
        testkit::eventually([&] { return !(text = kit::fs::read_or_empty(pg.home.dir / "opened")).empty(); }, 30);
        return text;
    }
    void wait_toast() {
        ASSERT_TRUE(pg.d.toasts->wait_for(testkit::within(30),
                                          [](const std::vector<std::string>& v) { return !v.empty(); }));
        pg.frame();
    }

    testkit::FakeTime time;  // the sign-in's polls wait on it
    testkit::FakeServer server;
    Servers pg;
    desk::system::ConnRows rows;
};

TEST_F(ConnectorSignIn, GmailTurnsTheGoogleRowsToSpinnersAndOpensTheSignInPage) {
    std::promise<void> release;
    auto released = release.get_future().share();
    server.on(set_test::beside_remote([released](const testkit::Recorded& r) {
        if (r.path == "/api/desktop/connect/start")
            return testkit::Reply::json(200, R"({"state":"st-1","url":"https://accounts.example/consent"})");
        released.wait();  // the sign-in stays pending while the rows are looked at
        return testkit::Reply::json(200, R"({"status":"failed","error":"Declined"})");
    }));
    pg.click(ui::id("conn_btn", 1));
    ASSERT_TRUE(pg.d.connectors->wait_for(testkit::within(30), [](const desk::system::ConnRows& r) {
        return r[0].kind == Kind::Waiting;
    }));
    pg.frame();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(pg.has(ui::id("conn_btn", i))) << i;
    EXPECT_TRUE(pg.has(ui::id("conn_btn", 3)));
    int amber = 0;
    for (const auto& op : pg.f.h.recorder().ops)
        amber += op.text == labels::FINISH_SIGN_IN && op.color == ui::Color::rgb(251, 191, 36);
    EXPECT_EQ(amber, 3);
    EXPECT_EQ(opened(), "https://accounts.example/consent\n");
    release.set_value();
    ASSERT_TRUE(pg.d.connectors->wait_for(testkit::within(60), [](const desk::system::ConnRows& r) {
        return r[0].kind != Kind::Waiting;
    }));
    pg.frame();
    EXPECT_EQ(pg.d.connectors->get()[1], (desk::system::Conn{Kind::Setup, "Declined"}));
    EXPECT_TRUE(pg.shows("Declined"));
}

TEST_F(ConnectorSignIn, AnErrorIsTheToastAndNothingOpens) {
    server.on(set_test::beside_remote(
        [](const testkit::Recorded&) { return testkit::Reply::json(503, R"({"error":"later"})"); }));
    pg.click(ui::id("conn_btn", 4));
    wait_toast();
    ASSERT_TRUE(pg.d.current_toast);
    EXPECT_EQ(pg.d.current_toast->first, "This connector isn't available yet");
    EXPECT_EQ(pg.d.connectors->get()[4].kind, Kind::Off);
    EXPECT_FALSE(std::filesystem::exists(pg.home.dir / "opened"));
}

// "Add" pressed with the keyboard on an offered server at the bottom of a short window: when its save
// lands, frames later, the saved servers' card appears above and the focus, now on the next entry's
// button, is scrolled into view rather than left below the fold. (The import runs nothing that exists.)
TEST(ConnectorsPage, TheFocusedAddButtonStaysInViewWhenTheSavedServersCardAppearsAboveIt) {
    for (float height : {600.f, 800.f}) {
        SCOPED_TRACE(height);
        Servers pg({1200, height});
        pg.claude(R"({"tools":{"command":"/nonexistent/tools-mcp"}})");
        pg.frame();
        const ui::Id add = button("mcp_add", 3);
        ui::Ui& ui = pg.f.h.ui();
        ui.request_focus(add, true);
        pg.frame();
        pg.frame();
        // The view scrolled back until the button stands wholly in view at its bottom edge.
        for (int i = 0; i < 400 && pg.find(add)->height() > 29.5f; ++i) {
            pg.d.settings_scroll -= 1;
            pg.frame();
        }
        pg.d.settings_scroll += 1;
        pg.frame();
        const float tall = pg.find(add)->height();
        ASSERT_GT(tall, 29.5f);
        // The save waits behind one the test holds, as a save lands frames after the key in the window.
        std::promise<void> gate;
        desk::system::save_later([held = gate.get_future().share()] { held.wait(); });
        pg.f.h.key(ui::Key::Enter);
        for (int i = 0; i < 10; ++i) pg.later(0.05);
        ASSERT_EQ(pg.add_labels(),
                  (std::vector<std::string>{"Higgsfield", "Notion", "Playwright", "tools", "Custom server"}));
        gate.set_value();
        ASSERT_TRUE(desk::system::saves_landed(60));
        for (int i = 0; i < 5; ++i) pg.later(0.05);
        ASSERT_EQ(pg.add_labels(), (std::vector<std::string>{"Higgsfield", "Notion", "Playwright", "Custom server"}));
        EXPECT_TRUE(ui.has_focus(add)) << "the focus stays at its place in the list: Add Custom server";
        auto now = pg.find(add);
        ASSERT_TRUE(now);
        EXPECT_NEAR(now->height(), tall, 0.01) << "wholly in view";
        EXPECT_LE(now->max.y, height);
        pg.settle_connects();
    }
}

}  // namespace
