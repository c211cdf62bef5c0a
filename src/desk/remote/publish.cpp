// The JSON values the desktop publishes for the phone. Pure builders: the tick gathers the inputs.
#include "desk/remote/publish.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "commands/commands.hpp"
#include "desk/models.hpp"
#include "desk/system/keys.hpp"
#include "kit/utf8.hpp"

namespace remote {

// Gives the position of a mode id in REMOTE_MODES, or nothing for an id that is not there.
std::optional<std::size_t> mode_row(std::string_view id) {
    for (std::size_t i = 0; i < REMOTE_MODES.size(); ++i)
        if (REMOTE_MODES[i].id == id) return i;
    return std::nullopt;
}

namespace {

// Whole seconds of the file's modification time; nothing when it cannot be read or lies before 1970.
kit::json modified(const std::filesystem::path& file) {
    struct stat st {};
    // The null returned here is a JSON null, so the field is still sent, without a time.
    if (::stat(file.c_str(), &st) != 0 || st.st_mtime < 0) return nullptr;
    return static_cast<std::uint64_t>(st.st_mtime);
}

// Cuts by characters first, then replaces invalid bytes, since JSON text has to be valid UTF-8.
std::string chars(std::string_view s, std::size_t n) {
    return kit::utf8::make_valid(kit::utf8::first_chars(s, n));
}

}  // namespace

// ---- thread list -------------------------------------------------------------------------------

kit::json list(const runner::Threads& chats, const runner::Threads& sessions,
               const std::map<std::string, std::string>& requests, const std::filesystem::path& sessions_dir) {
    kit::json out = kit::json::array();
    // Chats are listed before code sessions, so when MAX_LISTED is reached it is the later
    // sessions that are left out.
    for (const auto* threads : {&chats, &sessions}) {
        for (const runner::Thread& t : *threads) {
            if (out.size() >= MAX_LISTED) return out;
            // The session id is how the phone names a thread in its commands, so a thread without
            // one cannot be listed.
            if (!t.session) continue;
            const bool code = t.kind == runner::Kind::code;
            auto req = requests.find(*t.session);
            out.push_back({
                {"id", *t.session},
                {"title", t.title},
                {"kind", code ? "code" : "chat"},
                {"folder", code ? kit::json(desk::system::ordinary_name(t.folder).value_or("")) : kit::json(nullptr)},
                {"busy", t.busy},
                {"waiting", t.pending.has_value()},
                {"starred", t.starred},
                {"remote", t.remote},
                {"updated", modified(sessions_dir / (*t.session + ".jsonl"))},
                {"parent", t.parent ? kit::json(*t.parent) : kit::json(nullptr)},
                {"req", req != requests.end() ? kit::json(req->second) : kit::json(nullptr)},
            });
        }
    }
    return out;
}

// ---- patches -----------------------------------------------------------------------------------

std::optional<kit::json> patch(const std::string& id, std::size_t offset, std::vector<kit::json> entries,
                               kit::json meta, bool fresh, std::map<std::string, Sent>& sent) {
    // The entries given are the end of the thread, starting at position offset. All positions here
    // count from the thread's start: offset 10 with 5 entries makes n 15.
    const std::size_t n = offset + entries.size();
    // The window is the earliest entry that may be sent, and it cannot lie before offset. Were
    // PATCH_WINDOW 100, 130 entries from offset 0 would give 30, while an offset of 50 would give
    // 50.
    const std::size_t window = std::max(offset, n >= PATCH_WINDOW ? n - PATCH_WINDOW : 0);
    bool full = fresh;
    std::size_t from = 0;
    auto it = sent.find(id);
    if (it == sent.end()) {
        full = true;
    } else if (!full) {
        // The first entry that differs from the record; one the record does not hold counts as changed.
        const auto& old = it->second;
        const std::size_t old_n = old.offset + old.entries.size();
        const std::size_t shorter = std::min(old_n, n);
        // k ends at the first difference. If the record holds entries 0 to 9 and two more have
        // been added, k stops at 10 and only entries 10 and 11 are sent.
        std::size_t k = offset;
        while (k < shorter && k >= old.offset && old.entries[k - old.offset] == entries[k - offset]) ++k;
        // Equal entries alone are not enough. A changed meta still gives a patch with no entries,
        // and so does a thread that shrank from 10 entries to 8, with "from" at 8.
        if (k == n && old_n == n && old.meta == meta) return std::nullopt;
        // A change before the window cannot be sent as a tail, because the entries between it and
        // the window would be left out. The whole window goes instead.
        if (k < window)
            full = true;
        else
            from = k;
    }

    kit::json p = {{"session", id}, {"meta", meta}};
    const std::size_t first = full ? window : from;
    kit::json tail = kit::json::array();
    for (std::size_t i = first; i < n; ++i) tail.push_back(entries[i - offset]);
    p["entries"] = std::move(tail);
    // A full patch carries "offset", the position of its first entry; a partial one carries
    // "from", the position where its entries begin.
    if (full) {
        p["full"] = true;
        p["offset"] = window;
    } else {
        p["from"] = from;
    }
    // The record keeps only the window. This must follow the building of the tail, which still
    // indexes entries by the old offset.
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(window - offset));
    // The record is updated when the patch is built, not when it arrives. After a lost push a
    // caller has to pass fresh, which skips the comparison and sends the whole window.
    sent[id] = Sent{std::move(entries), std::move(meta), window};
    return p;
}

