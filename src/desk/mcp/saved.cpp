// The saved MCP servers (mcp.json), typed definitions, the built-in suggestions and the import from the
// other assistant's configuration.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "desk/texts.hpp"
#include "kit/fs.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "mcp/auth.hpp"
#include "store/home.hpp"

namespace desk::mcp {

using kit::json;
namespace fs = std::filesystem;

namespace {

::mcp::Pairs read_pairs(const json& value, std::string_view key) {
    ::mcp::Pairs out;
    const json* obj = kit::get_obj(value, key);
    if (!obj) return out;
    // nlohmann keeps members sorted by name, so this is ascending byte order.
    for (const auto& [name, v] : obj->items()) out.emplace_back(name, v.is_string() ? v.get<std::string>() : "");
    return out;
}

json write_pairs(const ::mcp::Pairs& pairs) {
    json out = json::object();
    for (const auto& [name, value] : pairs) out[name] = value;  // a later pair of the same name wins
    return out;
}

json to_json(const Saved& s) {
    const auto& c = s.config;
    return json{{"args", c.args},
                {"command", c.command ? json(*c.command) : json(nullptr)},
                {"enabled", s.enabled},
                {"env", write_pairs(c.env)},
                {"headers", write_pairs(c.headers)},
                {"name", c.name},
                {"url", c.url ? json(*c.url) : json(nullptr)}};
}

}  // namespace

fs::path auth_dir() { return system::home() / AUTH_FOLDER; }
fs::path file() { return system::home() / FILE_NAME; }

::mcp::Config from_json(const std::string& name, const json& value) {
    ::mcp::Config c;
    c.name = name;
    if (!value.is_object()) return c;
    c.command = kit::get_str(value, "command");
    if (const json* args = kit::get_arr(value, "args"))
        for (const auto& a : *args)
            if (a.is_string()) c.args.push_back(a.get<std::string>());
    c.env = read_pairs(value, "env");
    c.headers = read_pairs(value, "headers");
    c.url = kit::get_str(value, "url");
    return c;
}

namespace {

void take(std::vector<Saved>& out, const json& entry) {
    auto name = kit::get_str(entry, "name");
    if (name) out.push_back(Saved{from_json(*name, entry), kit::get_bool(entry, "enabled").value_or(true)});
}

}  // namespace

namespace {

ListFile list_of(kit::state_file::Read read) {
    ListFile out;
    out.read = std::move(read);
    out.whole = out.read.found == kit::state_file::Found::missing;
    if (out.read.found != kit::state_file::Found::readable) return out;
    out.whole = true;
    const std::string_view text = out.read.text;
    if (kit::state_file::whole(text, '{')) {
        auto root = kit::parse(text);
        const json* servers = root ? kit::member(*root, "servers") : nullptr;
        if (servers && servers->is_array()) {
            for (const auto& entry : *servers) take(out.list, entry);
            return out;
        }
        // Valid JSON but not our shape: what the user keeps there is not saved over.
        out.whole = !servers && root && root->empty();
        return out;
    }
    // Server by server: a stray comma or one spoilt entry costs only itself, and saved headers and
    // environment of the others survive.
    out.whole = false;
    for (const auto& m : kit::state_file::members(text)) {
        if (m.key != "servers") continue;
        out.list.clear();  // as the whole-file reader does, the last "servers" wins
        if (auto whole = kit::parse(m.value); whole && whole->is_array()) {
            for (const auto& entry : *whole) take(out.list, entry);
            continue;
        }
        for (std::string_view item : kit::state_file::items(m.value, '['))
            if (auto entry = kit::parse(item)) take(out.list, *entry);
    }
    return out;
}

}  // namespace

ListFile read_list() { return list_of(kit::state_file::read(file())); }

std::vector<Saved> saved() { return read_list().list; }

namespace {
std::atomic<std::uint64_t> lists_written{0};
}

std::uint64_t list_generation() { return lists_written.load(); }

namespace {

// Replaces the list with the one `change` makes of what the file holds, within the file's turn (an
// agent's edit of mcp.json is read in, not written over). `change` false: nothing is written.
template <class Change>
kit::Result<std::string> write_list(Change change) {
    // The file may hold headers and environment with secrets: owner-only, never half written.
    store::create_root(system::home());  // the first file written must not make the home readable to others
    bool wrote = false;
    auto kept = kit::state_file::update(file(), true, [&](const kit::state_file::Read& read) {
        ListFile now = list_of(read);
        if (!change(now.list)) return std::optional<kit::state_file::Made>();
        wrote = true;
        json servers = json::array();
        for (const auto& s : now.list) servers.push_back(to_json(s));
        return std::optional<kit::state_file::Made>({kit::dump(json{{"servers", std::move(servers)}}, 2), now.whole});
    });
    if (wrote) lists_written.fetch_add(1);
    if (!kept) return kit::err(kept.error());
    return *kept ? texts::kept_aside(FILE_NAME, (*kept)->filename().string()) : std::string();
}

// Reads the list, changes it and writes it back under the home's lock, so a server another running
// copy added or changed in the meantime is kept: only this change is written over the file.
template <class Change>
kit::Result<std::string> change_list(Change change) {
    store::create_root(system::home());
    kit::state_file::Lock lock(system::home());
    return write_list(change);
}

}  // namespace

kit::Result<std::string> save(const std::vector<Saved>& list) {
    return write_list([&](std::vector<Saved>& now) {
        now = list;
        return true;
    });
}

kit::Result<std::string> add(::mcp::Config config) {
    bool moved = false;
    auto saved_list = change_list([&](std::vector<Saved>& list) {
        std::erase_if(list, [&](const Saved& s) {
            if (s.config.name != config.name) return false;
            moved = moved || s.config.url != config.url;
            return true;
        });
        list.push_back(Saved{config, true});
        return true;
    });
    if (!saved_list) return saved_list;
    // A token belongs to the address it was issued for; a server that now points elsewhere signs in anew.
    if (moved) ::mcp::sign_out(auth_dir(), config.name);
    disconnect(config.name);
    connect(std::move(config));
    return saved_list;
}

kit::Result<std::string> remove(const std::string& name) {
    auto saved_list = change_list([&](std::vector<Saved>& list) {
        std::erase_if(list, [&](const Saved& s) { return s.config.name == name; });
        return true;
    });
    if (!saved_list) return saved_list;
    disconnect(name);
    ::mcp::sign_out(auth_dir(), name);
    return saved_list;
}

kit::Result<std::string> set_enabled(const std::string& name, bool enabled) {
    std::optional<::mcp::Config> found;
    auto saved_list = change_list([&](std::vector<Saved>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Saved& s) { return s.config.name == name; });
        if (it == list.end()) return false;
        it->enabled = enabled;
        found = it->config;
        return true;
    });
    if (!saved_list || !found) return saved_list;
    if (enabled)
        connect(*found);
    else
        disconnect(name);
    return saved_list;
}

