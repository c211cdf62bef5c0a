// The phone's commands, run on the user-interface thread through the same operations as the desktop's
// own controls. Malformed fields fall back to their defaults; nothing is answered to a command.
#include <algorithm>
#include <charconv>

#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/models.hpp"
#include "desk/remote/publish.hpp"
#include "desk/system/saves.hpp"
#include "desk/texts.hpp"
#include "desk/threads.hpp"
#include "kit/fill.hpp"
#include "kit/utf8.hpp"
#include "transcript/exports.hpp"

namespace desk {

namespace {

namespace fs = std::filesystem;

// ---- fields ------------------------------------------------------------------------------------

// A catalogue row given as decimal text, with an optional leading "+".
std::optional<std::size_t> model_of(const kit::json& c) {
    // Gives a row of MODELS or nothing, and callers then use the desktop's own model. "3" and "+3"
    // both give row 3, while "", "+", "++3", "-1" and "3a" give nothing.
    auto text = kit::get_str(c, "model");
    if (!text) return std::nullopt;
    std::string_view v = *text;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    std::size_t row = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), row);
    // A run of digits too long for size_t passes the digit check but sets ec here. The last test
    // keeps the row a valid index into MODELS.
    if (ec != std::errc() || end != v.data() + v.size() || row >= MODELS.size()) return std::nullopt;
    return row;
}

// Takes the phone's effort only when it matches an entry of EFFORTS exactly. Otherwise the
// desktop's setting is used as an index, held to the last entry when it is too large.
std::string effort_of(const kit::json& c, std::uint32_t setting) {
    auto text = kit::get_str(c, "effort");
    if (text && std::find(EFFORTS.begin(), EFFORTS.end(), *text) != EFFORTS.end()) return *text;
    return std::string(EFFORTS[std::min<std::size_t>(setting, EFFORTS.size() - 1)]);
}

// The mode a message runs in: the desktop's own for the thread kind, or the phone's choice when that is
// no looser (a lower byte asks more often). Only a paired device may choose.
struct Mode {
    std::string text;  // code sessions: the mode id, which decides the plan rewrite
    std::uint8_t byte = 0;
};
// Starts from the desktop's own mode and lets the phone only tighten it. If the desktop's byte is
// 1, a request that maps to 2 is ignored and one that maps to 0 is used. A missing or unknown mode
// also leaves the desktop's own.
Mode mode_for(const Desk& d, bool code, const kit::json& c, bool paired) {
    Mode own;
    if (code) {
        own.text = remote::REMOTE_MODES[std::min<std::size_t>(d.perm, remote::REMOTE_MODES.size() - 1)].id;
        // A mode id without a byte counts as 0, the value that asks most often.
        own.byte = transcript::mode_of(own.text).value_or(0);
    } else {
        own.byte = d.chat_free_browse ? 1 : 0;
    }
    if (!paired) return own;
    auto asked = kit::get_str(c, "mode");
    if (!asked) return own;
    auto byte = transcript::mode_of(*asked);
    if (!byte || *byte > own.byte) return own;
    // A chat leaves the text empty, because only code sessions pass it to with_plan.
    return Mode{code ? *asked : std::string(), *byte};
}

// The folder as one of the recent folders, compared component by component.
std::optional<fs::path> recent_folder(const Desk& d, std::string_view text) {
    // A trailing slash would add an empty last component and make equal folders differ, so
    // "/work/app/" is compared as "/work/app". The size test keeps the root "/" from becoming
    // empty.
    auto bare = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return fs::path(s);
    };
    const fs::path wanted = bare(std::string(text));
    if (wanted.empty()) return std::nullopt;
    // Returns the desktop's own entry, not the phone's spelling of it.
    for (const auto& f : d.recent_folders)
        if (bare(f.string()) == wanted) return f;
    return std::nullopt;
}

// ---- the command kinds -------------------------------------------------------------------------

