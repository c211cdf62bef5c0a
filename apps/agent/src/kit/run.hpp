// Running a program to its end: both outputs captured, an optional time limit, and the child always
// reaped by its own pid.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::proc {

struct Job {
    std::vector<std::string> argv;  // argv[0] is looked up along PATH
    std::filesystem::path folder;   // empty: the current folder
    bool own_group = false;         // its own process group, so a time-out ends its children too
    double limit = 0;               // seconds; 0 = wait as long as it takes
    std::function<bool()> stop;     // asked while waiting; true kills the child (or its group)
    // On a time-out or stop, SIGTERM first and SIGKILL only after this many seconds, so a program that
    // holds a lock file (git) can remove it; 0 = SIGKILL at once.
    double grace = 0;
    // When set, both outputs go here as they arrive (standard output first when both are ready) and
    // are not kept in Finished, so a program that writes without end costs no memory here.
    std::function<void(std::string_view)> on_output;
    // Told the child's pid once it runs (with own_group, also its process group's id).
    std::function<void(pid_t)> on_start;
    bool gated = true;  // see Options::gated

};

struct Finished {
    int start_error = 0;  // errno when the program could not be started
    bool timed_out = false;
    bool stopped = false;  // ended by `stop`
    int wait_status = 0;
    std::string out;
    std::string err;

    bool started() const { return start_error == 0; }
    bool succeeded() const;
    // The exit code, or -1 when a signal ended it.
    int exit_code() const;
};

// Runs the program to the end with an empty standard input, collecting both outputs. On a time-out or
// a stop the child (or its group) is killed and reaped before this returns.
Finished run(const Job& job);

}  // namespace kit::proc
