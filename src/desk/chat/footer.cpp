// Under each composer: the setup strip for a model that cannot be used yet, and the footer row with the
// context ring, the access-mode, effort and model pills, and in the code composer the folder and
// branch pills. Every pill opens one of the workspace's popups.
#include <algorithm>
#include <cmath>

#include "desk/chat/chat.hpp"
#include "desk/chat/composer_parts.hpp"
#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

namespace ct = chat::composer_text;

const ui::FontId kPillFont{glass::kInterface, 12.5f};
const ui::FontId kStripFont{glass::kInterface, 13};
constexpr ui::Color kInk = ui::Color::grey(237);
constexpr ui::Color kGrey = ui::Color::grey(150);
constexpr ui::Color kLight = ui::Color::rgb(205, 205, 212);
constexpr ui::Color kAmber = ui::Color::rgb(251, 191, 36);
// The row's centre line runs 16 below the box. The ring's centre sits 14 in from the right edge,
// and the setup strip reaches 40 below the box.
constexpr float kRowBelow = 16, kRingInset = 14, kStrip = 40;
constexpr double kContextWindow = 200'000;
constexpr std::uint32_t kModelsPage = 6;
constexpr double kReadingRepaint = 0.25;  // seconds between looks while git answers  // the settings page of models and keys

bool home_view(std::uint32_t kind) { return kind == kind::CHAT_HOME || kind == kind::CODE_HOME; }

}  // namespace

// Reads the token count of the open chat or session. Other views, and an index past the end of its
// list, leave the count at 0. The result is capped at 1 so the ring cannot pass a full turn:
// 50,000 tokens give 0.25, 300,000 give 1.
float Desk::context_fraction() const {
    std::uint64_t tokens = 0;
    if (view.kind == kind::CHAT && view.arg < chats.size()) tokens = chats[view.arg].context;
    if (view.kind == kind::SESSION && view.arg < sessions.size()) tokens = sessions[view.arg].context;
    return float(std::min(1.0, double(tokens) / kContextWindow));
}

// Returns false and paints nothing when the provider of the chosen model is usable, true when the
// strip was drawn. It goes by `model`, not by `code_model`.
bool Desk::setup_strip(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, std::string_view key, float fade) {
    // An index past the end of the table falls back to the last model instead of reading beyond
    // it; this relies on the table not being empty.
    const auto& row = MODELS[std::min<std::size_t>(model, MODELS.size() - 1)];
    if (provider_usable(row.provider)) return false;
    // The strip starts at the top of the box, not at its bottom, so its fill covers the box's area
    // too. Whatever should show inside the box has to be painted after this.
    const ui::Rect strip(box.min, {box.max.x, box.max.y + kStrip});
    p.rect(strip, 22, ui::Color::grey(33).gamma_multiply(fade), {1, ui::Color::grey(52).gamma_multiply(fade)});
    const float cy = box.max.y + kStrip / 2;
    p.text_aligned({box.min.x + 18, cy}, ui::Align::Min, ui::Align::Center, kStripFont,
                   kit::fill(ct::SET_UP_LINE, {row.label}), kLight.gamma_multiply(fade));
    const ui::Rect button({box.max.x - 10 - 74, cy - 13}, {box.max.x - 10, cy + 13});
    const ui::Response setup = pill(ui, p, button, kNoIcon, ct::SET_UP, ui::id("footer_setup", key), false);
    // The visible text is the same for every model, so the accessible name adds the model's label.
    ui.describe(setup.id, {ui::Role::Button, std::string(texts::names::SET_UP) + std::string(row.label)});
    if (setup.clicked)
        go(kind::SETTINGS, kModelsPage);
    return true;
}

// Lays a pill out leftwards from its right edge and returns its rectangle, which callers use to
// place the next pill and to anchor the popup. The width is the text plus 12, plus 18 with an
// icon: a 40 wide label without an icon, ending at 500, starts at 448.
std::pair<bool, ui::Rect> Desk::foot_btn(std::uint32_t view_kind, bool sky, ui::Ui& ui, ui::Painter& p,
                                         std::string_view label, float right, float y, std::uint8_t icon,
                                         ui::Color colour, std::pair<std::string_view, std::string_view> id) {
    const float w = glass::text_w(ui, label, kPillFont);
    const float icon_w = icon == kNoIcon ? 0 : 18;
    const ui::Rect r({right - w - 12 - icon_w, y - 12}, {right, y + 12});
    const ui::Id wid = ui::id("foot", id.first, id.second);
    const auto resp = ui.interact(r, wid, ui::Sense::clicks());
    const float t = ui.animate_bool(wid, resp.hovered, 0.12f);
    ui::Color base = colour;
    // On a home view with the sky on, the pill gets a solid backing that goes from grey 38 to 52
    // on hover, and the caller's colour is replaced, so the amber access mode is not amber there.
    // Elsewhere only a faint white veil appears on hover.
    if (home_view(view_kind) && sky) {
        p.rect_filled(r, 12, ui::Color::grey(std::uint8_t(std::lround(38 + 14 * t))));
        base = ui::Color::grey(232);
    } else if (t > 0.01f) {
        p.rect_filled(r, 12, ui::Color::white_alpha(std::uint8_t(std::lround(12 * t))));
    }
    if (icon != kNoIcon)
        glass::icon(p, glass::Icon(icon), base.towards(kInk, std::min(1.0f, 0.5f * t)), {r.min.x + 12, y}, 4.6f);
    p.text_aligned({r.min.x + (icon == kNoIcon ? 6 : 24), y}, ui::Align::Min, ui::Align::Center, kPillFont, label,
                   base.towards(kInk, std::min(1.0f, 0.6f * t)));
    return {resp.clicked, r};
}

