// Link opener.
#include "platform/open_url.hpp"

#include "kit/spawn.hpp"
#include "platform/spawn.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct Opener {
    std::mutex mu;
    Spawner spawner;
};

// The one process-wide seam; never destroyed, as sign-in threads may open a page while the program exits.
Opener& opener() {
    static Opener* const o = new Opener;
    return *o;
}

void tell(const Opened& opened, bool ok) {
    if (!opened) return;
    try {
        opened(ok);
    } catch (...) {
        // a listener's failure is its own; the opener has done its part
    }
}

kit::Status spawn_detached(const std::vector<std::string>& argv, Opened opened) {
    auto started = spawn_program(argv);
    if (!started) return kit::err(started.error());
    pid_t pid = *started;
    try {
        std::thread([pid, opened = std::move(opened)] {
            const int status = kit::proc::wait(pid);
            // xdg-open says 3 or 4 when it found nothing to open the page with.
            tell(opened, WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }).detach();
    } catch (...) {
        kit::proc::wait(pid);  // no thread to wait in: the opener is quick or fails at once
    }
    return {};
}

std::string lower_scheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return "";
    std::string s = url.substr(0, colon);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

bool url_allowed(const std::string& url) {
    if (url.empty() || url[0] == '-') return false;
    if (url.find_first_of("\r\n") != std::string::npos || url.find('\0') != std::string::npos) return false;
    std::string scheme = lower_scheme(url);
    if (scheme == "http" || scheme == "https") return url.size() > scheme.size() + 3 && url.compare(scheme.size(), 3, "://") == 0;
    return scheme == "mailto" || scheme == "file";
}

kit::Status open_url(const std::string& url, Opened opened) {
    if (!url_allowed(url)) return kit::err("refusing to open: " + url);
    Spawner s;
    {
        std::lock_guard<std::mutex> lock(opener().mu);
        s = opener().spawner;
    }
    std::vector<std::string> argv{"xdg-open", url};
    kit::Status st = s ? s(argv) : spawn_detached(argv, opened);
    if (s || !st.ok()) tell(opened, st.ok());
    return st;
}

void set_spawner(Spawner spawner) {
    std::lock_guard<std::mutex> lock(opener().mu);
    opener().spawner = std::move(spawner);
}

}  // namespace platform
