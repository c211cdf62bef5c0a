// The account menu's identity block and places, and the usage popup.
#include "support.hpp"

#include "account/account.hpp"
#include "kit/fs.hpp"
#include "testkit.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;
namespace kind = desk::kind;

namespace {

using AccountMenu = menus_test::PopupTest;

TEST_F(AccountMenu, NameAndAvatarComeFromTheUsageOrTheGreeting) {
    d.greeting = "sam";
    open(pop::USER, ui::Rect::from_xywh(20, 300, 200, 40));
    EXPECT_TRUE(text(text::ACCOUNT));
    EXPECT_TRUE(text("sam"));
    EXPECT_TRUE(text("S"));
    // Shortcuts beside Settings and New tab; the places show chevrons instead.
    EXPECT_TRUE(text("Ctrl+,"));
    EXPECT_TRUE(text("Ctrl+T"));
    EXPECT_FALSE(text(">"));

    desk::system::Usage u;
    u.email = "robin@example.com";
    d.usage->set(u);
    f.frame(d);
    EXPECT_TRUE(text("sam"));  // an empty display name keeps the greeting
    EXPECT_TRUE(text("robin@example.com"));
    u.name = "\u00DFaoirse";
    d.usage->set(u);
    f.frame(d);
    EXPECT_TRUE(text("SS"));  // the upper case of ß is two letters
}

TEST_F(AccountMenu, EachRowLeadsToItsPlace) {
    struct Case {
        const char* row;
        desk::View view;
    };
    const Case cases[] = {
        {"Plan & Usage", {kind::SETTINGS, 3}},
        {"Memory", {kind::SETTINGS, 8}},
        {"Plugins", {kind::PLUGINS, 0}},
        {"Projects", {kind::PROJECTS, 0}},
        {"Keyboard shortcuts", {kind::SETTINGS, 9}},
        {"Settings", {kind::SETTINGS, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        d.go(kind::CHAT_HOME);
        open(pop::USER, ui::Rect::from_xywh(20, 300, 200, 40));
        click_text(c.row);
        EXPECT_EQ(d.popup.id, pop::NONE);
        EXPECT_TRUE(d.view == c.view);
        EXPECT_EQ(d.view.arg, c.view.arg);
    }
    open(pop::USER, ui::Rect::from_xywh(20, 300, 200, 40));
    click_text("New tab");
    EXPECT_EQ(d.tabs.size(), 2u);
    // Without an account the last row signs in; nothing is signed out.
    open(pop::USER, ui::Rect::from_xywh(20, 300, 200, 40));
    EXPECT_FALSE(text("Sign out"));
    click_text("Sign in");
    EXPECT_TRUE(d.sign_in_asked);
    EXPECT_FALSE(d.signed_out);
    d.sign_in_asked = false;

    // Signed in (against a server that refuses every connection), it signs out.
    home.env.set("PELLARY_URL", "http://127.0.0.1:" + std::to_string(testkit::refusing_port()));
    std::filesystem::create_directories(home.path());
    ASSERT_TRUE(kit::fs::write_whole(home.path() / "account.json", R"({"token":"pd_menu"})").ok());
    account::forget_token();
    d.usage->set(desk::system::Usage{.title = "Pro"});
    open(pop::USER, ui::Rect::from_xywh(20, 300, 200, 40));
    click_text("Sign out");
    EXPECT_TRUE(d.signed_out);
    EXPECT_FALSE(d.usage->get()) << "the next account's figures are fetched afresh";
    EXPECT_TRUE(account::wait_logouts(10));
    account::forget_token();
}

TEST_F(AccountMenu, UsageShowsASpinnerUntilFiguresArriveThenTheRows) {
    open(pop::USAGE, ui::Rect::from_xywh(200, 700, 36, 36));
    EXPECT_EQ(panel().height(), 142);
    EXPECT_FALSE(text(text::MANAGE_USAGE));

    desk::system::Usage u;
    u.title = "Pellary account";
    u.rows = {{"Plan", "Pro"}, {"This month", "63% left"}};
    d.usage->set(u);
    f.frame(d);
    EXPECT_EQ(panel().height(), 2 * 32 + 110);
    EXPECT_EQ(panel().max.y, 700 - 8);  // above the sidebar's control
    EXPECT_TRUE(text("Usage source: Pellary account"));
    EXPECT_TRUE(text("63% left"));
    click_text(text::MANAGE_USAGE);
    EXPECT_EQ(d.view.kind, kind::SETTINGS);
    EXPECT_EQ(d.view.arg, 3u);
}

// Rows longer than the panel keep their label and value apart: both start and end inside it, the label cut
// first, the value past half the room.
TEST_F(AccountMenu, LongUsageRowsAreCutApart) {
    open(pop::USAGE, ui::Rect::from_xywh(200, 700, 36, 36));
    desk::system::Usage u;
    u.title = "OpenRouter";
    const std::string long_text(80, 'W');
    const std::pair<std::string, std::string> rows[] = {
        {"Set OPENROUTER_API_KEY", "or ANTHROPIC_API_KEY"}, {long_text, "5"}, {"Plan", long_text},
        {long_text, long_text}, {"Plan", "Pro"}};
    u.rows.assign(std::begin(rows), std::end(rows));
    d.usage->set(u);
    f.frame(d);
    const ui::Rect box = panel();
    const ui::PaintOp* title = text("Usage source: OpenRouter");
    ASSERT_TRUE(title);
    std::vector<const ui::PaintOp*> painted;
    for (const auto& op : f.h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.layer == title->layer && op.rect.min.y > box.min.y + 40 &&
            op.rect.max.y < box.max.y - 30)
            painted.push_back(&op);
    ASSERT_EQ(painted.size(), 2 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ui::PaintOp& label = *painted[2 * i];
        const ui::PaintOp& value = *painted[2 * i + 1];
        EXPECT_LT(label.rect.max.x, value.rect.min.x) << rows[i].first;
        EXPECT_GE(label.rect.min.x, box.min.x) << rows[i].first;
        EXPECT_LE(value.rect.max.x, box.max.x) << rows[i].first;
    }
    EXPECT_TRUE(text("Plan"));
    EXPECT_TRUE(text("Pro"));  // short rows stay whole
}

}  // namespace
