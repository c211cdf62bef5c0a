// The Appearance and Agents pages: each control changes its setting (and only it), values cycle through
// their tables, the change is saved in the same frame and reaches the window, the sidebar and the workers.
#include "app/app.hpp"
#include "desk/runner/runner.hpp"
#include "support.hpp"

using set_test::Page;
using set_test::toggle;
using set_test::value;
using desk::Desk;

namespace {

TEST(AppearancePage, EachControlChangesItsSettingAndIsSaved) {
    struct Case {
        ui::Id control;
        std::function<void(Desk&)> before;
        std::function<bool(const Desk&)> after;
        const char* shown;  // a text of the next frame, or nullptr
    };
    const Case cases[] = {
        {toggle("app", 0), [](Desk& d) { d.sky = true; }, [](const Desk& d) { return !d.sky && !d.reduce_motion; },
         nullptr},
        {toggle("app", 1), [](Desk& d) { d.sky = true; },
         [](const Desk& d) { return d.reduce_motion && d.sky; }, nullptr},
        {value("app", 2), [](Desk& d) { d.zoom = 3; }, [](const Desk& d) { return d.zoom == 0; }, "90%"},
        {value("app", 2), [](Desk& d) { d.zoom = 1; }, [](const Desk& d) { return d.zoom == 2; }, "110%"},
        {toggle("side", 0), [](Desk& d) { d.sidebar_open = true; }, [](const Desk& d) { return !d.sidebar_open; },
         nullptr},
        {value("side", 1), [](Desk& d) { d.recent = 2; }, [](const Desk& d) { return d.recent == 3; }, "All"},
        {value("side", 1), [](Desk& d) { d.recent = 3; }, [](const Desk& d) { return d.recent == 0; }, "5"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Page pg(desk::settings::page::APPEARANCE);
        cases[i].before(pg.d);
        pg.frame();
        pg.click(cases[i].control);
        EXPECT_TRUE(cases[i].after(pg.d));
        EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d));
        if (cases[i].shown) EXPECT_TRUE(pg.shows(cases[i].shown));
    }
}

// A switch changed without the pointer (Space on the focused switch, an assistive technology's action)
// is saved in the same way as a click.
TEST(AppearancePage, ASwitchChangedByKeyboardOrAssistiveActionIsSaved) {
    struct Case {
        const char* way;
        int row;
        std::function<bool(const Desk&)> changed;
    };
    const Case cases[] = {
        {"space", 0, [](const Desk& d) { return !d.sky; }},
        {"space", 1, [](const Desk& d) { return d.reduce_motion; }},
        {"action", 0, [](const Desk& d) { return !d.sky; }},
        {"action", 1, [](const Desk& d) { return d.reduce_motion; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + " " + std::to_string(c.row));
        Page pg(desk::settings::page::APPEARANCE);
        pg.d.sky = true;
        pg.frame();
        const ui::Id id = toggle("app", c.row);
        ASSERT_TRUE(pg.has(id));
        if (std::string(c.way) == "space") {
            pg.f.h.ui().request_focus(id);
            pg.frame();
            pg.f.key(pg.d, ui::Key::Space);
        } else {
            pg.f.h.ui().activate(id);
            pg.frame();
        }
        pg.frame();
        EXPECT_TRUE(c.changed(pg.d));
        EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d));
    }
}

