// Small services of the operating system and of git for the desktop: the data folder, outside programs
// with readable errors, repositories and worktrees, the folder picker, links, terminal commands and the
// recent folders. Nothing here keeps state.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"

namespace desk::system {

namespace fs = std::filesystem;

// ---- fixed texts and limits --------------------------------------------------------------------

inline constexpr std::string_view NO_PARENT_FOLDER = "repository has no parent folder";
inline constexpr std::string_view NO_WORKTREE_NAME = "no free worktree name";
inline constexpr std::string_view PICK_FOLDER_TITLE = "Open a project folder";
inline constexpr std::string_view RECENT_FILE = "recent_folders.txt";
inline constexpr std::size_t RECENT_MAX = 6;
inline constexpr int WORKTREE_TRIES = 99;
// The terminal buffer is cut back to its tail once it grows past the limit.
inline constexpr std::size_t TERMINAL_LIMIT = 400'000;
inline constexpr std::size_t TERMINAL_KEEP = 300'000;

// ---- home folder and programs ------------------------------------------------------------------

// The desktop's data folder: the agent's home folder, computed the same way. Not created here.
fs::path home();

// The bound on every program the desktop runs this way (git and its hooks, gh): a hook, a credential
// or signing prompt that never returns cannot lock the changes view for the rest of the run.
inline constexpr double PROGRAM_LIMIT = 120.0;

struct RunOptions {
    double limit = PROGRAM_LIMIT;  // seconds; then the program and its process group are ended
    bool raw = false;              // standard output as it came (for NUL-separated listings)
};

// Runs a program to the end in `folder` with an empty standard input, in a process group of its own.
// The result is its trimmed standard output; the error is its trimmed error output, else "<program>
// failed", "<program>: <reason>" when it cannot start, or timed_out(program, limit).
kit::Result<std::string> run(const fs::path& folder, const std::string& program,
                             const std::vector<std::string>& args, const RunOptions& options = {});
// The error of a program ended at its time limit.
std::string timed_out(std::string_view program, double limit);

// ---- repositories ------------------------------------------------------------------------------

struct Repo {
    fs::path path;  // as given
    std::string name;
    std::string branch;  // empty outside a git work tree; the short commit when detached
    std::vector<std::string> branches;
    bool git = false;
    bool detached = false;  // HEAD stands on a commit, not on a branch
    bool unread = false;    // only the folder's name so far: git has not answered yet
};

Repo repo_info(const fs::path& folder);
// The last component when it is an ordinary name (trailing "/" ignored, invalid UTF-8 replaced);
// nothing for the root, "." or "..".
std::optional<std::string> ordinary_name(const fs::path& p);

// One line of git's numstat table.
struct DiffRow {
    std::string path;
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
};

std::vector<DiffRow> parse_numstat(std::string_view text);
// The pieces of NUL-separated output such as git's "-z" listings (the last may lack its NUL).
std::vector<std::string_view> nul_fields(std::string_view text);
// The same table as "git diff --numstat -z" gives it: names as they are, a rename as "old => new".
std::vector<DiffRow> parse_numstat_z(std::string_view text);

// One changes scan of a folder: the changed files, then the unified diff's first lines.
struct Diff {
    std::vector<DiffRow> rows;
    std::vector<std::string> lines;
};

// Makes a sibling worktree "<name>-wt-<i>" on a new branch of the same name; its path.
kit::Result<fs::path> add_worktree(const fs::path& folder);

// Switches the folder's branch; never overwrites a file, not even an ignored one: the error is git's.
kit::Status switch_branch(const fs::path& folder, const std::string& branch);

// ---- user interface services -------------------------------------------------------------------

// Opens the native folder chooser (the platform pickers), modal over the window, which goes on drawing;
// `done` gets the folder, or nothing when cancelled, on the user-interface thread once the user answers.
void pick_folder(std::function<void(std::optional<fs::path>)> done);

// Opens an http(s) address in the default browser without waiting. `opened`, when given, hears whether
// the page opened (see platform::open_url), so a sign-in can show its address when it did not; it is
// not called for an address that is refused.
void open_in_browser(const std::string& address, std::function<void(bool opened)> opened = {});

// ---- terminal pane -----------------------------------------------------------------------------

struct Terminal {
    std::mutex mu;
    std::string text;
    std::uint64_t pieces = 0;          // commands ended so far
    std::uint64_t written = 0;         // grows with every append, so a reader can tell the text changed
    std::condition_variable appended;  // notified after each append
    std::atomic<int> running{0};       // commands started and not yet ended
    std::atomic<std::uint64_t> stops{0};  // bumped to end every command running now
    // Process groups of commands whose shell has ended but which left something running in them
    // (`sleep 9 &`), and of the commands still running; guarded by mu.
    std::vector<pid_t> groups;
};
using TerminalBuffer = std::shared_ptr<Terminal>;

// Runs `sh -c command` in the folder, in a process group of its own, on a thread of its own; its
// output is appended to the buffer as it arrives.
void run_command(const fs::path& folder, const std::string& command, TerminalBuffer buffer);
// Kills every command of the buffer that is still running; each one appends "(exit -1)".
void stop_commands(Terminal& terminal);
// Kills every running command of the terminals with its process group and waits at most `seconds`
// until each has been reaped, then ends the groups of finished commands whose background children
// still run; false when some were still running. For when the workspace goes away.
bool end_commands(const std::map<fs::path, TerminalBuffer>& terminals, double seconds);

// Appends one command's piece to the terminal text, ends it with a line feed, and keeps the text
// within its bound without splitting a character.
void append_terminal(std::string& text, std::string_view piece);

// ---- recent folders ----------------------------------------------------------------------------

// The first six lines of recent_folders.txt that name existing folders.
std::vector<fs::path> load_recent();

// ---- start-up ----------------------------------------------------------------------------------

// Bound on the login shell's answer, so a profile that waits for input cannot stop start-up.
inline constexpr double LOGIN_SHELL_LIMIT = 10.0;
// Put before PATH when the login shell gives no usable path.
inline constexpr std::string_view FALLBACK_PATH = "/usr/local/bin:/usr/bin:/bin";

// Replaces PATH with the user's login-shell PATH (or completes it with the usual program folders).
void import_login_path(double limit = LOGIN_SHELL_LIMIT);
// The same on a thread of its own, so a slow shell profile holds up no window: it returns at once, and
// until the query has ended every child process waits before it starts, except those the calling
// thread starts: it is the interface thread, which never waits there, and what it starts meanwhile
// (a link's opener, git from a menu) gets the environment the program started with. Called before any
// other thread exists.
void begin_login_path(double limit = LOGIN_SHELL_LIMIT);
// At exit: a query still running is ended with everything its profile started, so no shell outlives
// the program.
void end_login_path();

}  // namespace desk::system
