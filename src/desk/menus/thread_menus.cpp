// The header's thread menu and the context menus of sidebar threads and tabs: one item list, one
// drawing and one table of actions for both context menus.
#include "desk/menus/menus.hpp"
#include "desk/threads.hpp"
#include "platform/keys.hpp"

namespace desk {

namespace {

// Draws the header menu of the shown thread and the right-click menus of sidebar threads and tabs,
// and carries out what is picked. A context menu is rebuilt on each call from the popup key: the
// key resolves to a target, the target decides the rows, and a click passes the row's action
// number and the same key to one switch. Threads are addressed by their index in the chats or
// sessions list, so any insertion or deletion makes indexes and pointers taken earlier stale. That
// is why actions run only after all rows are drawn.
const ui::Color kInk = ui::Color::grey(237);
const ui::Color kGrey = ui::Color::grey(150);
const ui::Color kSoft{205, 205, 212, 255};
const ui::Color kRedIcon = ui::Color::rgb(248, 113, 113);
const ui::Color kRedText = ui::Color::rgb(245, 140, 140);
const ui::FontId kRow{glass::kInterface, 13.5f};
const ui::FontId kShortcut{glass::kInterface, 12};

namespace act {
constexpr std::uint8_t OPEN_IN_TAB = 1, RENAME = 2, STAR = 3, COPY = 4, SUB_CHAT = 5, REMOTE = 6, DELETE = 9,
                       NEW_TAB = 10, DUPLICATE = 11, TAB_RENAME = 12, TAB_COPY = 13, CLOSE = 14, CLOSE_OTHERS = 15,
                       CLOSE_RIGHT = 16, TAB_DELETE = 17;
}

// Picks the rows drawn with a red icon and label; it does not affect what the action does.
bool destructive(std::uint8_t action) { return action == act::DELETE || action == act::TAB_DELETE; }

// What a context menu acts on: a thread (its list and index) or, for a tab without one, its view.
struct Target {
    View view;
    bool thread = false;
    bool code = false;
    std::size_t index = 0;
};

// Resolves the popup key afresh on each call. For a sidebar thread, sub 1 means the sessions list
// and arg is the index, which is not checked here but in thread_of. For a tab, arg is the tab's
// position, and a stale position or another popup id gives nullopt.
std::optional<Target> target_of(const Desk& d, const Popup& key) {
    if (key.id == popup::THREAD_CONTEXT) {
        const bool code = key.sub == 1;
        return Target{{code ? kind::SESSION : kind::CHAT, key.arg}, true, code, key.arg};
    }
    if (key.id != popup::TAB_CONTEXT || key.arg >= d.tabs.size()) return std::nullopt;
    const View v = d.tabs[key.arg].view;
    const bool thread = v.kind == kind::CHAT || v.kind == kind::SESSION;
    // index is copied even when the tab shows no thread, so it means something only while thread
    // is true.
    return Target{v, thread, v.kind == kind::SESSION, v.arg};
}

// Null when the target is not a thread or its index is past the end of the list. The pointer goes
// into the vector itself, so it lasts only until that list changes.
const runner::Thread* thread_of(const Desk& d, const Target& t) {
    const auto& list = t.code ? d.sessions : d.chats;
    return t.thread && t.index < list.size() ? &list[t.index] : nullptr;
}

runner::Thread* thread_of(Desk& d, const Target& t) {
    // The cast only takes back the const that as_const added, since d is itself non-const here.
    return const_cast<runner::Thread*>(thread_of(std::as_const(d), t));
}

// A sub-chat refers to its parent by session, so a parent that has none yet gets a toast and no
// sub-chat is made.
void new_sub_chat(Desk& d, const Target& t) {
    runner::Thread* parent = thread_of(d, t);
    if (!parent) return;
    if (!parent->session) {
        d.toast(menus::text::SEND_FIRST);
        return;
    }
    runner::Thread sub;
    sub.title = std::string(menus::text::SUB_CHAT_TITLE);
    sub.folder = parent->folder;
    sub.kind = parent->kind;
    sub.parent = parent->session;
    sub.loaded = true;
    // Everything needed from the parent is copied by now, because inserting at the front moves the
    // threads and leaves the parent pointer stale.
    insert_thread(d, t.code, std::move(sub));
    // The insertion put the new thread at index 0 and moved views of the old index 0 to 1, so go
    // sees a different view and really navigates.
    d.go(t.code ? kind::SESSION : kind::CHAT, 0);
}

void run_action(Desk& d, ui::Ui& ui, const Popup& key, std::uint8_t action) {
    const auto target = target_of(d, key);
    if (!target) return;
    runner::Thread* thread = thread_of(d, *target);
    // Empty when the target has no thread. Being a copy, it does not depend on the list while the
    // cases below navigate.
    const std::string title = thread ? thread->title : std::string();
    switch (action) {
        case act::OPEN_IN_TAB:
        case act::DUPLICATE: d.open_in_new_tab(target->view.kind, target->view.arg); break;
        case act::RENAME:
            d.go(target->view.kind, target->view.arg);
            // Has to come after go, because showing another view resets rename.
            d.rename = title;
            break;
        case act::TAB_RENAME:
            // Switches to the tab that was clicked instead of navigating the active one; as above,
            // rename is set last.
            d.switch_tab(key.arg);
            d.rename = title;
            break;
        case act::STAR:
            if (!thread) break;
            thread->starred = !thread->starred;
            d.save_index();
            break;
        case act::COPY:
        case act::TAB_COPY:
            ui.copy_text(title);
            d.toast(menus::text::COPIED);
            break;
        case act::SUB_CHAT: new_sub_chat(d, *target); break;
        case act::REMOTE:
            if (!thread) break;
            thread->remote = !thread->remote;
            d.save_index();
            d.toast(thread->remote ? menus::text::REMOTE_ON : menus::text::REMOTE_OFF);
            break;
        case act::DELETE:
        case act::TAB_DELETE:
            // delete_thread checks the index itself and also turns tabs and history entries that
            // showed the thread into the home view.
            if (target->thread) d.delete_thread(target->code, target->index);
            break;
        case act::NEW_TAB: d.new_tab(); break;
        case act::CLOSE: d.close_tab(key.arg); break;
        case act::CLOSE_OTHERS: {
            // The tab is taken out before assign, which destroys the elements of the vector it
            // lives in. The index is in range because target_of has checked it.
            Tab keep = d.tabs[key.arg];
            d.tabs.assign(1, std::move(keep));
            d.active = 0;
            d.switch_tab(0, true);  // the old active tab is gone: show the one left
            break;
        }
        case act::CLOSE_RIGHT:
            if (key.arg + 1 >= d.tabs.size()) break;
            {
                // With four tabs, the menu on tab 1 and tab 3 active, two tabs remain and tab 1
                // becomes active. If the active tab is 0 or 1 it survives and the shown view is
                // left alone.
                const bool active_removed = d.active > key.arg;
                d.tabs.resize(key.arg + 1);
                if (active_removed) {
                    d.active = key.arg;
                    // active already equals key.arg here, so without the reshow flag switch_tab
                    // would return early and the view of a removed tab would stay on screen.
                    d.switch_tab(key.arg, true);
                }
            }
            break;
        default: break;
    }
}

}  // namespace

// The last value of each item asks for a separator line above it. An empty list means the key no
// longer resolves to a target.
std::vector<ContextItem> Desk::context_items(const Popup& key) const {
    using glass::Icon;
    std::vector<ContextItem> items;
    const auto target = target_of(*this, key);
    if (!target) return items;
    if (key.id == popup::THREAD_CONTEXT) {
        const runner::Thread* t = thread_of(*this, *target);
        const bool starred = t && t->starred;
        items = {{"Open in new tab", {}, Icon::Plus, act::OPEN_IN_TAB, false},
                 {"New sub-chat", {}, Icon::Chat, act::SUB_CHAT, false},
                 {"Rename", {}, Icon::Edit, act::RENAME, false},
                 {starred ? "Unstar" : "Star", {}, Icon::Star, act::STAR, false},
                 {"Copy title", {}, Icon::Copy, act::COPY, false},
                 {"Remote control", {}, Icon::Share, act::REMOTE, true},
                 {"Delete", {}, Icon::Trash, act::DELETE, true}};
        return items;
    }
    items.push_back({"New tab", "Ctrl+T", Icon::Plus, act::NEW_TAB, false});
    items.push_back({"Duplicate", {}, Icon::Copy, act::DUPLICATE, false});
    // Renaming, copying a title and deleting need a thread, so a tab without one gets five rows
    // and a tab with one gets eight.
    if (target->thread) {
        items.push_back({"Rename", {}, Icon::Edit, act::TAB_RENAME, false});
        items.push_back({"Copy title", {}, std::nullopt, act::TAB_COPY, false});
    }
    items.push_back({"Close", "Ctrl+W", Icon::Close, act::CLOSE, true});
    items.push_back({"Close other tabs", {}, std::nullopt, act::CLOSE_OTHERS, false});
    items.push_back({"Close tabs to the right", {}, std::nullopt, act::CLOSE_RIGHT, false});
    if (target->thread) items.push_back({"Delete", {}, Icon::Trash, act::TAB_DELETE, true});
    return items;
}

namespace menus {

void thread_menu(Desk& d, Content& c) {
    const bool code = d.view.kind == kind::SESSION;
    auto& list = code ? d.sessions : d.chats;
    // Closes the menu if the view has stopped being a thread or its index has run past the list,
    // before list[i] is read below.
    if ((d.view.kind != kind::CHAT && !code) || d.view.arg >= list.size()) {
        d.popup.id = popup::NONE;
        return;
    }
    const std::size_t i = d.view.arg;
    const bool starred = list[i].starred;
    const auto row = [&](std::size_t n, glass::Icon icon, std::string_view label) {
        return Desk::menu_item(c.ui, c.p, c.inner, n, icon, c.a, label, {}, {"title_m", std::int64_t(n)}).clicked;
    };
    // The three rows are called separately, not joined with ||, since each call also draws its row
    // and a short circuit would drop the later ones.
    const bool star = row(0, glass::Icon::Star, starred ? text::UNSTAR : text::STAR);
    const bool rename = row(1, glass::Icon::Edit, text::RENAME);
    const bool remove = row(2, glass::Icon::Trash, text::DELETE);
    if (!star && !rename && !remove) return;
    d.popup.id = popup::NONE;
    if (star) {
        list[i].starred = !starred;
        d.save_index();
    } else if (rename) {
        d.rename = list[i].title;
    } else {
        d.delete_thread(code, i);
    }
}

void context_menu(Desk& d, Content& c) {
    ui::Ui& ui = c.ui;
    ui::Painter& p = c.p;
    // A copy, because the popup id is set to NONE before run_action, which still needs the
    // original id to find its target.
    const Popup key = d.popup;
    const auto items = d.context_items(key);
    const auto target = target_of(d, key);
    const runner::Thread* thread = target && key.id == popup::THREAD_CONTEXT ? thread_of(d, *target) : nullptr;
    float y = c.T() + 2;
    std::optional<std::uint8_t> clicked;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ContextItem& item = items[i];
        if (item.separator) {
            p.line({c.L() + 6, y + 4.5f}, {c.R() - 6, y + 4.5f}, {1, ui::Color::grey(52)});
            // A separator takes 9 and a row 32, so the seven rows and two separators of a sidebar
            // thread's menu come to 242. The height given to the popup has to agree with these
            // steps.
            y += 9;
        }
        const ui::Rect r({c.L(), y}, {c.R(), y + 32});
        const float cy = r.center().y;
        auto resp = ui.interact(r, ui::id("ctx_row", i), ui::Sense::clicks());
        ui::Access access{ui::Role::MenuItem, item.label};
        if (item.action == act::REMOTE) access.checked = thread && thread->remote;  // a switch inside the item
        ui.describe(resp.id, access);
        hover_fill(p, r, ui.animate_bool(ui::id("ctx_row_h", i), resp.hovered, 0.14f));
        const bool red = destructive(item.action);
        if (item.icon) glass::icon(p, *item.icon, red ? kRedIcon : kSoft, {c.L() + 18, cy}, 5.5f);
        p.text_aligned({c.L() + 36, cy}, ui::Align::Min, ui::Align::Center, kRow, item.label, red ? kRedText : kInk);
        if (!item.shortcut.empty())
            p.text_aligned({c.R() - 10, cy}, ui::Align::Max, ui::Align::Center, kShortcut,
                           platform::keys(item.shortcut), kGrey);
        if (item.action == act::REMOTE) {
            // k runs from 0 (off) to 1 (on) and drives both colour and knob: the track goes from
            // 70, 70, 74 to 150, 172, 255, where the blue channel just reaches its limit. The
            // knob's centre moves 12 to the right, which keeps a margin of 2 to the track at
            // either end.
            const float k = ui.animate_bool(ui::id("ctx_remote", i), thread && thread->remote, 0.18f);
            p.rect_filled(ui::Rect({c.R() - 41, cy - 9}, {c.R() - 11, cy + 9}), 9,
                          ui::Color::rgb(std::uint8_t(70 + 80 * k), std::uint8_t(70 + 102 * k),
                                         std::uint8_t(74 + 181 * k)));
            p.circle_filled({c.R() - 32 + 12 * k, cy}, 7, kInk);
        }
        // Only noted here: running the action inside the loop could change the list while thread
        // still points into it for the remaining rows.
        if (resp.clicked) clicked = item.action;
        y += 32;
    }
    if (clicked) {
        d.popup.id = popup::NONE;
        run_action(d, ui, key, *clicked);
    }
}

}  // namespace menus

}  // namespace desk
