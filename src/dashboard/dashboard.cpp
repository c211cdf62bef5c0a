// The preview screen's record and frame: keys, dropped files, the context panel, the page title row, the
// Canvas, Files and Skills pages, the status bar and the resize handles; the studio while the page is Canvas.
#include "dashboard/dashboard.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "dashboard/look.hpp"
#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
namespace wui = workspace_ui;

using namespace look;

// `at.y` is the vertical middle of the text, not its top, so callers pass the middle of a row;
// `right` and `centred` keep the same rule and differ only in what `at.x` means.
void left(ui::Painter& p, Vec2 at, const ui::FontId& f, std::string_view t, Color c) {
    p.text_aligned(at, ui::Align::Min, ui::Align::Center, f, t, c);
}
void right(ui::Painter& p, Vec2 at, const ui::FontId& f, std::string_view t, Color c) {
    p.text_aligned(at, ui::Align::Max, ui::Align::Center, f, t, c);
}
void centred(ui::Painter& p, Vec2 at, const ui::FontId& f, std::string_view t, Color c) {
    p.text_aligned(at, ui::Align::Center, ui::Align::Center, f, t, c);
}
}  // namespace

std::string title_from(std::string_view text) {
    // Without a line feed `find` returns npos and `substr` takes the whole text, so a single-line
    // message needs no case of its own.
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return std::string(kit::utf8::first_chars(first, 48));
}

// Keeps the last component of the path: "/home/a/notes/" loses its slash and is listed as "notes".
// A path that leaves no usable name, such as "/" or "..", falls back to the attachment label, and
// bytes that are not valid UTF-8 are repaired before the name is drawn.
std::string dropped_name(std::string_view path) {
    std::string_view p = path;
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);  // a folder dropped as "dir/"
    // `filename()` is empty for a path that ends in a slash, which is why the loop above trims
    // first. The loop keeps a lone "/" so that the check below can catch it.
    std::filesystem::path name = std::filesystem::path(std::string(p)).filename();
    std::string s = name.string();
    if (s.empty() || s == "." || s == ".." || s == "/") return preview_text::kAttachment;
    return kit::utf8::make_valid(s);
}

// Derives the frame's fixed lines from the drawn panel widths. A 1280 by 800 window at the origin
// with a sidebar of 288 and a context panel of 320 gives a main column from 288 to 960, content
// from 40 to 774 and a page that starts at 84.
PreviewLayout PreviewLayout::of(const Rect& r, float sidebar, float context) {
    PreviewLayout l;
    l.width = r.width();
    l.content_top = r.min.y + 40;
    l.content_bottom = r.max.y - 26;
    l.sidebar = sidebar;
    l.context = context;
    l.main_left = r.min.x + sidebar;
    l.main_right = r.max.x - context;
    l.page_top = l.content_top + 44;
    return l;
}

Dashboard Dashboard::make(ui::Ui& ui, const ui::Image& icon) {
    Dashboard d;
    d.mark = ui.load_texture(MARK_TEXTURE, ui::Image::premultiplied(icon.width, icon.height, icon.rgba.data()));
    d.studio = Studio::make();
    return d;
}

// Opens the project's newest conversation, or starts one when it has none, so the active
// conversation belongs to the selected project afterwards.
void Dashboard::select_project(size_t i) {
    selected_project = i;
    page = Page::Conversation;
    // Walks from the newest to the oldest. The test reads `k` before the decrement, so the body
    // sees size - 1 down to 0 and never a wrapped index.
    for (size_t k = conversations.size(); k-- > 0;)
        if (conversations[k].project == i) {
            active_conversation = k;
            return;
        }
    conversations.push_back(Conversation{.project = i});
    active_conversation = conversations.size() - 1;
}

void Dashboard::new_chat() {
    page = Page::Conversation;
    // This reference is valid only until the `push_back` below, which may move the vector's
    // elements; use it before that and not after.
    const Conversation& c = conversations[active_conversation];
    // An untouched conversation of this project is reused, so pressing the shortcut again does not
    // pile up empty ones. A draft alone already counts as content.
    if (c.project == selected_project && c.empty()) return;
    conversations.push_back(Conversation{.project = selected_project});
    active_conversation = conversations.size() - 1;
}

