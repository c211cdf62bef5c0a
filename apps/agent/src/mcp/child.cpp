// Starting and ending local servers' child processes.
#include "mcp/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kit/fs.hpp"

extern char** environ;

namespace mcp {

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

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
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return kit::err(kit::fs::errno_text(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(in[0]);
        ::close(in[1]);
        return kit::err(kit::fs::errno_text(e));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so that ending it also ends whatever it started; default signal dispositions, so the
    // ignored SIGPIPE of this process is not inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env_text = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return kit::err(kit::fs::errno_text(rc));
    }
    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->stdin_fd_ = in[1];
    child->stdout_fd_ = out[0];
    return child;
}

void Child::end() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);  // in case it left its group
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
}

Child::~Child() { end(); }

}  // namespace mcp
