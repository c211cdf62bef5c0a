// The program's own state files (the thread index, the settings): read past damage, never saved over
// when they could not be read, damaged originals kept aside, saves that go through links.
#pragma once
#include <ctime>
#include <filesystem>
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
// read past damage: a torn end keeps the items before it, and a bad item is handed over as it is
// for the caller to refuse. Linear in the text.
std::vector<std::string_view> items(std::string_view text, char open);

// Moves a damaged file aside to "<name>.damaged-<UTC yyyymmdd-hhmmss>" (with "-2", "-3"… when that
// is taken) in its folder, so nothing saved later replaces it; gives the new path.
Result<stdfs::path> keep_aside(const stdfs::path& path, std::time_t now);

// Writes a whole state file: through a symbolic link to its target, with the target's mode when it
// exists (else `mode`), by a temporary file renamed over it in the target's folder.
Status save(const stdfs::path& path, std::string_view data, mode_t mode = 0644);

}  // namespace kit::state_file
