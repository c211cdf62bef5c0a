// The studio screen's frame: layout, rail, Explorer, top bar, tabs, work area, resize handles,
// status bar, and the natively drawn page of Preview and Design.
#include <algorithm>
#include <cmath>

#include "dashboard/look.hpp"
#include "dashboard/studio.hpp"
#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
using ui::Vec2;
namespace wui = workspace_ui;

using namespace look;

// Draws one frame of the studio and handles its input as it goes. Studio::paint takes keys first,
// computes the regions once with layout, draws the panes into them, applies resize drags and draws
// the dialogs last. Changes to panel flags or sizes made after the layout step therefore show in
// the next frame. In Preview and Design the page is drawn by canvas from the elements array, not
// by rendering the HTML, so sync_preview has to run before it. A click in Design opens the editor
// that the dialogs then draw.
constexpr Color kInk = Color::rgb(26, 26, 26);
// kTabBarBottom is measured from the top of the frame, not from the top bar, so the tab bar is 88
// - 50 = 38 high.
constexpr float kTopH = 50, kStatusH = 24, kRailW = 56, kTabBarBottom = 88;
// Both limits apply to the whole frame's width. Between 1050 and 1100 the assistant can still be
// shown while its toggle button is not; the shortcuts work at any width.
constexpr float kWideForAssistant = 1050, kWideForToggles = 1100;


// The suffix test is case-sensitive, so "PAGE.HTML" gets the default colour.
Color file_colour(std::string_view name) {
    if (name.ends_with(".html")) return Color::rgb(223, 155, 113);
    if (name.ends_with(".css")) return kAccent;
    return Color::rgb(152, 188, 166);
}

void page_icon(ui::Painter& p, Vec2 c, Color colour) {
    ui::Stroke s{1.25f, colour};
    p.rect_stroke(Rect::from_center(c, {9, 13}), 2, s);
    p.line({c.x - 2, c.y - 2}, {c.x + 2, c.y - 2}, s);
    p.line({c.x - 2, c.y + 1}, {c.x + 2, c.y + 1}, s);
}

// Counts characters rather than bytes, so accented names are not made wider. "index.html" gives 7
// * 10 + 63 = 133; "notes.md" would give 119 and is raised to 132, and 19 characters or more stop
// at 195.
float tab_width(std::string_view name) {
    return std::clamp(7.0f * float(kit::utf8::char_count(name)) + 63.0f, 132.0f, 195.0f);
}

// A drag strip; the pointer's movement this frame while it is dragged.
float handle(ui::Ui& ui, const Rect& r, std::string_view key, bool vertical) {
    ui::Response h = ui.interact(r, ui::id(key), ui::Sense::drags());
    // The cursor is kept during a drag as well, since the pointer can leave the narrow strip while
    // the button is held.
    if (h.hovered || h.dragged)
        ui.set_cursor(vertical ? ui::Cursor::ResizeVertical : ui::Cursor::ResizeHorizontal);
    // Zero when idle, so callers can add the result each frame without a test.
    if (!h.dragged) return 0;
    return vertical ? h.drag_delta.y : h.drag_delta.x;
}

// A text laid out at `wrap`, its bounds centred on the box; nothing for an empty text.
void boxed_text(ui::Ui& ui, ui::Painter& p, const Rect& box, const ui::FontId& font, std::string_view text,
                Color c, float wrap) {
    if (text.empty()) return;
    // Measured with the same wrap as the layout below, or the centring would be off. A text larger
    // than its box spills over equally on opposite sides.
    Vec2 size = ui.text_size(font, text, wrap);
    Vec2 c0 = box.center();
    ui::LayoutJob job;
    job.wrap_width = wrap;
    ui::TextFormat f;
    f.font = font;
    f.color = c;
    job.append(text, f);
    auto g = ui.layout(std::move(job));
    p.galley({c0.x - size.x / 2, c0.y - size.y / 2}, *g);
}
}  // namespace

