// Remote control's part of every frame: start the network threads once signed in (stop them once
// signed out), run the phone's commands, and publish the desktop's state at a bounded pace.
#include <algorithm>
#include <set>
#include <utility>

#include "account/account.hpp"
#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/remote/publish.hpp"
#include "kit/clock.hpp"
#include "kit/utf8.hpp"
#include "transcript/exports.hpp"
#include "ui/viewport.hpp"

namespace desk {

namespace {

namespace fs = std::filesystem;

// Connector sign-ins started from the phone that have an outcome by now.
void collect_connects(Desk& d) {
    auto& pending = d.remote.connects;
    for (auto it = pending.begin(); it != pending.end();) {
        auto outcome = it->second->update([](system::ConnectOutcome& o) {
            auto taken = std::move(o);
            o.reset();
            return taken;
        });
        if (!outcome) {
            ++it;
            continue;
        }
        if (outcome->ok()) {
            d.remote.signin = **outcome;
            d.remote.signin_index = it->first;
            d.remote.signin_at = d.now;
        } else {
            d.toast(outcome->error());
        }
        it = pending.erase(it);
    }
}

void slow_refresh(Desk& d, ui::Ui& ui) {
    auto& r = d.remote;
    kit::json composer = remote::composer(d.model, d.code_model, d.effort, d.perm, d.skills_cached());
    r.mcp = mcp::remote_json();

    std::vector<fs::path> folders;
    std::vector<std::string> folder_texts;
    for (const auto& f : d.recent_folders) {
        std::error_code ec;
        if (!fs::is_directory(f, ec)) continue;
        folders.push_back(f);
        folder_texts.push_back(kit::utf8::make_valid(f.string()));
    }
    {
        std::lock_guard lock(r.shared->mu);
        r.shared->composer = std::move(composer);
        r.shared->folders = std::move(folder_texts);
    }
    // Git answers off the frame, once per folder for every caller (the chat footer asks too); a folder
    // is published from the next refresh after its facts have landed, never with made-up ones.
    kit::json repos = kit::json::array();
    for (const auto& f : folders) {
        auto it = d.repos.find(f);
        if (it != d.repos.end()) {
            repos.push_back(remote::repo_item(it->second));
            continue;
        }
        code::read_repo_once(ui, d.code_pane, f);
    }
    std::lock_guard lock(r.shared->mu);
    r.shared->repos = std::move(repos);
}

// Whether a watched thread's transcript is in memory. A saved one is read on a thread of its own (a
// long session takes seconds) and taken in by the tick after it lands.
bool loaded(Remote& r, runner::Thread& t, ui::Ui& ui) {
    if (t.loaded || !t.session) {
        t.loaded = true;
        return true;
    }
    auto& slot = r.loading[*t.session];
    if (!slot) {
        slot = system::make_shared_slot<std::optional<std::vector<transcript::Entry>>>();
        system::detach(
            [slot, home = store::Home::open(), id = *t.session] {
                auto entries = runner::load_entries(home, id);
                slot->set(std::move(entries));
            },
            [slot](const std::string& why) { slot->set(std::vector<transcript::Entry>{transcript::Entry::Error{why}}); });
    }
    auto read = slot->update([](auto& v) { return std::exchange(v, std::nullopt); });
    if (!read) {
        ui.request_repaint_after(remote::PUBLISH_EVERY);
        return false;
    }
    r.loading.erase(*t.session);
    t.entries = std::move(*read);
    t.loaded = true;
    return true;
}

// The entries of the patch window in their published form: only those that differ from the last
// tick's are converted again, so a tick costs what changed, not the length of the thread.
std::pair<std::size_t, std::vector<kit::json>> convert_window(remote::Converted& last,
                                                              const std::vector<transcript::Entry>& entries) {
    const std::size_t n = entries.size();
    const std::size_t window = n >= remote::PATCH_WINDOW ? n - remote::PATCH_WINDOW : 0;
    remote::Converted next;
    next.offset = window;
    next.raw.reserve(n - window);
    std::vector<kit::json> out;
    out.reserve(n - window);
    for (std::size_t i = window; i < n; ++i) {
        const std::size_t j = i - last.offset;
        if (i >= last.offset && j < last.raw.size() && last.raw[j] == entries[i]) {
            next.raw.push_back(std::move(last.raw[j]));
            out.push_back(std::move(last.json[j]));
        } else {
            next.raw.push_back(entries[i]);
            out.push_back(transcript::entry_json(entries[i]));
        }
    }
    next.json = out;
    last = std::move(next);
    return {window, std::move(out)};
}

void publish(Desk& d, ui::Ui& ui) {
    auto& r = d.remote;
    if (!r.refreshed_at || d.now - *r.refreshed_at > remote::REFRESH_EVERY) {
        r.refreshed_at = d.now;
        slow_refresh(d, ui);
    }

    if (r.signin && d.now - r.signin_at > remote::SIGNIN_LIFETIME) r.signin.reset();
    std::optional<std::pair<std::uint64_t, std::string>> signin;
    if (r.signin) signin.emplace(r.signin_index, *r.signin);
    kit::json plugins =
        remote::plugins(d.connectors->get(), d.skills_cached(), d.plugins.install_state->get(), signin, r.mcp);
    {
        std::lock_guard lock(r.shared->mu);
        r.shared->plugins = std::move(plugins);
    }

    kit::json list = remote::list(d.chats, d.sessions, r.requests, store::Home::open().root / "sessions");
    std::vector<std::string> watch;
    std::set<std::string> fresh;
    {
        std::lock_guard lock(r.shared->mu);
        r.shared->sessions = list;
        watch = r.shared->watch;
        fresh.swap(r.shared->fresh);
    }

    auto unwatched = [&](const auto& kv) { return std::find(watch.begin(), watch.end(), kv.first) == watch.end(); };
    std::erase_if(r.converted, unwatched);
    std::erase_if(r.loading, unwatched);
    std::erase_if(r.sent, unwatched);

    std::vector<kit::json> queue;
    for (const auto& id : watch) {
        runner::Thread* t = remote::find(d.chats, d.sessions, id);
        if (!t || !loaded(r, *t, ui)) continue;
        auto [offset, entries] = convert_window(r.converted[id], t->entries);
        kit::json meta = transcript::meta(t->title, t->kind == runner::Kind::code, t->busy, t->pending.has_value(),
                                          t->todos, t->context);
        if (auto p = remote::patch(id, offset, std::move(entries), std::move(meta), fresh.count(id) > 0, r.sent))
            queue.push_back({{"patch", std::move(*p)}});
    }
    if (list != r.last_sessions) {
        r.last_sessions = list;
        queue.push_back({{"sessions", std::move(list)}});
    }
    for (auto& item : queue) r.out->send(std::move(item));  // a push thread that is gone drops it
}

// Whether a command asks for an agent run: a new thread, or a message to one.
bool starts_run(const kit::json& c) {
    const std::string type = kit::str_or(c, "type");
    return type == "new" || type == "prompt";
}

// Forgets the runs that commands started and that have ended. A run ends only when the frame applies
// its worker's messages, so the set stays right while this frame's commands add to it.
void forget_ended_runs(Desk& d) {
    std::erase_if(d.remote.runs, [&](const std::string& id) {
        const runner::Thread* t = remote::find(d.chats, d.sessions, id);
        return !t || !t->busy;
    });
}

}  // namespace

void Desk::remote_tick(ui::Ui& ui) {
    if (!account::token()) {
        remote.stop();  // signed out: the next signed-in frame starts again
        return;
    }
    if (!remote.started()) {
        std::shared_ptr<ui::Waker> waker = ui.waker();
        remote.start([waker] {
            if (waker) waker->wake();
        });
        if (!remote.started()) return;
    }

    // A few commands a frame, so a long burst neither freezes the window nor saves the index per command.
    std::vector<kit::json> received;
    while (received.size() < remote::COMMANDS_PER_FRAME)
        if (auto c = remote.commands->try_recv())
            received.push_back(std::move(*c));
        else
            break;
    if (received.size() == remote::COMMANDS_PER_FRAME) ui.request_repaint();  // more may be waiting
    if (!received.empty() || !remote.held.empty()) {
        std::uint64_t phones = 0;
        {
            std::lock_guard lock(remote.shared->mu);
            phones = remote.shared->phones;
        }
        // Without a paired phone nobody may drive this desktop.
        if (phones == 0) {
            remote.held.clear();
        } else {
            struct Hold {
                const Desk& d;
                explicit Hold(const Desk& desk) : d(desk) { d.index_hold.held = true; }
                ~Hold() {
                    d.index_hold.held = false;
                    if (std::exchange(d.index_hold.due, false)) d.save_index();
                }
            } hold(*this);
            // Only so many runs at once: the rest wait in arrival order (every other command goes on at
            // once, so a stop or an approval that would end a run is never stuck behind them).
            forget_ended_runs(*this);
            auto slot_free = [&] { return remote.runs.size() < remote::MAX_REMOTE_RUNS; };
            while (!remote.held.empty() && slot_free()) {
                kit::json c = std::move(remote.held.front());
                remote.held.pop_front();
                remote_command(c);
            }
            for (auto& c : received) {
                if (starts_run(c) && (!remote.held.empty() || !slot_free()))
                    remote.held.push_back(std::move(c));
                else
                    remote_command(c);
            }
        }
        std::lock_guard lock(remote.shared->mu);
        remote.shared->held = remote.held.size();
    }
    if (!remote.held.empty()) ui.request_repaint_after(remote::PUBLISH_EVERY);  // to see a run end
    collect_connects(*this);

    std::optional<std::string> notice;
    {
        std::lock_guard lock(remote.shared->mu);
        if (remote.shared->code && remote.shared->code->expires < kit::steady_now()) remote.shared->code.reset();
        notice = std::exchange(remote.shared->notice, std::nullopt);
    }
    if (notice) toast(*notice);

    if (remote.published_at && now - *remote.published_at < remote::PUBLISH_EVERY) return;
    remote.published_at = now;
    publish(*this, ui);
}

}  // namespace desk
