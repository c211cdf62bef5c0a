// The composers' pieces: the footer's context ring, pills and popups, the setup strip, the slash popup,
// the microphone button's pill and the attachment chips, each drawn headless.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "desk/chat/chat.hpp"
#include "desk/chat/composer_parts.hpp"
#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "desk/glass/glass.hpp"
#include "testkit.hpp"
#include "ui/harness.hpp"

namespace {

using Kind = desk::dictation::Phase::Kind;
namespace kind = desk::kind;
namespace popup = desk::popup;

const ui::Rect kBox({200, 300}, {900, 412});

class ComposerParts : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string()).set("HOME", (dir / "user").string());
        for (const char* k : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "XAI_API_KEY", "GEMINI_API_KEY",
                              "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY"})
            env.unset(k);
        desk::glass::install_fonts(h.ui().fonts());
        d.sky = false;
    }
    void frame(const std::function<void(ui::Ui&, ui::Painter&)>& draw) {
        h.frame([&](ui::Ui& ui) {
            d.now = ui.time();
            auto p = ui.painter();
            draw(ui, p);
        });
    }
    void settle(const std::function<void(ui::Ui&, ui::Painter&)>& draw) {
        h.settle([&](ui::Ui& ui) {
            d.now = ui.time();
            auto p = ui.painter();
            draw(ui, p);
        });
    }
    void footer(bool code) {
        frame([&](ui::Ui& ui, ui::Painter& p) { d.composer_footer(ui, p, kBox, code, "conv"); });
    }
    void click_footer(std::string_view name, bool code = false) {
        ui::Rect at;
        for (const auto& w : h.recorder().widgets)
            if (w.id == ui::id("foot", name, std::string_view("conv"))) at = w.rect;
        ASSERT_GT(at.width(), 0) << name;
        h.click(at.center());
        settle([&](ui::Ui& ui, ui::Painter& p) { d.composer_footer(ui, p, kBox, code, "conv"); });
        footer(code);
    }
    bool shows(std::string_view t) { return h.recorder().find_text(t) != nullptr; }
    int polylines(ui::Color c) {
        int n = 0;
        for (const auto& op : h.recorder().ops) n += op.kind == ui::PaintOp::Polyline && op.color == c;
        return n;
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    ui::Harness h{{1200, 800}};
    desk::Desk d;
};

struct FakeStream : platform::InputStream {
    kit::Status start() override { return {}; }
};

}  // namespace

TEST_F(ComposerParts, ContextRingColoursByFill) {
    d.chats.push_back({});
    d.go(kind::CHAT, 0);
    const ui::Color blue = ui::Color::rgb(150, 172, 255), amber = ui::Color::rgb(251, 191, 36),
                    red = ui::Color::rgb(248, 113, 113);
    struct Case {
        std::uint64_t tokens;
        std::optional<ui::Color> arc;
    };
    const Case cases[] = {{100'000, blue}, {160'000, amber}, {190'000, red}, {300'000, red}, {300, std::nullopt}};
    for (const auto& c : cases) {
        d.chats[0].context = c.tokens;
        footer(false);
        int arcs = 0;
        for (const auto& op : h.recorder().ops) arcs += op.kind == ui::PaintOp::Polyline;
        if (!c.arc) {
            EXPECT_EQ(arcs, 0) << c.tokens;
            continue;
        }
        EXPECT_EQ(polylines(*c.arc), 1) << c.tokens;
    }

    // The home view has no thread: an empty track.
    d.go(kind::CHAT_HOME);
    footer(false);
    EXPECT_EQ(d.context_fraction(), 0);
}

TEST_F(ComposerParts, FooterPillsToggleTheirPopups) {
    d.effort = 3;
    footer(false);
    EXPECT_TRUE(shows("Max"));
    EXPECT_EQ(desk::chat::effort_name(7), "Max");
    EXPECT_TRUE(shows(desk::MODELS[0].label));

    click_footer("effort");
    EXPECT_EQ(d.popup.id, popup::EFFORT);
    click_footer("effort");
    EXPECT_EQ(d.popup.id, popup::NONE);
    click_footer("effort");
    click_footer("model");
    EXPECT_EQ(d.popup.id, popup::MODEL);

    // The code footer adds the access mode; Bypass permissions is amber.
    d.perm = 3;
    d.code_model = 5;
    h.move({5, 5});
    for (int i = 0; i < 12; ++i) footer(true);  // no pill stays hovered
    const ui::PaintOp* mode = h.recorder().find_text(desk::PERM_MODES[3].label);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->color, ui::Color::rgb(251, 191, 36));
    EXPECT_TRUE(shows(desk::MODELS[5].label));
    click_footer("model", true);
    EXPECT_EQ(d.popup.id, popup::CODE_MODEL);
    click_footer("mode", true);
    EXPECT_EQ(d.popup.id, popup::ACCESS);
}

