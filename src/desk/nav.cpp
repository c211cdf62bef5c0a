// Tabs and navigation: what each tab shows and its back and forward history, deleting a thread with
// every view that pointed at it, toasts and the usage snapshot.
#include <algorithm>

#include "desk/desk.hpp"
#include "desk/threads.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

// The bookkeeping every change of the shown view does.
void show(Desk& d, View v) {
    // view is a copy of the active tab's view, so callers set the tab first and then pass the same
    // value here.
    d.view = v;
    d.view_changed_at = d.now;
    d.stick_bottom = true;
    d.popup.id = popup::NONE;
    // Drops a rename in progress, so code that navigates in order to rename must set rename
    // afterwards.
    d.rename.reset();
    d.composer_wants_focus = false;  // only the openers that ask for it (a new chat, a new tab)
    // Settings belongs to neither section, so the last one is kept and new_tab can still choose
    // its home view by it.
    if (v.kind != kind::SETTINGS) d.code_section = v.code();
}

}  // namespace

void Desk::go(std::uint32_t k, std::uint32_t a) {
    Tab& tab = tabs[active];
    const View next{k, a};
    if (k == view.kind) {
        if (k == kind::SETTINGS && a == view.arg) return;
        // Going to the view already shown adds no history entry and leaves scroll, popup and
        // rename as they are.
        if (next == view) {
            code_section = next.code();
            return;
        }
    }
    tab.back.push_back(tab.view);
    // A new destination ends the forward branch, so history_forward has nothing to return to until
    // the next step back.
    tab.forward.clear();
    tab.view = next;
    scroll = 0;
    show(*this, next);
}

void Desk::new_tab() {
    const View v{code_section || new_tab_code ? kind::CODE_HOME : kind::CHAT_HOME, 0};
    tabs.push_back(Tab{v, {}, {}});
    active = tabs.size() - 1;
    show(*this, v);
    // Must follow show, which clears this flag.
    composer_wants_focus = true;
}

void insert_thread(Desk& d, bool code, runner::Thread t) {
    auto& list = code ? d.sessions : d.chats;
    list.insert(list.begin(), std::move(t));
    ++d.lists_changed;
    const std::uint32_t k = code ? kind::SESSION : kind::CHAT;
    // A new thread at the front moves the others up by one, so a view of index 0 must become 1 to
    // keep showing the same thread. Views of the other list are not touched.
    auto shift = [k](View& v) {
        if (v.kind == k) ++v.arg;
    };
    for (Tab& tab : d.tabs) {
        shift(tab.view);
        std::for_each(tab.back.begin(), tab.back.end(), shift);
        std::for_each(tab.forward.begin(), tab.forward.end(), shift);
    }
    // The active tab may just have been shifted, so the copy in view is refreshed; the guard
    // covers an active index outside the tabs.
    if (d.active < d.tabs.size()) d.view = d.tabs[d.active].view;
}

void Desk::open_in_new_tab(std::uint32_t k, std::uint32_t a) {
    tabs.push_back(Tab{View{k, a}, {}, {}});
    active = tabs.size() - 1;
    show(*this, tabs[active].view);
}

// Selecting the active tab again does nothing unless reshow is set, which callers use after
// replacing what lies at that index.
void Desk::switch_tab(std::size_t i, bool reshow) {
    if (i >= tabs.size() || (i == active && !reshow)) return;
    active = i;
    show(*this, tabs[i].view);
}

void Desk::close_tab(std::size_t i) {
    // There is never an empty tab row: closing the last tab puts a default one in its place,
    // whatever i is.
    if (tabs.size() <= 1) {
        tabs.assign(1, Tab{});
        active = 0;
        show(*this, tabs[0].view);
        return;
    }
    if (i >= tabs.size()) return;
    const std::size_t o = active;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(i));
    const std::size_t m = tabs.size();
    // Keeps the active tab where it can. Closing tab 0 with tab 2 active gives 1, the same tab one
    // place down; closing the active tab 1 of four keeps 1, now its right neighbour; closing an
    // active last tab moves to its left.
    std::size_t next = (o < m && i >= o) ? o : (o == 0 ? 0 : o - 1);
    active = std::min(next, m - 1);
    show(*this, tabs[active].view);
}

void Desk::history_back() {
    Tab& tab = tabs[active];
    if (tab.back.empty()) return;
    View v = tab.back.back();
    tab.back.pop_back();
    // The view being left goes onto the opposite stack, so a step back followed by a step forward
    // ends where it began.
    tab.forward.push_back(tab.view);
    tab.view = v;
    show(*this, v);
}

void Desk::history_forward() {
    Tab& tab = tabs[active];
    if (tab.forward.empty()) return;
    View v = tab.forward.back();
    tab.forward.pop_back();
    tab.back.push_back(tab.view);
    tab.view = v;
    show(*this, v);
}

void Desk::delete_thread(bool code, std::size_t i) {
    auto& list = code ? sessions : chats;
    if (i >= list.size()) return;
    // Moved out before the erase, because its transcript is deleted only after it has left the
    // list.
    runner::Thread gone = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    runner::delete_transcript(gone);
    save_index();

    const std::uint32_t thread_kind = code ? kind::SESSION : kind::CHAT;
    const std::uint32_t home_kind = code ? kind::CODE_HOME : kind::CHAT_HOME;
    // Deleting index 2 turns views of 2 into the section's home, lowers 5 to 4 and leaves 1 alone.
    // Histories get the same treatment, or going back would open a different thread.
    auto rewrite = [&](View& v) {
        if (v.kind != thread_kind) return;
        if (v.arg == i)
            v = View{home_kind, 0};
        else if (v.arg > i)
            --v.arg;
    };
    for (Tab& tab : tabs) {
        rewrite(tab.view);
        std::for_each(tab.back.begin(), tab.back.end(), rewrite);
        std::for_each(tab.forward.begin(), tab.forward.end(), rewrite);
    }
    view = tabs[active].view;
    view_changed_at = now;
    toast(texts::DELETED);
    // `gone` drops its worker handles here; a running worker has been told to stop.
}

std::optional<system::Usage> Desk::usage_snapshot() const {
    return usage->get();
}

void Desk::open_menu(Popup key, const ui::Rect& anchor) {
    // Asking for the menu that is already open closes it. Tab, key entry and thread menus must
    // also match in arg, and thread menus in sub, so picking another row moves the menu there
    // instead.
    if (popup.id != popup::NONE && popup.id == key.id) {
        bool same = true;
        if (key.id == popup::TAB_CONTEXT || key.id == popup::KEY_ENTRY) same = popup.arg == key.arg;
        if (key.id == popup::THREAD_CONTEXT) same = popup.arg == key.arg && popup.sub == key.sub;
        if (same) {
            popup.id = popup::NONE;
            return;
        }
    }
    key.anchor = anchor;
    key.opened_at = now;
    popup = key;
}

}  // namespace desk
