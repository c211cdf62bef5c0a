// The code session's side pane: the Changes tab (files, diff, discard, commit), the Terminal tab and the
// Preview tab, and the pull-request action. Git runs on threads of its own; the pane shows what landed.
#include <algorithm>
#include <cmath>

#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "kit/utf8.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

using ui::Color;
using ui::Rect;
using ui::Vec2;

const Color kBright = Color::grey(237);
const Color kDim = Color::grey(150);
const Color kBody = Color::rgb(205, 205, 212);
const Color kEcho = Color::rgb(150, 172, 255);
const Color kGreen = Color::rgb(74, 222, 128);
const Color kRed = Color::rgb(248, 113, 113);
const Color kPillGrey = Color::grey(46);
const Color kArmed = Color::rgb(90, 30, 30);

const ui::FontId kStrong14{glass::kInterfaceStrong, 14};
const ui::FontId kMono125{glass::kCode, 12.5f};
const ui::FontId kMono115{glass::kCode, 11.5f};
const ui::FontId kMono12{glass::kCode, 12};
const ui::FontId kMono13{glass::kCode, 13};

constexpr float kMargin = 14;
// Three segments of 92 take 276 of the 282, which leaves 3 at each end of the bar.
constexpr float kTabsW = 282, kTabsH = 32, kSegment = 92;
constexpr float kCloseRoom = 36;  // the close button right of the tab bar
constexpr float kFileRow = 28;
constexpr std::size_t kListed = 8;
constexpr float kDiffLine = 18, kDiffPad = 16;
constexpr float kTermLine = 18, kTermPad = 8, kInputRow = 46;
// Measured on the same clock as Desk's now, from the click that armed the discard.
constexpr double kConfirmWindow = 4.0;
// A diff or terminal line longer than this is drawn cut: wider than any pane, and laid out every frame.
constexpr std::size_t kLineBytes = 600;

// The position here is the number stored in a session's side_pane, so the order must match the
// switch in Desk::side_pane.
constexpr std::string_view kTabs[3] = {"Changes", "Terminal", "Preview"};
constexpr std::string_view kNoChanges = "No uncommitted changes";
constexpr std::string_view kRefreshName = "Refresh changes";
constexpr std::string_view kDiscard = "Discard";
constexpr std::string_view kConfirm = "Confirm discard";
constexpr std::string_view kCommit = "Commit";
constexpr std::string_view kRunHint = "Run a command";
constexpr std::string_view kStop = "Stop";
constexpr std::string_view kPreviewTitle = "Preview a running dev server";
constexpr std::string_view kOpen = "Open";
constexpr std::string_view kPreviewHint =
    "Start your dev server from the Terminal tab (for example `npm run dev`), then open it here. It opens in "
    "your browser.";

std::string_view shown(std::string_view line) {
    if (line.size() <= kLineBytes) return line;
    // Backing up to a character boundary keeps the cut from splitting a multi-byte character; the
    // result may be a few bytes under the limit.
    return line.substr(0, kit::utf8::floor_boundary(line, kLineBytes));
}

// Text and row colours of a unified diff line.
std::pair<Color, std::optional<Color>> diff_colors(std::string_view line) {
    // The file headers "+++" and "---" are kept out of these two branches so that they reach the
    // dim one below.
    if (line.starts_with("+") && !line.starts_with("+++")) return {Color::rgb(190, 245, 205), Color{7, 22, 13, 26}};
    if (line.starts_with("-") && !line.starts_with("---")) return {Color::rgb(250, 200, 200), Color{25, 11, 11, 26}};
    if (line.starts_with("@@")) return {kEcho, std::nullopt};
    if (line.starts_with("diff ") || line.starts_with("index ") || line.starts_with("+++") || line.starts_with("---"))
        return {kDim, std::nullopt};
    return {kBody, std::nullopt};
}

// The terminal text as last copied from its buffer, split into lines; copied again only when it changed.
struct TermCopy {
    // Only compared to tell one buffer from another, never followed.
    const system::Terminal* of = nullptr;
    // Starts at a count no real buffer reaches, so the first look always copies.
    std::uint64_t written = UINT64_MAX;
    std::string text;
    // Views into text, so they must be split again whenever text changes. The struct sits behind a
    // shared pointer because moving a short string would leave them dangling.
    std::vector<std::string_view> lines;
};

