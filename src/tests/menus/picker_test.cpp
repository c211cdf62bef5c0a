// The model picker: the catalogue search, its rows, and what choosing a model does.
#include "desk/models.hpp"
#include "support.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;
using V = std::vector<std::uint32_t>;

namespace {

// Results are rows of the model table, and the order counts. A blank query, empty or only spaces,
// gives a fixed short list that is not in table order (7, 6, 2, 1, 12). A real query gives its
// matches by ascending row, ignoring case and outer spaces, and stops at eight.
TEST(ModelChoices, SearchesLabelsAndNotesButNotIds) {
    struct Case {
        const char* query;
        V want;
    };
    const Case cases[] = {
        {"", {7, 6, 2, 1, 12}},
        {"   ", {7, 6, 2, 1, 12}},
        {"claude", {5, 6, 7, 8, 9, 20}},
        {"  CLAUDE ", {5, 6, 7, 8, 9, 20}},
        {"gpt", {1, 2, 3, 4, 10, 11}},
        {"openrouter", {17, 18, 19, 20, 21}},
        {"plan", {0, 1, 2, 3, 4}},
        {"key", {5, 6, 7, 8, 9, 10, 11, 12}},  // seventeen match; the first eight are listed
        {"deepseek-chat", {}},
        {"z-ai", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Comparing whole vectors pins the order and the cut as well as the members: "key" has to
        // end at row 12 even though more rows match.
        EXPECT_EQ(desk::Desk::model_choices(c.query), c.want);
    }
}

// Two lookups are chained: a row gives a logo name, and the name gives embedded SVG text. A name
// may have no SVG, as with "zai", and row 17 has no name at all, so the empty name has to yield an
// empty SVG too.
TEST(ModelLogos, FirstMatchingRuleOnTheModelId) {
    struct Case {
        std::uint32_t row;
        std::string_view logo;
        bool mark;  // the maker's mark is embedded; otherwise the picker draws the product mark
    };
    const Case cases[] = {
        {0, "zai", false},      {1, "chatgpt", false}, {5, "claude", true}, {10, "codex", false},
        {12, "gemini", true},   {15, "grok", false},   {16, "deepseek", true}, {17, "", false},
        {18, "qwen", true},     {19, "zai", false},    {20, "claude", true},   {21, "gemini", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desk::menus::logo_name(c.row), c.logo) << c.row;
        const std::string_view svg = desk::menus::logo_svg(c.logo);
        // Checked in both directions: a mark that turns up for a name listed as false fails just
        // like a missing one.
        EXPECT_EQ(!svg.empty(), c.mark) << c.logo;
        if (c.mark) EXPECT_TRUE(svg.starts_with("<svg ") && svg.find("<path fill=\"#") != svg.npos) << c.logo;
    }
}

using Picker = menus_test::PopupTest;

TEST_F(Picker, RowsShowWhetherTheProviderIsSetUp) {
    // The fixture removed the provider keys, so this is the one key present when the rows are
    // painted. Row 12 then counts as set up while row 7 does not, which is what the two greys
    // below tell apart: 237 for ready, 150 for not.
    home.env.set("GEMINI_API_KEY", "AIzaTestKey123456789");
    d.model = 12;
    open(pop::MODEL);
    EXPECT_TRUE(text("Claude Opus 5.5"));
    EXPECT_EQ(text("Claude Opus 5.5")->color, ui::Color::grey(150));
    // The picker's row, painted after the composer footer's model pill of the same name.
    const ui::PaintOp* gemini = nullptr;
    // There is no break, so a later match replaces an earlier one and the last painted text wins.
    // The pointer leads into the recorder's list and is read before another frame runs.
    for (const auto& op : f.h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text == "Gemini 4 Neon") gemini = &op;
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->color, ui::Color::grey(237));
    EXPECT_TRUE(text(desk::MODELS[12].note));
    EXPECT_TRUE(text(text::SET_UP_MODEL));
    // The check mark sits on the current model's row only: one accent-coloured image.
    int checks = 0;
    // Counts paint operations of any kind in the accent colour, so a second accented element
    // anywhere in the frame would fail this as well.
    for (const auto& op : f.h.recorder().ops)
        if (op.color == ui::Color::rgb(150, 172, 255)) ++checks;
    EXPECT_EQ(checks, 1);
}

// The code section keeps its own model: choosing from CODE_MODEL writes code_model and leaves
// model at 0. The choice is stored even though no key is set, and only then does the view move to
// the settings.
TEST_F(Picker, ChoosingAModelThatIsNotReadySavesAndLeadsToItsSetUp) {
    d.code_section = true;
    d.go(desk::kind::CODE_HOME);
    open(pop::CODE_MODEL);
    f.h.type("opus");
    // The typed text has to pass through frames before model_query and the painted rows reflect
    // it.
    f.run(d, 2);
    // Stops the test unless the search has narrowed to row 7 alone, so the click below cannot land
    // on a different model.
    ASSERT_EQ(desk::Desk::model_choices(d.model_query), V{7});
    click_text("Claude Opus 5.5");
    EXPECT_EQ(d.code_model, 7u);
    EXPECT_EQ(d.model, 0u);
    EXPECT_TRUE(d.model_query.empty());
    EXPECT_EQ(d.view.kind, desk::kind::SETTINGS);
    EXPECT_EQ(d.view.arg, 6u);
    EXPECT_EQ(toast(), "Set up Claude Opus 5.5 here");
    EXPECT_EQ(d.popup.id, pop::NONE);
    const auto saved = kit::parse(kit::fs::read_or_empty(home.path() / "settings.json"));
    ASSERT_TRUE(saved);
    // The fallback is 0, so a settings file without the entry fails here too, not only one with a
    // wrong number.
    EXPECT_EQ(saved->value("code_model", 0), 7);
}

TEST_F(Picker, EnterTakesTheFirstRowAndAReadyModelStaysPut) {
    home.env.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    open(pop::MODEL);
    // No f.run follows the typing, unlike in the other tests, so Enter has to go by the query just
    // typed. An empty query would put row 7 first; ending on 10 shows the search was applied.
    f.h.type("api");
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.model, 10u);
    EXPECT_EQ(d.view.kind, desk::kind::CHAT_HOME);
    EXPECT_EQ(toast(), "");
    EXPECT_EQ(d.popup.id, pop::NONE);
}