// Depends only on the rectangle and the current flags and sizes. With R 1200 by 800 and the
// defaults, the bottom is 776, the rail spans x 0 to 56, Explorer 56 to 294, the assistant 850 to
// 1200 and the centre what is left, 294 to 850. The tools take y 596 to 776, leaving 88 to 596 for
// the work area.
StudioLayout Studio::layout(const Rect& R) const {
    StudioLayout l;
    float B = R.max.y - kStatusH;
    l.bottom = B;
    l.top = {R.min, {R.max.x, R.min.y + kTopH}};
    l.status = {{R.min.x, B}, R.max};
    l.rail = {{R.min.x, R.min.y + kTopH}, {R.min.x + kRailW, B}};
    float left = R.min.x + kRailW, right = R.max.x;
    if (show_explorer) {
        l.explorer = Rect{{left, R.min.y + kTopH}, {left + explorer_width, B}};
        left = l.explorer->max.x;
    }
    // A narrow frame hides the panel without clearing show_assistant, so it returns when the frame
    // is widened.
    if (show_assistant && R.width() > kWideForAssistant) {
        l.assistant = Rect{{R.max.x - assistant_width, R.min.y + kTopH}, {R.max.x, B}};
        right = l.assistant->min.x;
    }
    l.centre = {{left, R.min.y + kTopH}, {right, B}};
    l.tab_bar = {{left, R.min.y + kTopH}, {right, R.min.y + kTabBarBottom}};
    float work_bottom = B;
    // The tools come out of the centre column only; the side panels keep their full height.
    if (show_tools) {
        l.tools = Rect{{left, B - tools_height}, {right, B}};
        work_bottom = l.tools->min.y;
    }
    l.work = {{left, R.min.y + kTabBarBottom}, {right, work_bottom}};
    return l;
}

// Places open documents from left to right and keeps their document index, since closed ones are
// skipped. In a centre from 294 to 850 the starter tabs sit at 302 to 435, 438 to 571 and 574 to
// 706.
std::vector<TabSlot> Studio::tabs(const StudioLayout& l) const {
    std::vector<TabSlot> out;
    float x = l.centre.min.x + 8;
    for (size_t k = 0; k < documents.size(); ++k) {
        if (!documents[k].open) continue;
        float w = tab_width(documents[k].name);
        // The last 35 units are kept for the "+" button. It stops at the first tab that does not
        // fit, even if a later one is narrower, so the active document may have no tab; Explorer
        // still lists it.
        if (x + w > l.centre.max.x - 35) break;
        out.push_back({k, x, x + w});
        x += w + 3;
    }
    return out;
}

