// Starting child processes: posix_spawn with pipes or the null device for the standard streams, an
// optional folder and process group, and default signal handling whatever this process set up.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kit::proc {

enum class Stream { Null, Pipe };

struct Options {
    std::vector<std::string> argv;  // argv[0] is looked up along PATH unless it holds a "/"
    std::string program;            // the file to run when it differs from argv[0]
    std::string cwd;                // empty: this process's folder
    bool own_group = true;          // leads a new process group, so the whole tree can be ended
    Stream in = Stream::Null;
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    int out_fd = -1;                         // when >= 0, standard output goes to this descriptor instead
    const std::vector<std::string>* env = nullptr;  // "NAME=value" entries; null: this process's environment
    // False for a program given by its full path that needs nothing of PATH, which may start before the
    // gate below opens (the window's own helpers must not wait for a slow login shell).
    bool gated = true;
};

struct Started {
    int error = 0;  // errno when the program could not be started
    pid_t pid = -1;
    int in = -1;   // our ends of the pipes asked for (close-on-exec), else -1
    int out = -1;
    int err = -1;
    bool ok() const { return error == 0; }
};

// Every start first passes a gate the program may set: the desktop holds children back until the login
// shell's PATH is in place, so none starts with a launcher's shorter PATH. Null (the default): no wait.
void set_start_gate(void (*gate)());
// Waits at the gate; for callers that read the environment before they start a child.
void pass_start_gate();

Started spawn(const Options& options);

// Waits for the child and reaps it; its wait status.
int wait(pid_t pid);

}  // namespace kit::proc
