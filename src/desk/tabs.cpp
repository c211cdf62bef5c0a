// The tab strip: history buttons, one tab per view with its close button, the new-tab and browser
// buttons, the window's drag area, and the close or switch the user asked for.
#include <algorithm>
#include <cmath>

#include "desk/desk.hpp"
#include "desk/layout.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

// Four shades carry the strip's states: kInk for the active tab and a hovered cross, kSoft for
// other labels, kGrey for other icons and a cross at rest, kDead for a history button with nowhere
// to go.
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kDead = ui::Color::grey(105);
const ui::FontId kLabel{glass::kInterface, 13};

glass::Icon tab_icon(std::uint32_t k) {
    switch (k) {
        case kind::PROJECTS:
            return glass::Icon::Folder;
        case kind::PLUGINS:
            return glass::Icon::Plug;
        case kind::CODE_HOME:
        case kind::SESSION:
            return glass::Icon::Code;
        case kind::SETTINGS:
            return glass::Icon::Settings;
        default:
            return glass::Icon::Chat;
    }
}

}  // namespace

// A tab's label for its view.
std::string tab_label(const Desk& d, View v) {
    // v.arg means something different for each kind: a position in d.chats or d.sessions, or a
    // settings page. The home, projects and plugins views ignore it.
    switch (v.kind) {
        case kind::CHAT_HOME:
            return std::string(texts::NEW_CHAT);
        case kind::CHAT:
            // A position past the end of the list gives the plain word instead of reading out of
            // bounds.
            return v.arg < d.chats.size() ? d.chats[v.arg].title : std::string(texts::CHAT);
        case kind::PROJECTS:
            return std::string(texts::PROJECTS);
        case kind::PLUGINS:
            return std::string(texts::PLUGINS);
        case kind::CODE_HOME:
            return std::string(texts::NEW_SESSION);
        case kind::SESSION:
            return v.arg < d.sessions.size() ? d.sessions[v.arg].title : std::string(texts::SESSION);
        case kind::SETTINGS:
            // The page number is clamped to the last entry: with ten pages, arg 2 reads "Settings
            // · Account", and arg 14 becomes 9 and reads "Settings · Keyboard shortcuts".
            return std::string(texts::SETTINGS_TAB) +
                   std::string(
                       texts::SETTINGS_PAGES[std::min<std::size_t>(v.arg, texts::SETTINGS_PAGES.size() - 1)]);
        default:
            return {};
    }
}