// Returns the free strip of the top bar and the "Conversations" click for the caller to act on.
// The order of the steps matters: keys come before the layout, and the dialogs come after the
// panes they cover.
std::pair<Rect, bool> Studio::paint(ui::Ui& ui, const Rect& R, const ui::Texture& mark) {
    // 1. Escape closes whatever is open, and only then is the key taken.
    if ((palette_open || new_doc_open || settings_open || workspace_open || editing) &&
        ui.key_pressed(ui::Key::Escape)) {
        if (ui.consume_key({}, ui::Key::Escape)) {
            palette_open = new_doc_open = settings_open = workspace_open = false;
            editing.reset();
        }
    }
    // 2. Shortcuts.
    ui::Mods ctrl;
    ctrl.ctrl = true;
    // Handled before the layout, so a panel toggled by key appears or goes in this same frame.
    if (ui.consume_key(ctrl, ui::Key::K)) palette_open = true;
    if (ui.consume_key(ctrl, ui::Key::P)) palette_open = true;
    if (ui.consume_key(ctrl, ui::Key::B)) show_explorer = !show_explorer;
    if (ui.consume_key(ctrl, ui::Key::I)) show_assistant = !show_assistant;
    if (ui.consume_key(ctrl, ui::Key::J)) show_tools = !show_tools;
    if (ui.consume_key(ctrl, ui::Key::N)) new_doc_open = true;

    // 3. Background and regions.
    ui::Painter p = ui.painter();
    p.rect_filled(R, 0, Color::grey(24));
    // Taken once. Buttons and drags further down change the fields behind it, but this frame goes
    // on with these rectangles.
    StudioLayout l = layout(R);
    const float B = l.bottom, top = R.min.y;
    bool back = false;

    // 4. Rail.
    p.rect_filled(l.rail, 0, Color::grey(26));
    rule(p, {R.min.x + kRailW, top + kTopH}, {R.min.x + kRailW, B});
    struct RailItem {
        wui::Icon icon;
        const char* tip;
    };
    static constexpr RailItem kRail[] = {{wui::Icon::Folder, "Explorer"},
                                         {wui::Icon::Search, "Search · Ctrl+K"},
                                         {wui::Icon::Chat, "Conversations"},
                                         {wui::Icon::Canvas, "Workspace overview"}};
    for (int i = 0; i < 4; ++i) {
        // Steps of 46 for buttons 36 high leave gaps of 10; the last one spans 200 to 236 below
        // the top.
        float y = top + 62 + 46.0f * i;
        Rect r{{R.min.x + 8, y}, {R.min.x + 48, y + 36}};
        ui::Response resp = ui.interact(r, ui::id("rail", i), ui::Sense::focusable());
        ui.describe(resp.id, {ui::Role::Button, kRail[i].tip});
        if (i == 0 && show_explorer) {
            p.rect_filled(r, 8, Color::grey(43));
            p.rect_filled({{R.min.x, y + 7}, {R.min.x + 2, y + 29}}, 1, kAccent);
        }
        if (resp.hovered || resp.has_focus) p.rect_filled(r, 5, Color::grey(43));
        wui::icon(p, kRail[i].icon, resp.hovered ? kBright : kDim, r.center());
        wui::tooltip(ui, resp, kRail[i].tip);
        if (resp.clicked) {
            // The branches go by position, so reordering kRail means reordering these too. The
            // third item is only reported to the caller, through back.
            if (i == 0)
                show_explorer = !show_explorer;
            else if (i == 1)
                palette_open = true;
            else if (i == 2)
                back = true;
            else
                workspace_open = true;
        }
    }
    if (wui::icon_button(ui, {{R.min.x + 8, B - 92}, {R.min.x + 48, B - 56}}, "studio-settings",
                         "Workspace settings", wui::Icon::Settings, false)
            .clicked)
        settings_open = true;
    p.circle_filled({R.min.x + 28, B - 28}, 13, Color::grey(58));
    p.text_aligned({R.min.x + 28, B - 28}, ui::Align::Center, ui::Align::Center, strong(11), "P", kBright);

    // 5. Explorer.
    if (l.explorer) {
        const Rect& E = *l.explorer;
        p.rect_filled(E, 0, Color::grey(29));
        rule(p, {E.max.x, E.min.y}, {E.max.x, E.max.y});
        p.text_aligned({E.min.x + 17, top + 75}, ui::Align::Min, ui::Align::Center, strong(13), "Explorer",
                       kBright);
        if (wui::icon_button(ui, {{E.max.x - 39, top + 60}, {E.max.x - 11, top + 88}}, "new-studio-file",
                             "New document · Ctrl+N", wui::Icon::Plus, false)
                .clicked)
            new_doc_open = true;
        ui::TextFieldOptions opts;
        opts.font = plain(12);
        opts.hint = "Search files…";
        opts.padding = {10, 6};
        // Drawn before the filter is folded, so the list already follows what was typed in this
        // frame.
        ui.text_field(p, Rect::from_xywh(E.min.x + 12, top + 101, E.width() - 24, 28),
                      ui::id("studio-filter"), file_filter, opts);
        p.text_aligned({E.min.x + 17, top + 158}, ui::Align::Min, ui::Align::Center, strong(10),
                       "⌄  STARTER WORKSPACE", kDim);
        // The rows scroll between the heading and the footer's rule, and draw nothing past them.
        const std::string filter = kit::fold::fold(file_filter);
        // Holds document indices, not copies, so a filtered row still knows which document it
        // opens. An empty filter lists them all.
        std::vector<size_t> listed;
        for (size_t k = 0; k < documents.size(); ++k)
            if (filter.empty() || kit::fold::contains(documents[k].name, filter))
                listed.push_back(k);
        // The max keeps the list from turning inside out when the frame is too low for the heading
        // and footer; its height is then zero.
        const Rect list{{E.min.x, top + 172}, {E.max.x, std::max(top + 172, B - 94)}};
        // The extra 3 matches the offset of the first row, which starts at 175 while the list
        // starts at 172. Ten rows make 303.
        const float off = list_scroll(ui, ui::id("studio-explorer-scroll"), list, 30.0f * float(listed.size()) + 3);
        {
            auto clip = ui.clip(list);
            // p was made before the clip was set, so the rows need a painter with a clip of its
            // own.
            ui::Painter lp = p.with_clip(list);
            for (size_t n = 0; n < listed.size(); ++n) {
                const size_t k = listed[n];
                const Document& d = documents[k];
                const float rt = top + 175 + 30.0f * float(n) - off;
                // Rows scrolled out above are passed over and the loop ends at the first one
                // below, so hidden rows take no clicks. Their ids come from the document index and
                // stay the same while scrolling or filtering.
                if (rt + 29 < list.min.y) continue;
                if (rt > list.max.y) break;
                Rect row{{E.min.x + 10, rt}, {E.max.x - 10, rt + 29}};
                ui::Response r = ui.interact(row, ui::id("tree-file", k), ui::Sense::focusable());
                ui.describe(r.id, {ui::Role::ListItem, d.name});
                // The open test matters after the last tab is closed: active still names that
                // document, which should not look selected.
                bool selected = k == active && d.open;
                if (selected)
                    lp.rect_filled(row, 5, Color::grey(46));
                else if (r.hovered || r.has_focus)
                    lp.rect_filled(row, 5, Color::grey(36));
                page_icon(lp, {E.min.x + 30, rt + 14.5f}, file_colour(d.name));
                wui::clipped(lp, {{E.min.x + 48, rt}, {E.max.x - 30, rt + 29}}, d.name, 12.5f,
                             selected ? kBright : kDim, false);
                if (d.edited()) lp.circle_filled({E.max.x - 20, row.center().y}, 2.5f, kAccent);
                // open_document only sets a flag, active and the mode. It does not resize
                // documents, so the reference d stays valid.
                if (r.clicked) open_document(k);
            }
        }
        rule(p, {E.min.x + 12, B - 91}, {E.max.x - 12, B - 91});
        p.text_aligned({E.min.x + 16, B - 68}, ui::Align::Min, ui::Align::Center, plain(12),
                       "A space for your next idea.", kDim);
        p.text_aligned({E.min.x + 16, B - 44}, ui::Align::Min, ui::Align::Center, plain(10.5f),
                       "Local drafts · kept in this session", kFaint);
    }

    // 6. Assistant panel.
    if (l.assistant) assistant_ui(ui, *l.assistant, mark);

    // 7. Top bar.
    p.rect_filled(l.top, 0, Color::grey(28));
    rule(p, {R.min.x, top + kTopH}, {R.max.x, top + kTopH});
    if (mark)
        p.image(mark.id(), Rect::from_center({R.min.x + 28, top + 25}, {23, 23}), Rect({0, 0}, {1, 1}),
                kBright);
    p.text_aligned({R.min.x + 52, top + 25}, ui::Align::Min, ui::Align::Center, strong(18), "Pellary",
                   kBright);
    rule(p, {R.min.x + 139, top + 16}, {R.min.x + 139, top + 34});
    if (wui::button(ui, {{R.min.x + 154, top + 10}, {R.min.x + 308, top + 40}}, "workspace-menu",
                    "Personal workspace  ⌄")
            .clicked)
        workspace_open = true;
    float cx = R.center().x;
    // The width of 228 is three segments of 74 plus a margin of 3 at both ends; a change to one
    // needs the other.
    Rect pill{{cx - 114, top + 9}, {cx + 114, top + 41}};
    p.rect(pill, 8, Color::grey(19), {1, kRule});
    static constexpr const char* kModes[] = {"Preview", "Design", "Code"};
    for (int k = 0; k < 3; ++k) {
        Rect seg{{pill.min.x + 3 + 74.0f * k, top + 12}, {pill.min.x + 3 + 74.0f * (k + 1), top + 38}};
        ui::Response r = ui.interact(seg, ui::id("studio-mode", k), ui::Sense::focusable());
        // The labels are in the order of Mode's values, which the cast on a click relies on as
        // well.
        bool on = int(mode) == k;
        if (on)
            p.rect_filled(seg, 6, Color::rgb(43, 61, 89));
        else if (r.hovered)
            p.rect_filled(seg, 6, Color::grey(37));
        p.text_aligned(seg.center(), ui::Align::Center, ui::Align::Center, on ? strong(12) : plain(12),
                       kModes[k], on ? Color::grey(255) : kDim);
        // Choosing a segment drops an open element editor with its draft, then rereads the page so
        // that changes typed in Code reach elements.
        if (r.clicked) {
            mode = Mode(k);
            editing.reset();
            sync_preview();
        }
    }
    if (R.width() > kWideForToggles) {
        if (wui::icon_button(ui, {{R.max.x - 210, top + 9}, {R.max.x - 180, top + 39}}, "toggle-tools",
                             "Toggle tools · Ctrl+J", wui::Icon::Canvas, false)
                .clicked)
            show_tools = !show_tools;
        if (wui::icon_button(ui, {{R.max.x - 174, top + 9}, {R.max.x - 144, top + 39}}, "toggle-assistant",
                             "Toggle assistant · Ctrl+I", wui::Icon::Panel, false)
                .clicked)
            show_assistant = !show_assistant;
    }

    // 8. Tabs.
    const Rect& C = l.centre;
    p.rect_filled(l.tab_bar, 0, Color::grey(27));
    rule(p, {C.min.x, top + kTabBarBottom}, {C.max.x, top + kTabBarBottom});
    // Closing waits until the loop is over, because close_tab can move active and would change
    // which tab is drawn as active halfway through.
    std::optional<size_t> closed;
    for (const TabSlot& t : tabs(l)) {
        const Document& d = documents[t.doc];
        bool is_active = t.doc == active;
        if (is_active) {
            p.rect_filled({{t.x0, top + 54}, {t.x1, top + 88}}, 5, Color::grey(24));
            p.line({t.x0, top + 88}, {t.x1, top + 88}, {1.5f, kAccent});
        }
        // Ends 26 before the right edge, just short of the close button at 25, so one click cannot
        // both select and close. Selecting a tab keeps the current mode.
        if (ui.interact({{t.x0, top + 54}, {t.x1 - 26, top + 88}}, ui::id("file-tab", t.doc),
                        ui::Sense::focusable())
                .clicked)
            active = t.doc;
        page_icon(p, {t.x0 + 17, top + 71}, file_colour(d.name));
        wui::clipped(p, {{t.x0 + 32, top + 54}, {t.x1 - 27, top + 88}}, d.name, 12,
                     is_active ? kBright : kDim, false);
        ui::Response x = ui.interact({{t.x1 - 25, top + 60}, {t.x1 - 3, top + 82}},
                                     ui::id("close-tab", t.doc), ui::Sense::focusable());
        // The dot marks an edited draft in the place of the "×", which returns under the pointer.
        // The button works in both states.
        if (d.edited() && !x.hovered)
            p.circle_filled({t.x1 - 13, top + 71}, 2.5f, kDim);
        else
            p.text_aligned({t.x1 - 13, top + 71}, ui::Align::Center, ui::Align::Center, plain(15), "×", kDim);
        wui::tooltip(ui, x, "Close tab · draft stays in Explorer");
        if (x.clicked) closed = t.doc;
    }
    if (closed) close_tab(*closed);
    if (wui::icon_button(ui, {{C.max.x - 33, top + 55}, {C.max.x - 6, top + 82}}, "tab-new", "New document",
                         wui::Icon::Plus, false)
            .clicked)
        new_doc_open = true;

    // 9. Work area.
    bool any_open = std::any_of(documents.begin(), documents.end(), [](const Document& d) { return d.open; });
    if (!any_open) {
        p.text_aligned(l.work.center(), ui::Align::Center, ui::Align::Center, plain(15),
                       studio_text::kNoDocument, kDim);
    } else if (mode == Mode::Code) {
        code(ui, l.work);
    } else {
        // Repeated each frame, so changes that reached the page by another way than the mode
        // buttons are drawn too.
        sync_preview();
        canvas(ui, l, R);
    }

    // 10. Tools panel.
    if (l.tools) tools_ui(ui, *l.tools);

    // 11. Resize handles.
    if (l.explorer) {
        // The strip is 6 wide and centred on the border. Its place comes from this frame's layout,
        // so the new width moves it in the next.
        float dx =
            handle(ui, {{C.min.x - 3, top + kTopH}, {C.min.x + 3, B}}, "studio-resize-explorer", false);
        explorer_width = std::clamp(explorer_width + dx, 190.0f, 320.0f);
    }
    if (l.assistant) {
        float dx = handle(ui, {{l.assistant->min.x - 3, top + kTopH}, {l.assistant->min.x + 3, B}},
                          "studio-resize-assistant", false);
        // Subtracted because the panel's left edge is dragged: moving it 10 to the left gives a
        // delta of -10 and widens 350 to 360.
        assistant_width = std::clamp(assistant_width - dx, 300.0f, 440.0f);
    }
    if (l.tools) {
        float dy = handle(ui, {{C.min.x, l.tools->min.y - 3}, {C.max.x, l.tools->min.y + 3}},
                          "studio-resize-tools", true);
        // The panel may take at most half the space between the top and status bars: with these at
        // 50 and 776 that is 363. The max keeps the limit from dropping below the minimum in a low
        // frame. The clamp runs without a drag as well, so a shrinking frame also lowers the
        // panel.
        float most = std::max(100.0f, (B - (top + kTopH)) / 2);
        tools_height = std::clamp(tools_height - dy, 100.0f, most);
    }

    // 12. Status bar.
    p.rect_filled(l.status, 0, Color::grey(29));
    rule(p, {R.min.x, B}, {R.max.x, B});
    float mid = l.status.center().y;
    p.text_aligned({R.min.x + 16, B + 12}, ui::Align::Min, ui::Align::Center, plain(11),
                   "◇  Personal   /   Starter workspace", kDim);
    p.text_aligned(l.status.center(), ui::Align::Center, ui::Align::Center, plain(11),
                   "Session only · UI preview", kFaint);
    p.text_aligned({R.max.x - 18, mid}, ui::Align::Max, ui::Align::Center, plain(11),
                   "UTF-8     Spaces: 2     Pellary", kDim);

    // 13. Dialog windows.
    dialogs(ui, R);

    // Lies between the workspace button, which ends at 308, and the mode pill, which begins 114
    // left of the centre. At a width of 1200 it spans 340 to 440; in a narrow frame it shrinks to
    // zero width instead of a negative one.
    Rect strip{{R.min.x + 340, top}, {std::max(cx - 160, R.min.x + 340), top + kTopH}};
    return {strip, back};
}