// The lock covers the comparison and the copy; the caller then draws from the copy without holding
// up the threads that write output. One copy serves the window, so showing another folder's
// terminal refills it and ends the life of the views handed out before.
const TermCopy& term_copy(ui::Ui& ui, const system::TerminalBuffer& buffer) {
    auto& copy = ui.temp<std::shared_ptr<TermCopy>>(ui::id("term_copy", 0), std::make_shared<TermCopy>());
    std::lock_guard lock(buffer->mu);
    if (copy->of != buffer.get() || copy->written != buffer->written) {
        copy->of = buffer.get();
        copy->written = buffer->written;
        copy->text = buffer->text;
        copy->lines = kit::utf8::lines(copy->text);
    }
    return *copy;
}

}  // namespace

// ---- jobs --------------------------------------------------------------------------------------------

void Desk::refresh_diff(std::size_t session) {
    if (session >= sessions.size()) return;
    code::start(code_pane, sessions[session].folder, code::Action::scan, {}, toasts);
    // A discard waiting for its second click has to be armed again after a refresh.
    code_pane.armed = false;
}

// Moves what the background jobs left into the state the pane draws from. Each slot is emptied in
// the same update that reads it, so a result is taken once and one that lands meanwhile waits for
// the next call.
void Desk::take_changes() {
    for (auto& info : code_pane.repos_read->update([](auto& v) { return std::exchange(v, {}); })) {
        // The copy must come before the move in the next line. The current repository changes only
        // when the paths match, so a late answer for a folder left behind goes into the map alone.
        if (repo && repo->path == info.path) repo = info;
        repos[info.path] = std::move(info);
    }
    auto landed = code_pane.done->update([](std::vector<code::Done>& v) { return std::exchange(v, {}); });
    for (auto& d : landed) {
        // Both marks are cleared before the skip below, since a job whose scan is too old to show
        // has still finished. Otherwise the buttons would stay dead after an overtaken commit.
        if (d.seq == code_pane.acting) code_pane.acting = 0;
        if (d.seq == code_pane.started) code_pane.scanning.reset();
        // Jobs may land out of order: when 5 arrives before 4, applied is 5 and the scan of 4 is
        // dropped, so older contents never replace newer ones.
        if (d.seq < code_pane.applied) continue;
        code_pane.applied = d.seq;
        // Reset before the check, so a failed scan leaves zero totals and not those of the scan
        // before.
        code_pane.added = code_pane.removed = 0;
        if (d.diff.ok())
            for (const auto& row : d.diff->rows) code_pane.added += row.added, code_pane.removed += row.removed;
        // The folder travels with its result, failed or not, which lets changes_tab tell whether
        // the cache belongs to the session on screen.
        diff = std::pair{std::move(d.folder), std::move(d.diff)};
        // The confirmation was given for the list just replaced, so it does not carry over to the
        // new one.
        code_pane.armed = false;
    }
}

void Desk::create_pr(const std::filesystem::path& folder, system::Shared<std::vector<std::string>> toasts) {
    // Holds its own handle on the toasts, because it runs on another thread after this call has
    // returned.
    auto post = [toasts](std::string text) {
        toasts->update([&](std::vector<std::string>& v) { v.push_back(std::move(text)); });
    };
    // The folder is copied into the job for the same reason: the caller's reference may be gone by
    // the time it runs.
    system::detach([folder, post] { post(code::pull_request(folder)); },
                   [post](std::string why) { post("Couldn't open a PR: " + why); });
}

// ---- the pane ----------------------------------------------------------------------------------------

