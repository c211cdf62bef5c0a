/*
 * Starts a child with posix_spawn and later reaps it. A start passes the gate unless told not to,
 * opens the pipes asked for, records what the child does with its descriptors, folder, group and
 * signals, and then makes one spawn call. On success the parent's pipe ends and the pid pass to
 * the caller, and on failure every pipe is closed and only an error number comes back. The gate is
 * one atomic function pointer shared by the whole process.
 */
#include "kit/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace kit::proc {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

void close_all(Pipe (&pipes)[3]) {
    for (auto& p : pipes) {
        p.close(0);
        p.close(1);
    }
}

std::atomic<void (*)()> start_gate{nullptr};

}  // namespace

void set_start_gate(void (*gate)()) { start_gate.store(gate); }

void pass_start_gate() {
    if (auto gate = start_gate.load()) gate();
}

Started spawn(const Options& o) {
    // The gate comes before the pipes and before `environ` is read for the call, so a changed
    // environment is in place by then.
    if (o.gated) pass_start_gate();
    Started s;
    if (o.argv.empty() || o.argv[0].empty()) {
        s.error = ENOENT;
        return s;
    }
    Pipe pipes[3];
    // `out_fd` wins over `out`: with `out_fd` 7 and `out` set to Pipe, no pipe is opened and
    // `Started::out` stays -1.
    const bool wanted[3] = {o.in == Stream::Pipe, o.out == Stream::Pipe && o.out_fd < 0, o.err == Stream::Pipe};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] && !pipes[i].open()) {
            s.error = errno;
            close_all(pipes);
            return s;
        }
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy, so the child keeps 0, 1 and 2 while the pipe
    // descriptors themselves close at exec.
    if (wanted[0])
        posix_spawn_file_actions_adddup2(&fa, pipes[0].fd[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (o.out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, o.out_fd, 1);
    else if (wanted[1])
        posix_spawn_file_actions_adddup2(&fa, pipes[1].fd[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (wanted[2])
        posix_spawn_file_actions_adddup2(&fa, pipes[2].fd[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means the child's own pid becomes the group id.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    // Signals this process ignores or blocks (SIGPIPE for pipe writes) must not reach the child.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);

    // These pointers borrow the strings held by `o`, which must stay unchanged until the spawn
    // call returns; both arrays end with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (o.env) {
        for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    const std::string& program = o.program.empty() ? o.argv[0] : o.program;
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so `rc` is read and not errno.
    int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), o.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The child's ends are ours to close whatever happened.
    pipes[0].close(0);
    // A write end left open here would keep the reader of the child's output from ever seeing its
    // end.
    pipes[1].close(1);
    pipes[2].close(1);
    if (rc != 0) {
        s.error = rc;
        close_all(pipes);
        return s;
    }
    // Pipe has no destructor, so these descriptors stay open after the return and are the caller's
    // to close.
    s.pid = pid;
    s.in = pipes[0].fd[1];
    s.out = pipes[1].fd[0];
    s.err = pipes[2].fd[0];
    return s;
}

int wait(pid_t pid) {
    int status = 0;
    // A signal handler can interrupt the wait before the child ends, so EINTR starts it again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace kit::proc
