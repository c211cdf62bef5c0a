// The shell tool: runs one command line through sh in the agent's folder, in the foreground with a time
// limit or in the background as a listed process.
#include "tools/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "kit/clock.hpp"
#include "kit/spawn.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"
#include "tools/truncate.hpp"

namespace tools {

namespace {

constexpr std::size_t kChunk = 8192;
// Passing 400000 bytes cuts the buffer to about its last 200000, so a long output is trimmed once
// per 200000 or so new bytes instead of at every chunk.
constexpr std::size_t kBufferMax = 400000;
constexpr std::size_t kBufferKeep = 200000;
constexpr std::size_t kResultLimit = 30000;
constexpr std::size_t kTailBytes = 4000;
constexpr double kPollSeconds = 0.02;
// How long the readers may keep a finished command's call open: a process it left behind (`cmd &`)
// can hold the pipes for ever.
constexpr double kReaderGrace = 2.0;
// How long the pipes may stay open once the command's group was killed, and how often a reader looks
// whether it should give up on them.
constexpr double kGroupEndGrace = 1.0;
// Bounds how long a reader on a silent pipe takes to notice its stop flag.
constexpr int kReaderPollMs = 50;

// Counts the reader threads still running, so the caller can wait for them with a bound.
struct Readers {
    std::mutex mutex;
    std::condition_variable done;
    // One reader for stdout and one for stderr, matching the two threads that start() launches.
    int open = 2;
    // Set when the pipes are given up on: a process that left the group may hold them for ever.
    std::atomic<bool> stop{false};

    // True once both readers have ended, false when the time runs out first. A negative time
    // counts as zero and just tests the present state.
    bool wait_for(double seconds) {
        std::unique_lock lk(mutex);
        return done.wait_for(lk, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return open == 0; });
    }
};

// Output and readers are shared pointers because the detached threads hold their own copies and
// may outlive the call that started them.
struct Started {
    Child child;
    std::shared_ptr<Output> output;
    std::shared_ptr<Readers> readers;
};

kit::Result<Started> start(const std::string& command, const std::string& cwd) {
    kit::proc::Options opts;
    opts.argv = {"sh", "-c", command};
    opts.program = "/bin/sh";
    opts.cwd = cwd;
    kit::proc::Started child = kit::proc::spawn(opts);
    if (!child.ok()) return kit::err("could not start shell: " + std::string(std::strerror(child.error)));
    Started s;
    s.child.pid = child.pid;
    s.output = std::make_shared<Output>();
    s.readers = std::make_shared<Readers>();
    for (int fd : {child.out, child.err}) {
        std::thread([fd, output = s.output, readers = s.readers] {
            // An exception leaving a thread would end the whole program, so it stops here. The
            // countdown below runs on both paths, otherwise a waiter would sit out its full time.
            try {
                drain(fd, output, &readers->stop);
            } catch (...) {
                ::close(fd);
            }
            std::lock_guard lk(readers->mutex);
            if (--readers->open == 0) readers->done.notify_all();
        }).detach();
    }
    return s;
}

// Sees whether the child has ended without reaping it. 1 ended (code recorded), 0 running, -1 error.
int peek_exit(Child& child) {
    // The stored code answers first, which also keeps this working after reap(), when waitid would
    // no longer find the child.
    if (child.exit_code) return 1;
    siginfo_t info{};
    for (;;) {
        int rc = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0) break;
        if (errno == EINTR) continue;
        return -1;
    }
    // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid tells that
    // case apart.
    if (info.si_pid == 0) return 0;
    child.exit_code = info.si_code == CLD_EXITED ? info.si_status : -1;
    return 1;
}

// Collects the child once and keeps a code that peek_exit already recorded. From here on the pid
// may be reused by the system, so any signal to the group must come before this.
void reap(Child& child) {
    if (child.reaped) return;
    int status = kit::proc::wait(child.pid);
    if (!child.exit_code) child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child.reaped = true;
}

// Locking needs a mutable mutex, hence the cast. Callers get their own copy and can format it
// while the readers go on appending.
std::string copy(const Output& output) {
    auto& o = const_cast<Output&>(output);
    std::lock_guard lk(o.mutex);
    return o.text;
}

