// The code composer's footer popups: recent folders, the repository's branches with a new worktree,
// and the code sessions' access mode.
#include <algorithm>

#include "desk/menus/menus.hpp"
#include "kit/utf8.hpp"

namespace desk::menus {

namespace {

// Draws three popup contents and carries out the choice made in them within the same frame.
// folders and branches build their rows with Desk::menu_item; a click on a folder or branch closes
// the popup first, then acts on the repository and returns, so nothing more is drawn from the old
// list. switch_to and new_worktree run the git step, report it in a toast and set the repository
// only on success. access instead gathers one choice from keys, rows and the bypass button and
// applies it at the end.
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kAccent = ui::Color::rgb(150, 172, 255);
const ui::Color kAmber = ui::Color::rgb(251, 191, 36);
const ui::FontId kRowFont{glass::kInterface, 14};
const ui::FontId kHintFont{glass::kInterface, 11.5f};
const ui::FontId kNotGit{glass::kInterface, 13.5f};
const ui::FontId kModeTitle{glass::kInterface, 12.5f};
const ui::FontId kModeLabel{glass::kInterfaceStrong, 13.5f};
const ui::FontId kModeDigit{glass::kInterface, 12};
const ui::FontId kBypassButton{glass::kInterfaceStrong, 12.5f};
// panel_size caps the branch rows at the same number; a change here alone would leave the panel
// too short or too tall.
constexpr std::size_t kMaxBranches = 6;
// The position is the mode's number, so key 1 chooses mode 0.
constexpr ui::Key kDigits[] = {ui::Key::Num1, ui::Key::Num2, ui::Key::Num3};

}  // namespace

// ---- folders ----------------------------------------------------------------------------------------

void folders(Desk& d, Content& c) {
    const auto list = d.recent_folders;  // a choice below rewrites the list
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string label = kit::utf8::make_valid(list[i].filename().string());
        // Of the 70, 40 lie left of the label and 12 right of the hint, leaving 18 between them:
        // an inner width of 344 and a label of 120 leave 154 for the parent path.
        const float room = std::max(30.0f, c.inner.width() - 70 - glass::text_w(c.ui, label, kRowFont));
        const std::string hint = elide(c.ui, kit::utf8::make_valid(list[i].parent_path().string()), kHintFont, room);
        if (Desk::menu_item(c.ui, c.p, c.inner, i, glass::Icon::Folder, c.a, label, hint, {"repo", std::int64_t(i)})
                .clicked) {
            d.popup.id = popup::NONE;
            d.set_repo(list[i]);
            return;
        }
    }
    // The row number follows the last folder, so with no recent folders this is the first row.
    if (Desk::menu_item(c.ui, c.p, c.inner, list.size(), glass::Icon::Plus, c.a, text::OPEN_FOLDER, {},
                        {"repo_open", 0})
            .clicked) {
        d.popup.id = popup::NONE;
        d.choose(Desk::Choosing::repo);
    }
}

// ---- branches and worktree ----------------------------------------------------------------------------

void switch_to(Desk& d, const system::Repo& repo, const std::string& branch) {
    // Choosing the current branch just closes the popup, with no git call and no toast.
    if (branch == repo.branch) return;
    // A name read as an option would change what git does.
    if (!branch.empty() && branch.front() == '-') {
        d.toast(fill(text::SWITCH_FAILED, text::OPTION_BRANCH));
        return;
    }
    if (auto done = system::switch_branch(repo.path, branch); !done.ok()) {
        d.toast(fill(text::SWITCH_FAILED, first_line(done.error())));
        return;
    }
    d.toast(fill(text::SWITCHED, branch));
    // The same path is set again because the desk's record still names the former branch.
    d.set_repo(repo.path);
}

void new_worktree(Desk& d, const system::Repo& repo) {
    auto made = system::add_worktree(repo.path);
    if (!made.ok()) {
        d.toast(fill(text::WORKTREE_FAILED, first_line(made.error())));
        return;
    }
    d.toast(fill(text::WORKTREE_READY, kit::utf8::make_valid(made->string())));
    // The new worktree's folder becomes the repository; after a failure the old one stays.
    d.set_repo(*made);
}