TEST(AppearancePage, ZoomReachesTheWindowAndTheCollapsedSwitchMirrorsTheSidebar) {
    Page pg(desk::settings::page::APPEARANCE);
    {
        // The application frame scales the window from the desk's setting.
        std::unique_ptr<app::App> a;
        pg.f.h.frame([&](ui::Ui& ui) { a = app::App::create(ui, false); });
        a->screen = app::screen::WORKSPACE;
        a->desk.first_frame_done = true;
        a->desk.zoom = 3;
        a->desk.go(desk::kind::SETTINGS, desk::settings::page::APPEARANCE);
        auto frame = [&] { pg.f.h.frame([&](ui::Ui& ui) { a->frame(ui); }); };
        frame();
        frame();
        EXPECT_FLOAT_EQ(pg.f.h.ui().zoom_factor(), 1.25f);
        pg.f.h.click(pg.find(value("app", 2))->center());
        pg.f.h.settle([&](ui::Ui& ui) { a->frame(ui); });
        EXPECT_EQ(a->desk.zoom, 0u);
        frame();  // asks for the new factor, which the toolkit applies as the next frame begins
        frame();
        EXPECT_FLOAT_EQ(pg.f.h.ui().zoom_factor(), 0.9f);
    }
    pg.frame();

    // The switch is on exactly while the sidebar is collapsed; the description names the shortcut.
    EXPECT_TRUE(pg.shows("Show the icon rail (Ctrl+B)"));
    pg.d.sidebar_open = false;
    pg.frame();
    pg.later(1);
    bool knob_right = false;
    const ui::Rect track = *pg.find(toggle("side", 0));
    for (const auto& op : pg.f.h.recorder().ops)
        if (op.kind == ui::PaintOp::Circle && track.contains(op.rect.center()))
            knob_right = op.rect.center().x > track.center().x;
    EXPECT_TRUE(knob_right);

    // The label and its description do nothing.
    const std::string before = desk::settings::text(pg.d);
    pg.f.click(pg.d, pg.text_op("Sky")->rect.center());
    pg.f.click(pg.d, pg.text_op("Moving clouds across the top of the page")->rect.center());
    EXPECT_EQ(desk::settings::text(pg.d), before);
}

TEST(AgentsPage, AccessAndStepsCycleAndReachTheWorkers) {
    Page pg(desk::settings::page::AGENTS);
    pg.d.perm = 3;
    pg.d.steps = 2;
    pg.frame();
    EXPECT_TRUE(pg.shows("Bypass permissions"));
    EXPECT_TRUE(pg.shows("120"));
    EXPECT_EQ(runner::MAX_STEPS.load(), 120u);
    pg.click(value("agents", 0));
    EXPECT_EQ(pg.d.perm, 0u);
    EXPECT_TRUE(pg.shows("Manual"));
    EXPECT_TRUE(pg.shows("Always ask before making changes"));
    pg.click(value("agents", 1));
    EXPECT_EQ(pg.d.steps, 0u);
    EXPECT_TRUE(pg.shows("20"));
    // The frame hands the limit and the reflection switch to the workers before their next command.
    EXPECT_EQ(runner::MAX_STEPS.load(), 20u);
    EXPECT_TRUE(runner::REFLECT.load());
    pg.click(toggle("learn", 0));
    EXPECT_FALSE(pg.d.reflect);
    pg.frame();
    EXPECT_FALSE(runner::REFLECT.load());
    EXPECT_EQ(pg.file("settings.json"), desk::settings::text(pg.d));
    pg.click(toggle("learn", 0));
    pg.click(value("agents", 1));
    EXPECT_EQ(runner::MAX_STEPS.load(), 60u);
    EXPECT_TRUE(runner::REFLECT.load());
}

TEST(AgentsPage, SkillsFolderOpensOnTheNextFrameEvenWhenMissing) {
    Page pg(desk::settings::page::AGENTS);
    const auto skills = pg.home.path() / "skills";
    ASSERT_FALSE(std::filesystem::exists(skills));
    EXPECT_TRUE(pg.shows(skills.string()));
    const auto r = *pg.find(set_test::link("learn", 1));
    pg.f.h.click(r.center());
    pg.f.h.settle([&](ui::Ui& ui) { pg.d.ui(ui); });  // the click's frame: the link waits in the desk
    const std::string want = "file:///" + skills.string();
    EXPECT_EQ(pg.d.open_url, want);
    pg.frame();
    EXPECT_FALSE(pg.d.open_url);
    bool opened = false;
    for (const auto& c : pg.f.h.commands())
        if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) opened |= o->url == want;
    EXPECT_TRUE(opened);
    EXPECT_FALSE(std::filesystem::exists(skills));
}

}  // namespace
