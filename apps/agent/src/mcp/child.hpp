// A local server's child process: started with posix_spawn in a process group of its own, with pipes
// for its standard input and output and its standard error on the null device. Ending it ends the whole
// group (wrappers such as npx leave no orphaned grandchild) and reaps the child.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/result.hpp"

namespace mcp {

class Child {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Starts `program` (looked up on PATH when it has no slash) with `args`; `env` entries are added to,
    // or override, the inherited environment. The error is the system's text.
    static kit::Result<std::unique_ptr<Child>> spawn(const std::string& program, const std::vector<std::string>& args,
                                                     const Env& env);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The pipe ends; the caller may take them over (then -1 is left here).
    int take_stdin() { return std::exchange(stdin_fd_, -1); }
    int take_stdout() { return std::exchange(stdout_fd_, -1); }
    // Kills the process group and reaps the child; later calls do nothing.
    void end();

private:
    Child() = default;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool reaped_ = false;
};

// Makes writes to closed pipes fail with EPIPE instead of killing the process.
void ignore_sigpipe();

// Kills the process group of every child still running (they are reaped by their owners) and makes
// later starts fail with kEnding.
void end_children();
inline constexpr std::string_view kEnding = "the program is ending";

}  // namespace mcp