// ---- composer ----------------------------------------------------------------------------------

kit::json composer(std::uint32_t model, std::uint32_t code_model, std::uint32_t effort, std::uint32_t perm,
                   const std::vector<store::SkillEntry>& skills) {
    kit::json models = kit::json::array();
    for (std::size_t i = 0; i < desk::MODELS.size(); ++i) {
        const auto& row = desk::MODELS[i];
        // The id is the row number as text, the form model_of reads back from the phone's
        // commands.
        models.push_back({{"id", std::to_string(i)},
                          {"label", row.label},
                          {"sub", row.note},
                          {"ready", desk::system::has_key(row.provider)}});
    }
    kit::json efforts = kit::json::array();
    for (auto e : desk::EFFORTS) efforts.push_back(e);
    kit::json modes = kit::json::array();
    for (const auto& m : REMOTE_MODES) modes.push_back({{"id", m.id}, {"label", m.label}, {"sub", m.sub}});

    kit::json commands = kit::json::array();
    // The built-in commands go in first and are not counted against the limit; MAX_ITEMS only
    // stops the skills that follow.
    for (const auto& c : commands::COMMANDS)
        commands.push_back({{"name", c.name}, {"sub", c.description}, {"builtin", true}});
    for (const auto& [name, desc] : skills) {
        if (commands.size() >= MAX_ITEMS) break;
        commands.push_back(
            {{"name", kit::utf8::make_valid(name)}, {"sub", chars(desc, COMPOSER_DESC)}, {"builtin", false}});
    }
    // Effort and permission are held to the last row of their tables, so a setting that is too
    // large still names a real entry.
    return {
        {"models", std::move(models)},
        {"model", std::to_string(model)},
        {"codeModel", std::to_string(code_model)},
        {"efforts", std::move(efforts)},
        {"effort", desk::EFFORTS[std::min<std::size_t>(effort, desk::EFFORTS.size() - 1)]},
        {"modes", std::move(modes)},
        {"mode", REMOTE_MODES[std::min<std::size_t>(perm, REMOTE_MODES.size() - 1)].id},
        {"commands", std::move(commands)},
    };
}

// ---- plugins -----------------------------------------------------------------------------------