// ---- the native page ----------------------------------------------------------------------------

CanvasGeometry CanvasGeometry::of(const Rect& P) {
    // Everything hangs from two values, the centre line and the anchor, a fifth of the page's
    // height down but 78 to 140. A page with x 312 to 832 and y 131 to 578 gets the anchor 131 +
    // 89.4 = 220.4, the wrap 430, a headline size of about 30.6 and a headline box from x 357 to
    // 787.
    CanvasGeometry g;
    g.anchor = P.min.y + std::clamp(0.2f * P.height(), 78.0f, 140.0f);
    g.wrap = std::clamp(P.width() - 90, 150.0f, 650.0f);
    g.middle = P.center().x;
    g.headline_size = std::clamp(P.width() / 17, 26.0f, 50.0f);
    float m = g.middle, e = g.anchor, w = g.wrap, sw = std::min(w, 480.0f);
    // The vertical offsets are fixed and do not follow the text's height, so long texts are
    // centred on their boxes but do not push the next one down.
    g.headline = {{m - w / 2, e + 18}, {m + w / 2, e + 106}};
    g.summary = {{m - sw / 2, e + 113.5f}, {m + sw / 2, e + 176.5f}};
    g.button = {{m - 104, e + 198}, {m + 104, e + 240}};
    return g;
}

