// Background processes that the shell tool starts and the process tool manages; they live in the
// agent's tool state and are killed with it.
#pragma once
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tools {

// Output of one command, appended by its reader threads and copied by the tools.
struct Output {
    std::mutex mutex;
    std::string text;
};

// A started child process.
struct Child {
    pid_t pid = -1;
    std::optional<int> exit_code;  // once known: the exit code, -1 when a signal ended it
    int stdin_fd = -1;             // -1 when the child has none of ours
    // Exit is seen without reaping, so the group id stays ours until kill_tree has ended the group.
    bool reaped = false;
};

// One background process, listed under its id "p1", "p2", ... in start order.
struct Proc {
    std::string id;
    std::string command;
    Child child;
    double started = 0;  // kit::steady_now() when registered
    std::shared_ptr<Output> output;
};

// Kills the process group the child leads, then the child, and reaps it. Defined with the shell tool.
void kill_tree(Child& child);

}  // namespace tools