namespace {

kit::json connector(std::size_t index, const desk::system::ConnRows& rows) {
    using Kind = desk::system::Conn::Kind;
    const auto& row = desk::system::CONNECTORS[index];
    // The rows may be shorter than the connector table; an index past their end gets a default
    // Conn instead of reading outside the list.
    const desk::system::Conn conn = index < rows.size() ? rows[index] : desk::system::Conn{};
    std::string_view state = "checking";
    // Filled only for the connected and setup states; in the others it is sent as an empty string.
    std::string who;
    switch (conn.kind) {
        case Kind::Checking:
            break;
        case Kind::Connected:
            state = "connected", who = conn.text;
            break;
        case Kind::Off:
            state = "off";
            break;
        case Kind::Setup:
            state = "setup", who = conn.text;
            break;
        case Kind::Waiting:
            state = "waiting";
            break;
    }
    return {{"index", index},          {"name", row.name},   {"maker", row.maker},
            {"desc", row.description}, {"state", state},     {"who", kit::utf8::make_valid(who)}};
}

// Only done and failed carry a message. Idle leaves the switch and shares the final return.
kit::json install_json(const desk::plugins::Install& install) {
    using Kind = desk::plugins::Install::Kind;
    switch (install.kind) {
        case Kind::Busy:
            return {{"state", "busy"}};
        case Kind::Done:
            return {{"state", "done"}, {"message", kit::utf8::make_valid(install.text)}};
        case Kind::Failed:
            return {{"state", "failed"}, {"message", kit::utf8::make_valid(install.text)}};
        case Kind::Idle:
            break;
    }
    return {{"state", "idle"}};
}

}  // namespace

kit::json plugins(const desk::system::ConnRows& connectors, const std::vector<store::SkillEntry>& skills,
                  const desk::plugins::Install& install,
                  const std::optional<std::pair<std::uint64_t, std::string>>& signin, const kit::json& mcp) {
    kit::json conns = kit::json::array();
    for (std::size_t i = 0; i < desk::system::CONNECTORS.size(); ++i) conns.push_back(connector(i, connectors));

    kit::json list = kit::json::array();
    // Skills come before the built-in commands here, the reverse of composer(), and both count
    // against MAX_ITEMS. A long skill list therefore pushes built-in commands out.
    for (const auto& [name, desc] : skills) {
        if (list.size() >= MAX_ITEMS) break;
        list.push_back(
            {{"name", kit::utf8::make_valid(name)}, {"desc", chars(desc, PLUGINS_DESC)}, {"builtin", false}});
    }
    for (const auto& c : commands::COMMANDS) {
        if (list.size() >= MAX_ITEMS) break;
        list.push_back({{"name", c.name}, {"desc", c.description}, {"builtin", true}});
    }
    return {
        {"connectors", std::move(conns)},
        {"skills", std::move(list)},
        {"install", install_json(install)},
        {"signin", signin ? kit::json{{"index", signin->first}, {"url", signin->second}} : kit::json(nullptr)},
        {"mcp", mcp},
    };
}

// At most REPO_BRANCHES branches are sent. The current branch has a field of its own, so it
// reaches the phone even when the cut list does not hold it.
kit::json repo_item(const desk::system::Repo& repo) {
    kit::json branches = kit::json::array();
    for (std::size_t i = 0; i < repo.branches.size() && i < REPO_BRANCHES; ++i)
        branches.push_back(kit::utf8::make_valid(repo.branches[i]));
    return {{"path", kit::utf8::make_valid(repo.path.string())},
            {"git", repo.git},
            {"branch", kit::utf8::make_valid(repo.branch)},
            {"branches", std::move(branches)}};
}

// Searches chats first, then code sessions. A thread without a session matches no id, not even an
// empty one. The pointer leads into the list itself, so it should be used before that list is
// changed.
runner::Thread* find(runner::Threads& chats, runner::Threads& sessions,
                     std::string_view id) {
    for (auto* list : {&chats, &sessions})
        for (auto& t : *list)
            if (t.session == id) return &t;
    return nullptr;
}

}  // namespace remote