TEST_F(ComposerParts, CodeFooterFolderAndBranch) {
    d.go(kind::CODE_HOME);
    footer(true);
    EXPECT_TRUE(shows("Choose a folder"));
    EXPECT_FALSE(shows("no git"));
    int pills = 0;
    for (const auto& w : h.recorder().widgets) pills += w.id == ui::id("foot", "branch", std::string_view("conv"));
    EXPECT_EQ(pills, 0);

    const auto plain = dir / "plain-folder";
    std::filesystem::create_directories(plain);
    d.repo = desk::system::repo_info(plain);
    footer(true);
    EXPECT_TRUE(shows("plain-folder"));
    EXPECT_TRUE(shows("no git"));
    click_footer("repo", true);
    EXPECT_EQ(d.popup.id, popup::FOLDERS);
    click_footer("branch", true);
    EXPECT_EQ(d.popup.id, popup::BRANCHES);

    // Before its first commit a repository is on its branch; a detached HEAD shows its commit as such.
    const auto fresh = dir / "fresh";
    std::filesystem::create_directories(fresh);
    ASSERT_TRUE(desk::system::run(fresh, "git", {"init", "-q", "-b", "trunk"}).ok());
    d.repo = desk::system::repo_info(fresh);
    footer(true);
    EXPECT_TRUE(shows("trunk"));
    EXPECT_FALSE(shows("no git"));
    ASSERT_TRUE(desk::system::run(fresh, "git", {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                                                 "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", "a"})
                    .ok());
    ASSERT_TRUE(desk::system::run(fresh, "git", {"checkout", "-q", "--detach"}).ok());
    const std::string commit = desk::system::run(fresh, "git", {"rev-parse", "--short", "HEAD"}).value_or("?");
    d.repo = desk::system::repo_info(fresh);
    footer(true);
    EXPECT_TRUE(shows(commit + " (detached)"));
    EXPECT_FALSE(shows("HEAD"));
}

TEST_F(ComposerParts, ASessionFolderShowsItsBranchOnceGitHasAnsweredOffTheFrame) {
    const auto repo = dir / "garden";
    std::filesystem::create_directories(repo);
    ASSERT_TRUE(desk::system::run(repo, "git", {"init", "-q", "-b", "trunk"}).ok());
    ASSERT_TRUE(desk::system::run(repo, "git", {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                                                "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", "a"})
                    .ok());
    d.sessions.push_back({});
    d.sessions[0].folder = repo;
    d.go(kind::SESSION, 0);
    footer(true);
    EXPECT_TRUE(shows("garden"));
    EXPECT_FALSE(shows("trunk"));
    EXPECT_FALSE(shows("no git")) << "not known yet";
    EXPECT_TRUE(shows("reading git\u2026"));
    EXPECT_TRUE(d.repos.empty());
    // The answer lands through the frame's hand-over.
    for (int i = 0; i < 600 && !shows("trunk"); ++i) {
        d.code_pane.repos_read->wait_for(std::chrono::milliseconds(50), [](const auto& v) { return !v.empty(); });
        frame([&](ui::Ui& ui, ui::Painter& p) {
            d.take_changes();
            d.composer_footer(ui, p, kBox, true, "conv");
        });
    }
    EXPECT_TRUE(shows("trunk"));
    EXPECT_TRUE(shows("garden"));
    EXPECT_FALSE(shows("reading git\u2026"));
}

TEST_F(ComposerParts, TheCodeHomesFolderSaysItIsReadingUntilGitAnswers) {
    // As at start-up: the last folder is current before git has said anything about it.
    const auto repo = dir / "orchard";
    std::filesystem::create_directories(repo);
    ASSERT_TRUE(desk::system::run(repo, "git", {"init", "-q", "-b", "trunk"}).ok());
    const auto plain = dir / "plain";
    std::filesystem::create_directories(plain);
    d.go(kind::CODE_HOME);
    for (const auto& [folder, branch] : {std::pair{repo, "trunk"}, std::pair{plain, "no git"}}) {
        SCOPED_TRACE(folder.string());
        d.repo = desk::code::unread_repo(folder);
        desk::code::read_repo(d.code_pane, folder);
        footer(true);
        EXPECT_TRUE(shows("reading git\u2026"));
        EXPECT_FALSE(shows("no git"));
        // A click on the pill while git is still reading opens nothing.
        click_footer("branch", true);
        EXPECT_EQ(d.popup.id, popup::NONE);
        for (int i = 0; i < 600 && !shows(branch); ++i) {
            d.code_pane.repos_read->wait_for(std::chrono::milliseconds(50), [](const auto& v) { return !v.empty(); });
            frame([&](ui::Ui& ui, ui::Painter& p) {
                d.take_changes();
                d.composer_footer(ui, p, kBox, true, "conv");
            });
        }
        EXPECT_TRUE(shows(branch));
        EXPECT_FALSE(shows("reading git\u2026"));
    }
}

