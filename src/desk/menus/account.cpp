// The sidebar's account menu (who is signed in, the application's places, signing out) and the usage
// popup with the latest plan or key figures.
#include <array>

#include "desk/menus/menus.hpp"
#include "desk/settings/settings.hpp"
#include "platform/keys.hpp"

namespace desk::menus {

namespace {

const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kLine = ui::Color::grey(52);
const ui::Color kAvatar = ui::Color::rgb(43, 89, 255);
const ui::FontId kSmall{glass::kInterface, 12};
const ui::FontId kInitial{glass::kInterfaceStrong, 12.5f};
const ui::FontId kName{glass::kInterfaceStrong, 14};
const ui::FontId kRow{glass::kInterface, 13.5f};
const ui::FontId kUsageRow{glass::kInterface, 14};

// An empty right draws nothing, ">" draws the chevron, and other text is taken as a key
// combination and goes through platform::keys before it is drawn.
struct AccountRow {
    std::string_view label;
    std::string_view right;  // ">" draws a chevron
    glass::Icon icon;
};

// A row's index here is also its action: run_action switches on it, kGroupEnds cuts the list by it
// and kSignOutRow names the last one. Moving or inserting a row means changing all three.
constexpr std::array<AccountRow, 8> kRows{{
    {"Plan & Usage", ">", glass::Icon::Clock},
    {"Memory", ">", glass::Icon::Book},
    {"Plugins", ">", glass::Icon::Plug},
    {"Projects", ">", glass::Icon::Folder},
    {"Keyboard shortcuts", ">", glass::Icon::Keyboard},
    {"Settings", "Ctrl+,", glass::Icon::Settings},
    {"New tab", "Ctrl+T", glass::Icon::Plus},
    {"Sign out", "", glass::Icon::SignOut},
}};
// Each number is one past a group's last row, so the groups are rows 0 to 4, 5 to 6, and 7 alone.
// The last number must equal the size of kRows: a larger one reads past the array, a smaller one
// hides rows.
constexpr std::size_t kGroupEnds[] = {5, 7, 8};
// The last row for a user without an account: there is nothing to sign out of.
constexpr AccountRow kSignIn{"Sign in", "", glass::Icon::User};
constexpr std::size_t kSignOutRow = 7;

// Settings pages the rows lead to.
constexpr std::uint32_t kPlanPage = 3, kMemoryPage = 8, kShortcutsPage = 9, kGeneralPage = 0;

// The last row asks for the account again at the click, so one index serves both signing in and
// signing out. Indexes outside the table do nothing.
void run_action(Desk& d, std::size_t action) {
    switch (action) {
        case 0: d.go(kind::SETTINGS, kPlanPage); break;
        case 1: d.go(kind::SETTINGS, kMemoryPage); break;
        case 2: d.go(kind::PLUGINS); break;
        case 3: d.go(kind::PROJECTS); break;
        case 4: d.go(kind::SETTINGS, kShortcutsPage); break;
        case 5: d.go(kind::SETTINGS, kGeneralPage); break;
        case 6: d.new_tab(); break;
        case kSignOutRow: settings::has_account() ? settings::sign_out(d) : settings::sign_in(d); break;
        default: break;
    }
}

}  // namespace

void account(Desk& d, Content& c) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    const auto usage = d.usage_snapshot();
    // A snapshot with an empty name still gives its email, but the name then comes from the
    // greeting, as it does with no snapshot at all.
    const bool own_name = usage && !usage->name.empty();
    const std::string name = own_name ? usage->name : d.greeting;
    const std::string email = usage ? usage->email : std::string();

    p.text_aligned({c.L() + 10, c.T() + 13}, ui::Align::Min, ui::Align::Center, kSmall, text::ACCOUNT, kGrey);
    p.circle_filled({c.L() + 22, c.T() + 48}, 13, kAvatar);
    p.text_aligned({c.L() + 22, c.T() + 48}, ui::Align::Center, ui::Align::Center, kInitial, initial(name),
                   ui::Color::grey(255));
    // The text starts 44 from the left, so taking off 80 leaves 36 at the right and a long name
    // stops short of the check mark.
    const float room = c.inner.width() - 80;
    // Without an email the name is level with the avatar's centre at 48. With one it moves up to
    // 40 to make room for the second line at 57.
    p.text_aligned({c.L() + 44, c.T() + (email.empty() ? 48 : 40)}, ui::Align::Min, ui::Align::Center, kName,
                   elide(ui, name, kName, room), kInk);
    if (!email.empty())
        p.text_aligned({c.L() + 44, c.T() + 57}, ui::Align::Min, ui::Align::Center, kSmall,
                       elide(ui, email, kSmall, room), kGrey);
    glass::icon(p, glass::Icon::Check, kSoft, {c.R() - 16, c.T() + 48}, 5);
    p.line({c.L() + 8, c.T() + 74.5f}, {c.R() - 8, c.T() + 74.5f}, {1, kLine});