void Desk::tab_strip(ui::Ui& ui, ui::Painter& p, const ui::Rect& strip, float side) {
    const float cy = strip.center().y;
    Tab& cur = tabs[active];
    // Returns true only in the frame of a click, and never for a dead button, so history_back()
    // and history_forward() run only when their stack has an entry. Both branches cover the same
    // 26 by 26 area, and the dead icon's 5.8 nearly equals the 0.45 * 13 = 5.85 of icon_btn, so
    // nothing jumps when the state changes.
    auto history_button = [&](glass::Icon icon, const char* id, float x, bool live, std::string_view name) {
        if (!live) {
            // Stays in the tree, announced as disabled.
            const ui::Response r = ui.interact(ui::Rect::from_center({x, cy}, {26, 26}), ui::id("icon_btn", id),
                                               ui::Sense::clicks());
            ui.describe(r.id, {ui::Role::Button, name, false});
            glass::icon(p, icon, kDead, {x, cy}, 5.8f);
            return false;
        }
        return icon_btn(ui, p, icon, id, x, cy, 13, false, name).clicked;
    };
    if (history_button(glass::Icon::ChevronLeft, "hist_back", side + 18, !cur.back.empty(), texts::names::BACK))
        history_back();
    // Reads tabs[active] afresh, because history_back() may just have run.
    if (history_button(glass::Icon::ChevronRight, "hist_fwd", side + 44, !tabs[active].forward.empty(),
                       texts::names::FORWARD))
        history_forward();

    const float start = side + 62;
    const float limit = strip.max.x - chrome_width;
    // The row ends where the new-tab button still fits left of the browser button; many tabs shrink,
    // then the row shows a run of them around the active one.
    const float globe_left = strip.max.x - 30 - 14;
    // The 28 holds the new-tab button, whose centre lies 14 past the row and whose radius is 13,
    // so it ends at 27; the 8 is a gap. With limit 1000 left of globe_left, the row stops at 964.
    const float row_limit = std::min(limit, globe_left) - 8 - 28;
    // The wheel over the row moves the run of shown tabs; a new active tab brings it back into view.
    const ui::Rect row_rect({start, strip.min.y}, {row_limit, strip.max.y});
    if (const ui::Vec2 wheel = ui.scroll_delta(); (wheel.x != 0 || wheel.y != 0) && ui.pointer_pos() && row_rect.contains(*ui.pointer_pos())) {
        // A sideways wheel wins over a vertical one. Only the sign counts, so the run moves one
        // tab a frame however far the wheel turned.
        const float step = wheel.x != 0 ? wheel.x : wheel.y;
        if (step > 0 && tab_first > 0) --tab_first;
        if (step < 0) ++tab_first;
    }
    // True only in the frame where the active tab differs from the one last drawn, so it must be
    // worked out before tab_followed is updated. Otherwise the wheel could never move the active
    // tab out of view.
    const bool follow = active != tab_followed;
    tab_followed = active;
    const layout::TabRow row =
        layout::tab_row(start, row_limit, limit - 60 - start, tabs.size(), active, tab_first, follow);
    // Keeps the start the layout settled on, so the next wheel step counts from what is on screen.
    tab_first = row.first;
    const float w = row.w;
    // Requests are only noted inside the loop and carried out after it, since closing a tab there
    // would shift the positions still being drawn.
    std::optional<std::size_t> close, switch_to;
    float x = start;
    for (std::size_t i = row.first; i < row.first + row.count; ++i, x += w + 6) {
        const ui::Rect r({x, cy - 15}, {x + w, cy + 15});
        const bool is_active = i == active;
        auto resp = ui.interact(r, ui::id("tab", i), ui::Sense::clicks());
        const std::string label = tab_label(*this, tabs[i].view);
        ui::Access tab_access{ui::Role::Tab, label};
        tab_access.selected = is_active;
        ui.describe(resp.id, tab_access);
        const float h = ui.animate_bool(ui::id("tab_h", i), resp.hovered, 0.14f);
        if (is_active)
            p.rect(r, 10, ui::Color::grey(46), {1, ui::Color::grey(52)});
        else if (h > 0.01f)
            p.rect_filled(r, 10, ui::Color::white_alpha(static_cast<std::uint8_t>(std::floor(10 * h))));
        const View v = tabs[i].view;
        glass::icon(p, tab_icon(v.kind), is_active ? kInk : kGrey, {x + 16, cy}, 5.5f);
        // The 56 is 30 for the icon on the left and 26 on the right. The cross covers w - 23 to w
        // - 5, so the label stops 3 points before it.
        p.text_aligned({x + 30, cy}, ui::Align::Min, ui::Align::Center, kLabel,
                       elide(ui, label, kLabel, w - 56), is_active ? kInk : kSoft);
        if (is_active || resp.hovered) {
            const ui::Vec2 c{x + w - 14, cy};
            auto xr =
                ui.interact(ui::Rect::from_center(c, {18, 18}), ui::id("tab_x", i), ui::Sense::clicks());
            ui.describe(xr.id, {ui::Role::Button, std::string(texts::names::CLOSE_TAB) + label});
            if (xr.hovered) p.circle_filled(c, 9, ui::Color::white_alpha(18));
            glass::icon(p, glass::Icon::Close, xr.hovered ? kInk : kGrey, c, 3.8f);
            if (xr.clicked) close = i;
        }
        if (resp.middle_clicked) close = i;
        // A cross or middle click noted earlier in this pass cancels the switch, so closing a
        // background tab doesn't also activate it.
        if (resp.clicked && !close) switch_to = i;
        if (resp.secondary_clicked) {
            // A second right click on the same tab closes its menu; one on another tab moves the
            // menu there.
            if (popup.id == popup::TAB_CONTEXT && popup.arg == i) {
                popup.id = popup::NONE;
            } else {
                // The menu hangs from a one-point box at the pointer, or at the tab's centre when
                // the response carries no pointer position.
                const ui::Vec2 pt = resp.pointer.value_or(r.center());
                popup = Popup{popup::TAB_CONTEXT, 0, static_cast<std::uint32_t>(i),
                              ui::Rect(pt, pt + ui::Vec2{1, 1}), now};
            }
        }
    }
    // Takes off the gap added after the last tab. Three tabs of 160 from 100 leave x at 598, so
    // the row ends at 592.
    const float row_end = x - 6;
    if (icon_btn(ui, p, glass::Icon::Plus, "tab_new", row_end + 14, cy, 13, false, texts::names::NEW_TAB).clicked)
        new_tab();

    const ui::Vec2 globe{strip.max.x - 30, cy};
    if (browser.panel_open) p.circle_filled(globe, 14, ui::Color::grey(46));
    if (icon_btn(ui, p, glass::Icon::Globe, "browser_toggle", globe.x, globe.y, 14, browser.panel_open,
                 texts::names::BROWSER)
            .clicked)
        browser.panel_open = !browser.panel_open;

    // Starts 7 points past the new-tab button's right edge, so that button keeps its clicks.
    drag_rect = ui::Rect({row_end + 34, strip.min.y}, {limit - 50, strip.max.y});

    // A close takes precedence over a switch, and a click on the tab already active does nothing.
    if (close)
        close_tab(*close);
    else if (switch_to && *switch_to != active)
        switch_tab(*switch_to);
}

}  // namespace desk
