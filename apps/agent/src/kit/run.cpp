// Both outputs read through pipes with poll(); the child reaped by its pid only.
#include "kit/run.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "kit/spawn.hpp"

namespace kit::proc {

namespace {

using Clock = std::chrono::steady_clock;

// Our end of one of the child's output pipes.
struct ReadEnd {
    int read = -1;
    ~ReadEnd() { close_read(); }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
};

}  // namespace

bool Finished::succeeded() const {
    return started() && !timed_out && !stopped && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

int Finished::exit_code() const {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

Finished run(const Job& spawn) {
    Finished done;
    Options opts;
    opts.argv = spawn.argv;
    opts.cwd = spawn.folder.string();
    opts.own_group = spawn.own_group;
    opts.gated = spawn.gated;
    Started child = proc::spawn(opts);
    if (!child.ok()) {
        done.start_error = child.error;
        return done;
    }
    const pid_t pid = child.pid;
    if (spawn.on_start) spawn.on_start(pid);
    ReadEnd out, err;
    out.read = child.out;
    err.read = child.err;

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(spawn.limit));
    auto remaining_ms = [&]() -> int {
        if (spawn.limit <= 0) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    bool reaped = false;
    auto try_reap = [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            done.wait_status = status;
            reaped = true;
        }
        return reaped;
    };

    char buf[65536];
    // The bytes read (0 at the end or on an error).
    auto read_some = [&](ReadEnd& p, std::string& sink, std::size_t most) -> std::size_t {
        ssize_t got = ::read(p.read, buf, std::min(sizeof buf, most));
        if (got > 0 && spawn.on_output) {
            spawn.on_output(std::string_view(buf, static_cast<std::size_t>(got)));
        } else if (got > 0) {
            sink.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            p.close_read();
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    };
    // After the child ended, take what it left in the pipes; a helper it left behind may hold them open.
    auto drain = [&] {
        for (int i = 0; i < 2; ++i) {
            ReadEnd& p = i == 0 ? out : err;
            std::string& sink = i == 0 ? done.out : done.err;
            int left = 0;
            if (p.read < 0 || ::ioctl(p.read, FIONREAD, &left) != 0) continue;
            while (left > 0 && p.read >= 0) {
                const std::size_t got = read_some(p, sink, static_cast<std::size_t>(left));
                if (got == 0) break;
                left -= static_cast<int>(got);
            }
        }
    };

    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        int wait = remaining_ms();
        if (wait == 0) {
            done.timed_out = true;
            break;
        }
        if (spawn.stop && spawn.stop()) {
            done.stopped = true;
            break;
        }
        int n = ::poll(fds, 2, wait < 0 ? 50 : std::min(wait, 50));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; n > 0 && i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            read_some(i == 0 ? out : err, i == 0 ? done.out : done.err, sizeof buf);
        }
        if (try_reap()) {
            drain();
            break;
        }
    }
    // After a stop or a time-out the pipes stay open until the child is ended: closed first, a child
    // still writing would die of SIGPIPE, or its shell exit with 141, before the signal ending it.
    if (!done.timed_out && !done.stopped) {
        out.close_read();
        err.close_read();
    }
    if (reaped) return done;

    // Both outputs closed; with a limit or a stop, the child still has to end before it.
    if (!done.timed_out && !done.stopped && (spawn.limit > 0 || spawn.stop)) {
        while (!try_reap()) {
            if (remaining_ms() == 0) {
                done.timed_out = true;
                break;
            }
            if (spawn.stop && spawn.stop()) {
                done.stopped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (reaped) return done;
    }
    const pid_t target = spawn.own_group ? -pid : pid;
    if ((done.timed_out || done.stopped) && spawn.grace > 0) {
        ::kill(target, SIGTERM);
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(spawn.grace));
        while (!try_reap() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reaped) {
            // Helpers left in its group get no more time than it had.
            if (spawn.own_group) ::kill(target, SIGKILL);
            return done;
        }
    }
    if (done.timed_out || done.stopped) ::kill(target, SIGKILL);
    done.wait_status = proc::wait(pid);
    return done;
}

}  // namespace kit::proc
