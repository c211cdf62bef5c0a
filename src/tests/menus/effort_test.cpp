// The effort slider's stops, its saving and its note; the context breakdown's rows and footnotes.
#include "desk/models.hpp"
#include "support.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;

namespace {

// The midpoints of these stops are 25, 55 and 85. The cases put an x on each midpoint and another
// 1 past it, so 25 stays on stop 0 while 26 moves to stop 1.
TEST(EffortStops, NearestStopWithTiesToTheLower) {
    const std::array<float, 4> stops{10, 40, 70, 100};
    const std::pair<float, std::uint32_t> cases[] = {{10, 0}, {24, 0}, {25, 0}, {26, 1}, {55, 1},
                                                     {56, 2}, {85, 2}, {86, 3}, {100, 3}};
    for (auto [x, want] : cases) EXPECT_EQ(desk::menus::nearest_stop(stops, x), want) << x;
}

// At effort 3 the answer is false just for models 5 to 9. At effort 2 it is false for each of the
// 22 indices, because the question only arises at the top stop.
TEST(EffortStops, MaxRunsAsHighExceptOnAnthropicKeyModels) {
    for (std::uint32_t m = 0; m < 22; ++m) {
        EXPECT_EQ(desk::menus::max_as_high(3, m), m < 5 || m > 9) << m;  // Claude through OpenRouter (20) too
        EXPECT_FALSE(desk::menus::max_as_high(2, m));
    }
}

// Works out the slider's geometry from the painted panel, so open_effort() has to run before stops
// or cy is used. In a 300-wide panel the track is 268 wide and the stops sit 14 in from its ends,
// (268 - 28) / 3 = 80 apart. A change to the popup's margins has to be repeated here, or the
// clicks land on the wrong stop.
struct EffortPopup : menus_test::PopupTest {
    std::array<float, 4> stops{};
    float cy = 0;
    void open_effort() {
        open(pop::EFFORT);
        const ui::Rect inner = panel().shrink(8);
        const ui::Rect track({inner.min.x + 8, inner.max.y - 34}, {inner.max.x - 8, inner.max.y - 8});
        for (int i = 0; i < 4; ++i) stops[i] = track.min.x + 14 + float(i) * (track.width() - 28) / 3;
        cy = track.center().y;
    }
    // An empty result stands for nothing saved yet, which the reset test relies on.
    std::string settings_file() { return kit::fs::read_or_empty(home.path() / "settings.json"); }
};

TEST_F(EffortPopup, ClicksPickTheNearestStopAndSaveAtOnce) {
    open_effort();
    f.click(d, {stops[0], cy});
    EXPECT_EQ(d.effort, 0u);
    // Read straight after the click with the popup still open, so saving can't wait for it to
    // close. The search also depends on the space after the colon in the written JSON.
    EXPECT_NE(settings_file().find("\"effort\": 0"), std::string::npos);
    f.click(d, {stops[3] + 12, cy});  // past the last stop: the end stop
    EXPECT_EQ(d.effort, 3u);
    f.click(d, {(stops[1] + stops[2]) / 2, cy});  // exactly halfway
    EXPECT_EQ(d.effort, 1u);
    EXPECT_EQ(d.popup.id, pop::EFFORT);  // the popup stays open
}

TEST_F(EffortPopup, ResetAtHighChangesNothingAndSavesNothing) {
    open_effort();
    // The Reset button is found by position: 8 for the panel's margin, then 14 in from the right
    // and 20 down.
    f.click(d, {panel().max.x - 8 - 14, panel().min.y + 8 + 20});
    EXPECT_EQ(d.effort, 2u);
    EXPECT_EQ(settings_file(), "");
    // Set directly on the field, which writes no file, so the 2 found below must come from the
    // reset click.
    d.effort = 0;
    f.click(d, {panel().max.x - 8 - 14, panel().min.y + 8 + 20});
    EXPECT_EQ(d.effort, 2u);
    EXPECT_NE(settings_file().find("\"effort\": 2"), std::string::npos);
}

TEST_F(EffortPopup, TheSliderIsANamedTabStopThatTheArrowKeysMove) {
    f.h.ui().set_access_output(true);
    open_effort();
    const ui::AccessNode* slider = nullptr;
    bool reset_named = false;
    // The pointer refers to a node of the current list, so look() runs again after a frame instead
    // of keeping the old one. reset_named stays true once the button has been seen.
    auto look = [&] {
        slider = nullptr;
        for (const ui::AccessNode& n : f.h.ui().access_nodes()) {
            if (n.role == ui::Role::Slider) slider = &n;
            reset_named = reset_named || (n.role == ui::Role::Button && n.label == "Reset effort");
        }
    };
    look();
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->label, "Effort");
    EXPECT_TRUE(slider->focusable);
    EXPECT_EQ(slider->value, std::optional(2.0f));
    EXPECT_TRUE(reset_named);

