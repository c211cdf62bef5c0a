// The workspace state. For now only the conversation threads and the writer of their index file.
#pragma once
#include <vector>

#include "desk/runner/runner.hpp"

namespace desk {

struct Desk {
    std::vector<runner::Thread> chats;     // newest first
    std::vector<runner::Thread> sessions;  // code sessions, newest first

    // Writes desk.json in the home folder from both lists; failures are not reported.
    void save_index() const;
};

}  // namespace desk
