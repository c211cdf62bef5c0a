// Helper program start-up.
#include "platform/spawn.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kit/clock.hpp"

#include "kit/spawn.hpp"

namespace platform {

kit::Result<pid_t> spawn_program(const std::vector<std::string>& argv, int stdout_fd) {
    if (argv.empty()) return kit::err("no program to start");
    kit::proc::Options opts;
    opts.argv = argv;
    opts.out = kit::proc::Stream::Null;
    opts.out_fd = stdout_fd;
    opts.err = kit::proc::Stream::Null;
    kit::proc::Started child = kit::proc::spawn(opts);
    if (!child.ok()) return kit::err(argv[0] + ": " + std::strerror(child.error));
    return child.pid;
}

// Asks with SIGTERM, polls every 2 ms, and after 3 seconds kills and reaps.
void stop_program(pid_t& pid) {
    if (pid <= 0) return;
    // A negative pid signals the whole process group, so this relies on the child leading its own.
    kill(-pid, SIGTERM);
    double deadline = kit::steady_now() + 3;
    int status = 0;
    // An error from waitpid, such as a child already reaped, also ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (kit::steady_now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // Makes a repeated call return at once instead of signalling a reused pid.
    pid = 0;
}

}  // namespace platform
