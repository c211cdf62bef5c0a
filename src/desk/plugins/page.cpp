// The plugins page: install skills from a GitHub link, link and unlink the account connectors, and look
// through the built-in commands and installed skills (search, tabs, two-click removal).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "desk/desk.hpp"
#include "desk/plugins/line_edit.hpp"
#include "desk/plugins/texts.hpp"
#include "kit/fill.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace desk {

namespace {

namespace pt = plugins::page_text;
using Conn = system::Conn;
using InstallKind = plugins::Install::Kind;

// ---- look -----------------------------------------------------------------------------------------
const ui::FontId kTitleFont{glass::kSerif, 30};
const ui::FontId kHeaderFont{glass::kInterfaceStrong, 15};
const ui::FontId kRowTitleFont{glass::kInterfaceStrong, 14.5f};
const ui::FontId kInstallFont{glass::kInterfaceStrong, 13.5f};
const ui::FontId kTabFont{glass::kInterface, 13};
const ui::FontId kLineFont{glass::kInterface, 12.5f};
const ui::FontId kTagFont{glass::kInterface, 12};
const ui::FontId kEmptyFont{glass::kInterface, 13};
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kFaint = ui::Color::grey(105);
const ui::Color kBorder = ui::Color::grey(52);
const ui::Color kGreen = ui::Color::rgb(74, 222, 128);
const ui::Color kRed = ui::Color::rgb(248, 113, 113);
const ui::Color kAmber = ui::Color::rgb(251, 191, 36);
const ui::Color kBlue = ui::Color::rgb(150, 172, 255);
const ui::Color kNearBlack = ui::Color::rgb(14, 14, 16);
constexpr float kMaxColumn = 820, kTitleTop = 56, kLinkBelowTitle = 40, kLinkHeight = 46;
// kSkillRow is both the step between rows and the divisor that finds the rows in view, so every
// skill and command row must keep this one height.
constexpr float kSearchHeight = 36, kTabsWidth = 250, kConnRow = 70, kSkillRow = 64;
constexpr double kArmedFor = 3;  // seconds a removal stays armed

// The status line of a connector row and its colour.
std::pair<std::string, ui::Color> status_line(const Conn& conn, std::size_t row) {
    // The row indexes the connector table directly, so it must be below the table's size and
    // belong to the same connector as conn.
    const auto& c = system::CONNECTORS[row];
    switch (conn.kind) {
        case Conn::Kind::Checking:
            return {std::string(pt::CHECKING), kGrey};
        case Conn::Kind::Connected:
            return {kit::fill(pt::CONNECTED_AS, {conn.text}), kGreen};
        case Conn::Kind::Off:
            return {kit::fill(pt::OFF_LINE, {c.description, c.maker}), kGrey};
        case Conn::Kind::Setup:
            return {conn.text, kGrey};
        case Conn::Kind::Waiting:
            break;
    }
    // Waiting leaves the switch to end here, which gives the function a return after the switch as
    // well as inside it.
    return {std::string(pt::WAITING), kAmber};
}

}  // namespace