// A given value is held to 1 through 600 seconds: 0 becomes 1 and 900 becomes 600. The fallback is
// used when no unsigned value is found.
int limit_of(const kit::json& input, const char* key, int fallback) {
    if (auto v = kit::get_u64(input, key)) return static_cast<int>(std::clamp<std::uint64_t>(*v, 1, 600));
    return fallback;
}

// Polls until the command exits or its time is up, then settles the pipes, reaps the child and
// builds the answer. A timeout and a nonzero exit code are returned as errors that still carry the
// output.
Outcome foreground(Started s, int limit) {
    const double begun = kit::steady_now();
    bool timed_out = false;
    for (;;) {
        int r = peek_exit(s.child);
        if (r < 0) {
            // Saved first, because the system calls in kill_tree may overwrite errno.
            std::string e = std::strerror(errno);
            kill_tree(s.child);
            return kit::err(e);
        }
        if (r == 1) break;
        if (kit::steady_now() - begun > limit) {
            kill_tree(s.child);
            timed_out = true;
            break;
        }
        kit::sleep(kPollSeconds);
    }
    std::string note;
    if (!timed_out) {
        // The grace never stretches the command's own limit: with a limit of 120, an exit at 10 s
        // leaves the readers 2 s, an exit at 119 s about 1 s.
        double remaining = limit - (kit::steady_now() - begun);
        if (!s.readers->wait_for(std::min(remaining, kReaderGrace))) {
            // The leader is exited but not reaped, so its group id still names only its own processes.
            ::kill(-s.child.pid, SIGKILL);
            if (s.readers->wait_for(kGroupEndGrace)) {
                note = "\n(the command exited, but processes it started kept its output open; they were ended)";
            } else {
                // Something left the group (setsid) and still holds the pipes: stop reading them.
                s.readers->stop = true;
                note = "\n(the command exited, but processes it started kept its output open; those in its process "
                       "group were ended, others had left the group and are still running)";
            }
        }
        // Reaped only after the group kill above, which relies on the pid still being held. The
        // timeout path skips this because kill_tree has already reaped.
        reap(s.child);
    }
    // Lets the readers finish after a kill or a stop. The result is ignored: whatever has arrived
    // by then is what gets reported.
    s.readers->wait_for(1.0);
    std::string output = copy(*s.output) + note;
    if (timed_out)
        return kit::err(truncate("timed out after " + std::to_string(limit) +
                                     "s (for long-running commands use background: true)\n" + output,
                                 kResultLimit));
    if (*s.child.exit_code != 0)
        return kit::err(truncate("exit code " + std::to_string(*s.child.exit_code) + "\n" + output, kResultLimit));
    if (kit::utf8::trim(output).empty()) return std::string("(no output)");
    return truncate(output, kResultLimit);
}

}  // namespace

// Takes over the descriptor and reads until end of file, an error or the stop flag. With a null
// stop it skips the poll and blocks in read.
void drain(int fd, std::shared_ptr<Output> buffer, const std::atomic<bool>* stop) {
    char buf[kChunk];
    for (;;) {
        if (stop) {
            if (stop->load()) break;
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, kReaderPollMs);
            if (ready < 0 && errno != EINTR) break;
            // A timeout or an interrupted poll goes round again, so the stop flag is looked at
            // before more waiting.
            if (ready <= 0) continue;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string chunk = kit::utf8::make_valid(std::string_view(buf, static_cast<std::size_t>(n)));
        std::lock_guard lk(buffer->mutex);
        buffer->text += chunk;
        if (buffer->text.size() > kBufferMax) {
            // The cut moves forward to a character boundary, so the kept text does not begin in
            // the middle of a UTF-8 character.
            std::size_t cut = kit::utf8::ceil_boundary(buffer->text, buffer->text.size() - kBufferKeep);
            buffer->text.erase(0, cut);
        }
    }
    ::close(fd);
}

// Gives "running", "exited (0)" or, for a child ended by a signal, "exited (-1)". It can record
// the exit code in the child, so the caller needs exclusive access to it.
std::string poll_status(Child& child) {
    int r = peek_exit(child);
    if (r < 0) return "unknown: " + std::string(std::strerror(errno));
    if (r == 1) return "exited (" + std::to_string(*child.exit_code) + ")";
    return "running";
}

