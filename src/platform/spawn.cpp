// Helper program start-up.
#include "platform/spawn.hpp"

#include <cstring>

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

}  // namespace platform
