// Runs the harness program for the end-to-end tests, and the streamed Anthropic replies they script.
#pragma once
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "anthropic_replies.hpp"
#include "support.hpp"
#include "testkit.hpp"

extern char** environ;

namespace agent_test {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<json> lines() const {
        std::vector<json> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            auto j = kit::parse(l);
            EXPECT_TRUE(j.has_value()) << "not a JSON line: " << l;
            if (j) v.push_back(*j);
        }
        return v;
    }
};

// Runs the harness with the test's environment and collects its standard output and error.
inline Ran harness(std::vector<std::string> args) {
    args.insert(args.begin(), PELLARY_AGENT_HARNESS);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe(out) != 0) return {};
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Ran r;
    // Both pipes at once, so a child that fills one while we wait on the other cannot stall.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    for (int open = rc == 0 ? 2 : 0; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (rc != 0) return r;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Streamed Anthropic replies.
using testkit::anthropic::sse;
using testkit::anthropic::text_reply;
using testkit::anthropic::tool_reply;

// The events' names in order; lines that are not events by their first key.
inline std::vector<std::string> shape(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (auto e = kit::get_str(l, "event")) out.push_back(*e);
        else out.push_back(l.begin().key());
    }
    return out;
}

}  // namespace agent_test
