// What the desktop publishes to the phone, built from the workspace's state on the user-interface
// thread: the thread list, transcript patches, the composer, plugins and repository descriptions; and
// the fixed texts and tables that remote commands use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/plugins/plugins.hpp"
#include "desk/remote/remote.hpp"
#include "desk/runner/runner.hpp"
#include "desk/system/connectors.hpp"
#include "desk/system/system.hpp"
#include "kit/json.hpp"
#include "store/home.hpp"

namespace remote {

// ---- limits ------------------------------------------------------------------------------------

inline constexpr double PUBLISH_EVERY = 0.6;     // seconds between publish ticks
inline constexpr double REFRESH_EVERY = 5.0;     // seconds between slow refreshes
inline constexpr double SIGNIN_LIFETIME = 300;   // a connector sign-in link is offered this long
inline constexpr std::size_t MAX_LISTED = 300;   // threads in the published list
inline constexpr std::size_t PATCH_WINDOW = 400; // entries in a full patch
inline constexpr std::size_t MAX_ITEMS = 200;    // commands and skills in each description
inline constexpr std::size_t COMPOSER_DESC = 120;
inline constexpr std::size_t PLUGINS_DESC = 200;
inline constexpr std::size_t REPO_BRANCHES = 6;
inline constexpr std::size_t LINK_CHARS = 400;   // a skill link from the phone
inline constexpr std::size_t COMMANDS_PER_FRAME = 16;  // the rest wait in the channel for later frames

// ---- fixed texts -------------------------------------------------------------------------------

namespace text {
inline constexpr std::string_view CHAT_STARTED = "Chat started remotely";
inline constexpr std::string_view CODE_STARTED = "Code session started remotely";
inline constexpr std::string_view PROMPTED = "Message from your phone or browser";
inline constexpr std::string_view STOPPED = "Stopped remotely";
inline constexpr std::string_view ADDED = "Added {}";
inline constexpr std::string_view ADD_FAILED = "Couldn't add the server: {}";
inline constexpr std::string_view MCP_SIGN_IN = "Sign in to {} in the browser that opened";
inline constexpr std::string_view REMOVED = "Removed {}";
inline constexpr std::string_view SKILL_REMOVED = "Removed /{}";
inline constexpr std::string_view REMOVE_FAILED = "Couldn't remove: {}";
inline constexpr std::string_view SWITCHED = "Switched to {}";
inline constexpr std::string_view BRANCH_FAILED = "Couldn't change the branch: {}";
inline constexpr std::string_view WORKTREE_READY = "Worktree ready: {}";
inline constexpr std::string_view NO_FOLDER = "There's no folder {} on this computer.";
}  // namespace text

// ---- permission modes as the phone names them ------------------------------------------------

struct RemoteMode {
    std::string_view id;
    std::string_view label;
    std::string_view sub;
};
// Row i is the code-session access setting `perm` = i.
inline constexpr std::array<RemoteMode, 4> REMOTE_MODES{{
    {"ask", "Manual", "Always ask before making changes"},
    {"auto-edit", "Accept edits", "Automatically accept all file edits"},
    {"plan", "Plan", "Create a plan before making changes"},
    {"auto", "Bypass permissions", "Run everything without asking"},
}};
// The row of a mode id.
std::optional<std::size_t> mode_row(std::string_view id);

// ---- published values --------------------------------------------------------------------------

// One item per thread that has a session id, chats first, at most MAX_LISTED. `sessions_dir` holds
// the session files whose times are "updated".
kit::json list(const runner::Threads& chats, const runner::Threads& sessions,
               const std::map<std::string, std::string>& requests, const std::filesystem::path& sessions_dir);

// The patch of a watched thread given its converted entries from `offset` on (at least the patch
// window; those before it are taken as unchanged) and meta, or nothing when nothing changed since the
// record in `sent` (which is replaced by the window). `fresh`: the phone asked for the whole transcript.
std::optional<kit::json> patch(const std::string& id, std::size_t offset, std::vector<kit::json> entries,
                               kit::json meta, bool fresh, std::map<std::string, Sent>& sent);

// The composer description: models, efforts, modes and slash commands with the current choices.
kit::json composer(std::uint32_t model, std::uint32_t code_model, std::uint32_t effort, std::uint32_t perm,
                   const std::vector<store::SkillEntry>& skills);

// The plugins description. `signin` is the link on offer and its connector row.
kit::json plugins(const desk::system::ConnRows& connectors, const std::vector<store::SkillEntry>& skills,
                  const desk::plugins::Install& install,
                  const std::optional<std::pair<std::uint64_t, std::string>>& signin, const kit::json& mcp);

kit::json repo_item(const desk::system::Repo& repo);

// The first chat, else the first code session, whose session id is `id`.
runner::Thread* find(runner::Threads& chats, runner::Threads& sessions,
                     std::string_view id);

}  // namespace remote
