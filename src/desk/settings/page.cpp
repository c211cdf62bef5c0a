// The settings view: the navigation rail with its outside links, the scrolling centred column with the
// page title and the titled cards of rows every page draws.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "account/account.hpp"
#include "desk/desk.hpp"
#include "desk/settings/settings.hpp"
#include "desk/layout.hpp"
#include "desk/settings/texts.hpp"

namespace desk::settings {

namespace {

const ui::FontId kGroupFont{glass::kInterface, 12.5f};
const ui::FontId kNavFont{glass::kInterface, 14};
const ui::FontId kTitleFont{glass::kInterfaceStrong, 26};
const ui::FontId kCardTitleFont{glass::kInterface, 13.5f};
const ui::FontId kLabelFont{glass::kInterfaceStrong, 14};
const ui::FontId kDescFont{glass::kInterface, 12.5f};
const ui::FontId kCtrlFont{glass::kInterface, 13.5f};
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kSecondary = ui::Color::grey(150);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kCardFill = ui::Color::grey(38);
const ui::Color kLine = ui::Color::grey(52);

// Rounding and clamping come before the cast, because converting a double outside the target's
// range is undefined: 260.4 becomes 255 and -3 becomes 0.
std::uint8_t byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// A pill control at the row's right end; its interaction response.
ui::Response pill(Column& c, ui::Id id, float width, float ym, bool danger, std::string_view label,
                  bool chevron) {
    // The pill ends 14 inside the column's right edge and is 30 high, centred on ym. The caller
    // passes a width measured for the same label and chevron choice.
    const ui::Rect r({c.cr - 14 - width, ym - 15}, {c.cr - 14, ym + 15});
    const ui::Response resp = c.ui.interact(r, id, ui::Sense::clicks());
    // h eases between 0 and 1 as the pointer enters and leaves. Its id is derived from the
    // control's own, so each pill keeps an animation of its own.
    const float h = c.ui.animate_bool(ui::id("set_h", id), resp.hovered, 0.14f);
    // Hovering brightens the fill: the danger red goes from 70, 32, 32 to 95, 40, 40 and the grey
    // from 46 to 58.
    const ui::Color fill = danger ? ui::Color::rgb(byte(70 + 25.0 * h), byte(32 + 8.0 * h), byte(32 + 8.0 * h))
                                  : ui::Color::grey(byte(46 + 12.0 * h));
    c.p.rect(r, 9, fill, {1, kLine});
    // With a chevron the label starts at the left to leave the right end for the arrow; without
    // one it is centred.
    if (chevron) {
        c.p.text_aligned({r.min.x + 12, ym}, ui::Align::Min, ui::Align::Center, kCtrlFont, label,
                         c.faded(kInk));
        glass::icon(c.p, glass::Icon::ChevronDown, kSecondary, {r.max.x - 14, ym}, 3.8f);
    } else {
        c.p.text_aligned(r.center(), ui::Align::Center, ui::Align::Center, kCtrlFont, label,
                         danger ? ui::Color::rgb(245, 140, 140) : kInk);
    }
    return resp;
}

void rail(Desk& d, ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::size_t current, float rail_w) {
    const float L = rect.min.x;
    float y = rect.min.y + 8;
    std::string_view group;
    for (std::size_t i = 0; i < SETTINGS_PAGES.size(); ++i) {
        const PageInfo& info = SETTINGS_PAGES[i];
        // A heading is drawn wherever the group differs from the previous page's, so pages of one
        // group must stand next to each other in SETTINGS_PAGES or their heading would appear
        // twice.
        if (i == 0 || info.group != group) {
            // The first heading sits 4 below the rail's top margin, while later ones get 12 to set
            // the groups apart. Items are 30 high and 32 apart.
            y += i == 0 ? 4 : 12;
            p.text_aligned({L + 10, y + 8}, ui::Align::Min, ui::Align::Center, kGroupFont, info.group, kSecondary);
            y += 22;
            group = info.group;
        }
        const ui::Rect item({L, y}, {L + rail_w, y + 30});
        const ui::Response r = ui.interact(item, ui::id("set_nav", i), ui::Sense::clicks());
        const bool selected = i == current;
        ui::Access tab{ui::Role::Tab, info.label};
        tab.selected = selected;
        ui.describe(r.id, tab);
        if (selected) ui.focus_home(r.id);  // the page has no composer: a lost focus lands on its section
        Widgets::row_bg(ui, p, item, r.hovered, selected, {"set_nav_h", static_cast<std::int64_t>(i)});
        const ui::Color color = selected ? kInk : kSoft;
        const float mid = item.center().y;
        glass::icon(p, info.icon, color, {L + 17, mid}, 6);
        p.text_aligned({L + 34, mid}, ui::Align::Min, ui::Align::Center, kNavFont, info.label, color);
        if (r.clicked) {
            // One scroll position serves all the pages, so it goes back to the top before another
            // page is shown.
            d.settings_scroll = 0;
            d.go(kind::SETTINGS, static_cast<std::uint32_t>(i));
        }
        y += 32;
    }

    y += 14;
    const std::string base = account::base();
    // The order must match labels::LINKS, because the same index picks the visible label and the
    // address that a click opens.
    const std::string links[] = {std::string(labels::SUPPORT_MAILTO), base + std::string(labels::EVOLVES_PATH),
                                 base};
    for (std::size_t i = 0; i < std::size(links); ++i) {
        const ui::Rect item({L, y}, {L + rail_w, y + 30});
        const ui::Response r = ui.interact(item, ui::id("set_ext", i), ui::Sense::clicks());
        ui.describe(r.id, {ui::Role::Link, labels::LINKS[i]});
        const float h = ui.animate_bool(ui::id("set_ext_h", i), r.hovered, 0.14f);
        // The highlight is skipped while it is practically invisible; fully hovered it reaches an
        // alpha of 10 out of 255.
        if (h > 0.01f) p.rect_filled(item, 10, ui::Color::white_alpha(static_cast<std::uint8_t>(10 * h)));
        const float mid = item.center().y;
        p.text_aligned({L + 14, mid}, ui::Align::Min, ui::Align::Center, kNavFont, labels::LINKS[i], kSoft);
        glass::icon(p, glass::Icon::Share, kSecondary, {L + rail_w - 16, mid}, 5);
        if (r.clicked) ui.open_url(links[i], true);
        y += 32;
    }
}

}  // namespace

// Label and description are copied into the row, so callers may pass views of temporary strings,
// as kit::fill results are.
Row row(std::string_view label, std::string_view description, Ctrl ctrl) {
    return Row{std::string(label), std::string(description), std::move(ctrl)};
}

// True while this very action was asked for less than CONFIRM_WINDOW ago. It changes nothing, so a
// page can call it while drawing to choose the button's text.
bool armed(const Desk& d, const std::string& what) {
    return d.confirm_at && d.confirm_at->first == what && d.now - d.confirm_at->second < CONFIRM_WINDOW;
}

// The first call stores the action and the time and returns false; a second one for the same
// action within the window clears them and returns true. Only one action is held at a time, so
// asking for another replaces it, and a late second click arms anew.
bool confirm(Desk& d, const std::string& what) {
    if (armed(d, what)) {
        d.confirm_at.reset();
        return true;
    }
    d.confirm_at = std::pair{what, d.now};
    return false;
}

void Column::box(const ui::Rect& r) const {
    p.rect(r, 14, faded(kCardFill), {1, faded(kLine)});
}

namespace {
// "Connect", "Clear" or "Delete" alone does not say what it acts on: a row's button is named with its
// row ("Connect GitHub"), a row whose label already says it by that label ("Clear browsing data"), and
// a row labelled with the button's own word by its card ("Refresh" in the usage card).
std::string button_name(std::string_view text, std::string_view label, std::string_view card) {
    // The cast matters because std::tolower is undefined for negative values, which bytes of UTF-8
    // text can have where char is signed.
    auto lower = [](std::string_view v) {
        std::string out(v);
        for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string t = lower(text), l = lower(label);
    // Equality has to be tested before the search, since a label equal to the button's word also
    // contains it and would return that word alone.
    if (l == t) return std::string(text) + " " + std::string(card);
    if (l.find(t) != std::string::npos) return std::string(label);
    return std::string(text) + " " + std::string(label);
}
}  // namespace

// Adds up the heights that the latest card call left behind, so it answers for that card only,
// until the next one. With heights of 60 and 80, row 2 starts 140 below the box's top; an index
// past the end gives the bottom of the box.
float Column::row_top(std::size_t index) const {
    float top = last_box_top;
    for (std::size_t i = 0; i < index && i < last_heights.size(); ++i) top += last_heights[i];
    return top;
}

// Works in two passes: the heights are measured first, because the box has to be painted before
// the rows that lie on it, then each row is drawn and its control asked for a click. The id must
// differ between the cards of a page, since the controls' ids are made from it and the row number.
// Afterwards y stands at the bottom of the box, where the next card or the page continues.
Click Column::card(std::string_view title, std::string_view id, const std::vector<Row>& rows) {
    // The gap comes before every card but the first, which is why a page can set cards to 0 to
    // start without one.
    if (cards++ > 0) y += CARD_GAP;
    p.text_aligned({cl + 4, y + 8}, ui::Align::Min, ui::Align::Center, kCardTitleFont, title, faded(kSecondary));
    ui.publish_text(ui::id("set_card_title", id), ui::Rect({cl, y}, {cr, y + 16}), ui::Role::Heading, title, 2);
    float total = 0;
    last_heights.clear();
    // A wrapped description keeps the one-line row's margins above and below its lines.
    const float line_h = glass::para_h(ui, "Ag", kDescFont, w);
    // A height of 0 marks a row that does not wrap and keeps it out of the tall layout below.
    std::vector<float> wrapped_h(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        float h = row_height(r);
        if (r.wrap && !r.description.empty()) {
            wrapped_h[i] = glass::para_h(ui, r.description, kDescFont, w - 200);
            h = std::max(h, ROW_TALL + wrapped_h[i] - line_h);
        }
        last_heights.push_back(h);
        total += h;
    }
    const float top = y + CARD_HEAD;
    last_box_top = top;
    box(ui::Rect({cl, top}, {cr, top + total}));

    Click click;
    const ui::Rect clip = p.clip_rect();
    float yt = top;
    // Rows outside the view are drawn too (the clip drops their pixels): their controls stay Tab stops
    // that scroll into view.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const float yb = yt + last_heights[i];
        {
            const float ym = (yt + yb) / 2;
            if (i > 0) p.line({cl + 14, yt}, {cr - 14, yt}, {1, faded(kLine)});
            const bool described = !row.description.empty();
            // A row that may wrap but needs just one line is laid out like an ordinary one.
            const bool tall = wrapped_h[i] > line_h;
            // In a tall row the label keeps its distance from the top instead of following the
            // middle, which moves down as the description grows. Otherwise it sits 9 above the
            // middle, or on it when there is no description.
            p.text_aligned({cl + 16, tall ? yt + ROW_TALL / 2 - 9 : described ? ym - 9 : ym}, ui::Align::Min,
                           ui::Align::Center, kLabelFont, row.label, faded(kInk));
            if (tall) {
                // Half a line is taken off so that the middle of the first line, not its top edge,
                // lies at DESC_MIDDLE.
                const float top = yt + DESC_MIDDLE - line_h / 2;
                glass::para(p, row.description, kDescFont, faded(kSecondary), {cl + 16, top}, w - 200);
                ui.publish_text(ui::id("set_desc", id, static_cast<std::int64_t>(i)),
                                ui::Rect({cl + 16, top}, {cr - 200, top + wrapped_h[i]}), ui::Role::StaticText,
                                row.description);
            } else if (described) {
                p.text_aligned({cl + 16, ym + 10}, ui::Align::Min, ui::Align::Center, kDescFont,
                               elide_with([this](std::string_view t) { return glass::text_w(ui, t, kDescFont); },
                                          row.description, w - 200, "\u2026"),
                               faded(kSecondary));
                // Cut to fit on screen; read whole.
                ui.publish_text(ui::id("set_desc", id, static_cast<std::int64_t>(i)),
                                ui::Rect({cl + 16, ym + 2}, {cr - 200, ym + 18}), ui::Role::StaticText, row.description);
            }
            // The row number is part of the ids, so a control's identity follows its position and
            // not its label.
            const auto r = static_cast<std::int64_t>(i);
            bool hit = false;
            switch (row.ctrl.tag) {
                case Ctrl::Tag::Switch:
                    // The switch only reports the click; the value is the caller's to flip, and
                    // the row is drawn from it again in the next frame.
                    hit = Widgets::switch_(ui, p, row.ctrl.on, {id, r}, cr - 36, ym, row.label);
                    break;
                case Ctrl::Tag::Button:
                case Ctrl::Tag::Danger: {
                    const bool danger = row.ctrl.tag == Ctrl::Tag::Danger;
                    const ui::Id bid = ui::id("set_btn", id, r);
                    // Button and Danger differ in colour only and report their click in the same
                    // way.
                    hit = pill(*this, bid, Widgets::pill_w(ui, false, row.ctrl.text), ym, danger, row.ctrl.text, false)
                              .clicked;
                    ui::Access button{ui::Role::Button, {}};
                    const std::string name = button_name(row.ctrl.text, row.label, title);
                    button.label = name;
                    button.description = row.description;
                    ui.describe(bid, button);
                    break;
                }
                case Ctrl::Tag::Value: {
                    const ui::Id vid = ui::id("set_val", id, r);
                    hit = pill(*this, vid, Widgets::pill_w(ui, true, row.ctrl.text), ym, false, row.ctrl.text, true)
                              .clicked;
                    // The accessible label is the row's, and the current value is given as the
                    // description, since the pill itself shows nothing but the value.
                    ui::Access combo{ui::Role::ComboBox, row.label};
                    combo.description = row.ctrl.text;
                    ui.describe(vid, combo);
                    break;
                }
                // Plain text takes no clicks, so a card with only such rows returns an empty
                // Click.
                case Ctrl::Tag::Text:
                    p.text_aligned({cr - 16, ym}, ui::Align::Max, ui::Align::Center, kCtrlFont, row.ctrl.text,
                                   faded(kSoft));
                    break;
                case Ctrl::Tag::Link: {
                    // The whole row is the target here, not just the icon at its end, so the area
                    // spans the column from yt to yb.
                    const ui::Response resp = ui.interact(ui::Rect({cl, yt}, {cr, yb}), ui::id("set_link", id, r), ui::Sense::clicks());
                    ui::Access link{ui::Role::Link, row.label};
                    link.description = row.description;
                    ui.describe(resp.id, link);
                    if (resp.hovered)
                        p.rect_filled(ui::Rect({cl + 2, yt + 2}, {cr - 2, yb - 2}), 12, ui::Color::white_alpha(6));
                    glass::icon(p, glass::Icon::Share, resp.hovered ? kInk : kSecondary, {cr - 22, ym}, 5);
                    hit = resp.clicked;
                    break;
                }
                case Ctrl::Tag::None:
                    break;
            }
            // One Click is kept per card, with the index into the rows passed in; callers map it
            // back to their own data by that order.
            if (hit) click = Click{true, i};
        }
        yt = yb;
    }
    y = top + total;
    return click;
}

}  // namespace desk::settings