void branches(Desk& d, Content& c) {
    // panel_size has a size for this case too, since the frame is already drawn before this
    // function first runs.
    if (!d.repo) {
        d.popup.id = popup::NONE;
        return;
    }
    const system::Repo repo = *d.repo;  // a choice below replaces it
    if (!repo.git) {
        c.p.text_aligned({c.L() + 14, c.T() + 22}, ui::Align::Min, ui::Align::Center, kNotGit, text::NOT_GIT, kGrey);
        return;
    }
    const std::size_t shown = std::min(repo.branches.size(), kMaxBranches);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string& name = repo.branches[i];
        if (Desk::menu_item(c.ui, c.p, c.inner, i, glass::Icon::Branch, c.a, name,
                            name == repo.branch ? text::CURRENT : std::string_view(), {"branch", std::int64_t(i)})
                .clicked) {
            d.popup.id = popup::NONE;
            switch_to(d, repo, name);
            return;
        }
    }
    if (Desk::menu_item(c.ui, c.p, c.inner, shown, glass::Icon::Plus, c.a, text::NEW_WORKTREE,
                        text::NEW_WORKTREE_HINT, {"branch_wt", 0})
            .clicked) {
        d.popup.id = popup::NONE;
        new_worktree(d, repo);
        return;
    }
    // The path is centred 16 below the worktree row, which ends at 44 * shown + 42; with two
    // branches that is 146 of the 158 inside the panel. The 44 has to match the menu row's pitch.
    c.p.text_aligned({c.L() + 14, c.T() + 44 * float(shown) + 58}, ui::Align::Min, ui::Align::Center, kHintFont,
                     elide(c.ui, kit::utf8::make_valid(repo.path.string()), kHintFont, c.inner.width() - 28),
                     ui::Color::grey(105));
}

// ---- access mode ------------------------------------------------------------------------------------

void access(Desk& d, Content& c) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    p.text_aligned({c.L() + 10, c.T() + 11}, ui::Align::Min, ui::Align::Center, kModeTitle, text::MODE, kGrey);
    std::optional<std::uint32_t> chosen;
    // Keys are read first, so a click in the same frame overrides them. Bypass has no key.
    for (std::uint32_t i = 0; i < 3; ++i)
        if (ui.key_pressed(kDigits[i])) chosen = i;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const float top = c.T() + 24 + 42 * float(i);
        const ui::Rect r({c.L(), top}, {c.R(), top + 40});
        auto resp = ui.interact(r, ui::id("perm_row", i), ui::Sense::clicks());
        hover_fill(p, r, ui.animate_bool(ui::id("perm_row_h", i), resp.hovered, 0.14f));
        p.text_aligned({c.L() + 10, top + 13}, ui::Align::Min, ui::Align::Center, kModeLabel, PERM_MODES[i].label, kInk);
        p.text_aligned({c.L() + 10, top + 28}, ui::Align::Min, ui::Align::Center, kHintFont,
                       PERM_MODES[i].description, kGrey);
        p.text_aligned({c.R() - 10, r.center().y}, ui::Align::Max, ui::Align::Center, kModeDigit,
                       std::to_string(i + 1), kGrey);
        // Mode 3 is bypass, so while it is on none of these rows has the check.
        if (d.perm == i) glass::icon(p, glass::Icon::Check, kAccent, {c.R() - 30, r.center().y}, 5);
        if (resp.clicked) chosen = i;
    }

    const bool bypass = d.perm == 3;
    p.text_aligned({c.L() + 10, c.T() + 168}, ui::Align::Min, ui::Align::Center, kModeLabel, text::BYPASS,
                   bypass ? kAmber : kInk);
    const std::string_view label = bypass ? text::TURN_OFF : text::ENABLE;
    const float w = glass::text_w(ui, label, kBypassButton);
    const ui::Rect button({c.R() - w - 20, c.T() + 156}, {c.R() - 4, c.T() + 180});
    auto resp = ui.interact(button, ui::id("perm_bypass"), ui::Sense::clicks());
    if (resp.hovered) p.rect_filled(button, 14, ui::Color::white_alpha(8));
    p.text_aligned(button.center(), ui::Align::Center, ui::Align::Center, kBypassButton, label, kInk);
    // The mode used before bypass is not remembered: turning it off goes to mode 0.
    if (resp.clicked) chosen = bypass ? 0 : 3;

    // Choosing the mode already set also closes the popup and saves.
    if (chosen) {
        d.perm = *chosen;
        d.popup.id = popup::NONE;
        settings::save(d);
    }
}

}  // namespace desk::menus