bool Dashboard::send() {
    Conversation& c = conversations[active_conversation];
    // A copy, not a view, because the draft it comes from is cleared below.
    std::string text(kit::utf8::trim(c.draft));
    if (text.empty()) return false;
    // Only the first message names the conversation. This must run before the next line moves
    // `text` away.
    if (c.messages.empty()) c.title = title_from(text);
    c.messages.push_back(std::move(text));
    c.draft.clear();
    return true;
}

void Dashboard::drop(std::string_view path) {
    std::string name = dropped_name(path);
    // Duplicates are found by listed name, not by path: "/a/x.txt" and "/b/x.txt" share one row.
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(std::move(name));
}

// Draws one frame and returns the drag strip. State changed by a control after the layout is
// computed, such as the context toggle, moves the panels from the next frame on.
ui::Rect Dashboard::paint(ui::Ui& ui, const Rect& win) {
    // 1. The look, installed once for the dialogs and pickers.
    if (!styled) {
        install(ui);
        styled = true;
    }
    // 2. The studio takes the whole window while the page is Canvas.
    if (page == Page::Canvas) {
        auto [strip, back] = studio.paint(ui, win, mark);
        // Only the page changes here. This frame has already been drawn by the studio, so its
        // strip is still the one to return.
        if (back) page = Page::Conversation;
        return strip;
    }
    // 3. Escape closes every dialog, and only then is it taken.
    if (search_open || new_project_open || workspace_settings_open || shortcuts_open) {
        // The loop takes all presses of the frame, so a second Escape does not linger for
        // something else. With no dialog open the key is left alone.
        bool any = false;
        while (ui.consume_key({}, ui::Key::Escape)) any = true;
        if (any) search_open = new_project_open = workspace_settings_open = shortcuts_open = false;
    }
    // 4. Shortcuts: each key acts once however often it was pressed, and also while an editor has focus.
    if (ui.mods().ctrl || ui.mods().super) {
        // A set, because two presses of a toggle key within one frame would otherwise cancel each
        // other.
        std::set<ui::Key> keys;
        for (const auto& k : ui.key_presses()) keys.insert(k.key);
        if (keys.count(ui::Key::N)) new_chat();
        if (keys.count(ui::Key::B)) show_sidebar = !show_sidebar;
        if (keys.count(ui::Key::K)) search_open = true;
        if (keys.count(ui::Key::I)) show_context = !show_context;
    }
    // 5. Dropped files.
    for (const std::string& path : ui.dropped_files()) drop(path);

    float t = ui.animate_bool(ui::id("preview-sidebar"), show_sidebar, 0.16f);
    // Eases out along a cubic, fast at first and slow at the end: halfway through, at t = 0.5, the
    // factor is 1 - 0.125 = 0.875, and a sidebar of 288 is drawn 252 wide.
    float s = (1 - (1 - t) * (1 - t) * (1 - t)) * sidebar_width;
    // A window of 1100 or less hides the panel without touching `show_context`, so it comes back
    // when the window is widened. From here on, c > 0 means that the panel is drawn.
    float c = show_context && win.width() > 1100 ? context_width : 0;
    PreviewLayout l = PreviewLayout::of(win, s, c);

    ui::Painter p = ui.painter();
    p.rect_filled(win, 0, Color::grey(25));  // 6.
    if (s > 1) sidebar_ui(ui, win, s);       // 7.
    if (c > 0) context_panel(ui, win, l);    // 8.
    header(ui, win, l);                      // 9.

    // 10. Page title row.
    const float ML = l.main_left, MR = l.main_right, CT = l.content_top;
    wui::icon(p, page == Page::Conversation ? wui::Icon::Chat : wui::Icon::Document, kDim, {ML + 25, CT + 22});
    // Indexed by the value of `Page`, so the order must follow the enum. The first entry stays
    // empty because a conversation shows its own title.
    static constexpr const char* kTitles[] = {"", "Untitled canvas", "Files", "Skills"};
    std::string_view title =
        page == Page::Conversation ? std::string_view(conversations[active_conversation].title) : kTitles[int(page)];
    // The title ends at MR - 137, which is 59 short of the first button. The floor of 1 keeps the
    // box from turning inside out when the main column is narrow.
    wui::clipped(p, {{ML + 43, CT + 8}, {ML + 43 + std::max(MR - ML - 180, 1.0f), CT + 36}}, title, 12.5f, kBright,
                 true);
    if (wui::icon_button(ui, {{MR - 78, CT + 8}, {MR - 50, CT + 36}}, "workspace_settings", "Workspace settings",
                         wui::Icon::Settings, false)
            .clicked)
        workspace_settings_open = true;
    if (wui::icon_button(ui, {{MR - 42, CT + 8}, {MR - 14, CT + 36}}, "toggle_context", "Toggle context panel",
                         wui::Icon::Panel, show_context)
            .clicked)
        show_context = !show_context;

    page_body(ui, win, l);  // 11.

    // 12. Status bar.
    const float CB = l.content_bottom;
    p.rect_filled({{win.min.x, CB}, win.max}, 0, Color::grey(31));
    rule(p, {win.min.x, CB}, {win.max.x, CB});
    const float tag = ui.text_size(plain(10.5f), "UI preview").x;
    wui::clipped(p, {{win.min.x + 18, win.max.y - 26}, {win.max.x - 18 - tag - 24, win.max.y}},
                 projects[selected_project], 10.5f, kFaint, false);
    right(p, {win.max.x - 18, win.max.y - 13}, plain(10.5f), "UI preview", kFaint);

    // 13. Resize handles.
    auto handle = [&](float x, std::string_view key) {
        // The strip reaches 3 to each side of the panel's edge so that it can be grabbed. The
        // lambda returns 0 unless dragged, so callers can add the result without a test.
        ui::Response h = ui.interact({{x - 3, CT}, {x + 3, CB}}, ui::id(key), ui::Sense::drags());
        if (h.hovered || h.dragged) ui.set_cursor(ui::Cursor::ResizeHorizontal);
        return h.dragged ? h.drag_delta.x : 0.0f;
    };
    if (s > 240 && show_sidebar)
        sidebar_width = std::clamp(sidebar_width + handle(ML, "preview-resize-sidebar"), 220.0f, 340.0f);
    // Subtracted because the handle sits on the panel's left edge: dragging right by 10 takes a
    // width of 320 to 310.
    if (c > 0) context_width = std::clamp(context_width - handle(MR, "preview-resize-context"), 240.0f, 380.0f);

    // Called after the shortcuts and the title row, so it already sees the dialog flags they set
    // in this frame.
    dialogs(ui);  // 14.

    // 15. The header's free part.
    float x1 = l.width > 1200 ? MR - 280 : win.max.x - 140;
    // The minimum keeps the strip from having a negative width. In a 1600 wide window with both
    // panels at their defaults it runs from 678 to 1000; when space runs out it shrinks to
    // nothing.
    float x0 = std::min(ML + 390, x1);
    return {{x0, win.min.y}, {x1, CT}};
}

