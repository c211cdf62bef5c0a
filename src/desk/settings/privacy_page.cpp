// The Security and privacy page: clearing the built-in browser's data, deleting every chat and session
// behind a second click, and whether chats browse without asking.
#include <string>
#include <utility>
#include <vector>

#include "desk/desk.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "kit/fill.hpp"

namespace desk::settings {

namespace {

constexpr const char* kDeleteAll = "delete_all";

bool thread_view(const View& v) {
    return v.kind == kind::CHAT || v.kind == kind::SESSION;
}

}  // namespace

void delete_all(Desk& d) {
    // Each running thread is stopped first (its waiting approval denied, its model call aborted); the
    // session files go at once and a worker still ending never writes one again. Only the threads with a
    // worker are visited: a long list is handed over whole.
    d.find_live();
    for (const auto& at : d.live.at) {
        runner::Thread& t = (at.code ? d.sessions : d.chats)[at.index];
        t.stop();
        t.worker.reset();
    }
    runner::delete_all(std::exchange(d.chats, {}), std::exchange(d.sessions, {}));
    d.forget_pending_lists();
    d.save_index();
    // No view or history entry may point at a thread any more: its index would open another one later.
    for (Tab& tab : d.tabs) {
        if (thread_view(tab.view)) tab.view = View{kind::CHAT_HOME, tab.view.arg};
        std::erase_if(tab.back, thread_view);
        std::erase_if(tab.forward, thread_view);
    }
    d.view = d.tabs[d.active].view;
    d.view_changed_at = d.now;
    d.toast(labels::ALL_DELETED);
}

void privacy_page(Desk& d, Column& c) {
    const Click brow = c.card(labels::BROWSER, "brow",
                              {row(labels::CLEAR_DATA, labels::CLEAR_DATA_DESC, Ctrl::Danger(labels::CLEAR))});
    // The store is cleared with or without a panel; a click while a clear runs starts no other.
    if (brow.on(0))
        d.browser.clear_data([toasts = d.toasts](kit::Status st) {
            std::string text = st ? std::string(labels::CLEARED) : kit::fill(labels::CLEAR_FAILED, {st.error()});
            toasts->update([&](std::vector<std::string>& v) { v.push_back(std::move(text)); });
        });

    const Click hist = c.card(
        labels::HISTORY, "hist",
        {row(labels::DELETE_ALL,
             kit::fill(labels::DELETE_ALL_DESC, {std::to_string(d.chats.size()), std::to_string(d.sessions.size())}),
             Ctrl::Danger(armed(d, kDeleteAll) ? labels::CONFIRM_DELETE : labels::DELETE))});
    if (hist.on(0) && confirm(d, kDeleteAll)) delete_all(d);

    const Click perm = c.card(labels::PERMISSIONS, "perm",
                              {row(labels::FREE_BROWSE, labels::FREE_BROWSE_DESC, Ctrl::Switch(d.chat_free_browse))});
    if (perm.on(0)) d.chat_free_browse = !d.chat_free_browse;
}

}  // namespace desk::settings