namespace {
// A pill that opens a choice: a combo box named by what it chooses, its value as the description.
void name_choice(ui::Ui& ui, std::string_view what, std::string_view key, std::string_view name, std::string_view value) {
    // The id must be built from the same parts as in foot_btn, or the description would not belong
    // to the pill that was drawn.
    ui::Access a{ui::Role::ComboBox, name};
    a.description = value;
    ui.describe(ui::id("foot", what, key), a);
}
}  // namespace

// Works from the right edge inwards: ring, access mode (code only), effort, model. `right` carries
// the edge where the next pill must end, and what remains is then filled from the left with folder
// and branch.
void Desk::composer_footer(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, bool code, std::string_view key) {
    const float y = box.max.y + kRowBelow;
    const ui::Vec2 ring{box.max.x - kRingInset, y};
    if (home_view(view.kind) && sky) p.circle_filled(ring, 12, ui::Color::grey(38));

    // Context ring.
    const ui::Rect ring_rect = ui::Rect::from_center(ring, {26, 26});
    const ui::Id ring_id = ui::id("ctx_ring", key);
    const auto ring_resp = ui.interact(ring_rect, ring_id, ui::Sense::clicks());
    ui.describe(ring_id, {ui::Role::Button, texts::names::CONTEXT});
    const float rt = ui.animate_bool(ring_id, ring_resp.hovered, 0.14f);
    if (rt > 0.01f) p.circle_filled(ring, 13, ui::Color::white_alpha(std::uint8_t(std::lround(14 * rt))));
    p.circle_stroke(ring, 7, {2.4f, ui::Color::white_alpha(30)});
    const float fraction = context_fraction();
    // Below 0.002, which is 400 tokens, only the pale track shows. A fraction of 0.25 draws a
    // quarter of the circle.
    if (fraction > 0.002f)
        chat::arc(p, chat::context_colour(fraction), ring, 7, 2.4f, fraction * 2 * std::numbers::pi_v<float>);
    if (ring_resp.clicked) open_menu(Popup{popup::CONTEXT, 0, 0, {}, 0}, ring_rect);

    // Pills from the right; in a narrow composer a pill that would cross its left edge is left out.
    float right = ring.x - 18;
    // Repeats foot_btn's width for a pill without an icon, text plus 12, so the two have to change
    // together.
    auto room_for = [&](std::string_view label) {
        return right - glass::text_w(ui, label, kPillFont) - 12 >= box.min.x;
    };
    if (code) {
        const std::size_t mode = std::min<std::size_t>(perm, PERM_MODES.size() - 1);
        if (room_for(PERM_MODES[mode].label)) {
            auto [clicked, r] = foot_btn(view.kind, sky, ui, p, PERM_MODES[mode].label, right, y, kNoIcon,
                                         mode == 3 ? kAmber : kGrey, {"mode", key});
            name_choice(ui, "mode", key, texts::names::ACCESS_MODE, PERM_MODES[mode].label);
            if (clicked) open_menu(Popup{popup::ACCESS, 0, 0, {}, 0}, r);
            right = r.min.x - 6;
        }
    }
    // A pill that is left out does not move `right`, so the next one takes its place.
    if (const std::string effort_label = chat::effort_name(effort); room_for(effort_label)) {
        auto [clicked, r] = foot_btn(view.kind, sky, ui, p, effort_label, right, y, kNoIcon, kGrey, {"effort", key});
        name_choice(ui, "effort", key, texts::names::EFFORT, effort_label);
        if (clicked) open_menu(Popup{popup::EFFORT, 0, 0, {}, 0}, r);
        right = r.min.x - 6;
    }
    {
        const std::uint32_t m = code ? code_model : model;
        const std::string_view full = MODELS[std::min<std::size_t>(m, MODELS.size() - 1)].label;
        // Unlike the two pills before it, the model pill is always drawn and gives way by
        // shortening its label. The limit is clamped at zero because `right` may already lie too
        // near the left edge.
        const std::string label = elide(ui, full, kPillFont, std::max(0.0f, right - 12 - box.min.x));
        auto [clicked, r] = foot_btn(view.kind, sky, ui, p, label, right, y, kNoIcon, kLight, {"model", key});
        name_choice(ui, "model", key, texts::names::MODEL, full);  // the whole name, however cut
        if (clicked) open_menu(Popup{code ? popup::CODE_MODEL : popup::MODEL, 0, 0, {}, 0}, r);
        right = r.min.x - 6;
    }
    if (!code) return;

    // Folder and branch, from the left.
    std::optional<std::filesystem::path> folder;
    // A session shows its own folder even when another one is chosen; other views show the chosen
    // one. With neither, the pill asks for a folder and `branch` stays empty, which later leaves
    // out the branch pill.
    if (view.kind == kind::SESSION && view.arg < sessions.size())
        folder = sessions[view.arg].folder;
    else if (repo)
        folder = repo->path;
    std::string folder_label(ct::CHOOSE_FOLDER), branch;
    std::optional<system::Repo> info;
    bool reading = false;
    if (folder) {
        // Facts already gathered for this folder come first, then those of the chosen folder, and
        // only then is a read asked for. After this, `info` is set whenever `folder` is.
        if (auto it = repos.find(*folder); it != repos.end()) {
            info = it->second;
        } else if (repo && repo->path == *folder) {
            info = *repo;  // the chosen folder: its facts are being read off the frame already
        } else {
            // Git answers on a thread (once per folder); the folder's name shows until then.
            code::read_repo_once(ui, code_pane, *folder);
            info = code::unread_repo(*folder);
        }
        reading = info->unread;
        folder_label = kit::utf8::make_valid(folder->filename().string());
        // A path that ends in a separator has an empty file name, so the name comes from its
        // parent path: "/home/me/" gives "me". A bare root still ends up empty.
        if (folder_label.empty()) folder_label = kit::utf8::make_valid(folder->parent_path().filename().string());
        // Until git has answered the pill says so: "no git" would be a guess.
        branch = reading         ? std::string(ct::READING_GIT)
                 : !info->git     ? std::string(ct::NO_GIT)
                 : info->detached ? kit::fill(ct::DETACHED, {info->branch})
                                  : info->branch;
        // The answer arrives without any input event, so a repaint is asked for to get the label
        // replaced.
        if (reading) ui.request_repaint_after(kReadingRepaint);
    }
    // The folder and branch pills share what the right-hand pills leave, cut short rather than
    // running under them.
    constexpr float kPillExtra = 30, kLeastLabel = 36;
    const float left_room = right - 2 - box.min.x;
    // Under 66 of room not even a shortened folder name fits, and both pills are dropped.
    if (left_room < kPillExtra + kLeastLabel) return;
    const std::string folder_name = folder_label;
    // The 30 held back matches what foot_btn adds around a label with an icon, 12 plus 18.
    folder_label = elide(ui, folder_label, kPillFont, left_room - kPillExtra);
    const float folder_w = glass::text_w(ui, folder_label, kPillFont) + kPillExtra;
    auto [folder_clicked, fr] = foot_btn(view.kind, sky, ui, p, folder_label, box.min.x + folder_w, y,
                                         std::uint8_t(glass::Icon::Folder), kGrey, {"repo", key});
    name_choice(ui, "repo", key, texts::names::FOLDER, folder_name);
    if (folder_clicked) {
        // Makes the folder shown here the chosen one before the popup opens, which matters when a
        // session's folder differs from it. Without a folder the choice stays as it was.
        if (info) repo = *info;
        open_menu(Popup{popup::FOLDERS, 0, 0, {}, 0}, fr);
    }
    // The branch gets what the folder pill left over, after a gap of 6. With `right` at 500 and
    // the folder pill ending at 300, its label may be 162 wide.
    const float branch_room = right - 2 - (fr.max.x + 6) - kPillExtra;
    if (branch.empty() || branch_room < kLeastLabel) return;
    const std::string branch_name = branch;
    branch = elide(ui, branch, kPillFont, branch_room);
    const float branch_w = glass::text_w(ui, branch, kPillFont) + kPillExtra;
    auto [branch_clicked, br] = foot_btn(view.kind, sky, ui, p, branch, fr.max.x + 6 + branch_w, y,
                                         std::uint8_t(glass::Icon::Branch), kGrey, {"branch", key});
    name_choice(ui, "branch", key, texts::names::BRANCH, branch_name);
    if (branch_clicked && !reading) {  // the branches are not known yet
        if (info) repo = *info;
        open_menu(Popup{popup::BRANCHES, 0, 0, {}, 0}, br);
    }
}

}  // namespace desk
