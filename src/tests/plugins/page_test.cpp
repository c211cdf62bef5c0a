// The plugins page: search and tabs over connectors and skills, connector status lines, the Install
// button's states, and the two-click removal of a skill with its guards.
#include <gtest/gtest.h>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/plugins/texts.hpp"
#include "testkit.hpp"
#include "ui/harness.hpp"

namespace pt = desk::plugins::page_text;
using Conn = desk::system::Conn;
using InstallKind = desk::plugins::Install::Kind;

namespace {

class PluginsPage : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string()).set("HOME", (dir / "user").string());
        desk::glass::install_fonts(h.ui().fonts());
        // Nothing is checking in the background: every row starts Off.
        desk.connectors->set(desk::system::ConnRows{});
        desk.connectors->update([](desk::system::ConnRows& rows) {
            for (auto& r : rows) r.kind = Conn::Kind::Off;
        });
    }

    void skill(const std::string& folder, const std::string& description) {
        dir.write("home/skills/" + folder + "/SKILL.md",
                  "---\nname: " + folder + "\ndescription: " + description + "\n---\nbody\n");
    }
    // A frame, then (the skills folder being read off the frame) another once a read it started landed.
    void frame() {
        const auto draw = [this](ui::Ui& ui) {
            desk.now = ui.time();
            auto p = ui.painter();
            desk.plugins_page(ui, p, ui::Rect({0, 0}, {1000, 1400}), 1);
        };
        h.frame(draw);
        ASSERT_TRUE(desk.plugins.skills.settle(60));
        h.frame(draw);
    }
    void settle() {
        h.settle([this](ui::Ui& ui) {
            desk.now = ui.time();
            auto p = ui.painter();
            desk.plugins_page(ui, p, ui::Rect({0, 0}, {1000, 1400}), 1);
        });
        frame();
    }
    bool shows(std::string_view text) { return h.recorder().find_text(text) != nullptr; }
    ui::Rect widget(ui::Id id) {
        for (const auto& w : h.recorder().widgets)
            if (w.id == id) return w.rect;
        ADD_FAILURE() << "no such widget";
        return {};
    }
    void click(ui::Id id) {
        h.click(widget(id).center());
        settle();
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    ui::Harness h{{1000, 1400}};
    desk::Desk desk;
};

}  // namespace

TEST_F(PluginsPage, SearchAndTabsNarrowTheSections) {
    skill("deploy", "Ship the site");
    desk.plugins.search_text = "  MAIL ";
    frame();
    EXPECT_TRUE(shows("Gmail"));
    for (auto other : {"Google Drive", "Calendar", "GitHub", "Notion"}) EXPECT_FALSE(shows(other)) << other;
    EXPECT_TRUE(shows(pt::NO_SKILLS));

    desk.plugins.search_text = "";
    frame();
    for (auto text : {"Gmail", "Notion", "/deploy", "/plan", "/explain"}) EXPECT_TRUE(shows(text)) << text;
    EXPECT_FALSE(shows(pt::NO_SKILLS));

    click(ui::id("plug_tab", 1u));
    EXPECT_EQ(desk.plugins.page_tab, 1u);
    // The tab labels stay; the other section's header goes.
    const auto count = [&](std::string_view t) {
        const auto texts = h.recorder().texts();
        return std::count(texts.begin(), texts.end(), t);
    };
    EXPECT_TRUE(shows("Gmail"));
    EXPECT_EQ(count(pt::SKILLS), 1);
    EXPECT_FALSE(shows("/plan"));

    click(ui::id("plug_tab", 2u));
    EXPECT_EQ(count(pt::CONNECTORS), 1);
    EXPECT_FALSE(shows("Gmail"));
    // Installed skills first, then the built-in commands, each with its tag.
    const auto texts = h.recorder().texts();
    const auto at = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    EXPECT_LT(at("/deploy"), at("/plan"));
    EXPECT_TRUE(shows(pt::TAG_SKILL));
    EXPECT_TRUE(shows(pt::TAG_BUILT_IN));

    // Descriptions match too.
    desk.plugins.search_text = "ship";
    frame();
    EXPECT_TRUE(shows("/deploy"));
    EXPECT_FALSE(shows("/plan"));
}