namespace {

// Built anew for each frame and passed by value. It holds references, so it must not be kept;
// side_pane has checked the session index before filling it.
struct PaneCtx {
    Desk& d;
    ui::Ui& ui;
    ui::Painter& p;  // faded by the content opacity
    Rect body;       // under the tab bar
    std::size_t session;
};

void changes_tab(PaneCtx c) {
    Desk& d = c.d;
    ui::Painter& p = c.p;
    const auto& folder = d.sessions[c.session].folder;
    // Comes first because it may replace the diff, and everything below holds references into it.
    d.take_changes();
    const bool cached = d.diff && code::same_folder(d.diff->first, folder);
    if (!cached) {
        // A scan starts only when none is under way for this folder; without the test every frame
        // of waiting would start another. A failed scan counts as cached too, so its error stays
        // on screen instead of being retried without end.
        if (!d.code_pane.scanning || !code::same_folder(*d.code_pane.scanning, folder)) d.refresh_diff(c.session);
        glass::spinner(p, kEcho, {c.body.center().x, c.body.min.y + 40}, 10, d.now);
        c.ui.request_repaint();
        return;
    }
    // Jobs finish off the frame, so the pane looks for their results twenty times a second while
    // one runs.
    if (d.code_pane.scanning || d.code_pane.acting) c.ui.request_repaint_after(0.05);
    const auto& result = d.diff->second;
    const Rect& b = c.body;
    if (!result.ok()) {
        glass::para(p, result.error(), glass::font(13), kDim, b.min, b.width());
        return;
    }
    const auto& rows = result->rows;

    // Header: the count and the totals of every row, the buttons flush right.
    const float hy = b.min.y + 14;
    // One row reads "1 file changed"; every other count, zero included, takes the plural.
    const std::string head =
        std::to_string(rows.size()) + " file" + (rows.size() == 1 ? "" : "s") + " changed";
    p.text_aligned({b.min.x, hy}, ui::Align::Min, ui::Align::Center, kStrong14, head, kBright);
    float x = b.min.x + glass::text_w(c.ui, head, kStrong14) + 10;
    const std::string plus = "+" + std::to_string(d.code_pane.added);
    const std::string minus = "-" + std::to_string(d.code_pane.removed);
    p.text_aligned({x, hy}, ui::Align::Min, ui::Align::Center, kMono125, plus, kGreen);
    x += glass::text_w(c.ui, plus, kMono125) + 8;
    p.text_aligned({x, hy}, ui::Align::Min, ui::Align::Center, kMono125, minus, kRed);

    // One action at a time: the pills are still drawn while a discard or commit runs, but their
    // clicks are ignored.
    const bool busy = d.code_pane.acting != 0;
    float right = b.max.x;
    if (!rows.empty()) {
        // The buttons are placed from the right edge leftwards, each starting from the one before
        // it.
        const Rect commit({right - 78, hy - 14}, {right, hy + 14});
        // The session's title serves as the commit message.
        if (d.pill(c.ui, p, commit, kNoIcon, kCommit, "code_commit", false, kPillGrey).clicked && !busy)
            code::start(d.code_pane, folder, code::Action::commit, d.sessions[c.session].title, d.toasts);
        // The confirmation expires by time alone and the flag may stay set. Armed at 10.0, the
        // pill still confirms at 13.9; from 14.0 it reads "Discard" again and a click only arms it
        // anew.
        const bool armed = d.code_pane.armed && d.now - d.code_pane.armed_at < kConfirmWindow;
        const std::string_view label = armed ? kConfirm : kDiscard;
        const float w = d.pill_w(c.ui, false, label);
        // The width follows the label, so the longer confirmation grows to the left and the commit
        // button keeps its place.
        const Rect discard({commit.min.x - 8 - w, hy - 14}, {commit.min.x - 8, hy + 14});
        if (d.pill(c.ui, p, discard, kNoIcon, label, "code_discard", false, armed ? kArmed : kPillGrey).clicked &&
            !busy) {
            // The first click only arms; it takes a second within the window to start the discard.
            if (!armed) {
                d.code_pane.armed = true;
                d.code_pane.armed_at = d.now;
            } else {
                code::start(d.code_pane, folder, code::Action::discard, {}, d.toasts);
                d.code_pane.armed = false;
            }
        }
        // Asks for a frame at the moment the confirmation expires, or the old label would stand
        // until something else repainted. At 1.5 after arming this asks for 2.5 more.
        if (armed) c.ui.request_repaint_after(kConfirmWindow - (d.now - d.code_pane.armed_at));
        // Without rows this is skipped, and the refresh button takes the right edge itself.
        right = discard.min.x - 8;
    }
    const Rect refresh({right - 28, hy - 14}, {right, hy + 14});
    const ui::Response refreshed = d.pill(c.ui, p, refresh, kNoIcon, "", "code_refresh", false, kPillGrey);
    // The pill has no label of its own, so its name for a screen reader is given here.
    c.ui.describe(refreshed.id, {ui::Role::Button, kRefreshName});
    if (refreshed.clicked) d.refresh_diff(c.session);
    // The spinner takes the place of the icon, but the button beneath still accepts clicks.
    if (d.code_pane.scanning || busy)
        glass::spinner(p, kDim, refresh.center(), 7, d.now);
    else
        glass::icon(p, glass::Icon::Retry, kBody, refresh.center(), 6);

    float y = hy + 26;
    if (rows.empty()) {
        p.text_aligned({b.min.x, y + 8}, ui::Align::Min, ui::Align::Center, glass::font(13.5f), kNoChanges, kDim);
        return;
    }

    // The first rows of the file list.
    for (std::size_t k = 0; k < std::min(rows.size(), kListed); ++k, y += kFileRow) {
        const auto& row = rows[k];
        const float cy = y + kFileRow / 2;
        const std::string add = "+" + std::to_string(row.added), del = "-" + std::to_string(row.removed);
        // The counts are measured first, since they are set from the right and the path gets what
        // is left.
        const float dw = glass::text_w(c.ui, del, kMono115), aw = glass::text_w(c.ui, add, kMono115);
        p.text_aligned({b.max.x, cy}, ui::Align::Max, ui::Align::Center, kMono115, del, kRed);
        p.text_aligned({b.max.x - dw - 8, cy}, ui::Align::Max, ui::Align::Center, kMono115, add, kGreen);
        glass::icon(p, glass::Icon::File, kDim, {b.min.x + 7, cy}, 6);
        // Icon and gaps take 44 in all: a width of 400 with counts of 20 and 24 leaves 312 for the
        // path.
        const float room = b.width() - 24 - dw - aw - 20;
        // One line for a reader: the whole path and its counts.
        c.ui.publish_text(ui::id("code_file", static_cast<std::int64_t>(k)), Rect({b.min.x, y}, {b.max.x, y + kFileRow}),
                          ui::Role::StaticText, row.path + " " + add + " " + del);
        p.text_aligned({b.min.x + 22, cy}, ui::Align::Min, ui::Align::Center, glass::font(12.5f),
                       elide(c.ui, row.path, glass::font(12.5f), room), kBody);
    }
    // With 11 rows this reads "and 3 more"; the header totals still cover all 11.
    if (rows.size() > kListed) {
        p.text_aligned({b.min.x, y + 10}, ui::Align::Min, ui::Align::Center, glass::font(12.5f),
                       "and " + std::to_string(rows.size() - kListed) + " more", kDim);
        y += 24;
    }

    // The diff: only the lines in view are laid out.
    const auto& lines = result->lines;
    const Rect view({b.min.x - 4, y + 6}, {b.max.x + 4, b.max.y});
    // In a low pane the file list may use up the height, and then no diff is drawn.
    if (view.height() <= 0) return;
    p.rect_filled(view, 10, Color::black_alpha(60));
    bool stick = false;
    // The content height comes from the line count alone: 100 lines make 1,816. This works because
    // each line is drawn unwrapped in a row of the same height.
    const float top =
        scroll_area(c.ui, view, d.code_pane.diff_scroll, stick, kDiffLine * static_cast<float>(lines.size()) + kDiffPad);
    ui::Painter clipped = p.with_clip(view);
    const float first_y = top + kDiffPad / 2;
    // The first row that touches the view: with its top at 200 and the first line at 108, 92 / 18
    // gives row 5. Unscrolled, the padding makes this negative, and zero must stand in before the
    // cast to an unsigned type.
    const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor((view.min.y - first_y) / kDiffLine)));
    for (std::size_t k = first; k < lines.size(); ++k) {
        const float ly = first_y + kDiffLine * static_cast<float>(k);
        if (ly > view.max.y) break;
        const auto [ink, bg] = diff_colors(lines[k]);
        // The tint goes down before the text, which would otherwise lie under it.
        if (bg) clipped.rect_filled(Rect({view.min.x, ly}, {view.max.x, ly + kDiffLine}), 0, *bg);
        clipped.text_aligned({view.min.x + 10, ly + kDiffLine / 2}, ui::Align::Min, ui::Align::Center, kMono12,
                             shown(lines[k]), ink);
    }
}

