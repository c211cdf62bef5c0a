// Starting and ending local servers' child processes.
#include "mcp/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "kit/fs.hpp"
#include "kit/spawn.hpp"

extern char** environ;

namespace mcp {

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// Every child started and not yet reaped, so that the program can end them all as it exits. Never
// destroyed: threads still running at exit may end their children after static destruction began.
struct Live {
    std::mutex mu;
    std::set<pid_t> pids;
    bool ending = false;
};
Live& live() {
    static Live* const all = new Live;
    return *all;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The inherited environment with the entries of `env` added or replaced.
std::vector<std::string> child_environment(const Child::Env& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [k, v] : env)
            if (k == name) overridden = true;
        if (!overridden) out.emplace_back(entry);
    }
    // A name given twice takes its last value.
    for (std::size_t i = 0; i < env.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < env.size(); ++j)
            if (env[j].first == env[i].first) later = true;
        if (!later) out.push_back(env[i].first + "=" + env[i].second);
    }
    return out;
}

}  // namespace

kit::Result<std::unique_ptr<Child>> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                                 const Env& env) {
    ignore_sigpipe();
    kit::proc::pass_start_gate();  // the environment copied below is the settled one
    // Its own group, so that ending it also ends whatever it started.
    std::vector<std::string> env_text = child_environment(env);
    kit::proc::Options opts;
    opts.argv.push_back(program);
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.in = kit::proc::Stream::Pipe;
    opts.err = kit::proc::Stream::Null;
    opts.env = &env_text;
    // Under the lock, so that end_all() cannot miss a child that is just starting.
    std::lock_guard lk(live().mu);
    if (live().ending) return kit::err(std::string(kEnding));
    kit::proc::Started started = kit::proc::spawn(opts);
    if (!started.ok()) return kit::err(kit::fs::errno_text(started.error));
    live().pids.insert(started.pid);
    std::unique_ptr<Child> child(new Child());
    child->pid_ = started.pid;
    child->stdin_fd_ = started.in;
    child->stdout_fd_ = started.out;
    return child;
}

void Child::end() {
    if (pid_ > 0 && !reaped_) {
        {
            std::lock_guard lk(live().mu);
            live().pids.erase(pid_);
        }
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);  // in case it left its group
        kit::proc::wait(pid_);
        reaped_ = true;
    }
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
}

Child::~Child() { end(); }

void end_children() {
    std::lock_guard lk(live().mu);
    live().ending = true;
    for (pid_t pid : live().pids) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
}

}  // namespace mcp