    const bool account = settings::has_account();
    float y = c.T() + 79;
    // The click is only noted while the rows are drawn and acted on after the loop, so the whole
    // menu is finished before the popup or the page changes.
    std::optional<std::size_t> clicked;
    // Counts through all groups and is not reset: the second group goes on from row 5, where the
    // first one stopped.
    std::size_t row = 0;
    for (std::size_t g = 0; g < std::size(kGroupEnds); ++g) {
        for (; row < kGroupEnds[g]; ++row) {
            const AccountRow& item = row == kSignOutRow && !account ? kSignIn : kRows[row];
            const ui::Rect r({c.L(), y}, {c.R(), y + 32});
            // The id comes from the index, not the label, so the last row keeps its hover state
            // when it turns from "Sign in" to "Sign out".
            auto resp = ui.interact(r, ui::id("user_row", row), ui::Sense::clicks());
            ui.describe(resp.id, {ui::Role::MenuItem, item.label});
            hover_fill(p, r, ui.animate_bool(ui::id("user_row_h", row), resp.hovered, 0.14f));
            const float cy = r.center().y;
            glass::icon(p, item.icon, kSoft, {c.L() + 18, cy}, 6);
            p.text_aligned({c.L() + 36, cy}, ui::Align::Min, ui::Align::Center, kRow, item.label, kInk);
            if (item.right == ">")
                glass::icon(p, glass::Icon::ChevronRight, kGrey, {c.R() - 14, cy}, 4);
            else if (!item.right.empty())
                p.text_aligned({c.R() - 10, cy}, ui::Align::Max, ui::Align::Center, kSmall,
                               platform::keys(item.right), kGrey);
            if (resp.clicked) clicked = row;
            y += 32;
        }
        // Only the gaps between groups get a line, so the content ends at 79 + 8 * 32 + 2 * 9 =
        // 353 below the top. Another row adds 32, another group 9.
        if (g + 1 < std::size(kGroupEnds)) {
            p.line({c.L() + 8, y + 4.5f}, {c.R() - 8, y + 4.5f}, {1, kLine});
            y += 9;
        }
    }
    if (clicked) {
        // Closed before the action runs. The other way round, this would also close a popup that
        // the action had opened.
        d.popup.id = popup::NONE;
        run_action(d, *clicked);
    }
}

void usage(Desk& d, Content& c) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    const auto u = d.usage_snapshot();
    // Until there is a snapshot the popup is only a spinner, without the row that leads to the
    // plan page.
    if (!u) {
        glass::spinner(p, ui::Color::rgb(150, 172, 255), c.inner.center(), 8, d.now);
        return;
    }
    p.text_aligned({c.L() + 10, c.T() + 16}, ui::Align::Min, ui::Align::Center, kRow, fill(text::USAGE_SOURCE, u->title),
                   kGrey);
    p.line({c.L() + 4, c.T() + 34}, {c.R() - 4, c.T() + 34}, {1, kLine});
    float y = c.T() + 56;
    // A row too long for the panel cuts its label and, past half the room, its value, so the two never meet.
    const float room = c.R() - c.L() - 20, gap = 12;
    for (const auto& [label, value] : u->rows) {
        float lw = ui.text_size(kUsageRow, label).x, vw = ui.text_size(kUsageRow, value).x;
        if (lw + gap + vw > room) {
            // With room 300 and gap 12, half is 144. A label of 250 and a value of 100 keep the
            // value whole and cut the label to 188. Two texts of 200 get 144 each. A label of 50
            // beside a value of 300 stays whole and leaves the value 238.
            vw = std::min(vw, std::max((room - gap) / 2, room - gap - lw));
            lw = room - gap - vw;
        }
        p.text_aligned({c.L() + 10, y}, ui::Align::Min, ui::Align::Center, kUsageRow, elide(ui, label, kUsageRow, lw),
                       kInk);
        p.text_aligned({c.R() - 10, y}, ui::Align::Max, ui::Align::Center, kUsageRow, elide(ui, value, kUsageRow, vw),
                       kInk);
        y += 32;
    }
    // The loop leaves y one step below the last row's centre, so this line falls 20 under that
    // row. With no rows, y is still at its start and the line and the button simply move up.
    p.line({c.L() + 4, y - 12}, {c.R() - 4, y - 12}, {1, kLine});
    const ui::Rect manage({c.L(), y - 6}, {c.R(), y + 28});
    auto resp = ui.interact(manage, ui::id("usage_manage"), ui::Sense::clicks());
    // Needs the hover result from interact and must come before the text, which would otherwise be
    // painted over.
    Desk::row_bg(ui, p, manage, resp.hovered, false, {"usage_manage_h", 0});
    p.text_aligned({c.L() + 10, manage.center().y}, ui::Align::Min, ui::Align::Center, kUsageRow, text::MANAGE_USAGE,
                   kInk);
    if (resp.clicked) {
        d.popup.id = popup::NONE;
        d.go(kind::SETTINGS, kPlanPage);
    }
}

}  // namespace desk::menus