void terminal_tab(PaneCtx c) {
    Desk& d = c.d;
    ui::Painter& p = c.p;
    const auto& folder = d.sessions[c.session].folder;
    // Keyed by folder and not by session, so sessions in the same folder share one terminal and
    // its output.
    auto& buffer = d.terminals[code::folder_key(folder)];
    // Looking up a new key leaves a null entry, filled here before anything uses it.
    if (!buffer) buffer = std::make_shared<system::Terminal>();
    const Rect& b = c.body;

    const Rect out({b.min.x - 4, b.min.y}, {b.max.x + 4, b.max.y - kInputRow});
    p.rect_filled(out, 10, Color::black_alpha(60));
    const TermCopy& copy = term_copy(c.ui, buffer);
    if (copy.lines.empty()) {
        // A path may hold bytes that are not UTF-8, so it is made valid before it is drawn.
        p.text_aligned({out.min.x + 10, out.min.y + 16}, ui::Align::Min, ui::Align::Center, glass::font(12.5f),
                       "Runs in " + kit::utf8::make_valid(folder.string()), kDim);
    } else {
        bool stick = true;  // always shows the newest lines
        const float top = scroll_area(c.ui, out, d.code_pane.terminal_scroll, stick,
                                      kTermLine * static_cast<float>(copy.lines.size()) + kTermPad);
        ui::Painter clipped = p.with_clip(out);
        const float first_y = top + kTermPad / 2;
        const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor((out.min.y - first_y) / kTermLine)));
        for (std::size_t k = first; k < copy.lines.size(); ++k) {
            const float ly = first_y + kTermLine * static_cast<float>(k);
            if (ly > out.max.y) break;
            const auto line = copy.lines[k];
            // The colour goes by the "$ " prefix that the echo below writes; a line of output
            // starting the same way is coloured alike.
            clipped.text_aligned({out.min.x + 10, ly + kTermLine / 2}, ui::Align::Min, ui::Align::Center, kMono125,
                                 shown(line), line.starts_with("$ ") ? kEcho : kBody);
        }
    }

    // The command line.
    const float iy = b.max.y - kInputRow / 2;
    p.line({b.min.x - 4, b.max.y - kInputRow + 4}, {b.max.x + 4, b.max.y - kInputRow + 4}, {1, Color::grey(52)});
    p.text_aligned({b.min.x, iy}, ui::Align::Min, ui::Align::Center, kMono13, "$", kEcho);
    float field_right = b.max.x;
    // An atomic count, so it is read without the buffer's lock.
    if (buffer->running.load() > 0) {
        const float w = d.pill_w(c.ui, true, kStop);
        const Rect stop({b.max.x - w, iy - 14}, {b.max.x, iy + 14});
        if (d.pill(c.ui, p, stop, std::uint8_t(glass::Icon::Stop), kStop, "term_stop", false, kPillGrey).clicked)
            system::stop_commands(*buffer);
        // The input field gives up room for the stop button and gets it back when nothing runs.
        field_right = stop.min.x - 8;
        c.ui.request_repaint_after(0.1);  // the output lands off the frame
    }
    ui::TextFieldOptions opts;
    opts.font = kMono13;
    opts.hint = std::string(kRunHint);
    opts.text_color = kBright;
    const ui::Id field = ui::id("term_input", 0);
    auto r = c.ui.text_field(p, Rect({b.min.x + 16, iy - 14}, {field_right, iy + 14}), field, d.terminal_input, opts);
    // A blank line runs nothing and stays in the field.
    if (r.lost_focus_with_enter && !kit::utf8::trim(d.terminal_input).empty()) {
        std::string command = std::exchange(d.terminal_input, {});
        {
            // The echo goes in before the command starts, so it stands above the command's output.
            // The lock ends with this block and is not held while the command is launched.
            std::lock_guard lock(buffer->mu);
            const std::string echo = "$ " + command + "\n";
            buffer->text += echo;
            // Must grow with the text, by 5 for "$ ls" and its line feed; term_copy sees new text
            // only through this count.
            buffer->written += echo.size();
        }
        system::run_command(folder, command, buffer);
        // Enter took the focus away; giving it back lets the next command be typed at once.
        c.ui.request_focus(field);
        // This frame was drawn from a copy made before the echo, so another is needed to show it.
        c.ui.request_repaint_after(0.1);
    }
}