void new_thread(Desk& d, const kit::json& c, const std::string& request, const std::string& text,
                const std::vector<runner::Attachment>& images, bool paired) {
    if (text.empty() && images.empty()) return;
    // The requests map goes from session id to the phone's request id and is filled further down,
    // once the thread has a session. A command that arrives twice therefore starts one thread.
    for (const auto& [session, req] : d.remote.requests)
        if (req == request) return;  // the same request again

    const bool code = kit::str_or(c, "kind") == "code";
    runner::Thread t;
    t.title = runner::title_from(text.empty() ? texts::IMAGE_TITLE : std::string_view(text));
    t.kind = code ? runner::Kind::code : runner::Kind::chat;
    t.loaded = true;
    const Mode mode = mode_for(d, code, c, paired);
    const std::string effort = effort_of(c, d.effort);
    if (code) {
        const std::string folder(kit::utf8::trim(kit::str_or(c, "folder")));
        t.folder = folder;
        std::error_code ec;
        // The folder must be an absolute path to an existing directory. The overload with ec
        // reports an unreadable path as false instead of throwing on the interface thread.
        if (folder.starts_with('/') && fs::is_directory(folder, ec)) {
            t.send(transcript::with_plan(mode.text, text), images, model_of(c).value_or(d.code_model), effort,
                   d.now, mode.byte);
        } else {
            // Nothing is sent in this branch, so the session is made by hand. The list for the
            // phone skips threads without one, and the phone would not see the error entry below.
            t.session = store::Home::open().new_session();
            t.entries.emplace_back(transcript::Entry::User{runner::display_text(text, images)});
            t.entries.emplace_back(transcript::Entry::Error{kit::fill(remote::text::NO_FOLDER, {folder})});
        }
    } else {
        t.folder = store::Home::open().root / "chats";
        t.send(text, images, model_of(c).value_or(d.model), effort, d.now, mode.byte);
    }
    // This has to follow the send, which can give the thread its session, and come before the
    // thread is moved into the desktop's list. The request id is later published as "req", so the
    // phone can tell which thread its request became.
    if (t.session) d.remote.requests[*t.session] = request;
    // Only a thread that is really running is recorded; one that ended in the missing folder error
    // is not busy.
    if (t.session && t.busy) d.remote.runs.insert(*t.session);

    insert_thread(d, code, std::move(t));
    d.save_index();
    d.toast(code ? remote::text::CODE_STARTED : remote::text::CHAT_STARTED);
}

// Handles stop, prompt and approve for an existing thread. A sender that is not paired reaches
// only threads marked remote, and an unknown session is ignored.
void on_thread(Desk& d, const std::string& type, const kit::json& c, const std::string& session,
               const std::string& text, const std::vector<runner::Attachment>& images, bool paired) {
    runner::Thread* t = remote::find(d.chats, d.sessions, session);
    if (!t || (!paired && !t->remote)) return;
    const bool code = t->kind == runner::Kind::code;

    if (type == "stop") {
        t->stop();
        // Messages for this thread still waiting for a free run were sent before the stop: they go too.
        std::erase_if(d.remote.held, [&](const kit::json& w) {
            return kit::str_or(w, "type") == "prompt" && kit::str_or(w, "session") == session;
        });
        d.toast(remote::text::STOPPED);
    } else if (type == "prompt") {
        if (text.empty() && images.empty()) return;
        // The thread may not have its earlier entries in memory yet, so they are loaded before the
        // new message is added.
        t->ensure_loaded();
        const Mode mode = mode_for(d, code, c, paired);
        const std::size_t model = model_of(c).value_or(code ? d.code_model : d.model);
        t->send(code ? transcript::with_plan(mode.text, text) : text, images, model, effort_of(c, d.effort), d.now,
                mode.byte);
        if (t->session && t->busy) d.remote.runs.insert(*t->session);
        d.save_index();
        d.toast(remote::text::PROMPTED);
    } else if (type == "approve") {
        std::optional<std::size_t> waiting;
        // Walks from the newest entry to the oldest and stops at the first approval in state 2.
        // The test lowers i before the body uses it, so five entries are visited as 4 down to 0
        // and an empty list is not entered.
        for (std::size_t i = t->entries.size(); i-- > 0;) {
            const auto* a = t->entries[i].get<transcript::Entry::Approval>();
            if (a && a->state == 2) {
                waiting = i;
                break;
            }
        }
        auto entry = kit::get_u64(c, "entry");
        // The phone names the approval by its entry index. If the waiting one is entry 11, an
        // answer meant for entry 9 is dropped, so a late tap cannot approve a different action.
        if (!waiting || !t->pending || !entry || *entry != *waiting) return;  // only the newest may be answered
        // An answer without a readable "allow" counts as a refusal.
        t->answer(kit::get_bool(c, "allow").value_or(false));
    }
}

void mcp_command(Desk& d, const std::string& type, const kit::json& c) {
    const std::string name = kit::str_or(c, "name");
    if (type == "mcp_add") {
        // The command is captured by copy because the work may run after this function has
        // returned. The add reports both success and failure as text for the toast.
        system::save_later([c] {
            auto added = mcp::remote_add(c);
            return kit::Result<std::string>(added ? kit::fill(remote::text::ADDED, {*added})
                                                  : kit::fill(remote::text::ADD_FAILED, {added.error()}));
        }, "", d.toasts);
    } else {
        const auto list = mcp::saved();
        // Enabling, signing in and removing act only on a server already saved under this name;
        // for other names nothing is done beyond the refresh below.
        const bool known = std::any_of(list.begin(), list.end(), [&](const mcp::Saved& s) { return s.config.name == name; });
        if (known && type == "mcp_enable") {
            // A missing "on" means enable.
            system::save_later([name, on = kit::get_bool(c, "on").value_or(true)] { return mcp::set_enabled(name, on); },
                               "", d.toasts);
        } else if (known && type == "mcp_sign_in") {
            mcp::sign_in(name);
            d.toast(kit::fill(remote::text::MCP_SIGN_IN, {name}));
        } else if (known && type == "mcp_remove") {
            system::save_later([name] { return mcp::remove(name); }, kit::fill(remote::text::REMOVED, {name}), d.toasts);
        }
    }
    d.remote.refreshed_at.reset();  // the next publish tick describes the servers again
}