// Lays out, draws and handles input in one pass per frame. y runs down the page as a cursor: each
// section starts where the one before ended, so a section that is left out takes no space. f is
// the strength of the page's appearance: at 0 the faded colours are fully transparent and the
// title, with all that hangs from it, sits 10 lower than at 1.
void Desk::plugins_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float f) {
    auto& pl = plugins;
    auto clip = ui.clip(card);
    ui::Painter pc = p.with_clip(card);
    bool stick = false;
    // The height given here is the one stored at the end of the previous frame, because this
    // frame's is known only after everything is laid out.
    const float top = scroll_area(ui, card, pl.page_scroll, stick, pl.page_height);

    // A connector sign-in started here hands back its page (or its error).
    if (auto outcome = pl.connect_outcome->update([](system::ConnectOutcome& o) { return std::exchange(o, {}); })) {
        // The exchange above left an empty outcome in the slot, so one sign-in opens its page or
        // shows its error once and not on every frame.
        if (outcome->ok())
            ui.open_url(**outcome, true);
        else
            toast(outcome->error());
    }

    // One copy serves the whole frame, so the button, the outcome line and the spoken text agree
    // even if the install thread changes the slot meanwhile.
    const plugins::Install install = pl.install_state->get();
    // Newly installed skills show at once.
    if (install.kind == InstallKind::Done && pl.seen_install != InstallKind::Done) pl.skills.invalidate();
    // Remembering the kind limits the reread above to the frame in which Done first appears;
    // without this, every frame that shows the success message would ask for another read.
    pl.seen_install = install.kind;

    // The column is centred, keeps 40 free on each side and stops growing at 820: a card 700 wide
    // gives 620, one 1000 wide gives 820.
    const float w = std::min(card.width() - 80, kMaxColumn);
    const float cl = card.center().x - w / 2, cr = cl + w;
    const auto faded = [f](ui::Color c) { return c.gamma_multiply(f); };

    // Title.
    const float title = top + kTitleTop + (1 - f) * 10;
    pc.text({cl, title}, kTitleFont, pt::TITLE, faded(kInk));

    // Link box with the Install button.
    const ui::Rect link({cl, title + kLinkBelowTitle}, {cr, title + kLinkBelowTitle + kLinkHeight});
    pc.rect(link, 14, faded(ui::Color::grey(38)), {1, kBorder});
    glass::icon(pc, glass::Icon::GitHub, kGrey, {link.min.x + 20, link.center().y}, 6.5f);
    // The 108 kept free on the right is the button's 90, its margin of 8 and a gap of 10; the 38
    // on the left holds the icon.
    const bool submitted = plugins::line_edit(ui, ui::Rect({link.min.x + 38, link.min.y + 6}, {link.max.x - 108, link.max.y - 6}),
                                              pl.link_text, pt::LINK_HINT, "plug_link");
    ui.focus_home(ui::id("plug_link"));  // the page's place to type: the keyboard rests there after Enter
    const bool busy = install.kind == InstallKind::Busy;
    // A link of nothing but blanks counts as empty, and a running install disables the button too.
    const bool enabled = !busy && !kit::utf8::trim(pl.link_text).empty();
    const ui::Rect button({link.max.x - 8 - 90, link.min.y + 8}, {link.max.x - 8, link.min.y + 38});
    const auto resp = ui.interact(button, ui::id("plug_install"), ui::Sense::clicks());
    // Hover counts only while the button is enabled, so a disabled one does not light up under the
    // pointer.
    const float hover = ui.animate_bool(ui::id("plug_install_hover"), enabled && resp.hovered, 0.12f);
    pc.rect_filled(button, 10, enabled ? ui::Color::grey(226).towards(ui::Color::grey(255), hover) : ui::Color::grey(46));
    if (busy)
        glass::spinner(pc, kNearBlack, button.center(), 6, now);
    else
        pc.text_aligned(button.center(), ui::Align::Center, ui::Align::Center, kInstallFont, pt::INSTALL,
                        enabled ? kNearBlack : kGrey);
    // Enter and a click share this one test, so Enter cannot get past a blank link or a running
    // install. The spinner shows from a later frame, since install still holds the state copied
    // above.
    if (enabled && (resp.clicked || submitted)) start_install();

    // The last install's outcome.
    float y = link.max.y;
    if (install.kind == InstallKind::Done || install.kind == InstallKind::Failed) {
        pc.text_aligned({cl + 4, y + 8 + 11}, ui::Align::Min, ui::Align::Center, kLineFont, install.text,
                        install.kind == InstallKind::Done ? kGreen : kRed);
        // Spoken when it arrives, wherever the keyboard is: a failure as an alert.
        ui.publish_text(ui::id("plug_outcome"), ui::Rect({cl, y + 8}, {cr, y + 8 + 22}),
                        install.kind == InstallKind::Done ? ui::Role::Notification : ui::Role::Alert, install.text);
        // The outcome line pushes everything below it down by 30: the search row starts 10 below
        // the link box without it and 40 below with it.
        y += 8 + 22;
    }

    // Search box and tabs.
    const float srow = y + 10;
    const ui::Rect search({cl, srow}, {cr - 260, srow + kSearchHeight});
    pc.rect(search, 11, faded(ui::Color::grey(38)), {1, kBorder});
    glass::icon(pc, glass::Icon::Search, kGrey, {search.min.x + 18, search.center().y}, 5.5f);
    // The result is ignored because the search needs no Enter: the text is read again each frame
    // and filters as it is typed.
    plugins::line_edit(ui, ui::Rect({search.min.x + 34, search.min.y + 4}, {search.max.x - 10, search.max.y - 4}),
                       pl.search_text, pt::SEARCH_HINT, "plug_search");
    const ui::Rect tabs({cr - kTabsWidth, srow}, {cr, srow + kSearchHeight});
    pc.rect(tabs, 12, ui::Color::grey(33), {1, kBorder});
    const float tab_w = (kTabsWidth - 8) / 3;
    // Keeps the index within the three tabs; a larger value would slide the highlight out of the
    // box and leave no label lit.
    pl.page_tab = std::min(pl.page_tab, 2u);
    // slide is a fractional tab index: on the way from tab 0 to tab 1 it passes 0.5, which puts
    // the highlight halfway across both.
    const float slide = ui.animate_value(ui::id("plug_tab_slide"), float(pl.page_tab), 0.18f);
    pc.rect_filled(ui::Rect({tabs.min.x + 4 + slide * tab_w, tabs.center().y - 14},
                            {tabs.min.x + 4 + (slide + 1) * tab_w, tabs.center().y + 14}),
                   8, ui::Color::grey(46));
    for (unsigned i = 0; i < 3; ++i) {
        const ui::Rect tr({tabs.min.x + 4 + i * tab_w, tabs.min.y + 4}, {tabs.min.x + 4 + (i + 1) * tab_w, tabs.max.y - 4});
        // The lists below are chosen after this, so they follow a click in the same frame; the
        // highlight is already drawn and starts to move in the next.
        if (ui.interact(tr, ui::id("plug_tab", i), ui::Sense::clicks()).clicked) pl.page_tab = i;
        pc.text_aligned(tr.center(), ui::Align::Center, ui::Align::Center, kTabFont, pt::TABS[i],
                        pl.page_tab == i ? kInk : kGrey);
    }

    // mentions expects a folded query, and the row cache further down compares this same string,
    // so added blanks at the ends do not cause a new search.
    const std::string query = kit::fold::fold(kit::utf8::trim(pl.search_text));
    y = srow + 68;

    // Connectors.
    std::vector<std::size_t> conns;
    if (pl.page_tab != 2)
        for (std::size_t i = 0; i < system::CONNECTORS.size(); ++i)
            if (plugins::mentions(system::CONNECTORS[i].name, system::CONNECTORS[i].description, query))
                conns.push_back(i);
    // When no connector matches, the heading goes too and y stays where it is.
    if (!conns.empty()) {
        pc.text({cl, y}, kHeaderFont, pt::CONNECTORS, faded(kInk));
        y += 22;
        // A copy for the whole loop, so that a row's status line and its button come from the same
        // state while sign-ins report from elsewhere.
        const system::ConnRows rows = connectors->get();
        for (std::size_t k = 0; k < conns.size(); ++k) {
            // k is the place on the page and i the connector itself. State, logo, ids and actions
            // go by i, so they stay with their connector when the search shifts the rows.
            const std::size_t i = conns[k];
            const float t = y + kConnRow * float(k), m = t + kConnRow / 2;
            if (k > 0) pc.line({cl, t}, {cr, t}, {1, kBorder});
            // The logo list may be shorter than the connector table or hold empty entries; such a
            // row is drawn without a picture and its text stays in place.
            if (i < logos.size() && logos[i]) {
                const ui::Vec2 size = logos[i].size();
                // Fits the longer side to 26 and keeps the proportions: 52 by 26 is scaled by 0.5
                // to 26 by 13. The 1 in the maximum prevents a division by zero for an image
                // without size.
                const float scale = 26 / std::max({size.x, size.y, 1.0f});
                pc.image(logos[i].id(), ui::Rect::from_center({cl + 14, m}, size * scale), ui::Rect({0, 0}, {1, 1}),
                         ui::Color::grey(255).gamma_multiply(f));
            }
            pc.text_aligned({cl + 42, m - 11}, ui::Align::Min, ui::Align::Center, kRowTitleFont,
                            system::CONNECTORS[i].name, faded(kInk));
            const auto [line, colour] = status_line(rows[i], i);
            pc.text_aligned({cl + 42, m + 11}, ui::Align::Min, ui::Align::Center, kLineFont,
                            elide(ui, line, kLineFont, w - 200), faded(colour));
            const Conn::Kind kind = rows[i].kind;
            // While the state is being checked or a sign-in is pending, the spinner stands in for
            // the button, so the row offers no second connect or disconnect.
            if (kind == Conn::Kind::Checking || kind == Conn::Kind::Waiting) {
                glass::spinner(pc, kBlue, {cr - 30, m}, 6, now);
                continue;
            }
            const std::string_view label = kind == Conn::Kind::Connected ? pt::DISCONNECT : pt::CONNECT;
            const float pw = pill_w(ui, false, label);
            const ui::Rect r({cr - pw, m - 15}, {cr, m + 15});
            const ui::Response pressed = pill(ui, pc, r, kNoIcon, label, ui::id("plug_conn", i), false);
            // Rows share the same button labels, so the description adds the connector's name to
            // tell them apart.
            ui.describe(pressed.id, {ui::Role::Button, std::string(label) + " " + std::string(system::CONNECTORS[i].name)});
            if (!pressed.clicked) continue;
            if (kind == Conn::Kind::Connected) {
                if (auto st = system::disconnect(i, connectors); !st.ok()) toast(st.error());
            } else {
                // The result does not come back here: it arrives in connect_outcome, which the top
                // of this function empties in a later frame.
                system::start_connect(i, connectors, pl.connect_outcome);
            }
        }
        y += kConnRow * float(conns.size()) + 26;
    }

    // Skills and built-in commands.
    if (pl.page_tab != 1) {
        // The rows are found again only when the list, the query or the tab changed, and only the rows
        // in view are drawn: a folder of thousands of skills costs what a screenful does.
        const auto& skills = skills_cached();
        auto& rows = pl.rows;
        // The cached rows are indexes into the skill list, so they must be rebuilt when its
        // generation changes, or they could name the wrong skill or point past the end of a
        // shorter list. The starting tab value, ~0u, differs from every tab, which forces the
        // first build.
        if (rows.generation != pl.skills.generation() || rows.query != query || rows.tab != pl.page_tab) {
            rows.generation = pl.skills.generation();
            rows.query = query;
            rows.tab = pl.page_tab;
            rows.skills.clear();
            rows.commands.clear();
            for (std::size_t i = 0; i < skills.size(); ++i)
                if (plugins::mentions(skills[i].first, skills[i].second, query)) rows.skills.push_back(i);
            for (std::size_t i = 0; i < commands::COMMANDS.size(); ++i)
                if (plugins::mentions(commands::COMMANDS[i].name, commands::COMMANDS[i].description, query))
                    rows.commands.push_back(i);
        }
        const std::size_t count = rows.skills.size() + rows.commands.size();
        // Joins both index lists into one numbering, skills first: with 3 skills and 5 commands, k
        // = 2 is the last skill and k = 4 is rows.commands[1]. k must be below count. The strings
        // are copied, so this is called only for rows that are drawn.
        const auto item = [&](std::size_t k) -> plugins::Entry {
            if (k < rows.skills.size()) {
                const auto& [name, description] = skills[rows.skills[k]];
                return {name, description, false};
            }
            const auto& c = commands::COMMANDS[rows.commands[k - rows.skills.size()]];
            return {std::string(c.name), std::string(c.description), true};
        };
        pc.text({cl, y}, kHeaderFont, pt::SKILLS, faded(kInk));
        y += 22;
        if (count == 0) {
            pc.text_aligned({cl, y + 20}, ui::Align::Min, ui::Align::Center, kEmptyFont, pt::NO_SKILLS, kFaint);
            y += 44;
        }
        // A confirmed removal is only noted in the loop and carried out after it, once this
        // frame's rows are drawn. The name is a copy because each row's entry ends with its turn
        // of the loop.
        std::optional<std::string> picked;
        const ui::Rect view = ui.clip_rect();
        // The clamp comes before the conversion, because turning a negative float into an unsigned
        // index is undefined; rows scrolled above the view do give negative values.
        const auto row_at = [&](float at) {
            return std::size_t(std::clamp((at - y) / kSkillRow, 0.0f, float(count)));
        };
        // One spare row above and the exclusive end below make sure partly visible rows are drawn.
        // With y = 300 and a view from 500 to 900, first is (436 - 300) / 64 = 2 and last is 9 + 2
        // = 11, so rows 2 to 10 are drawn. With no rows both are 0.
        const std::size_t first = row_at(view.min.y - kSkillRow), last = std::min(count, row_at(view.max.y) + 2);
        for (std::size_t k = first; k < last; ++k) {
            const plugins::Entry it = item(k);
            const float t = y + kSkillRow * float(k), m = t + kSkillRow / 2;
            if (k > 0) pc.line({cl, t}, {cr, t}, {1, kBorder});
            glass::icon(pc, it.built_in ? glass::Icon::Bolt : glass::Icon::Book, kGrey, {cl + 14, m}, 6.5f);
            const std::string title = "/" + it.name;
            pc.text_aligned({cl + 42, m - 10}, ui::Align::Min, ui::Align::Center, kRowTitleFont, title, faded(kInk));
            // The tag follows the title on the same line, so its place depends on the measured
            // title width.
            const float tw = glass::text_w(ui, title, kRowTitleFont);
            pc.text_aligned({cl + 42 + tw + 10, m - 10}, ui::Align::Min, ui::Align::Center, kTagFont,
                            it.built_in ? pt::TAG_BUILT_IN : pt::TAG_SKILL, kFaint);
            pc.text_aligned({cl + 42, m + 11}, ui::Align::Min, ui::Align::Center, kLineFont,
                            elide(ui, it.description, kLineFont, w - 160), faded(kGrey));
            // Built-in commands have no folder to delete, so their rows end here without a button.
            if (it.built_in) continue;

            // Removal takes two clicks within a few seconds.
            const ui::Id armed_id = ui::id("plug_rm_armed", it.name);
            const double* armed_at = ui.get_temp<double>(armed_id);
            // The armed state is just the time of the first click, stored under the skill's name
            // so that it follows the skill when rows move. Armed at 10.0, it holds until just
            // before 13.0; after that the label turns back by itself and the next click arms it
            // anew.
            const bool armed = armed_at && now - *armed_at < kArmedFor;
            const std::string_view label = armed ? pt::CONFIRM : pt::REMOVE;
            const float pw = glass::text_w(ui, label, kLineFont) + 46;
            const ui::Rect r({cr - pw, m - 15}, {cr, m + 15});
            const ui::Id pid = ui::id("plug_rm", it.name);
            const auto rr = ui.interact(r, pid, ui::Sense::clicks());
            const float h = ui.animate_bool(pid, rr.hovered, 0.12f);
            if (h > 0.01f) pc.rect_filled(r, 10, ui::Color::white_alpha(std::uint8_t(std::lround(10 * h))));
            const ui::Color ink = (armed ? kRed : kGrey).towards(kInk, h);
            const float lw = glass::text_w(ui, label, kLineFont);
            // Centres icon and label as one group, lw + 16 wide. The button is 46 wider than the
            // label, which leaves 15 on each side.
            const float x0 = r.center().x - (lw + 16) / 2;
            glass::icon(pc, glass::Icon::Trash, ink, {x0 + 5, m}, 5);
            pc.text_aligned({x0 + 16, m}, ui::Align::Min, ui::Align::Center, kLineFont, label, ink);
            // At most one removal is taken per frame. The first click stores the time; only a
            // click on a row already armed when it was drawn picks the skill.
            if (rr.clicked && !picked) {
                if (armed)
                    picked = it.name;
                else
                    ui.insert_temp(armed_id, now);
            }
        }
        y += kSkillRow * float(count);
        if (picked) {
            // Tested here because remove_skill answers a refused name with a success status, which
            // would bring up the message that it was removed.
            if (plugins::removable(*picked)) {
                if (auto st = plugins::remove_skill(*picked); st.ok())
                    toast(kit::fill(pt::REMOVED, {*picked}));
                else
                    toast(kit::fill(pt::REMOVE_FAILED, {st.error()}));
                // Disarms after a failure as well, so another try needs two clicks again, and so
                // does a skill of the same name installed right afterwards.
                ui.remove_temp(ui::id("plug_rm_armed", *picked));
            }
            // Asked for even after a failure, since the deletion may have removed some files
            // before it stopped. The row stays until the new read is taken in.
            pl.skills.invalidate();
        }
    }

    // y and top move together when scrolling, so the difference does not depend on the scroll
    // position. Measured from top, the content gets 120 - 56 = 64 of free space below it.
    pl.page_height = y - (top + kTitleTop) + 120;
}

}  // namespace desk