// Lays its three sections out at fixed offsets from the content's top, so a change in one
// section's height means moving the rules and the rows below it too.
void Dashboard::context_panel(ui::Ui& ui, const Rect& win, const PreviewLayout& l) {
    const float MR = l.main_right, CT = l.content_top, CB = l.content_bottom, R = win.max.x;
    auto clip = ui.clip({{MR, CT}, {R, CB}});
    ui::Painter p = ui.painter();
    p.rect_filled({{MR, CT}, {R, CB}}, 0, Color::grey(28));
    rule(p, {MR, CT}, {MR, CB});
    const float x = MR + 20, xr = R - 20;
    left(p, {x, CT + 24}, strong(13), "Context", kBright);
    left(p, {x, CT + 71}, strong(11), "Workspace", kFaint);
    wui::icon(p, wui::Icon::Folder, kDim, {MR + 27, CT + 102});
    wui::clipped(p, {{MR + 45, CT + 88}, {xr, CT + 116}}, projects[selected_project], 13, kBright, false);
    for (float y : {CT + 129, CT + 264, CT + 364}) rule(p, {x, y}, {xr, y});
    left(p, {x, CT + 147}, strong(12), "Files", kDim);
    right(p, {xr, CT + 147}, plain(11), std::to_string(files.size()), kFaint);
    left(p, {x, CT + 282}, strong(12), "Skills", kDim);
    right(p, {xr, CT + 282}, plain(11), "0", kFaint);
    if (!files.empty()) {
        // Shows the first three names at most, while the number beside the heading counts all
        // files. The third row ends at CT + 249, just above the rule at CT + 264.
        for (size_t k = 0; k < std::min<size_t>(3, files.size()); ++k)
            wui::clipped(p, {{x, CT + 172 + 26.0f * k}, {xr, CT + 197 + 26.0f * k}}, files[k], 12, kDim, false);
    } else {
        p.text({x, CT + 180}, plain(12), "No files added", kFaint);
        p.text({x, CT + 201}, plain(11), "Drag a file into the workspace.", kFaint);
    }
    p.text({x, CT + 316}, plain(12), "Nothing saved yet", kFaint);
    // The views point into the dashboard's own strings and are used only within this call. The
    // loop below counts to 3, so a new row needs a new bound.
    const std::pair<const char*, std::string_view> rows[] = {
        {"Mode", chat_mode}, {"Model", chat_model}, {"Session", "Local"}};
    for (int i = 0; i < 3; ++i) {
        float y = CT + 393 + 31.0f * i;
        left(p, {x, y}, plain(12), rows[i].first, kFaint);
        right(p, {xr, y}, plain(12), rows[i].second, kDim);
    }
}

