// The current repository and the recent folders list with its file.
#include <algorithm>

#include "desk/desk.hpp"
#include "kit/fs.hpp"
#include "store/home.hpp"

namespace desk {

void Desk::set_repo(const std::filesystem::path& folder) {
    system::Repo info = system::repo_info(folder);
    repos[folder] = info;
    repo = std::move(info);
    std::erase(recent_folders, folder);
    recent_folders.insert(recent_folders.begin(), folder);
    if (recent_folders.size() > system::RECENT_MAX) recent_folders.resize(system::RECENT_MAX);
    std::string text;
    for (const auto& f : recent_folders) text += f.string() + "\n";
    const auto home = system::home();
    store::create_root(home);
    (void)kit::fs::write_whole(home / system::RECENT_FILE, text);
}

}  // namespace desk