// For 10000 bytes the tail starts at byte 6000 or at the next character boundary, so it holds at
// most 4000 bytes.
std::string output_tail(const Output& buffer) {
    std::string text = copy(buffer);
    if (text.size() <= kTailBytes) return text;
    return text.substr(kit::utf8::ceil_boundary(text, text.size() - kTailBytes));
}

// Signals first and reaps last, since reaping gives up the pid. A second call sends no signal: the
// child is then reaped and its exit code known.
void kill_tree(Child& child) {
    if (child.pid <= 0) return;
    // While the leader is unreaped its pid (and so the group id) cannot belong to anyone else.
    if (!child.reaped) ::kill(-child.pid, SIGKILL);
    if (!child.exit_code) ::kill(child.pid, SIGKILL);
    if (child.stdin_fd >= 0) {
        ::close(child.stdin_fd);
        // Marked as gone so that a repeated call cannot close a descriptor number that has since
        // been reused.
        child.stdin_fd = -1;
    }
    reap(child);
}

Outcome shell(const kit::json& input, const ToolCtx& ctx) {
    try {
        std::string command = kit::str_or(input, "command");
        auto started = start(command, ctx.cwd);
        if (!started) return kit::err(started.error());
        if (kit::get_bool(input, "background").value_or(false)) {
            // The id is taken and the entry added under one lock, so two calls cannot both become
            // "p3". Numbering by size works because entries stay in the list after they exit or
            // are killed.
            std::lock_guard lk(ctx.state.mutex);
            auto& procs = ctx.state.value.procs;
            std::string id = "p" + std::to_string(procs.size() + 1);
            pid_t pid = started->child.pid;
            procs.push_back(Proc{id, command, started->child, kit::steady_now(), started->output});
            return "started background process " + id + " (pid " + std::to_string(pid) +
                   "). Use process with action poll/wait/kill and id \"" + id + "\".";
        }
        return foreground(std::move(started).value(), limit_of(input, "timeout_secs", 120));
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

// ---- the process tool ------------------------------------------------------------------------------

namespace {

// Callers hold the state mutex, because asking for the status may write the exit code into the
// entry.
std::string status_line(Proc& p) {
    std::string status = poll_status(p.child);
    long secs = static_cast<long>(kit::steady_now() - p.started);
    return p.id + " [" + status + ", " + std::to_string(secs) + "s] " + p.command;
}

// The pointer is good only while the state mutex is held: a new background process may make the
// vector reallocate.
Proc* find(std::vector<Proc>& procs, const std::string& id) {
    for (Proc& p : procs)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

Outcome process(const kit::json& input, const ToolCtx& ctx) {
    try {
        std::string action = kit::str_or(input, "action");
        std::string id = kit::str_or(input, "id");
        if (action == "list") {
            std::lock_guard lk(ctx.state.mutex);
            auto& procs = ctx.state.value.procs;
            if (procs.empty()) return std::string("no background processes");
            std::string out;
            for (Proc& p : procs) {
                if (!out.empty()) out += '\n';
                out += status_line(p);
            }
            return out;
        }
        if (action == "wait") {
            // Each round takes the lock, looks the id up afresh and lets go before sleeping, so
            // other tools can use the state between looks. Reaching the deadline is no error; the
            // answer then shows the process as running.
            const double deadline = kit::steady_now() + limit_of(input, "timeout_secs", 60);
            for (;;) {
                std::unique_lock lk(ctx.state.mutex);
                Proc* p = find(ctx.state.value.procs, id);
                if (!p) return kit::err("no process '" + id + "'");
                if (peek_exit(p->child) != 0 || kit::steady_now() >= deadline) {
                    // A short pause for the reader threads to append the last output; they lock
                    // the output's own mutex, not the state's.
                    kit::sleep(0.15);
                    return status_line(*p) + "\n" + output_tail(*p->output);
                }
                lk.unlock();
                kit::sleep(0.2);
            }
        }
        std::lock_guard lk(ctx.state.mutex);
        Proc* p = find(ctx.state.value.procs, id);
        if (!p) return kit::err("no process '" + id + "'");
        if (action == "poll") return status_line(*p) + "\n" + output_tail(*p->output);
        if (action == "kill") {
            // The process is reaped but stays listed, and its recorded exit code lets the status
            // line and later polls still report it.
            kill_tree(p->child);
            return "killed " + status_line(*p);
        }
        return kit::err("unknown action '" + action + "'");
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace tools
