// Where the web view may save what a page sends as a download: the user's download folder, under a
// name that no file there already has, held for that download from the moment it is chosen.
#pragma once
#include <sys/types.h>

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

// A name held for one download: the empty file made for it, and which file that is.
struct DownloadSpot {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
};

// `dir`/`name`, or the first free `name (1).ext`, `name (2).ext` … when a file, folder or link of that
// name exists, made there at once as an empty file no one else could have made (O_EXCL): downloads
// started together each get a name of their own, and the download then fills that file. Makes `dir`
// when it is missing; an error when it cannot, or no name is free.
kit::Result<DownloadSpot> reserve_download_path(const std::filesystem::path& dir, std::string_view name);

// Gives back a spot whose download never came: removes the file only while it is still the empty
// file made for it.
void release_download_path(const DownloadSpot& spot);

}  // namespace platform
