// The download folder and names held in it; no toolkit here, so the rules are tested on their own.
#include "platform/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_NAME = 200;  // leaves room for " (n)" and the engine's temporary suffix
constexpr int MAX_TRIES = 10000;
// The engine writes next to the destination under this suffix before moving the file into place.
constexpr std::string_view PARTIAL_SUFFIX = ".wkdownload";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text: "$HOME/…" or an absolute path in double
// quotes, with backslash escapes; empty when absent or of another form.
fs::path xdg_download(std::string_view text, const fs::path& home) {
    for (std::string_view line : kit::utf8::lines(text)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string_view::npos || !line.substr(i).starts_with("XDG_DOWNLOAD_DIR")) continue;
        i = line.find_first_not_of(" \t", i + 16);
        if (i == std::string_view::npos || line[i] != '=') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string_view::npos || line[i] != '"') continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        if (!closed) continue;
        fs::path dir;
        if (value == "$HOME" || value.starts_with("$HOME/")) dir = home / value.substr(std::min<std::size_t>(6, value.size()));
        else if (value.starts_with('/')) dir = value;
        else continue;
        return dir.lexically_normal();
    }
    return {};
}

bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;  // unreadable counts as taken
}

}  // namespace

fs::path download_folder() {
    std::string home_text = env("HOME");
    if (home_text.empty()) return {};
    const fs::path home = fs::path(home_text).lexically_normal();
    fs::path config = env("XDG_CONFIG_HOME");
    if (config.empty() || config.is_relative()) config = home / ".config";
    fs::path dir = xdg_download(kit::fs::read_or_empty(config / "user-dirs.dirs"), home);
    // A disabled entry points at the home folder itself, which is not a place to drop files into.
    if (dir.empty() || (dir / "").lexically_normal() == (home / "").lexically_normal()) return home / "Downloads";
    return dir;
}

std::string safe_file_name(std::string_view suggested) {
    std::string name;
    for (unsigned char c : suggested) name += (c < 0x20 || c == 0x7f || c == '/' || c == '\\') ? '_' : char(c);
    std::string_view t = kit::utf8::trim(name);
    name = std::string(t);
    if (name.empty() || name == "." || name == "..") return "download";
    if (name.size() > MAX_NAME) {
        std::string ext = fs::path(name).extension().string();
        if (ext.size() > 20) ext.clear();
        std::string stem = name.substr(0, kit::utf8::floor_boundary(name, MAX_NAME - ext.size()));
        name = stem + ext;
    }
    return name;
}

kit::Result<DownloadSpot> reserve_download_path(const fs::path& dir, std::string_view name) {
    if (dir.empty()) return kit::err("there is no download folder (HOME is not set)");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return kit::err("cannot make the folder " + dir.string());
    const std::string safe = safe_file_name(name);
    const fs::path as_path(safe);
    // A dot file keeps its whole name as the stem.
    std::string stem = as_path.stem().string(), ext = as_path.extension().string();
    if (stem.empty() || stem == ".") stem = safe, ext.clear();
    for (int n = 0; n < MAX_TRIES; ++n) {
        std::string candidate = n == 0 ? safe : stem + " (" + std::to_string(n) + ")" + ext;
        fs::path path = dir / candidate;
        if (taken(path) || taken(dir / (candidate + std::string(PARTIAL_SUFFIX)))) continue;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // made by someone else since the look
            return kit::err("cannot make " + path.string() + ": " + std::strerror(errno));
        }
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        return DownloadSpot{path, st.st_dev, st.st_ino};
    }
    return kit::err("no free name for " + safe + " in " + dir.string());
}

void release_download_path(const DownloadSpot& spot) {
    struct stat st {};
    if (spot.path.empty() || ::lstat(spot.path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == spot.dev && st.st_ino == spot.ino)
        ::unlink(spot.path.c_str());
}

}  // namespace platform