// Expects elements to be up to date. Preview ends after the drawing; Design goes on to put click
// areas over the same three boxes.
void Studio::canvas(ui::Ui& ui, const StudioLayout& l, const Rect& R) {
    const Rect& C = l.centre;
    const Rect& W = l.work;
    bool design = mode == Mode::Design;
    ui::Painter p = ui.painter();
    p.text_aligned({C.min.x + 17, R.min.y + 106}, ui::Align::Min, ui::Align::Center, plain(11),
                   design ? "Select an element to edit" : "Pellary / starter page", kDim);
    p.text_aligned({C.max.x - 16, R.min.y + 106}, ui::Align::Max, ui::Align::Center, plain(10),
                   "Native template preview", kFaint);
    Rect P{{C.min.x + 18, R.min.y + 131}, {C.max.x - 18, W.max.y - 18}};
    p.rect_filled(P, 10, Color::rgb(246, 245, 240));

    // Holds until the function returns. The painter cp is made after it, while p, made earlier,
    // draws the caption lines outside the page.
    auto clip = ui.clip(P);
    ui::Painter cp = ui.painter();
    cp.text_aligned({P.min.x + 32, P.min.y + 31}, ui::Align::Min, ui::Align::Center, strong(20), "Pellary",
                    kInk);
    cp.text_aligned({P.max.x - 32, P.min.y + 31}, ui::Align::Max, ui::Align::Center, plain(11),
                    "Your workspace ↗", kInk);
    cp.line({P.min.x + 30, P.min.y + 61}, {P.max.x - 30, P.min.y + 61}, {1, kRule});

    CanvasGeometry g = CanvasGeometry::of(P);
    float m = g.middle, e = g.anchor, w = g.wrap;
    cp.text_aligned({m, e}, ui::Align::Center, ui::Align::Center, strong(10), "A LITTLE MORE YOU. EVERY DAY.",
                    Color::grey(120));
    boxed_text(ui, cp, g.headline, strong(g.headline_size), elements[0], kInk, w);
    // The limit of 480 is the one CanvasGeometry uses for the summary box; both have to change
    // together for the text to fit its width.
    boxed_text(ui, cp, g.summary, plain(15), elements[1], Color::grey(109), std::min(w, 480.0f));
    cp.rect_filled(g.button, 8, kInk);
    cp.text_aligned(g.button.center(), ui::Align::Center, ui::Align::Center, strong(12), elements[2],
                    Color::grey(255));

    float half = std::min(w, 570.0f) / 2;
    Rect K{{m - half, e + 285}, {m + half, e + 425}};
    cp.rect_filled(K, 12, Color::rgb(225, 232, 246));
    cp.text_aligned({K.min.x + 24, K.min.y + 28}, ui::Align::Min, ui::Align::Center, strong(16),
                    "A thought, a draft, a finished thing.", kInk);
    static constexpr const char* kTiles[] = {"Capture an idea", "Make it yours", "Keep moving"};
    // The tiles start (width - 44) / 3 apart and are (width - 62) / 3 wide, which leaves gaps of
    // 6. A card 430 wide gives steps of about 128.7 and tiles of about 122.7.
    float tw = (K.width() - 62) / 3;
    for (int k = 0; k < 3; ++k) {
        float x0 = K.min.x + 22 + k * (K.width() - 44) / 3;
        Rect tile{{x0, K.min.y + 60}, {x0 + tw, K.min.y + 112}};
        cp.rect_filled(tile, 7, Color::white_alpha(185));
        wui::clipped(cp, tile.shrink(12), kTiles[k], 11, kInk, false);
    }

    if (!design) return;
    // In the order of kElements, since k also picks the label, the text and the element that
    // apply_edit will change.
    const Rect boxes[3] = {g.headline, g.summary, g.button};
    for (int k = 0; k < 3; ++k) {
        Rect T = boxes[k].expand(6);
        ui::Response r = ui.interact(T, ui::id("design-element", k), ui::Sense::clicks());
        // The element being edited stays outlined even when the pointer has moved to the editor
        // window.
        if (r.hovered || (editing && editing->element == k)) {
            cp.rect_stroke(T, 3, {1, kAccent}, ui::StrokeKind::Outside);
            Rect tag{{T.min.x, T.min.y - 25}, {T.min.x + 70, T.min.y - 5}};
            cp.rect_filled(tag, 3, kAccent);
            cp.text_aligned(tag.center(), ui::Align::Center, ui::Align::Center, plain(10), kElements[k].label,
                            Color::grey(255));
        }
        // Starts from the plain text, so no entities appear in the editor, and replaces an editor
        // already open along with its draft. The anchor lies 18 to the right of the box; dialogs
        // pulls it back inside the frame and draws the editor later in this same frame.
        if (r.clicked)
            editing = ElementEditor{elements[k], k, {boxes[k].max.x + 18, boxes[k].min.y - 10}, false};
    }
}

}  // namespace dashboard