namespace desk {

void Desk::settings_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::size_t page, float fade) {
    using namespace settings;
    // A page number beyond the table opens the last page instead of reading past its end.
    const std::size_t current = std::min(page, SETTINGS_PAGES.size() - 1);
    // A narrow view narrows the rail, then the column, so the column never slides under the rail.
    const float rail_room = layout::settings_rail(rect.width());
    // The rail is drawn narrower than its room by a fixed amount, so the space between it and the
    // column stays the same when the view shrinks.
    rail(*this, ui, p, rect, current, rail_room - (240 - RAIL_W));

    const ui::Rect area({rect.min.x + rail_room, rect.min.y}, rect.max);
    // The painter's clip cuts the drawing and the Ui's clip covers the controls, so both are
    // needed. The scope object has to live until the page has been drawn.
    ui::Painter cp = p.with_clip(p.clip_rect().intersect(area));
    const auto clip_scope = ui.clip(area);
    bool stick = false;
    // The scroll range rests on the height measured in the previous frame, as this frame's content
    // is not laid out yet. The returned y0 is where the content starts after scrolling.
    const float y0 = scroll_area(ui, area, settings_scroll, stick, settings_height);
    const float w = layout::settings_column(area.width());
    const float cl = area.center().x - w / 2;

    Column col{ui, cp, cl, cl + w, w, 0, y0, fade, 0, now};
    // During the fade the title rises by 10: at a fade of 0.5 it is still 5 too low. The first
    // card is placed from title_y, so the whole page moves along.
    const float title_y = y0 + 56 + (1 - fade) * 10;
    cp.text_aligned({cl, title_y}, ui::Align::Min, ui::Align::Center, kTitleFont, SETTINGS_PAGES[current].label,
                    col.faded(kInk));
    col.y = title_y + 44;

    // Each page draws into the same column and moves col.y down as it goes; the height below
    // depends on that.
    switch (current) {
        case page::GENERAL:
            general_page(*this, col);
            break;
        case page::ACCOUNT:
            account_page(*this, col);
            break;
        case page::PLAN:
            plan_page(*this, col);
            break;
        case page::PRIVACY:
            privacy_page(*this, col);
            break;
        case page::MEMORY:
            memory_page(*this, col);
            break;
        case page::APPEARANCE:
            appearance_page(*this, col);
            break;
        case page::AGENTS:
            agents_page(*this, col);
            break;
        case page::MODELS:
            models_page(*this, col);
            break;
        case page::CONNECTORS:
            connectors_page(*this, col);
            break;
        case page::KEYBOARD:
            keyboard_page(*this, col);
            break;
        // An index without a case shows its title and no cards.
        default:
            break;
    }

    // Subtracting y0 takes the scrolling out of the height: col.y at 900 with y0 at -100 gives 900
    // + 300 + 100 = 1300. The 300 leaves free space under the last card, and the content counts as
    // at least as high as the view.
    settings_height = std::max(col.y + 300 - y0, rect.height());
}

}  // namespace desk
