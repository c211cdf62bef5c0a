// The desktop's connector manager: the saved MCP servers in mcp.json, the suggestions and imports, and
// the background connect and sign-in threads that publish tools and statuses in process-wide tables.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "kit/state_file.hpp"
#include "mcp/server.hpp"
#include "tools/tool.hpp"

namespace desk::mcp {

// ---- fixed texts -------------------------------------------------------------------------------

inline constexpr std::string_view FILE_NAME = "mcp.json";
inline constexpr std::string_view AUTH_FOLDER = "mcp-auth";
inline constexpr std::string_view IMPORT_FILE = ".claude.json";
inline constexpr std::string_view NEED_NAME_AND_COMMAND = "Give it a name and a command or URL";

// ---- saved servers -----------------------------------------------------------------------------

struct Saved {
    ::mcp::Config config;
    bool enabled = true;
};

// mcp.json as read: every entry that reads, past damage; `whole` when it read with nothing lost (or is missing).
struct ListFile {
    kit::state_file::Read read;
    std::vector<Saved> list;
    bool whole = true;
};
ListFile read_list();
// The list in mcp.json; empty when the file is missing or unreadable.
std::vector<Saved> saved();
// Writes the whole list (owner-only, through a temporary file, through a link): never over a file that
// could not be read (the error says so); a damaged one is kept aside first. Gives what the user must
// be told besides (where the damaged file went), else the empty text.
kit::Result<std::string> save(const std::vector<Saved>& list);
// The changes below save as `save` does and, only once saved, connect or disconnect; they give its
// result.
// Saves the definition enabled in place of same-named entries, then reconnects it.
kit::Result<std::string> add(::mcp::Config config);
// Drops every entry of that name, disconnects it and deletes its token file.
kit::Result<std::string> remove(const std::string& name);
// Stores the flag of the first entry of that name and connects or disconnects it.
kit::Result<std::string> set_enabled(const std::string& name, bool enabled);
// A definition from a typed name and command line or URL.
kit::Result<::mcp::Config> custom(std::string_view name, std::string_view text);
// The built-in suggestions with their descriptions.
std::vector<std::pair<::mcp::Config, std::string>> catalogue();
// The servers of the other assistant's configuration, sorted by name; nothing is saved.
std::vector<::mcp::Config> claude_servers();
// Where that configuration is.
std::filesystem::path import_file();
// Counts this program's writes of mcp.json, so what shows the list reads it again after each.
std::uint64_t list_generation();
// A definition from a JSON entry; never fails.
::mcp::Config from_json(const std::string& name, const kit::json& value);

// The folder of the token files and the list file, under the desktop's home folder.
std::filesystem::path auth_dir();
std::filesystem::path file();

// ---- connection state --------------------------------------------------------------------------

struct Off {
    bool operator==(const Off&) const = default;
};
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Connected {
    std::size_t tools = 0;
    bool more = false;  // the server offered more tools than are used
    std::size_t left_out = 0;  // tools too large to use
    bool operator==(const Connected&) const = default;
};
struct NeedsSignIn {
    bool operator==(const NeedsSignIn&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
using Status = std::variant<Off, Connecting, Connected, NeedsSignIn, Failed>;

// A tool the model does not get although its server listed it: a tool before it (in the agents' order)
// already has its name for the model. Server names that differ only in case or punctuation ("My Tools",
// "my_tools"), and tool names cut at 64 characters, give such names.
struct Hidden {
    std::string tool;    // the server's own name for it
    std::string holder;  // the server whose tool has the name (itself for a clash within one server)
    bool operator==(const Hidden&) const = default;
};
using ToolMap = std::map<std::string, std::vector<tools::Tool>>;
// The hidden tools of each server of the table, by the agents' rule: servers in the map's order, each
// server's tools in its order, the first tool of a name wins. Servers with none are absent.
std::map<std::string, std::vector<Hidden>> hidden_of(const ToolMap& table);

// The process-wide tables. Each has its own lock; no operation holds both.
struct StatusTable {
    std::mutex mu;
    std::map<std::string, Status> map;
};
struct ToolTable {
    std::mutex mu;
    ToolMap map;
    std::map<std::string, std::vector<Hidden>> hidden;  // hidden_of(map), made again at every change
};
// Connect threads still running at exit keep them alive.
extern StatusTable& STATUS;
extern ToolTable& TOOLS;
// Changes whenever the set of MCP tools changes.
extern std::atomic<std::uint64_t> GENERATION;

// Starts a connect thread for the server and returns at once.
void connect(::mcp::Config config);
// Drops the server's tools and marks it off, and ends its connections (a local server's process group
// too); a connect or sign-in still running for it is stopped and publishes nothing.
void disconnect(const std::string& name);
// Starts the browser sign-in of a saved server, then connects it.
void sign_in(const std::string& name);
Status status(const std::string& name);
void set_status(const std::string& name, Status status);
// The server's tools that the model does not get (see Hidden), as the connected servers stand now.
std::vector<Hidden> hidden(const std::string& name);
// Copies of every connected server's tools.
std::vector<tools::Tool> tools();
// Ends every server's connection and process group as the program exits.
void end_all();

// ---- remote control ----------------------------------------------------------------------------

namespace remote_text {
inline constexpr std::string_view USE_HTTPS = "Use an https:// link";
inline constexpr std::string_view NOT_IN_LIST = "Not in the list";
inline constexpr std::string_view NOT_IN_CLAUDE = "Not in Claude Code's servers";
inline constexpr std::string_view UNKNOWN_SERVER = "Unknown server";
}  // namespace remote_text
inline constexpr std::size_t REMOTE_NAME_CHARS = 60;
inline constexpr std::size_t REMOTE_ERROR_CHARS = 160;
inline constexpr std::size_t REMOTE_CLAUDE_MAX = 20;

// The saved servers with their states, the suggestions and the other assistant's servers not yet
// saved, as the phone shows them.
kit::json remote_json();
// Saves and connects the server a phone's "mcp_add" command names; its name, or why not.
kit::Result<std::string> remote_add(const kit::json& command);

}  // namespace desk::mcp