TEST_F(PluginsPage, ConnectorStatusLinesAndControls) {
    desk.connectors->set(desk::system::ConnRows{Conn{Conn::Kind::Checking, ""}, Conn{Conn::Kind::Connected, "ann"},
                                                Conn{Conn::Kind::Off, ""}, Conn{Conn::Kind::Setup, "Install gh first"},
                                                Conn{Conn::Kind::Waiting, ""}});
    frame();
    struct Case {
        std::string text;
        ui::Color colour;
    };
    const Case cases[] = {
        {"Checking...", ui::Color::grey(150)},
        {"Connected as ann", ui::Color::rgb(74, 222, 128)},
        {"Check availability and schedule  \u00B7  Connector by Google", ui::Color::grey(150)},
        {"Install gh first", ui::Color::grey(150)},
        {"Finish signing in, in your browser", ui::Color::rgb(251, 191, 36)},
    };
    for (const auto& c : cases) {
        const ui::PaintOp* op = h.recorder().find_text(c.text);
        ASSERT_NE(op, nullptr) << c.text;
        EXPECT_EQ(op->color, c.colour) << c.text;
    }
    // Pills only where a click can do something: Disconnect once, Connect for Off and Setup.
    const auto texts = h.recorder().texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), pt::DISCONNECT), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), pt::CONNECT), 2);

    // Disconnecting GitHub deletes its token file and turns the row Off.
    dir.write("home/connectors/github.json", R"({"access_token":"t"})");
    desk.connectors->update([](desk::system::ConnRows& r) { r[3] = Conn{Conn::Kind::Connected, "me"}; });
    frame();
    click(ui::id("plug_conn", std::size_t(3)));
    EXPECT_FALSE(std::filesystem::exists(dir / "home/connectors/github.json"));
    EXPECT_EQ(desk.connectors->get()[3].kind, Conn::Kind::Off);
}

TEST_F(PluginsPage, EveryConnectorRowShowsItsLogo) {
    h.frame([this](ui::Ui& ui) { desk.logos = desk::system::connector_logos(ui); });
    ASSERT_EQ(desk.logos.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(desk.logos[i]) << desk::system::CONNECTOR_LOGOS[i];
        const ui::Image* img = h.textures().image(desk.logos[i].id());
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 56);
        int opaque = 0;
        bool white = true;
        for (std::size_t k = 0; k < img->rgba.size(); k += 4) {
            opaque += img->rgba[k + 3] == 255;
            white &= img->rgba[k] == img->rgba[k + 3] && img->rgba[k + 2] == img->rgba[k + 3];
        }
        EXPECT_GT(opaque, 200) << desk::system::CONNECTOR_LOGOS[i];
        // The GitHub mark is turned white for the dark page; the others keep their colours.
        EXPECT_EQ(white, i == 3) << desk::system::CONNECTOR_LOGOS[i];
    }
    frame();
    int logos = 0;
    for (const auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::ImageOp && std::abs(op.rect.width() - 26) < 0.01f) ++logos;
    EXPECT_EQ(logos, 5);
}

// A folder of thousands of skills: only the rows in view are drawn, and scrolling reaches the last.
TEST_F(PluginsPage, ALongSkillListDrawsOnlyTheRowsInView) {
    std::vector<store::SkillEntry> many;
    for (int i = 0; i < 5000; ++i) many.push_back({"s" + std::to_string(10000 + i), "skill " + std::to_string(i)});
    desk.plugins.skills.assign(many);
    const auto drawn = [&] {
        std::size_t n = 0;
        for (const auto& t : h.recorder().texts()) n += t.starts_with("/s1");
        return n;
    };
    frame();
    EXPECT_TRUE(shows("/s10000"));
    EXPECT_GT(drawn(), 5u);
    EXPECT_LT(drawn(), 40u);
    desk.plugins.page_scroll = 1e9f;
    frame();
    EXPECT_TRUE(shows("/explain"));  // the built-in commands come last
    EXPECT_TRUE(shows("/s14999"));
    EXPECT_LT(drawn(), 40u);
}

TEST_F(PluginsPage, RemoveNeedsASecondClickWithinThreeSeconds) {
    skill("deploy", "Ship the site");
    frame();
    const ui::Id pill = ui::id("plug_rm", std::string("deploy"));
    click(pill);
    EXPECT_TRUE(shows(pt::CONFIRM));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/skills/deploy"));

    // Too late: the second click only arms it again.
    h.advance(3.5);
    frame();
    EXPECT_TRUE(shows(pt::REMOVE));
    click(pill);
    EXPECT_TRUE(std::filesystem::exists(dir / "home/skills/deploy"));
    EXPECT_TRUE(shows(pt::CONFIRM));

    h.advance(2);
    click(pill);
    EXPECT_FALSE(std::filesystem::exists(dir / "home/skills/deploy"));
    ASSERT_TRUE(desk.current_toast);
    EXPECT_EQ(desk.current_toast->first, "Removed /deploy");
    frame();
    EXPECT_FALSE(shows("/deploy"));
}

