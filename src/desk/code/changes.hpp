// A code session's folder seen through git: the changes scan, the actions of the changes view (discard,
// commit, pull request), the recent-folders file and the background jobs that keep git off the frame.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/system/slot.hpp"
#include "desk/system/system.hpp"
#include "kit/fill.hpp"
#include "kit/result.hpp"

namespace ui {
class Ui;
}

namespace desk::code {

namespace fs = std::filesystem;

inline constexpr std::string_view NOT_A_REPO = "This folder isn't a git repository, so there's no diff to show.";
inline constexpr std::size_t MAX_UNTRACKED = 200;
inline constexpr std::size_t MAX_DIFF_LINES = 4000;
inline constexpr std::string_view NEW_SUFFIX = " (new)";

// Whether two paths name the same folder, compared component by component (a trailing or doubled
// slash makes no difference).
bool same_folder(const fs::path& a, const fs::path& b);
// The folder's path without trailing slashes, so one folder keys one entry of a map.
fs::path folder_key(const fs::path& folder);

// Lines of a file as a line iterator counts them; 0 for an empty file or one that is not UTF-8 text.
std::uint32_t count_lines(const fs::path& file);

// One scan of the folder: tracked changes against HEAD, then up to 200 untracked files, then the
// unified diff's first 4,000 lines; file names as they are on disk. The error is NOT_A_REPO outside a
// git work tree, or the time-out of a git call that took longer than `limit`.
kit::Result<system::Diff> scan(const fs::path& folder, double limit = system::PROGRAM_LIMIT);

// The changes view's actions; each result is the toast to show. Every git call is bounded by `limit`.
// Discard puts tracked files back as HEAD has them and never deletes what HEAD does not hold: new
// files in the index leave it and stay in the folder, a folder or file standing where a tracked path
// was stays as it is (the tracked path is not put back), and the toast says what was kept.
inline constexpr std::string_view DISCARDED = "Discarded uncommitted changes to tracked files";
inline constexpr std::string_view DISCARDED_KEEPING = "Discarded changes to tracked files";
inline constexpr kit::Noun NEW_FILE{"new file", "new files"};
inline constexpr kit::Noun OTHER_PATH{"other", "others"};
inline constexpr std::string_view LEFT_ONE = " left as it is: new content stands where tracked files were";
inline constexpr std::string_view LEFT_MANY =
    " left as they are: new content stands where tracked files were";
std::string discard(const fs::path& folder, double limit = system::PROGRAM_LIMIT);
// Stages everything and commits. When the commit fails the index is put back exactly as it was, so
// files that were untracked stay untracked (and a later discard leaves them alone).
std::string commit(const fs::path& folder, const std::string& message, double limit = system::PROGRAM_LIMIT);
std::string pull_request(const fs::path& folder);

// The text of recent_folders.txt for the list: one path per line, no line feed after the last.
std::string recent_text(const std::vector<fs::path>& folders);
// The list with the folder moved (or added) to the front and cut to six entries. The folder is a copy,
// so it may be one of the list's own entries.
void remember(std::vector<fs::path>& folders, fs::path folder);
// What is known of a folder before git has answered: its path and name, no branch.
system::Repo unread_repo(const fs::path& folder);

// ---- background work ---------------------------------------------------------------------------------

enum class Action : std::uint8_t { scan, discard, commit };

// What a finished job hands back to the frame.
struct Done {
    std::uint64_t seq = 0;
    fs::path folder;
    kit::Result<system::Diff> diff = kit::err(std::string());
};
using DoneSlot = system::Shared<std::vector<Done>>;

// The changes view's state beside the workspace: jobs in flight, the discard confirmation, scroll
// offsets and a few per-frame caches.
struct Pane {
    DoneSlot done = system::make_shared_slot<std::vector<Done>>();
    std::uint64_t started = 0;  // jobs started so far; each job's number
    std::uint64_t applied = 0;  // the newest job whose scan is in the cache
    std::optional<fs::path> scanning;  // the folder of the newest job, until it lands
    std::uint64_t acting = 0;          // the discard or commit running (its number), 0 for none
    bool armed = false;                // discard waits for its confirmation
    double armed_at = 0;
    float diff_scroll = 0;
    float terminal_scroll = 0;
    // Repository facts read after a folder was chosen.
    system::Shared<std::vector<system::Repo>> repos_read = system::make_shared_slot<std::vector<system::Repo>>();
    // Totals of the cached scan, summed once when it lands.
    std::uint64_t added = 0, removed = 0;
};

// Reads the folder's repository facts on a thread of their own into the pane's slot.
void read_repo(Pane& pane, const fs::path& folder);
// The same, at most once per folder for the life of the window (every caller asks under one key).
void read_repo_once(ui::Ui& ui, Pane& pane, const fs::path& folder);

// Starts a job on a thread of its own: the action (if any) in the folder, its toast into `toasts`, then a
// scan; the scan lands in the pane's slot. Returns its number.
std::uint64_t start(Pane& pane, const fs::path& folder, Action action, std::string message,
                    const system::Shared<std::vector<std::string>>& toasts);

}  // namespace desk::code
