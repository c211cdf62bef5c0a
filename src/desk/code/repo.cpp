// The current repository and the recent folders with their file.
#include "desk/code/changes.hpp"
#include "desk/desk.hpp"
#include "kit/state_file.hpp"
#include "store/home.hpp"

namespace desk {

void Desk::set_repo(std::filesystem::path folder) {
    // Git answers off the frame; until then the folder shows what was read before, or just its name.
    auto known = repos.find(folder);
    system::Repo info = known != repos.end() ? known->second : code::unread_repo(folder);
    code::read_repo(code_pane, folder);
    code::remember(recent_folders, folder);
    const auto home = system::home();
    store::create_root(home);
    (void)kit::state_file::save(home / system::RECENT_FILE, code::recent_text(recent_folders));
    // A session that has sent nothing has no agent yet, so it can still move to the chosen folder.
    if (view.kind == kind::SESSION && view.arg < sessions.size() && !sessions[view.arg].session) {
        sessions[view.arg].folder = folder;
        ++lists_changed;  // the sidebar groups sessions by folder
    }
    repo = std::move(info);
    diff.reset();
}

}  // namespace desk