void Dashboard::page_body(ui::Ui& ui, const Rect& win, const PreviewLayout& l) {
    (void)win;
    const float ML = l.main_left, MR = l.main_right, PT = l.page_top, CB = l.content_bottom;
    ui::Painter p = ui.painter();
    switch (page) {
        case Page::Conversation: chat(ui, l); break;
        case Page::Canvas: {
            rule(p, {ML, PT + 34}, {MR, PT + 34});
            left(p, {ML + 23, PT + 17}, plain(12), "Untitled", kDim);
            right(p, {MR - 20, PT + 17}, plain(11), "Session draft", kFaint);
            ui::TextFieldOptions o;
            o.font = {ui::kMono, 14};
            o.text_color = kBright;
            o.multiline = true;
            o.hint = "Start with a thought, a note, or a little code…";
            ui.text_field(p, {{ML + 24, PT + 54}, {MR - 24, CB - 22}}, ui::id("canvas_draft"), canvas_draft, o);
            break;
        }
        case Page::Files: {
            // The column follows the main area less 44 on each side, but grows no wider than 750,
            // so the labels on the right stay near their file names.
            const float X0 = ML + 44, X1 = X0 + std::min(MR - ML - 88, 750.0f);
            p.text({X0, PT + 45}, strong(23), "Your files", kBright);
            p.text({X0, PT + 83}, plain(13), "Drop files into this window to keep them close.", kDim);
            if (!files.empty()) {
                // The rows scroll above the status bar and draw nothing past it.
                const Rect list{{ML, PT + 135}, {MR, std::max(PT + 135, CB)}};
                // The content height must match the row step used below: 43 for each file and 8 of
                // room at the end, so three files make 137.
                const float off = list_scroll(ui, ui::id("preview-files-scroll"), list, 43.0f * float(files.size()) + 8);
                auto clip = ui.clip(list);
                ui::Painter lp = p.with_clip(list);
                for (size_t k = 0; k < files.size(); ++k) {
                    const float top = PT + 135 + 43.0f * float(k) - off;
                    // Rows are 40 high in steps of 43. Rows wholly above the view are skipped, and
                    // the first one below it ends the loop, as later ones lie lower still.
                    // Scrolled by 100, rows 0 and 1 are skipped and row 2 is the first drawn.
                    if (top + 40 < list.min.y) continue;
                    if (top > list.max.y) break;
                    wui::icon(lp, wui::Icon::Document, kDim, {X0 + 13, top + 20});
                    wui::clipped(lp, {{X0 + 34, top}, {X1 - 60, top + 40}}, files[k], 13, kBright, false);
                    right(lp, {X1, top + 20}, plain(11), "Local", kFaint);
                }
            } else {
                p.rect_stroke({{X0, PT + 135}, {X1, PT + 305}}, 12, {1, kRule});
                wui::icon(p, wui::Icon::Folder, kFaint, {(X0 + X1) / 2, PT + 198});
                centred(p, {(X0 + X1) / 2, PT + 233}, plain(14), "Drop a file here", kDim);
            }
            break;
        }
        case Page::Skills: {
            const float Xc = (ML + MR) / 2, Yc = (PT + CB) / 2 - 55;
            wui::icon(p, wui::Icon::Sparkle, kDim, {Xc, Yc - 52});
            centred(p, {Xc, Yc}, strong(23), "A place for what Pellary learns.", kBright);
            centred(p, {Xc, Yc + 38}, plain(13), "Your reusable skills will live here.", kDim);
            break;
        }
    }
}

}  // namespace dashboard
