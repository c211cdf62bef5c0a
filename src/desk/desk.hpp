// The workspace state. For now only the conversation threads and the writer of their index file.
#pragma once
#include <vector>

#include "desk/plugins/plugins.hpp"
#include "desk/runner/runner.hpp"
#include "desk/system/connectors.hpp"
#include "desk/system/usage.hpp"

namespace desk {

struct Desk {
    std::vector<runner::Thread> chats;     // newest first
    std::vector<runner::Thread> sessions;  // code sessions, newest first

    system::ConnList connectors = system::make_conn_list();  // one row per CONNECTORS entry
    system::UsageSlot usage = system::make_shared_slot<std::optional<system::Usage>>();
    plugins::Plugins plugins;

    // Writes desk.json in the home folder from both lists; failures are not reported.
    void save_index() const;

    // The installed skills (read once, then from the plugins cache) and the install from the link field.
    std::vector<store::SkillEntry> skills_cached() { return plugins::skills_cached(plugins); }
    void start_install() { plugins::start_install(plugins); }
};

}  // namespace desk