// With an empty query the search lets Tab and Down into the rows; Up walks back to the search, and
// Enter on a row chooses it.
TEST_F(Picker, TabAndArrowsReachTheRowsFromTheEmptySearch) {
    open(pop::MODEL);
    const ui::Id field = ui::id("model_query");
    // Row ids are built from the model's table number, not from its place in the list, so the
    // expected focus follows the empty query's order: 7, 6, 2 and so on.
    auto row = [](std::uint32_t m) { return ui::id("model_row", m); };
    ASSERT_TRUE(f.h.ui().has_focus(field));
    struct Step {
        ui::Key key;
        ui::Mods mods;
        ui::Id want;
    };
    // The steps form one walk, each starting where the one before ended: field, 7, 6, 2, back to
    // 6, 7, field, then 7, field, 7, 6. Reordering them changes what later steps expect, and the
    // Enter after the loop relies on ending at row 6.
    const Step steps[] = {
        {ui::Key::Tab, {}, row(7)},           {ui::Key::ArrowDown, {}, row(6)}, {ui::Key::ArrowDown, {}, row(2)},
        {ui::Key::ArrowUp, {}, row(6)},       {ui::Key::ArrowUp, {}, row(7)},   {ui::Key::ArrowUp, {}, field},
        {ui::Key::ArrowDown, {}, row(7)},     {ui::Key::Tab, ui::Mods::Shift(), field},
        {ui::Key::ArrowDown, {}, row(7)},     {ui::Key::ArrowDown, {}, row(6)},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        f.key(d, steps[i].key, steps[i].mods);
        f.run(d, 3);
        EXPECT_TRUE(f.h.ui().has_focus(steps[i].want));
    }
    home.env.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.model, 6u);
    EXPECT_EQ(d.popup.id, pop::NONE);
}

