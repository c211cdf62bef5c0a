// The MCP servers as the phone sees them, and adding one from the phone.
#include <set>

#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"

namespace desk::mcp {

namespace {

// The URL decides when a definition has both, in the same order as target_of, so the published
// kind and target agree.
std::string_view kind_of(const ::mcp::Config& c) { return c.url ? "url" : "command"; }

// A URL without its user information, query or fragment (no secrets in published text); a command's
// program name.
std::string target_of(const ::mcp::Config& c) {
    if (c.url) return kit::utf8::make_valid(kit::http::public_url(*c.url));
    if (!c.command) return "";
    // Only the program's name is published, never its arguments; a command that yields no ordinary
    // name gives an empty target.
    return system::ordinary_name(*c.command).value_or("");
}

kit::json status_json(const Status& status) {
    // Starts as the answer for Off, which therefore needs no branch, and each other state
    // overwrites what differs. All three keys are present in every state.
    kit::json out = {{"status", "off"}, {"tools", 0}, {"error", ""}};
    if (std::holds_alternative<Connecting>(status)) {
        out["status"] = "connecting";
    } else if (const auto* c = std::get_if<Connected>(&status)) {
        out["status"] = "ready";
        out["tools"] = c->tools;
    } else if (std::holds_alternative<NeedsSignIn>(status)) {
        out["status"] = "auth";
    } else if (const auto* f = std::get_if<Failed>(&status)) {
        out["status"] = "failed";
        // A failure of several lines is published as its first line, cut to 160 characters.
        out["error"] = kit::utf8::make_valid(
            kit::utf8::first_chars(kit::utf8::first_line(f->text), REMOTE_ERROR_CHARS));
    }
    return out;
}

}  // namespace

// Joins two sources: the list comes from mcp.json and the states from the status table in memory.
// A saved server with no entry in that table shows as off.
kit::json remote_json() {
    kit::json servers = kit::json::array();
    for (const auto& s : saved()) {
        kit::json item = status_json(status(s.config.name));
        item["name"] = kit::utf8::make_valid(s.config.name);
        item["kind"] = kind_of(s.config);
        item["target"] = target_of(s.config);
        item["enabled"] = s.enabled;
        servers.push_back(std::move(item));
    }
    // The names are kept as stored, not as repaired for publishing, because they are compared with
    // raw configuration names below.
    std::set<std::string> names;
    for (const auto& s : saved()) names.insert(s.config.name);

    kit::json suggestions = kit::json::array();
    for (const auto& [config, desc] : catalogue())
        if (!names.count(config.name))
            suggestions.push_back({{"name", config.name}, {"desc", desc}, {"kind", kind_of(config)}});
    kit::json claude = kit::json::array();
    for (const auto& config : claude_servers()) {
        // The limit counts the names added, not those looked at: of 25 servers with 5 already
        // saved, the other 20 are all listed.
        if (claude.size() >= REMOTE_CLAUDE_MAX) break;
        if (!names.count(config.name)) claude.push_back(kit::utf8::make_valid(config.name));
    }
    return {{"servers", std::move(servers)}, {"catalogue", std::move(suggestions)}, {"claude", std::move(claude)}};
}

// For a suggestion or an imported server the phone sends only a name, and the definition is looked
// up here; only the "url" source takes an address from the command.
kit::Result<std::string> remote_add(const kit::json& command) {
    const std::string name(
        kit::utf8::first_chars(kit::utf8::trim(kit::str_or(command, "name")), REMOTE_NAME_CHARS));
    const std::string from = kit::str_or(command, "from");
    std::optional<::mcp::Config> config;
    if (from == "url") {
        const std::string url(kit::utf8::trim(kit::str_or(command, "url")));
        if (!url.starts_with("https://")) return kit::err(std::string(remote_text::USE_HTTPS));
        auto made = custom(name, url);
        if (!made) return kit::err(made.error());
        config = std::move(*made);
    } else if (from == "catalogue") {
        for (auto& [c, desc] : catalogue())
            if (!config && c.name == name) config = std::move(c);
        if (!config) return kit::err(std::string(remote_text::NOT_IN_LIST));
    } else if (from == "claude") {
        for (auto& c : claude_servers())
            if (!config && c.name == name) config = std::move(c);
        if (!config) return kit::err(std::string(remote_text::NOT_IN_CLAUDE));
    } else {
        return kit::err(std::string(remote_text::UNKNOWN_SERVER));
    }
    // Copied before the definition is moved into add(). It is the name as saved, which custom()
    // may have trimmed again after the cut to 60 characters.
    std::string added = config->name;
    if (auto saved = add(std::move(*config)); !saved) return kit::err(saved.error());
    return added;
}

}  // namespace desk::mcp
