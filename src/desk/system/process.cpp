// posix_spawn wrapper: outputs through pipes read with poll(), children reaped by pid only.
#include "desk/system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace desk::system {

namespace {

using Clock = std::chrono::steady_clock;

// Owns both ends of a pipe. -1 marks a closed end, so closing twice does nothing and the
// destructor covers every early return.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { close_both(); }
    bool open() {
        int fds[2];
        // Close-on-exec keeps these ends out of children that other threads start; the copies dup2
        // makes on 1 and 2 lose the flag and survive the exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void close_both() {
        close_read();
        close_write();
    }
};

// Spawn attributes every child gets: default signal handling and an empty mask, whatever the parent
// set up for itself.
struct Attr {
    posix_spawnattr_t attr;
    explicit Attr(bool own_group) {
        posix_spawnattr_init(&attr);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 makes the child leader of a new group numbered like its pid, which is what
            // lets execute kill the group through -pid.
            posix_spawnattr_setpgroup(&attr, 0);
        }
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so these are put back to default by name.
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, flags);
    }
    ~Attr() { posix_spawnattr_destroy(&attr); }
};

struct Actions {
    posix_spawn_file_actions_t fa;
    Actions() { posix_spawn_file_actions_init(&fa); }
    ~Actions() { posix_spawn_file_actions_destroy(&fa); }
};

// The pointers borrow the strings' memory: argv must outlive the result and stay unchanged until
// the spawn.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

bool Finished::succeeded() const {
    return started() && !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

int Finished::exit_code() const {
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Runs the child to its end, gathering both outputs side by side so that neither pipe can fill up
// and block it. A limit of 0 or less means no time limit. Each path after a successful spawn reaps
// the child exactly once.
Finished execute(const Spawn& spawn) {
    Finished done;
    if (spawn.argv.empty() || spawn.argv[0].empty()) {
        done.start_error = ENOENT;
        return done;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        done.start_error = errno;
        return done;
    }
    Actions actions;
    // A child that reads its input gets end of file at once instead of sharing the parent's.
    posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.fa, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions.fa, err.write, 2);
    if (!spawn.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, spawn.folder.c_str());
    Attr attr(spawn.own_group);
    auto argv = c_argv(spawn.argv);
    pid_t pid = -1;
    // The spawn returns its error number directly, without going through errno.
    int rc = ::posix_spawnp(&pid, argv[0], &actions.fa, &attr.attr, argv.data(), environ);
    // While the parent held a write end, its own reads would never see end of file.
    out.close_write();
    err.close_write();
    if (rc != 0) {
        done.start_error = rc;
        return done;
    }

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(spawn.limit));
    // Gives -1 for no limit and 0 for expired; less than a whole millisecond left already counts
    // as expired.
    auto remaining_ms = [&]() -> int {
        if (spawn.limit <= 0) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    bool reaped = false;
    // Once this succeeds the system may reuse the pid, so no later path may signal or wait for it.
    auto try_reap = [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            done.wait_status = status;
            reaped = true;
        }
        return reaped;
    };

    char buf[65536];
    auto read_some = [&](Pipe& p, std::string& sink, std::size_t most) {
        ssize_t got = ::read(p.read, buf, std::min(sizeof buf, most));
        if (got > 0) {
            sink.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            p.close_read();
        }
    };
    // After the child ended, take what it left in the pipes; a helper it left behind may hold them open.
    auto drain = [&] {
        for (int i = 0; i < 2; ++i) {
            Pipe& p = i == 0 ? out : err;
            std::string& sink = i == 0 ? done.out : done.err;
            int left = 0;
            // FIONREAD tells how many bytes are there now. Reading no more than that cannot block,
            // whereas waiting for end of file could last as long as the helper.
            if (p.read < 0 || ::ioctl(p.read, FIONREAD, &left) != 0) continue;
            while (left > 0 && p.read >= 0) {
                std::size_t before = sink.size();
                read_some(p, sink, static_cast<std::size_t>(left));
                left -= static_cast<int>(sink.size() - before);
                if (sink.size() == before) break;
            }
        }
    };

    while (out.read >= 0 || err.read >= 0) {
        // A closed pipe has descriptor -1, which poll skips.
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        int wait = remaining_ms();
        if (wait == 0) {
            done.timed_out = true;
            break;
        }
        // Waits at most 50 ms, as a child's exit wakes nobody while a helper holds the pipes: with
        // 1200 ms left it waits 50, with 20 left it waits 20.
        int n = ::poll(fds, 2, wait < 0 ? 50 : std::min(wait, 50));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; n > 0 && i < 2; ++i) {
            // A hang-up must be read too: that read returns 0 and closes the pipe, without which
            // poll would keep returning at once.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            read_some(i == 0 ? out : err, i == 0 ? done.out : done.err, sizeof buf);
        }
        if (try_reap()) {
            drain();
            break;
        }
    }
    // A child still writing from here on gets SIGPIPE instead of blocking on a full pipe.
    out.close_read();
    err.close_read();
    if (reaped) return done;

    // Both outputs closed; with a limit, the child still has to end before it.
    if (!done.timed_out && spawn.limit > 0) {
        while (!try_reap()) {
            if (remaining_ms() == 0) {
                done.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (reaped) return done;
    }
    // Only an unreaped child gets here, so the pid is still its own. The negative number reaches
    // the whole group; the reap that follows collects the killed child, or waits without bound
    // when there is no limit.
    if (done.timed_out) ::kill(spawn.own_group ? -pid : pid, SIGKILL);
    done.wait_status = reap(pid);
    return done;
}

}  // namespace desk::system
