// The preview screen's header strip (sidebar toggle, back button, the File, View and Help menus, the
// project name and the page switch) and its four dialogs.
#include <algorithm>

#include "dashboard/look.hpp"
#include "dashboard/dashboard.hpp"
#include "dashboard/dialog_kit.hpp"
#include "dashboard/popup.hpp"
#include "dashboard/workspace_ui.hpp"
#include "desk/glass/glass.hpp"
#include "kit/fold.hpp"
#include "kit/utf8.hpp"

namespace dashboard {

namespace {
using ui::Color;
using ui::Rect;
namespace wui = workspace_ui;
namespace dlg = dialog;

using namespace look;

// The preview screen's windows in its installed look.
dlg::Style window_style(ui::Ui& ui) {
    const Look& look = installed(ui);
    // Radius, margin and title bar are not set here and keep the kit's defaults.
    dlg::Style st;
    st.fill = look.window;
    st.outline = look.outline;
    st.body = look.body;
    st.selection = look.selection;
    return st;
}
constexpr float kMenuGap = 8;
}  // namespace

// Fills the top 40 points of the window, the height at which the sidebar starts below. Clicks act
// at once on the members that the rest of the screen reads (page, show_sidebar, the dialogs'
// flags), so a change made here is seen by whatever is drawn later in the same frame.
void Dashboard::header(ui::Ui& ui, const Rect& win, const PreviewLayout& l) {
    const float L = win.min.x, T = win.min.y, R = win.max.x;
    ui::Painter p = ui.painter();
    p.rect_filled({{L, T}, {R, T + 40}}, 0, Color::grey(31));
    p.line({L, T + 40}, {R, T + 40}, {1, Color::grey(48)});
    if (wui::icon_button(ui, {{L + 8, T + 6}, {L + 36, T + 34}}, "toggle_sidebar", "Toggle sidebar",
                         wui::Icon::Sidebar, false)
            .clicked)
        show_sidebar = !show_sidebar;
    if (wui::icon_button(ui, {{L + 43, T + 6}, {L + 71, T + 34}}, "back_to_chat", "Conversation",
                         wui::Icon::ChevronLeft, false)
            .clicked)
        page = Page::Conversation;

    // Menu bar: three titles in a 240 x 30 area.
    float x = L + 83;
    // Each call moves x on, so the menus must be made in their order from left to right. A title
    // 25 points wide gets 25 + 16 = 41, and the next one starts 41 + 8 = 49 further right.
    auto title = [&](std::string_view t) {
        Rect r = Rect::from_xywh(x, T + 8, ui.text_size({ui::kSans, 13}, t).x + 16, 24);
        x = r.max.x + kMenuGap;
        return r;
    };
    {
        // Each menu has a block of its own so that its destructor records the height and ends its
        // layer before the next title is drawn.
        popup::Menu m(ui, title("File"), "File");
        if (m.item("New conversation     Ctrl+N")) {
            new_chat();
            // An entry only reports its click; a menu that should vanish after a choice has to be
            // closed by hand.
            m.close();
        }
        if (m.item("New project")) {
            new_project_open = true;
            m.close();
        }
        m.separator();
        if (m.item("Close window")) ui.send(ui::cmd::Close{});
    }
    {
        popup::Menu m(ui, title("View"), "View");
        // The checks write straight to the members and leave the menu open, so both panels can be
        // switched in one visit.
        m.check("Sidebar     Ctrl+B", show_sidebar);
        m.check("Context     Ctrl+I", show_context);
        if (m.item("Open canvas")) {
            page = Page::Canvas;
            m.close();
        }
    }
    {
        popup::Menu m(ui, title("Help"), "Help");
        if (m.item("Keyboard shortcuts")) {
            shortcuts_open = true;
            m.close();
        }
    }

    // The project's name stops short of the Chat/Canvas switch (or of the window's right controls), cut
    // with an ellipsis.
    const float x0 = R - l.context - 260;
    if (l.width > 1100) {
        // The left end clears the sidebar by 20 points but stays at least 330 from the window's
        // edge, past the menu titles: a sidebar of 240 gives 330, one of 320 gives 340. Up to a
        // width of 1200 there is no switch to stop at, so the right end is measured from the
        // window instead.
        const float left = L + std::max(l.sidebar + 20, 330.0f), right = l.width > 1200 ? x0 - 12 : R - 152;
        wui::clipped(p, {{left, T + 6}, {right, T + 34}}, projects[selected_project], 12, kDim, false);
    }
    if (l.width > 1200) {
        // The two buttons take 82 + 6 + 82 = 170 of the 260 points reserved in x0. On the Files
        // and Skills pages neither is drawn as selected.
        if (wui::button(ui, {{x0, T + 6}, {x0 + 82, T + 34}}, ui::id("workspace_tab", 0), "Chat", wui::Icon::Chat,
                        page == Page::Conversation)
                .clicked)
            page = Page::Conversation;
        if (wui::button(ui, {{x0 + 88, T + 6}, {x0 + 170, T + 34}}, ui::id("workspace_tab", 1), "Canvas",
                        wui::Icon::Canvas, page == Page::Canvas)
                .clicked)
            page = Page::Canvas;
    }
}

// Each dialog depends on its own flag, so several can be open in one frame, drawn in the order
// below. Search and new project work on a local copy of the flag, because a choice inside the
// window closes them as well as the close box; the other two hand their member to the window
// directly.
void Dashboard::dialogs(ui::Ui& ui) {
    const Rect screen = ui.screen_rect();
    const dlg::Style window = window_style(ui);
    if (search_open) {
        bool open = true;
        std::optional<size_t> chosen;
        {
            dlg::Place at = dlg::centred(screen, 480, 0);
            at.lift = 90;
            dlg::Window w(ui, "preview-search", "Search conversations", at, &open, window);
            const ui::Id field = ui::id("preview-search-field");
            // Focus is requested once per opening; asking every frame would keep pulling it back
            // to the field.
            if (!search_focused) {
                ui.request_focus(field);
                search_focused = true;
            }
            w.field(field, search_query, "Search your conversations…", window.body, 30);
            w.space(8);
            w.scroll_rest();
            // Folded once for the whole loop rather than for each title.
            const std::string q = kit::fold::fold(search_query);
            bool any = false;
            for (size_t k = 0; k < conversations.size(); ++k) {
                const Conversation& c = conversations[k];
                // Conversations without messages are left out, as in the sidebar's recent list.
                if (c.messages.empty() || !kit::fold::contains(c.title, q)) continue;
                any = true;
                // The identity comes from the index in `conversations`, not from the place among
                // the results, so it stays the same while typing narrows the list. The choice is
                // only noted here and applied once the window's scope has ended.
                if (w.frameless(ui::id("preview-search-result", int64_t(k)), c.title)) chosen = k;
            }
            if (!any) w.label(preview_text::kNoMatches, window.body, kFaint);
        }
        if (chosen) {
            active_conversation = *chosen;
            // The project follows the conversation; otherwise the sidebar, which lists only the
            // selected project's conversations, would not show the one just opened.
            selected_project = conversations[*chosen].project;
            page = Page::Conversation;
            search_open = search_focused = false;
        } else {
            search_open = open;
            if (!open) search_focused = false;
        }
    } else {
        // Covers a search closed from elsewhere, so that the next opening focuses its field again.
        search_focused = false;
    }
    if (new_project_open) {
        bool open = true, create = false;
        {
            dlg::Window w(ui, "preview-new-project", "New project", dlg::centred(screen, 360, 0), &open, window);
            w.label("Give your work a place of its own.");
            w.field(ui::id("preview-project-name"), new_project_name, "Project name", window.body, 30);
            w.space(10);
            // A name of nothing but white space counts as empty and leaves the button disabled.
            const bool enabled = !kit::utf8::trim(new_project_name).empty();
            Rect b = w.button_rect("Create project", w.y(), false);
            // The button is placed by rectangle, so the window's position is moved past it by hand
            // to count it in the content's height.
            w.space(b.height());
            if (enabled) {
                create = w.button_at(b, ui::id("preview-create-project"), "Create project");
            } else {
                // The disabled button is only painted: with no interaction, `create` stays false.
                w.painter().rect_filled(b, 4, Color::grey(40));
                w.painter().text_aligned(b.center(), ui::Align::Center, ui::Align::Center, window.body,
                                         "Create project", Color::grey(110));
            }
        }
        if (create) {
            // The project must be appended before it is selected, as its index is the new size
            // less one. The name is cleared only on creation, so closing the window keeps what was
            // typed for the next opening.
            projects.emplace_back(kit::utf8::trim(new_project_name));
            select_project(projects.size() - 1);
            new_project_name.clear();
            new_project_open = false;
        } else {
            new_project_open = open;
        }
    }
    if (workspace_settings_open) {
        dlg::Window w(ui, "preview-settings", "Workspace settings", dlg::centred(screen, 370, 0),
                      &workspace_settings_open, window);
        Rect row = w.take(20);
        w.painter().text_aligned({row.min.x, row.center().y}, ui::Align::Min, ui::Align::Center, window.body,
                                 "Appearance", dlg::kText);
        w.painter().text_aligned({row.max.x, row.center().y}, ui::Align::Max, ui::Align::Center, window.body,
                                 "Dark", dlg::kText);
        w.separator();
        w.checkbox(ui::id("preview-show-sidebar"), "Show sidebar", show_sidebar);
        w.checkbox(ui::id("preview-show-context"), "Show context panel", show_context);
        w.space(8);
        // chat() measures and draws the messages with this size, so bubbles grow and wrap anew as
        // the slider moves.
        w.slider(ui::id("preview-message-size"), "Conversation text", message_size, 12, 18);
        w.space(12);
        w.label("Changes apply to this session.", {desk::glass::kInterface, 11}, kFaint);
    }
    if (shortcuts_open) {
        dlg::Window w(ui, "preview-shortcuts", "Keyboard shortcuts", dlg::centred(screen, 380, 0), &shortcuts_open,
                      window);
        // These are texts only: changing a row changes what is shown, not what a key does.
        static constexpr std::pair<const char*, const char*> kRows[] = {
            {"New conversation", "Ctrl+N"}, {"Search conversations", "Ctrl+K"}, {"Toggle sidebar", "Ctrl+B"},
            {"Toggle context", "Ctrl+I"},   {"Send message", "Enter"},          {"New line", "Shift+Enter"}};
        for (auto [action, keys] : kRows) {
            // A row takes 22 + 8 = 30 points, so the six rows take 180.
            Rect row = w.take(22);
            w.space(8);
            w.painter().text_aligned({row.min.x, row.center().y}, ui::Align::Min, ui::Align::Center,
                                     {desk::glass::kInterface, 13}, action, dlg::kText);
            w.painter().text_aligned({row.max.x, row.center().y}, ui::Align::Max, ui::Align::Center,
                                     {desk::glass::kInterface, 13}, keys, kDim);
        }
    }
}

}  // namespace dashboard
