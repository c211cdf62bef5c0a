// Start-up: take PATH from the user's login shell, so that programs installed through the shell profile
// (version managers, ~/.local/bin, …) are found when the desktop was started from a launcher.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kit/run.hpp"
#include "kit/spawn.hpp"
#include "desk/system/system.hpp"
#include "kit/utf8.hpp"

namespace desk::system {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !kit::utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

std::string login_shell() {
    if (auto shell = env_text("SHELL"); shell && !shell->empty()) return *shell;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
    return "/bin/sh";
}

// An empty element would make the current folder searched for programs.
std::string without_empty_elements(std::string_view path) {
    std::string out;
    while (true) {
        auto colon = path.find(':');
        std::string_view part = path.substr(0, colon);
        if (!part.empty()) {
            if (!out.empty()) out += ':';
            out += part;
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return out;
}

// The query begun at start-up, which children wait for.
struct Query {
    std::mutex mu;
    std::condition_variable cv;
    bool done = true;
    std::atomic<bool> ending{false};  // the program is closing: the shell and its helpers go
};

// Never destroyed: the gate may be passed by any thread, and the query's own thread may still be
// notifying, while the program exits.
Query& query() {
    static Query* const q = new Query;
    return *q;
}

thread_local bool asking = false;  // the query's own thread starts the shell past the gate
// The thread that began the query draws the window: no click may hold it until the shell answers. PATH
// exists whenever the query runs on a thread, and glibc swaps its entry whole, so a child started here
// meanwhile gets the old PATH or the new one, never a torn one.
thread_local bool interface_thread = false;

void wait_for_query() {
    if (asking || interface_thread) return;
    Query& q = query();
    std::unique_lock lock(q.mu);
    q.cv.wait(lock, [&] { return q.done; });  // the query ends within its own limit
}

}  // namespace

void begin_login_path(double limit) {
    // The thread replaces PATH while the window starts. glibc replaces the one entry of a variable that
    // exists and never frees the old text, so a getenv elsewhere reads the old PATH or the new one; a
    // PATH that does not exist yet would have the environment grow under it, so that case waits here.
    if (!std::getenv("PATH")) return import_login_path(limit);
    Query& q = query();
    {
        std::lock_guard lock(q.mu);
        q.done = false;
        q.ending = false;
    }
    kit::proc::set_start_gate(&wait_for_query);
    interface_thread = true;
    auto ask = [limit] {
        asking = true;
        import_login_path(limit);
        asking = false;
        Query& q = query();
        {
            std::lock_guard lock(q.mu);
            q.done = true;
        }
        q.cv.notify_all();
    };
    try {
        std::thread(ask).detach();
    } catch (const std::exception&) {
        ask();  // no thread to be had: ask here, as before
    }
}

void end_login_path() {
    Query& q = query();
    q.ending = true;
    std::unique_lock lock(q.mu);
    // The query polls its stop every 50 ms and then kills the shell's whole group.
    q.cv.wait_for(lock, std::chrono::seconds(3), [&] { return q.done; });
}

void import_login_path(double limit) {
    kit::proc::Job spawn;
    spawn.argv = {login_shell(), "-l", "-c", "printf %s \"$PATH\""};
    spawn.own_group = true;  // a profile may start helpers; a time-out ends them all
    spawn.limit = limit;
    spawn.stop = [] { return query().ending.load(); };
    kit::proc::Finished done = kit::proc::run(spawn);
    if (done.succeeded()) {
        std::string text(kit::utf8::trim(kit::utf8::make_valid(done.out)));
        if (text.find('/') != std::string::npos) {
            ::setenv("PATH", without_empty_elements(text).c_str(), 1);
            return;
        }
    }
    std::string path(FALLBACK_PATH);
    path += ':';
    path += env_text("PATH").value_or("");
    ::setenv("PATH", without_empty_elements(path).c_str(), 1);
}

}  // namespace desk::system
