// Skills from GitHub links and the plugins page's state: the link grammar, a small client of GitHub's
// contents interface, the search for skill folders, the download with its caps, safe skill names, and
// the install that runs on a thread of its own and reports through a shared slot.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/system/connectors.hpp"
#include "desk/system/slot.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"
#include "store/home.hpp"

namespace desk::plugins {

namespace fs = std::filesystem;

// ---- fixed texts and limits --------------------------------------------------------------------

namespace text {
inline constexpr std::string_view NOT_GITHUB = "Paste a link to a skill on github.com";
inline constexpr std::string_view NEEDS_REPO = "The link needs an owner and a repository";
inline constexpr std::string_view LINK_FORM = "Link to a repository, a folder or a SKILL.md";
inline constexpr std::string_view BLOB_FORM = "Link to a skill's folder or its SKILL.md";
inline constexpr std::string_view RATE_LIMIT = "GitHub rate limit reached. Connect GitHub, or try later";
inline constexpr std::string_view NOT_FOUND = "Not found on GitHub (is it private? Connect GitHub first)";
inline constexpr std::string_view NO_SKILL = "No SKILL.md found at that link";
inline constexpr std::string_view TOO_LARGE = "That skill is too large to install (over 200 files or 5 MB)";
inline constexpr std::string_view NONE_INSTALLED = "No skill could be installed from that link";
inline constexpr std::string_view OUTSIDE_GITHUB = "Refused a download from outside GitHub";
inline constexpr std::string_view OUTSIDE_REPO =
    "Refused an address outside the repository being installed from";
inline constexpr std::string_view BAD_PATH = "Refused a path with \".\" or \"..\" in it";
inline constexpr std::string_view UNREACHABLE =
    "Couldn't reach GitHub: {}. Check your internet connection, then try again";
inline constexpr std::string_view ANSWERED = "GitHub gave an unexpected answer (HTTP {}). Try again later";
// UNREACHABLE with the client's error in plain words.
std::string github_error(std::string_view error);
// ANSWERED with the status.
std::string github_status(long status);
// "Installed {}. Type /{} in a chat to use it." with all names, then the first.
std::string installed(const std::vector<std::string>& names);
}  // namespace text

inline constexpr std::size_t MAX_FILES = 200;
inline constexpr std::uint64_t MAX_BYTES = 5'242'880;
inline constexpr std::size_t MAX_BODY = 2'097'152;
inline constexpr std::size_t MAX_TOP_FOLDERS = 30;
inline constexpr std::size_t MAX_SKILLS_FOLDERS = 40;
inline constexpr std::size_t ENOUGH_SKILLS = 20;
// Every request of one install, listings included: the search's 71 listings, the 200 files and room for
// their folders. A listing that names itself would otherwise multiply at every level.
inline constexpr std::size_t MAX_REQUESTS = 400;
inline constexpr unsigned MAX_DEPTH = 3;   // folders deeper than this below a skill are not fetched
inline constexpr long REQUEST_LIMIT = 30;  // seconds, each request
inline constexpr std::size_t SKILL_NAME_MAX = 64;

// ---- links and names ---------------------------------------------------------------------------

struct Link {
    std::string owner;
    std::string repo;
    std::optional<std::string> ref;
    std::string path;  // "" for the root, segments joined with "/"
    bool operator==(const Link&) const = default;
};

kit::Result<Link> parse_link(std::string_view text);

// Lower-case ASCII letters and digits with single "-" between runs of anything else, at most 64
// characters; may be empty.
std::string skill_name(std::string_view text);

// ---- GitHub client -----------------------------------------------------------------------------

class Gh {
  public:
    Gh(Link link, std::optional<std::string> token);

    // GETs a URL of the link's repository: a contents path on GitHub's API host or a file on its
    // raw-content host. Any other address is refused unrequested, and only a success is a body.
    kit::Result<std::string> get(const std::string& url);
    // The contents listing of a folder of the repository; a non-array reply gives no entries.
    kit::Result<std::vector<kit::json>> list(std::string_view path);
    // (name, path) of the listing's folders.
    static std::vector<std::pair<std::string, std::string>> dirs(const std::vector<kit::json>& listing);
    static bool has_skill(const std::vector<kit::json>& listing);
    // Copies the folder's files (and folders, to a bounded depth) into target.
    kit::Status download(std::string_view path, const fs::path& target, unsigned depth);

