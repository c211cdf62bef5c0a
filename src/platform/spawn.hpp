// Starting helper programs without a shell: standard input from /dev/null, standard error dropped,
// in their own process group so a whole group can be ended.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "kit/result.hpp"

namespace platform {

// argv[0] is looked up along PATH. Standard output goes to `stdout_fd`, or /dev/null when it is -1.
kit::Result<pid_t> spawn_program(const std::vector<std::string>& argv, int stdout_fd = -1);
// Ends the process group a spawned program leads (SIGTERM, then SIGKILL after 3 s), reaps the program
// and sets `pid` to 0; nothing for 0.
void stop_program(pid_t& pid);

}  // namespace platform