TEST_F(Picker, NoRowsMeansNothingToChoose) {
    // Starts from a model other than the default, so an Enter that fell back to row 0 would show
    // up below.
    d.model = 3;
    open(pop::MODEL);
    // This text is one of the ids the search ignores, so it leaves the list empty.
    f.h.type("deepseek-chat");
    f.run(d, 2);
    EXPECT_TRUE(text(text::NO_MODELS));
    EXPECT_EQ(panel().height(), 94);
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.model, 3u);
    EXPECT_EQ(d.model_query, "deepseek-chat");  // kept for the next opening
}

}  // namespace

namespace {

// Typing while a row has the focus goes on into the search: the characters are not dropped.
TEST_F(Picker, TypingOnARowSearchesWithEveryCharacter) {
    open(pop::MODEL);
    f.key(d, ui::Key::ArrowDown);
    f.run(d, 3);
    ASSERT_TRUE(f.h.ui().has_focus(ui::id("model_row", std::uint32_t(7))));
    // The word comes in two bursts. "cl" arrives while row 7 has the focus and "aude" after frames
    // have run, so both the handover to the field and the typing after it are covered.
    f.h.type("cl");
    f.run(d, 3);
    f.h.type("aude");
    f.run(d, 3);
    EXPECT_EQ(d.model_query, "claude");
    EXPECT_TRUE(f.h.ui().has_focus(ui::id("model_query")));
}

// Up and Down walk the items of the account menu and the thread menu, wrapping at the ends.
TEST_F(Picker, UpAndDownWalkTheAccountAndThreadMenus) {
    struct Case {
        const char* what;
        std::uint8_t popup;
        std::vector<std::string> items;  // in order, from the first
    };
    // The thread menu is opened with index 0 and sub 0, which names the first chat, so one has to
    // exist.
    d.chats.push_back(ws_test::thread("talked", "1765000001-aaaa"));
    const std::vector<Case> cases = {
        {"account", pop::USER,
         {"Plan & Usage", "Memory", "Plugins", "Projects", "Keyboard shortcuts", "Settings", "New tab", "Sign in"}},
        {"thread", pop::THREAD_CONTEXT,
         {"Open in new tab", "New sub-chat", "Rename", "Star", "Copy title", "Remote control", "Delete"}},
    };
    f.h.ui().set_access_output(true);
    auto focused = [&]() -> std::string {
        for (const ui::AccessNode& n : f.h.ui().access_nodes())
            if (n.focused) return n.label;
        return "(nothing)";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.popup, ui::Rect::from_xywh(400, 100, 60, 30));
        // The limit of 80 turns a menu that never takes the focus into a failed assertion below
        // instead of an endless loop.
        for (int i = 0; i < 80 && focused() != c.items.front(); ++i) {  // Tab onto its first item
            f.key(d, ui::Key::Tab);
            f.run(d, 2);
        }
        ASSERT_EQ(focused(), c.items.front());
        for (std::size_t i = 1; i < c.items.size(); ++i) {
            f.key(d, ui::Key::ArrowDown);
            f.run(d, 2);
            EXPECT_EQ(focused(), c.items[i]);
        }
        // The loop has left the focus on the last item. With the seven thread items, six Downs
        // reach Delete and this seventh goes back to the first.
        f.key(d, ui::Key::ArrowDown);
        f.run(d, 2);
        EXPECT_EQ(focused(), c.items.front()) << "Down from the last wraps to the first";
        f.key(d, ui::Key::ArrowUp);
        f.run(d, 2);
        EXPECT_EQ(focused(), c.items.back()) << "Up from the first wraps to the last";
        EXPECT_NE(d.popup.id, pop::NONE) << "walking chose nothing";
        f.key(d, ui::Key::Escape);
        f.run(d, 2);
    }
}

}  // namespace