TEST_F(ComposerParts, SetupStripOpensTheModelsPage) {
    d.model = 5;  // an Anthropic model, and no key anywhere
    bool shown = false;
    const auto draw = [&](ui::Ui& ui, ui::Painter& p) { shown = d.setup_strip(ui, p, kBox, "conv", 1); };
    frame(draw);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(shows("Set up " + std::string(desk::MODELS[5].label) + " to use it"));
    ui::Rect at;
    for (const auto& w : h.recorder().widgets)
        if (w.id == ui::id("footer_setup", std::string_view("conv"))) at = w.rect;
    h.click(at.center());
    settle(draw);
    EXPECT_EQ(d.view.kind, kind::SETTINGS);
    EXPECT_EQ(d.view.arg, 6u);

    ASSERT_TRUE(desk::system::set_api_key(desk::provider::ANTHROPIC, "sk-ant-0123456789").ok());
    frame(draw);
    EXPECT_FALSE(shown);
}

TEST_F(ComposerParts, SlashPopupListsFiltersWrapsAndChooses) {
    for (std::string name : {"sa", "sb", "sc", "sd"})
        dir.write("home/skills/" + name + "/SKILL.md", "---\nname: " + name + "\ndescription: about " + name + "\n---\n");
    bool chosen = false, enter = false;
    const auto draw = [&](ui::Ui& ui, ui::Painter& p) {
        chosen = d.slash_popup(ui, p, false, enter, kBox.min.x, kBox.min.y);
    };
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& t : h.recorder().texts())
            if (t.starts_with("/")) out.push_back(t);
        return out;
    };

    (void)d.skills_cached();  // the folder is read off the frame
    ASSERT_TRUE(d.plugins.skills.settle(60));
    d.chat_text = "/";
    frame(draw);
    EXPECT_EQ(rows(), (std::vector<std::string>{"/plan", "/grill-me", "/goal", "/review", "/explain", "/sa", "/sb",
                                                "/sc"}));
    d.chat_text = "/P";
    frame(draw);
    EXPECT_EQ(rows(), (std::vector<std::string>{"/plan"}));
    for (std::string none : {"/plan ", "/zzz", "plan", ""}) {
        d.chat_text = none;
        frame(draw);
        EXPECT_TRUE(rows().empty()) << none;
    }

    // Arrows wrap both ways; Enter takes the highlighted entry and leaves a space, which closes the popup.
    d.chat_text = "/g";
    frame(draw);
    h.key(ui::Key::ArrowUp);
    settle(draw);
    enter = true;
    frame(draw);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(d.chat_text, "/goal ");
    frame(draw);
    EXPECT_FALSE(chosen);  // the composer's Enter now sends

    d.chat_text = "/g";
    enter = false;
    frame(draw);
    // The highlight is remembered on goal, the last entry: Down wraps to the first.
    h.key(ui::Key::ArrowDown);
    settle(draw);
    EXPECT_FALSE(chosen);
    enter = true;
    frame(draw);
    EXPECT_EQ(d.chat_text, "/grill-me ");

    // Without Enter only a click chooses.
    d.chat_text = "/";
    enter = false;
    frame(draw);
    const ui::PaintOp* review = h.recorder().find_text("/review");
    ASSERT_NE(review, nullptr);
    h.click(review->rect.center());
    settle(draw);
    EXPECT_EQ(d.chat_text, "/review ");
}