    // Capped at 20 presses, so a slider that can't be reached fails the assertion below instead of
    // looping forever.
    for (int i = 0; i < 20; ++i) {
        look();
        if (slider && slider->focused) break;
        f.key(d, ui::Key::Tab);
        f.frame(d);
    }
    look();
    ASSERT_TRUE(slider && slider->focused) << "Tab never reached the slider";
    // Each step starts from the effort the last one left, beginning at 2. Left and Down lower it,
    // Right and Up raise it, and Home and End jump to the ends. The second ArrowDown and the
    // ArrowUp check that it stops at 0 and 3.
    const struct {
        ui::Key key;
        std::uint32_t effort;
    } steps[] = {{ui::Key::ArrowLeft, 1}, {ui::Key::ArrowDown, 0}, {ui::Key::ArrowDown, 0},
                 {ui::Key::ArrowRight, 1}, {ui::Key::End, 3},     {ui::Key::ArrowUp, 3}, {ui::Key::Home, 0}};
    for (const auto& s : steps) {
        f.key(d, s.key);
        f.frame(d);
        EXPECT_EQ(d.effort, s.effort) << int(s.key);
    }
    EXPECT_NE(settings_file().find("\"effort\": 0"), std::string::npos) << "a change from the keys is saved";
    EXPECT_EQ(d.popup.id, pop::EFFORT);
}

// Opened while the keyboard is in use, the popup starts on its slider, not on the Reset button before it.
TEST_F(EffortPopup, OpenedWithTheKeyboardItStartsOnTheSlider) {
    f.h.ui().set_access_output(true);
    f.key(d, ui::Key::Tab);
    f.frame(d);
    ASSERT_TRUE(f.h.ui().focused_id()) << "the keyboard is in use";
    open_effort();
    f.frame(d);
    const ui::AccessNode* on = nullptr;
    for (const ui::AccessNode& n : f.h.ui().access_nodes())
        if (n.focused) on = &n;
    ASSERT_TRUE(on);
    EXPECT_EQ(on->role, ui::Role::Slider) << on->label;
    EXPECT_EQ(on->label, "Effort");
}

TEST_F(EffortPopup, TheNoteAtMaxAndTheModelLineIntoThePicker) {
    d.effort = 3;
    d.model = 7;
    open_effort();
    EXPECT_FALSE(text(text::MAX_AS_HIGH));
    // Changed while the popup is open: model 7 has its own max, model 20 runs as high, and the
    // next frame has to show the note.
    d.model = 20;
    f.frame(d);
    ASSERT_TRUE(text(text::MAX_AS_HIGH));
    EXPECT_EQ(text(text::MAX_AS_HIGH)->color, ui::Color::grey(105));
    click_text(desk::MODELS[20].label);
    EXPECT_EQ(d.popup.id, pop::MODEL);
}

TEST(ContextParts, RowsAtEmptyHalfAndOverfullContexts) {
    // tools 3,000; prompt 20,000 bytes -> 5,000 tokens of which memory 400 and skills 100.
    struct Case {
        std::uint64_t context;
        std::array<std::uint64_t, 6> want;
    };
    // The fixed parts add up to 3000 + 4500 + 400 + 100 = 8000. Messages are the context less
    // that, 150000 - 8000 = 142000, and free space is 200000 - 150000 = 50000. An empty context
    // still counts the fixed parts, leaving 192000 free, and an overfull one leaves 0.
    const Case cases[] = {
        {0, {0, 3000, 4500, 400, 100, 192000}},
        {150000, {142000, 3000, 4500, 400, 100, 50000}},
        {250000, {242000, 3000, 4500, 400, 100, 0}},
    };
    for (const auto& c : cases) {
        const auto rows = desk::menus::parts(c.context, 3000, 20000, 400, 100);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i].tokens, c.want[i]) << c.context << " row " << i;
    }
    // 100 bytes are 25 tokens, fewer than the 500 of memory and skills. The unsigned subtraction
    // would wrap to a huge number if it weren't held at zero.
    EXPECT_EQ(desk::menus::parts(0, 0, 100, 400, 100)[2].tokens, 0u);  // never below zero
}

using ContextPopup = menus_test::PopupTest;

TEST_F(ContextPopup, FigureBarAndFootnoteFollowTheContextSize) {
    d.chats.push_back(ws_test::thread("a chat"));
    d.go(desk::kind::CHAT, 0);
    struct Case {
        std::uint64_t context;
        const char* used;
        const char* figure;
        std::string_view foot;
    };
    // The percentage stops at 100 while the figure still shows the real 250.0K. The footnote names
    // the 120.0K threshold at 100000 and changes once the context is past it.
    const Case cases[] = {
        {0, "0% used", "0 / 200.0K", text::STARTS_FILLING},
        {100000, "50% used", "100.0K / 200.0K", "Auto-compacts at 120.0K"},
        {150000, "75% used", "150.0K / 200.0K", text::COMPACTING},
        {250000, "100% used", "250.0K / 200.0K", text::COMPACTING},
    };
    open(pop::CONTEXT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        d.chats[0].context = c.context;
        f.frame(d);
        EXPECT_TRUE(text(c.used));
        EXPECT_TRUE(text(c.figure));
        EXPECT_TRUE(text(c.foot));
        // All six labels stay even when their row is zero, as Messages is at 0 and Free space at
        // 250000.
        for (auto label : {"Messages", "Tools", "System prompt", "Memory files", "Skills", "Free space"})
            EXPECT_TRUE(text(label)) << label;
    }
}

}  // namespace
