// The agent home folder: saved conversations (session files), session search, memory files and skills.
// `Home` holds only the root path; every operation opens and closes what it touches.
#pragma once
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace store {

namespace stdfs = std::filesystem;

// A session file's history, compaction records applied, and how many damaged lines were passed over.
struct History {
    std::vector<kit::json> messages;
    std::size_t damaged = 0;
};

// (name, description) of an installed skill.
using SkillEntry = std::pair<std::string, std::string>;
// Characters of a skill's description as listed, the cut included.
inline constexpr std::size_t SKILL_DESCRIPTION_MAX = 1024;

class Home {
  public:
    stdfs::path root;

    // The home folder from the environment as it stands: PELLARY_HOME, else ".pellary" under
    // USERPROFILE or HOME (a relative ".pellary" when neither is set). Creates nothing.
    static stdfs::path locate();
    // Home::at(locate()). Never fails.
    static Home open();
    // Prepares root/skills and root/sessions (errors ignored; a missing root is made owner-only).
    static Home at(const stdfs::path& root);

    // ---- session files --------------------------------------------------------------------------
    // A fresh id "<seconds>-<4 hex digits>" from kit::now(), never one whose session file exists.
    std::string new_session() const;
    // root/sessions/<id>.jsonl, or "bad session id '<id>'".
    kit::Result<stdfs::path> session_path(std::string_view id) const;
    // Appends the message as one compact JSON line. With `create` false a missing file is an error and
    // stays missing: a session deleted while its writer still runs is not brought back.
    kit::Status append(std::string_view id, const kit::json& message, bool create = true) const;
    // The history of a session file; lines that are not valid UTF-8 JSON are passed over and counted.
    // "no session '<id>'" when the file cannot be read.
    kit::Result<History> read(std::string_view id) const;
    // The messages of read().
    kit::Result<std::vector<kit::json>> load(std::string_view id) const;
    // Ids of the session files, newest first.
    std::vector<std::string> sessions() const;

    // ---- session search -------------------------------------------------------------------------
    // Lines "<id> [<role>]: <snippet>", newest session first; stops once `limit` lines are
    // collected, checked after each line (so a limit of 0 still gives one).
    std::vector<std::string> search(std::string_view query, std::size_t limit) const;

    // ---- memory files and skills ----------------------------------------------------------------
    // "memory" -> MEMORY.md, "user" -> USER.md.
    kit::Result<stdfs::path> memory_path(std::string_view name) const;
    // The whole memory file, or "" when unknown, missing or unreadable.
    std::string memory(std::string_view name) const;
    // Installed skills sorted by name then description, each one line (control characters and line
    // separators as spaces), a description cut to SKILL_DESCRIPTION_MAX characters.
    std::vector<SkillEntry> skills() const;
    // The whole SKILL.md of a skill.
    kit::Result<std::string> skill(std::string_view name) const;
    // Writes skills/<name>/SKILL.md and returns its path.
    kit::Result<stdfs::path> write_skill(std::string_view name, std::string_view description,
                                         std::string_view body) const;
};

// Bytes a memory file's entries (its lines joined by "\n") may take: the memory tool adds nothing past
// it, and the memory sync takes no text from elsewhere that reaches it.
inline constexpr std::size_t MEMORY_BUDGET = 4000;

// Creates a home root with its missing parents; the root itself, when new, is owner-only (0700).
// Errors are ignored: the first file operation inside reports them.
void create_root(const stdfs::path& root);

// The plain texts of a message: its string content, or the "text" members of its content blocks.
std::vector<std::string> texts(const kit::json& message);

}  // namespace store