TEST_F(ComposerParts, MicrophoneLabels) {
    using desk::dictation::Phase;
    struct Case {
        bool here;
        double seconds;
        Phase phase;
        bool for_code, code;
        std::string label;
    };
    const Case cases[] = {
        {true, 75, Phase::recording(), false, false, "1:15"},
        {true, 5.9, Phase::recording(), true, true, "0:05"},
        {false, 0, Phase::downloading(0.426f), false, true, "Voice model 43%"},
        {false, 0, Phase::transcribing(), true, true, "Transcribing"},
        {false, 0, Phase::transcribing(), true, false, ""},
        {false, 0, Phase::idle(), false, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desk::chat::mic_label(c.here, c.seconds, c.phase, c.for_code, c.code), c.label) << c.label;
}

TEST_F(ComposerParts, MicrophoneShowsOnlyInItsOwnComposer) {
    d.dictation.stream = std::make_unique<FakeStream>();
    d.dictation.for_code = false;
    d.dictation.phase->set(desk::dictation::Phase::recording());
    d.dictation.levels->set({0.5f, 1.0f});
    const ui::Rect code_box = kBox.translate({0, 200});
    frame([&](ui::Ui& ui, ui::Painter& p) {
        d.dictation.started = d.now - 75;
        d.mic_button(ui, p, code_box, true, {code_box.max.x - 64, code_box.max.y - 26});
    });
    EXPECT_FALSE(shows("1:15"));
    frame([&](ui::Ui& ui, ui::Painter& p) {
        d.dictation.started = d.now - 75;
        d.mic_button(ui, p, kBox, false, {kBox.max.x - 64, kBox.max.y - 26});
    });
    ASSERT_TRUE(shows("1:15"));
    // 24 bars: 22 flat ones, then the two levels.
    std::vector<float> heights;
    for (const auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::RectFill && op.rect.width() > 2.3f && op.rect.width() < 2.5f)
            heights.push_back(op.rect.height());
    ASSERT_EQ(heights.size(), 24u);
    EXPECT_FLOAT_EQ(heights[0], 3);
    EXPECT_FLOAT_EQ(heights[22], 11);
    EXPECT_FLOAT_EQ(heights[23], 19);

    // A click while transcribing does nothing.
    d.dictation.stream.reset();
    d.dictation.phase->set(desk::dictation::Phase::transcribing());
    const auto draw = [&](ui::Ui& ui, ui::Painter& p) { d.mic_button(ui, p, kBox, false, {kBox.max.x - 64, kBox.max.y - 26}); };
    frame(draw);
    EXPECT_TRUE(shows("Transcribing"));
    h.click({kBox.max.x - 64, kBox.max.y - 26});
    settle(draw);
    EXPECT_EQ(d.dictation.phase_now().kind, Kind::Transcribing);
    EXPECT_FALSE(d.dictation.stream);
    EXPECT_FALSE(d.current_toast);
}

TEST_F(ComposerParts, ClosingTheMiddleChipKeepsTheOthersInOrder) {
    d.attachments = {{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}};
    const auto draw = [&](ui::Ui& ui, ui::Painter& p) { d.attachment_chips(ui, p, kBox, "att_x", "conv"); };
    frame(draw);
    ui::Rect close;
    for (const auto& w : h.recorder().widgets)
        if (w.id == ui::id(std::string_view("att_x"), std::string_view("conv"), std::size_t(1))) close = w.rect;
    ASSERT_GT(close.width(), 0);
    h.click(close.center());
    settle(draw);
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[0].first, "a.txt");
    EXPECT_EQ(d.attachments[1].first, "c.txt");
}

TEST_F(ComposerParts, ChipsWrapInsideTheComposerAndScrollPastThreeRows) {
    const auto draw = [&](ui::Ui& ui, ui::Painter& p) { d.attachment_chips(ui, p, kBox, "att_x", "conv"); };
    const auto chips = [&] {
        std::vector<ui::Rect> out;
        for (const auto& w : h.recorder().widgets)
            for (std::size_t i = 0; i < d.attachments.size(); ++i)
                if (w.id == ui::id(std::string_view("att_x"), std::string_view("conv"), i)) out.push_back(w.rect);
        return out;
    };
    for (int i = 0; i < 7; ++i) d.attachments.push_back({"a quarterly report " + std::to_string(i) + ".pdf", "x"});
    d.attachments.push_back({std::string(300, 'n') + ".txt", "x"});  // longer than a whole row
    float band = 0;
    frame([&](ui::Ui& ui, ui::Painter& p) {
        band = d.chip_band(ui, kBox.width());
        draw(ui, p);
    });
    EXPECT_EQ(band, 3 * 44.0f);
    auto shown = chips();
    ASSERT_GE(shown.size(), 4u);
    for (const auto& r : shown) {
        EXPECT_GE(r.min.x, kBox.min.x) << "a chip's close mark left of the composer";
        EXPECT_LE(r.max.x, kBox.max.x) << "a chip's close mark right of the composer";
        EXPECT_LE(r.max.y, kBox.min.y + band);
    }

    // With more rows than the band shows, the wheel brings the last chip in.
    for (int i = 7; i < 20; ++i) d.attachments.push_back({"a quarterly report " + std::to_string(i) + ".pdf", "x"});
    frame(draw);
    const auto last = ui::id(std::string_view("att_x"), std::string_view("conv"), d.attachments.size() - 1);
    const auto has_last = [&] {
        for (const auto& w : h.recorder().widgets)
            if (w.id == last) return true;
        return false;
    };
    EXPECT_FALSE(has_last());
    for (int i = 0; i < 10 && !has_last(); ++i) {
        h.move({kBox.center().x, kBox.min.y + 20});
        h.scroll({0, -40});
        frame(draw);
    }
    EXPECT_TRUE(has_last());
}
