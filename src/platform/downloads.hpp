// Where the web view may save what a page sends as a download: the user's download folder, under a
// name that no file there already has.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace platform {

// The user's download folder: XDG_DOWNLOAD_DIR from user-dirs.dirs when it names a folder other than
// the home folder itself, else ~/Downloads. Empty when HOME is unset.
std::filesystem::path download_folder();

// A page's suggested file name made safe as one name inside a folder: no separators or control
// characters, never "." or "..", at most 200 bytes; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `dir`/`name`, or the first free `name (1).ext`, `name (2).ext` … when a file, folder or link of that
// name exists. Makes `dir` when it is missing; an error when it cannot, or no name is free.
kit::Result<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace platform
