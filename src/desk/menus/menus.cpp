// The popup frame: one open popup at a time, placed next to the control that opened it, growing in
// with a slight overshoot, blocking what lies beneath, closed by a click elsewhere; and the menu row
// the list popups share.
#include "desk/menus/menus.hpp"

#include <algorithm>
#include <cmath>

#include "desk/models.hpp"
#include "platform/keys.hpp"

namespace desk {

namespace menus {

namespace {

// Turns the popup state into a sized, placed and animated panel once per frame, then hands its
// inner rectangle to the content function chosen by the popup's id. Sizes are worked out from the
// data the contents draw, so panel_size and a content's layout have to change together. place
// picks the side of the anchor, and progress, scale and scaled derive the drawn rectangle from the
// time since opening. Desk::menus works from a copy of the popup state, because the content it
// runs may close that popup or open another.
const ui::Color kBackdrop = ui::Color::grey(40);
const ui::Color kIcon{205, 205, 212, 255};
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kHint = ui::Color::grey(150);
const ui::FontId kRowFont{glass::kInterface, 14};
const ui::FontId kHintFont{glass::kInterface, 11.5f};
constexpr float kRowPitch = 44, kRowHeight = 42;
constexpr float kBackdropRadius = 16;
constexpr float kInset = 8;

// The extra covers what is not a row: three recent folders and the open row give 4 * 44 + 16 =
// 192, the 16 being the inset above and below.
float rows_height(std::size_t rows, float pitch, float extra) { return float(rows) * pitch + extra; }

}  // namespace

std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    // One placeholder is replaced; a pattern without one comes back unchanged.
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

ui::Vec2 panel_size(const Desk& d, const Popup& pop) {
    switch (pop.id) {
        case popup::EFFORT: return {300, 120};
        case popup::CONTEXT: return {320, 292};
        case popup::MODEL:
        case popup::CODE_MODEL: {
            // An empty result keeps one row's height for the line saying so. The picker filters
            // again after its text field has run, so the panel follows a changed query one frame
            // later.
            const std::size_t n = Desk::model_choices(d.model_query).size();
            return {300, rows_height(std::max<std::size_t>(n, 1), 42, 52)};
        }
        case popup::THREAD_MENU: return {210, 148};
        case popup::ACCESS: return {280, 198};
        case popup::FOLDERS: return {360, rows_height(d.recent_folders.size() + 1, kRowPitch, 16)};
        case popup::BRANCHES: {
            if (!d.repo) return {320, 86};
            // Six is the row limit that branches() applies too; the 86 hold the new worktree row,
            // the path line and the insets, so eight branches give 6 * 44 + 86 = 350.
            return {320, rows_height(std::min<std::size_t>(d.repo->branches.size(), 6), kRowPitch, 86)};
        }
        case popup::USER: return {264, 369};
        case popup::USAGE: {
            const auto u = d.usage_snapshot();
            return {300, u ? rows_height(u->rows.size(), 32, 110) : 142.0f};
        }
        case popup::THREAD_CONTEXT:
        case popup::TAB_CONTEXT: {
            const auto items = d.context_items(pop);
            // A flagged item still counts as a row and adds 9: five items with one separator give
            // 5 * 32 + 12 + 9 = 181.
            const auto seps = std::count_if(items.begin(), items.end(), [](const ContextItem& i) { return i.separator; });
            return {240, rows_height(items.size(), 32, 12 + 9 * float(seps))};
        }
        case popup::KEY_ENTRY: return {380, 176};
        case popup::ADD_SERVER: return {420, 214};
        default: return {0, 0};
    }
}

ui::Rect place(const ui::Rect& anchor, ui::Vec2 size, const ui::Rect& window, float right_limit) {
    const float left = window.min.x + kMargin;
    // The upper bound is raised to the left margin because std::clamp needs its bounds in order; a
    // panel too wide for the room then starts at that margin.
    const float x = std::clamp(anchor.min.x, left, std::max(right_limit - size.x - kMargin, left));
    float y = anchor.max.y + kMargin;
    // The 12 is the gap of 8 plus 4 to spare: an anchor ending at 700 with a panel 262 high needs
    // 974, so in a window ending at 960 it goes above.
    if (anchor.max.y + size.y + 12 > window.max.y) y = anchor.min.y - kMargin - size.y;
    return ui::Rect::from_xywh(x, y, size.x, size.y);
}

float progress(double since_open) {
    return static_cast<float>(std::clamp(since_open / kOpening, 0.0, 1.0));
}

float scale(float t) {
    const float u = t - 1;
    // A cubic that starts at 0, peaks at 1.08 when t is 0.6 and settles at 1, so the panel grows
    // from 0.94 through about 1.005 to full size.
    const float e = 1 + 2.5f * u * u * u + 1.5f * u * u;
    return 0.94f + 0.06f * e;
}

ui::Rect scaled(const ui::Rect& r, float s, bool below) {
    const float cx = r.center().x, hw = r.width() * s / 2, h = r.height() * s;
    if (below) return ui::Rect({cx - hw, r.min.y}, {cx + hw, r.min.y + h});
    return ui::Rect({cx - hw, r.max.y - h}, {cx + hw, r.max.y});
}

void hover_fill(ui::Painter& p, const ui::Rect& r, float hover) {
    if (hover > 0.01f)
        p.rect_filled(r, 10, ui::Color::white_alpha(static_cast<std::uint8_t>(std::min(255.0f, std::round(10 * hover)))));
}

}  // namespace menus

// ---- the frame --------------------------------------------------------------------------------------

void Desk::menus(ui::Ui& ui, ui::Painter&) {
    // A typed key never outlives its dialog, so it is never offered to another provider.
    const ui::Id key_shown = ui::id("key_entry_shown");
    if (popup.id == popup::KEY_ENTRY) {
        const double* shown = ui.get_temp<double>(key_shown);
        if (!shown || *shown != popup.opened_at) {
            key_input.clear();
            ui.insert_temp(key_shown, popup.opened_at);
        }
    } else {
        key_input.clear();
        ui.remove_temp(key_shown);
    }
    // Comes after the key handling above, so a typed key is cleared even when no popup is open.
    if (popup.id == popup::NONE) return;

    const Popup open = popup;
    const ui::Rect window = ui.screen_rect();
    const float right = clear_of_web_view(window).max.x;
    const ui::Vec2 size = menus::panel_size(*this, open);
    const ui::Rect placed = menus::place(open.anchor, size, window, right);
    // The side is read back from the result: a panel above the anchor starts higher than the
    // anchor's bottom edge.
    const bool below = placed.min.y >= open.anchor.max.y;
    const float t = menus::progress(now - open.opened_at);
    const ui::Rect drawn = menus::scaled(placed, menus::scale(t), below);

    auto layer = ui.layer("popup", {drawn, true, menus::kLayerOrder});
    ui::Painter lp = layer.painter();
    ui.interact(drawn, ui::id("popup_panel"), ui::Sense::clicks());
    ui.describe(ui::id("popup_panel"), {ui::Role::None});  // a backdrop, not a control

    bool click_ended = false, outside = false;
    for (ui::Button b : {ui::Button::Primary, ui::Button::Secondary, ui::Button::Middle}) {
        if (!ui.button_clicked(b)) continue;
        click_ended = true;
        // A click on the anchor does not count as outside, which leaves it to the control there.
        if (auto at = ui.pointer_pos(); at && !drawn.contains(*at) && !open.anchor.contains(*at)) outside = true;
    }
    // Worked out anew in each frame, so a click ignored during the grace time does not close the
    // popup later.
    const bool close = outside && now - open.opened_at > menus::kClickGrace;

    const float u = 1 - t;
    glass::pebble(lp, drawn, menus::kBackdrop, menus::kBackdropRadius, 1 - u * u * u);
    // For the first 0.11 seconds the content function is not called, so its rows take no clicks or
    // keys; after that the opacity rises from 0 to 1, being 0.5 at t = 0.75.
    if (t >= 0.5f) {
        const float a = std::min(1.0f, (t - 0.5f) * 2);
        ui::Painter faded = lp.with_opacity(a);
        // The first frame of content for this opening (by time and popup).
        const ui::Id shown = ui::id("popup_content_shown");
        const std::pair<double, std::uint8_t> mark{open.opened_at, open.id};
        const auto* last = ui.get_temp<std::pair<double, std::uint8_t>>(shown);
        // Compared before the new mark is stored, since last points at the stored value.
        const bool first = !last || *last != mark;
        ui.insert_temp(shown, mark);
        menus::Content c{ui, faded, lp, drawn.shrink(menus::kInset), a, first, click_ended};
        switch (open.id) {
            case popup::EFFORT: menus::effort(*this, c); break;
            case popup::CONTEXT: menus::context(*this, c); break;
            case popup::MODEL: menus::model_picker(*this, c, false); break;
            case popup::CODE_MODEL: menus::model_picker(*this, c, true); break;
            case popup::THREAD_MENU: menus::thread_menu(*this, c); break;
            case popup::ACCESS: menus::access(*this, c); break;
            case popup::FOLDERS: menus::folders(*this, c); break;
            case popup::BRANCHES: menus::branches(*this, c); break;
            case popup::USER: menus::account(*this, c); break;
            case popup::USAGE: menus::usage(*this, c); break;
            case popup::THREAD_CONTEXT:
            case popup::TAB_CONTEXT: menus::context_menu(*this, c); break;
            case popup::KEY_ENTRY: menus::key_entry(*this, c); break;
            case popup::ADD_SERVER: menus::add_server(*this, c); break;
            default: break;
        }
    }
    // What the content opened in the meantime stays open.
    if (close && popup.id == open.id && popup.opened_at == open.opened_at && popup.arg == open.arg &&
        popup.sub == open.sub)
        popup.id = popup::NONE;
}

// ---- the shared row ---------------------------------------------------------------------------------

ui::Response Desk::menu_item(ui::Ui& ui, ui::Painter& p, const ui::Rect& inner, std::size_t row, glass::Icon icon,
                             float a, std::string_view label, std::string_view hint,
                             std::pair<std::string_view, std::int64_t> id) {
    // A copy, so the opacity set here does not reach the caller's painter.
    ui::Painter rp = p;
    rp.set_opacity(a);
    const float top = inner.min.y + menus::kRowPitch * float(row);
    const ui::Rect r({inner.min.x, top}, {inner.max.x, top + menus::kRowHeight});
    ui::Response resp = ui.interact(r, ui::id(id), ui::Sense::clicks());
    ui.describe(resp.id, {ui::Role::MenuItem, label});
    // The offset keeps the animation's id apart from the row's own, as long as the numbers under
    // one name stay below 500.
    const float h = ui.animate_bool(ui::id(std::pair{id.first, id.second + 500}), resp.hovered, 0.14f);
    menus::hover_fill(rp, r, h);
    const float cy = r.center().y;
    glass::icon(rp, icon, menus::kIcon, {inner.min.x + 20, cy}, 6.5f);
    rp.text_aligned({inner.min.x + 40, cy}, ui::Align::Min, ui::Align::Center, menus::kRowFont, label, menus::kInk);
    if (!hint.empty())
        rp.text_aligned({inner.max.x - 12, cy}, ui::Align::Max, ui::Align::Center, menus::kHintFont,
                       platform::keys(hint), menus::kHint);
    return resp;
}

}  // namespace desk