kit::Result<::mcp::Config> custom(std::string_view name_text, std::string_view text_in) {
    std::string name(kit::utf8::trim(name_text));
    std::string text(kit::utf8::trim(text_in));
    if (name.empty() || text.empty()) return kit::err(std::string(NEED_NAME_AND_COMMAND));
    ::mcp::Config c;
    c.name = name;
    if (text.starts_with("https://") || text.starts_with("http://")) {
        c.url = text;
        return c;
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        char32_t ch = kit::utf8::decode(text, i, &len);
        if (ch == U'"') {
            quoted = !quoted;
        } else if (!quoted && kit::utf8::is_white_space(ch)) {
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word.append(text, i, len);
        }
        i += len;
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return kit::err(std::string(NEED_NAME_AND_COMMAND));
    c.command = words.front();
    c.args.assign(words.begin() + 1, words.end());
    return c;
}

std::vector<std::pair<::mcp::Config, std::string>> catalogue() {
    ::mcp::Config higgsfield, notion, playwright;
    higgsfield.name = "Higgsfield";
    higgsfield.url = "https://mcp.higgsfield.ai/mcp";
    notion.name = "Notion";
    notion.url = "https://mcp.notion.com/mcp";
    playwright.name = "Playwright";
    playwright.command = "npx";
    // An exact version: what runs is what was suggested, not whatever is newest on the registry today.
    playwright.args = {"-y", "@playwright/mcp@0.0.83"};
    return {{higgsfield, "Generate images and video with your Higgsfield plan"},
            {notion, "Search and edit your Notion workspace"},
            {playwright, "Drive a real browser to test sites (needs Node.js)"}};
}

fs::path import_file() {
    const char* base = std::getenv("USERPROFILE");
    if (!base) base = std::getenv("HOME");
    return base ? fs::path(base) / IMPORT_FILE : fs::path(IMPORT_FILE);
}

std::vector<::mcp::Config> claude_servers() {
    std::vector<::mcp::Config> out;
    auto text = kit::fs::read(import_file());
    if (!text) return out;
    auto root = kit::parse(*text);
    const json* servers = root ? kit::get_obj(*root, "mcpServers") : nullptr;
    if (!servers) return out;
    for (const auto& [name, value] : servers->items()) out.push_back(from_json(name, value));
    return out;
}

}  // namespace desk::mcp