TEST_F(PluginsPage, NamesThatCouldLeaveTheSkillsFolderAreNeverDeleted) {
    dir.write("home/skills/a/b/SKILL.md", "x");
    dir.write("home/victim/keep.txt", "x");
    desk.plugins.skills.assign({{"a/b", ""}, {"..", ""}, {"back\\slash", ""}, {"v.1", ""}});
    std::filesystem::create_directories(dir / "home/skills/back\\slash");
    std::filesystem::create_directories(dir / "home/skills/v.1");
    frame();
    for (std::string name : {"a/b", "..", "back\\slash", "v.1"}) {
        desk.plugins.skills.assign({{name, ""}});
        frame();
        const ui::Id pill = ui::id("plug_rm", name);
        click(pill);
        click(pill);
        EXPECT_FALSE(desk.current_toast) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "home/skills/a/b/SKILL.md"));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/skills/back\\slash"));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/skills/v.1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "home/victim/keep.txt"));
}

TEST_F(PluginsPage, InstallButtonStatesAndOutcomeLine) {
    frame();
    // Disabled with a blank link: nothing starts.
    desk.plugins.link_text = "   ";
    click(ui::id("plug_install"));
    EXPECT_EQ(desk.plugins.install_state->get().kind, InstallKind::Idle);

    // Busy: a spinner in place of the label, and neither a click nor Enter starts another.
    desk.plugins.link_text = "not a link";
    desk.plugins.install_state->set({InstallKind::Busy, ""});
    frame();
    EXPECT_FALSE(shows(pt::INSTALL));
    click(ui::id("plug_install"));
    h.click(widget(ui::id("plug_link")).center());
    h.key(ui::Key::Enter);
    settle();
    EXPECT_EQ(desk.plugins.install_state->get().kind, InstallKind::Busy);

    // Enabled: a click starts the install, whose error shows in red under the link box.
    desk.plugins.install_state->set({});
    frame();
    click(ui::id("plug_install"));
    ASSERT_TRUE(desk.plugins.install_state->wait_for(testkit::within(10), [](const desk::plugins::Install& s) {
        return s.kind == InstallKind::Failed;
    }));
    frame();
    const ui::PaintOp* failed = h.recorder().find_text(desk::plugins::text::NOT_GITHUB);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->color, ui::Color::rgb(248, 113, 113));

    // A finished install lists the new skill at once, though the list was cached before.
    frame();
    EXPECT_FALSE(shows("/fresh"));
    skill("fresh", "New");
    desk.plugins.install_state->set({InstallKind::Done, "Installed fresh. Type /fresh in a chat to use it."});
    frame();
    EXPECT_TRUE(shows("/fresh"));
    EXPECT_EQ(h.recorder().find_text("Installed fresh. Type /fresh in a chat to use it.")->color,
              ui::Color::rgb(74, 222, 128));
}

// Enter in the link field: the failure that comes back is spoken as an alert, and the keyboard stays in
// the field for the next try instead of nowhere.
TEST_F(PluginsPage, EnterInTheLinkFieldKeepsTheKeyboardThereAndTheFailureIsSpoken) {
    h.ui().set_access_output(true);
    frame();
    h.click(widget(ui::id("plug_link")).center());
    settle();
    h.type("not a link");
    settle();
    h.key(ui::Key::Enter);
    settle();
    ASSERT_TRUE(desk.plugins.install_state->wait_for(testkit::within(60), [](const desk::plugins::Install& s) {
        return s.kind == InstallKind::Failed;
    }));
    settle();
    bool spoken = false;
    for (const ui::AccessNode& n : h.ui().access_nodes())
        spoken = spoken || (n.role == ui::Role::Alert && n.text == desk::plugins::text::NOT_GITHUB);
    EXPECT_TRUE(spoken);
    EXPECT_TRUE(h.ui().has_focus(ui::id("plug_link"))) << "the focus stayed nowhere after Enter";
}

TEST(SlashMatching, CommandsFirstThenSkillsByPrefix) {
    const std::vector<store::SkillEntry> skills{{"gather", "g skill"}, {"deploy", "d"}, {"go-live", "l"}};
    struct Case {
        std::string query;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {"plan", "grill-me", "goal", "review", "explain", "gather", "deploy", "go-live"}},
        {"g", {"grill-me", "goal", "gather", "go-live"}},
        {"go", {"goal", "go-live"}},
        {"P", {}},  // the caller lower-cases; names are compared byte for byte
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : desk::plugins::matching(c.query, skills)) got.push_back(e.name);
        EXPECT_EQ(got, c.names) << c.query;
    }
    const auto first = desk::plugins::matching("pl", skills);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].built_in);
    EXPECT_EQ(first[0].description, "Plan the work before changing anything");
}