void preview_tab(PaneCtx c) {
    Desk& d = c.d;
    ui::Painter& p = c.p;
    const Rect& b = c.body;
    p.text_aligned({b.min.x, b.min.y + 14}, ui::Align::Min, ui::Align::Center, kStrong14, kPreviewTitle, kBright);
    const float top = b.min.y + 36;
    // The 110 kept free at the right holds the 102 of the button and a gap of 8.
    const Rect box({b.min.x, top}, {b.max.x - 110, top + 34});
    p.rect(box, 10, Color::grey(24), {1, Color::grey(52)});
    ui::TextFieldOptions opts;
    opts.font = kMono13;
    opts.text_color = kBright;
    c.ui.text_field(p, box.shrink(10), ui::id("preview_url", 0), d.preview_url, opts);
    const Rect open({b.max.x - 102, box.center().y - 15}, {b.max.x, box.center().y + 15});
    if (d.pill(c.ui, p, open, std::uint8_t(glass::Icon::Share), kOpen, "preview_open", false, kPillGrey).clicked)
        c.ui.open_url(d.preview_url, true);
    glass::para(p, kPreviewHint, glass::font(12.5f), kDim, {b.min.x, box.max.y + 16}, b.width());
}

}  // namespace

void Desk::side_pane(ui::Ui& ui, ui::Painter& p, const ui::Rect& pane, std::size_t session, float anim) {
    // The box is drawn before any check, so it shows even when there is no session or tab to fill
    // it.
    p.rect(pane, 14, Color::grey(38).gamma_multiply(anim), {1, Color::grey(52).gamma_multiply(anim)});
    if (session >= sessions.size()) return;
    auto& thread = sessions[session];
    // 255 stands for no tab, the same value the close button stores.
    const std::uint8_t tab = thread.side_pane.value_or(255);
    if (tab > 2) return;
    // The content stays hidden for the first 40% of the opening and then fades in: 0.4 gives 0,
    // 0.7 gives 0.5 and 1 gives full strength.
    const float alpha = std::clamp((anim - 0.4f) / 0.6f, 0.0f, 1.0f);
    ui::Painter cp = p.with_clip(pane).with_opacity(alpha);

    // Tab bar with a highlight sliding to the selected segment; in a narrow pane the segments narrow
    // so that the close button keeps its own place at the right.
    const float tabs_w = std::min(kTabsW, pane.width() - 2 * kMargin - kCloseRoom);
    const float segment = kSegment * tabs_w / kTabsW;
    const Rect bar({pane.min.x + kMargin, pane.min.y + kMargin}, {pane.min.x + kMargin + tabs_w, pane.min.y + kMargin + kTabsH});
    cp.rect_filled(bar, kTabsH / 2, Color::grey(30));
    const float pad = (tabs_w - 3 * segment) / 2;
    // The position may lie between two tabs while it moves. It is keyed by session, so each
    // session's highlight moves on its own.
    const float at = ui.animate_value(ui::id("pane_tab", session), float(tab), 0.22f);
    const Rect hl({bar.min.x + pad + at * segment, bar.min.y + 3}, {bar.min.x + pad + (at + 1) * segment, bar.max.y - 3});
    cp.rect_filled(hl, hl.height() / 2, Color::grey(58));
    for (std::uint8_t k = 0; k < 3; ++k) {
        const Rect seg({bar.min.x + pad + k * segment, bar.min.y}, {bar.min.x + pad + (k + 1) * segment, bar.max.y});
        auto r = ui.interact(seg, ui::id("pane_seg", k), ui::Sense::clicks());
        ui::Access tab_access{ui::Role::Tab, kTabs[k]};
        tab_access.selected = k == tab;
        ui.describe(r.id, tab_access);
        cp.text_aligned(seg.center(), ui::Align::Center, ui::Align::Center, glass::font(13),
                        elide(ui, kTabs[k], glass::font(13), segment - 8), k == tab ? kBright : kDim);
        if (r.clicked) {
            thread.side_pane = k;
            // A click on Changes scans again even when that tab is already open.
            if (k == 0) refresh_diff(session);
        }
    }
    if (icon_btn(ui, cp, glass::Icon::Close, "pane_close", pane.max.x - kMargin - 14, bar.center().y, 14, false,
                 desk::texts::names::CLOSE_PANE)
            .clicked) {
        // Returns at once, so the tab's content is not drawn in the frame that closes it.
        thread.side_pane = 255;
        return;
    }

    const Rect body({pane.min.x + kMargin + 4, bar.max.y + 14}, {pane.max.x - kMargin - 4, pane.max.y - kMargin});
    PaneCtx c{*this, ui, cp, body, session};
    // Read again and not taken from tab, so a click above shows the new content in this same
    // frame.
    switch (thread.side_pane.value_or(255)) {
        case 0: changes_tab(c); break;
        case 1: terminal_tab(c); break;
        case 2: preview_tab(c); break;
        default: break;
    }
}

}  // namespace desk
