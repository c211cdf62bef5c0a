// The program's own state files (the thread index, the settings): read past damage, never saved over
// when they could not be read, damaged originals kept aside, saves that go through links.
#pragma once
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "kit/result.hpp"

namespace kit::state_file {

namespace stdfs = std::filesystem;

enum class Found { missing, readable, unreadable };

struct Read {
    Found found = Found::missing;
    std::string text;   // the bytes, when readable
    std::string error;  // the reason, when unreadable
};

// Reads a state file whole. A missing file (or a link to a missing one) is `missing`; a folder, a
// file past the size limit or one the system refuses is `unreadable`.
Read read(const stdfs::path& path);

// The top-level items of a JSON array ("[a, b]") or object ("{"k": v}"), each as its raw text,
// read past damage (a leading byte-order mark is skipped): a torn end keeps the items before it and
// hands over the one it cut, and a bad item is handed over as it is, for the caller to refuse or
// to read the items of. Linear in the text.
std::vector<std::string_view> items(std::string_view text, char open);

// The members of an object document read the same way: each item of the form `"key": value` whose
// key reads, with the value's raw text for the caller to read or refuse.
struct Member {
    std::string key;
    std::string_view value;
};
std::vector<Member> members(std::string_view text);

// Whether the text is valid UTF-8 and one whole JSON array (open '[') or object (open '{').
bool whole(std::string_view text, char open);

// The file in a folder whose lock stands for the folder's.
inline constexpr std::string_view LOCK_FILE = ".pellary.lock";

// Held from reading a state file to replacing it, so that two running copies (and two threads of one)
// never write back over each other's change: an exclusive flock on LOCK_FILE in the folder that holds
// the file, the one every copy takes for every state file of its home, and then the folder itself, as
// older copies lock it. A holder that keeps it far longer than a save takes is stuck, and after a
// bounded wait the caller goes ahead without it.
class Lock {
  public:
    explicit Lock(const stdfs::path& folder);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    int dir_fd_ = -1;  // the folder, as older copies lock it
    bool held_ = false;
};

// Moves a damaged file aside to "<name>.damaged-<UTC yyyymmdd-hhmmss>" (with "-2", "-3"… when that
// is taken) in its folder, so nothing saved later replaces it; gives the new path.
Result<stdfs::path> keep_aside(const stdfs::path& path, std::time_t now);

// Writes a whole state file as kit::fs::write_file does (through links, never half done, nothing the
// file carries lost), with the target's mode when it exists (else `mode`).
Status save(const stdfs::path& path, std::string_view data, mode_t mode = 0644);
// The same for a file that holds secrets: owner-only (0600) whatever the target had.
Status save_private(const stdfs::path& path, std::string_view data);

// Why a save did not replace a file that exists but could not be read: names the file and the reason.
std::string unreadable(std::string_view name, std::string_view reason);
// Why a save did not replace a damaged file: it could not be kept aside first.
std::string stuck(std::string_view name, std::string_view reason);

// Saves `data` over a file that was read as `read` (`whole` when its text read without damage), as
// every save of a changed state file must: never over a file that could not be read (the error is
// `unreadable`); a damaged one is first kept aside, and the place it went is given back.
Result<std::optional<stdfs::path>> replace(const stdfs::path& path, const Read& read, bool whole, std::string_view data,
                                           bool secret, std::time_t now);

// A state file's new text as made from what was read: `whole` when what was read had no damage.
struct Made {
    std::string data;
    bool whole = true;
};

// Reads the file, makes its new text from what it read (nothing: nothing is written) and replaces it as
// `replace` does, all within the file's writer's turn, so an edit another writer makes meanwhile waits
// and is then read in, not written over. A file another program renamed over without the turn is read
// and made again (three tries). Held under the home's Lock, which orders this program's own copies.
Result<std::optional<stdfs::path>> update(const stdfs::path& path, bool secret,
                                          const std::function<std::optional<Made>(const Read&)>& make,
                                          mode_t mode = 0644);

}  // namespace kit::state_file