void connector_command(Desk& d, const std::string& type, const kit::json& c) {
    auto index = kit::get_u64(c, "index");
    // The index comes from the phone, so it is checked against the connector count before it is
    // used.
    if (!index || *index >= system::CONNECTOR_COUNT) return;
    if (type == "connect") {
        // The request is a network exchange: it runs on a thread of its own, and the link or the error
        // arrives in a later frame.
        auto slot = system::make_shared_slot<system::ConnectOutcome>();
        system::start_connect(*index, d.connectors, slot);
        // The slot is shared with the running request, and the index is kept beside it so the
        // outcome can be matched to its connector.
        d.remote.connects.emplace_back(*index, std::move(slot));
    } else {
        (void)system::disconnect(*index, d.connectors);
    }
}

void skill_command(Desk& d, const std::string& type, const kit::json& c) {
    if (type == "skill_install") {
        // The link goes into the plugins page's own field, so the install takes the same path as
        // the desktop's button, including the refusal while another install is busy. It is cut to
        // LINK_CHARS first.
        d.plugins.link_text = std::string(kit::utf8::first_chars(kit::str_or(c, "link"), remote::LINK_CHARS));
        d.start_install();
        return;
    }
    const std::string name = kit::str_or(c, "name");
    // The name becomes part of a path that is deleted with everything below it. It must come back
    // unchanged from skill_name and also stand in the cached skill list.
    if (name.empty() || plugins::skill_name(name) != name) return;
    const auto& skills = d.skills_cached();
    if (std::none_of(skills.begin(), skills.end(), [&](const auto& s) { return s.first == name; })) return;
    std::error_code ec;
    fs::remove_all(store::Home::open().root / "skills" / name, ec);
    d.toast(ec ? kit::fill(remote::text::REMOVE_FAILED, {ec.message()}) : kit::fill(remote::text::SKILL_REMOVED, {name}));
    // The cached list still holds the removed skill, so it has to be read again.
    d.plugins.skills.invalidate();
}

void git_command(Desk& d, const std::string& type, const kit::json& c) {
    // Git commands work only in a folder the desktop already lists as recent, and the path used is
    // the desktop's entry.
    auto folder = recent_folder(d, kit::utf8::trim(kit::str_or(c, "folder")));
    if (!folder) return;
    if (type == "branch") {
        // Only a branch the folder already has, and never something git could read as an option.
        const std::string branch = kit::str_or(c, "branch");
        if (branch.empty() || branch.starts_with('-')) return;
        // The branches are read afresh from the repository, so the check does not rest on what the
        // phone was last sent.
        const auto branches = system::repo_info(*folder).branches;
        if (std::find(branches.begin(), branches.end(), branch) == branches.end()) return;
        auto switched = system::switch_branch(*folder, branch);
        if (switched) {
            code::read_repo(d.code_pane, *folder);  // the cached facts stand until git's new ones land
            d.toast(kit::fill(remote::text::SWITCHED, {branch}));
        } else {
            d.toast(kit::fill(remote::text::BRANCH_FAILED, {kit::utf8::first_line(switched.error())}));
        }
    } else {
        auto made = system::add_worktree(*folder);
        if (made) {
            d.toast(kit::fill(remote::text::WORKTREE_READY, {made->string()}));
            // A new worktree also becomes the desktop's current repository.
            d.set_repo(*made);
        } else {
            d.toast(kit::fill(remote::text::BRANCH_FAILED, {kit::utf8::first_line(made.error())}));
        }
    }
    // Reached after a failed switch or worktree as well, so the phone gets the folder's present
    // state either way.
    d.remote.refreshed_at.reset();
}

}  // namespace

// Sorts a command by its type and drops types it does not know. Every kind but stop, prompt and
// approve needs a paired sender; those three go on to on_thread, which applies its own limit.
void Desk::remote_command(const kit::json& c) {
    const std::string type = kit::str_or(c, "type");
    if (type.empty()) return;
    // Only a sender that says plainly it is a paired device counts as one.
    const bool paired = kit::get_bool(c, "paired") == std::optional<bool>(true);
    const std::string session = kit::str_or(c, "session");
    const std::string text(kit::utf8::trim(kit::str_or(c, "text")));
    const auto images = transcript::images(c);

    if (type == "mcp_add" || type == "mcp_enable" || type == "mcp_sign_in" || type == "mcp_remove") {
        if (paired) mcp_command(*this, type, c);
    } else if (type == "connect" || type == "disconnect") {
        if (paired) connector_command(*this, type, c);
    } else if (type == "skill_install" || type == "skill_remove") {
        if (paired) skill_command(*this, type, c);
    } else if (type == "branch" || type == "worktree") {
        if (paired) git_command(*this, type, c);
    } else if (type == "new") {
        // A new thread has no session yet, so here the "session" field carries the phone's request
        // id.
        if (paired) new_thread(*this, c, session, text, images, paired);
    } else if (type == "stop" || type == "prompt" || type == "approve") {
        on_thread(*this, type, c, session, text, images, paired);
    }
}

}  // namespace desk