    std::size_t files() const { return files_; }
    std::uint64_t bytes() const { return bytes_; }
    std::size_t requests() const { return requests_; }

  private:
    Link link_;
    std::optional<std::string> token_;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::size_t requests_ = 0;
};

// Removes leftover ".installing-<pid>" folders of this process or of processes that have ended.
void clear_stale_temporary_folders(const fs::path& skills);

// Installs the skills behind a link into the skills folder; their names in install order. Every file of
// every skill arrives before any installed skill is replaced: on failure the skills folder is as it was.
kit::Result<std::vector<std::string>> install(std::string_view link, const fs::path& skills,
                                              const std::optional<std::string>& token);

// ---- page state --------------------------------------------------------------------------------

struct Install {
    enum class Kind { Idle, Busy, Done, Failed };
    Kind kind = Kind::Idle;
    std::string text;  // Done: the success message; Failed: the error
    bool operator==(const Install&) const = default;
};
using InstallSlot = system::Shared<Install>;

// The installed skills, read on a thread of their own: at first use, at once after the program changed
// the folder (invalidate), and when the folder's modification times show that something else did
// (looked at every few seconds while the list is used). The frame only takes a finished read in.
class SkillList {
  public:
    // The list as last read (empty until the first read lands); starts a read when one is due.
    const std::vector<store::SkillEntry>& get(double now);
    // The program changed the folder: read it again now.
    void invalidate() { due_ = true; }
    // Changes whenever a new list is taken in (rows derived from the list are made again then).
    std::uint64_t generation() const { return generation_; }
    // Waits up to `seconds` for a read under way to land and takes it in (tests, tools); whether none is
    // left under way.
    bool settle(double seconds);
    // Takes this list as read (tests, tools); the folder is read again only after invalidate().
    void assign(std::vector<store::SkillEntry> list);

    // Looked at again this often while the list is used.
    static constexpr double RECHECK = 3.0;

  private:
    struct Read {
        std::vector<store::SkillEntry> list;
        std::uint64_t stamp = 0;
        bool changed = false;
    };
    void take();

    std::vector<store::SkillEntry> list_;
    std::uint64_t stamp_ = 0, generation_ = 0;
    double checked_ = 0;
    bool due_ = true, running_ = false;
    system::Shared<std::optional<Read>> slot_ = system::make_shared_slot<std::optional<Read>>();
};

struct Plugins {
    std::string link_text;
    std::string search_text;
    SkillList skills;
    // The skill and command rows the page lists, made again when the list, the query or the tab changes.
    struct Rows {
        std::uint64_t generation = ~std::uint64_t{0};
        std::string query;
        unsigned tab = ~0u;
        std::vector<std::size_t> skills;    // indexes into the skill list
        std::vector<std::size_t> commands;  // indexes into the built-in commands
    } rows;
    Install::Kind seen_install = Install::Kind::Idle;
    InstallSlot install_state = system::make_shared_slot<Install>();
    unsigned page_tab = 0;  // 0 All, 1 Connectors, 2 Skills
    float page_scroll = 0;
    float page_height = 0;
    // The sign-in address (or the error) of the connector sign-in the page started last.
    system::Shared<system::ConnectOutcome> connect_outcome =
        system::make_shared_slot<system::ConnectOutcome>();
};


// Starts an install from link_text on a thread of its own, unless the link is blank or one is running.
void start_install(Plugins& plugins);

// The GitHub connector's access token, when its token file holds one.
std::optional<std::string> github_token();

// ---- lists -------------------------------------------------------------------------------------

// One completion of the slash popup: a built-in command or an installed skill.
struct Entry {
    std::string name;
    std::string description;
    bool built_in = false;
    bool operator==(const Entry&) const = default;
};

// The built-in commands, then the skills in list order, whose names begin with the query (compared
// byte for byte; the caller lower-cases it).
std::vector<Entry> matching(std::string_view query, const std::vector<store::SkillEntry>& skills);

// Whether the folded name or description contains the query (already folded, kit::fold); an empty query
// keeps everything.
bool mentions(std::string_view name, std::string_view description, std::string_view query);

// A skill name that cannot reach outside its own folder of the skills folder: no "/", "\" or ".".
bool removable(std::string_view name);
// Deletes skills/<name> with everything in it; the system's error text on failure.
kit::Status remove_skill(std::string_view name);

}  // namespace desk::plugins
