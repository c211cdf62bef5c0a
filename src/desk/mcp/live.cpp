// The connect and sign-in threads and the shared status and tool tables they publish into.
#include <algorithm>
#include <exception>
#include <thread>

#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "mcp/auth.hpp"
#include "store/home.hpp"
#include "mcp/texts.hpp"

namespace desk::mcp {

StatusTable STATUS;
ToolTable TOOLS;
std::atomic<std::uint64_t> GENERATION{0};

namespace {

// Each server's epoch moves on at every disconnect; a thread started in an earlier epoch publishes
// nothing, so a late result cannot bring back a server the user disconnected, disabled or removed.
// Always the innermost lock.
struct Epochs {
    std::mutex mu;
    std::map<std::string, std::uint64_t> map;
};
Epochs& epochs() {
    static Epochs e;
    return e;
}

std::uint64_t epoch_of(const std::string& name) {
    auto& e = epochs();
    std::lock_guard lk(e.mu);
    auto it = e.map.find(name);
    return it == e.map.end() ? 0 : it->second;
}

bool current(const std::string& name, std::uint64_t epoch) { return epoch_of(name) == epoch; }

void bump_epoch(const std::string& name) {
    auto& e = epochs();
    std::lock_guard lk(e.mu);
    ++e.map[name];
}

// Sets the status only while the thread's epoch is the server's.
bool publish_status(const std::string& name, std::uint64_t epoch, Status s) {
    std::lock_guard lk(STATUS.mu);
    if (!current(name, epoch)) return false;
    STATUS.map[name] = std::move(s);
    return true;
}

void publish_failure(const std::string& name, std::uint64_t epoch, const std::string& error) {
    if (error == ::mcp::texts::auth_required)
        publish_status(name, epoch, NeedsSignIn{});
    else
        publish_status(name, epoch, Failed{error});
}

void connect_body(const ::mcp::Config& config, std::uint64_t epoch) {
    std::vector<tools::Tool> listed;
    {
        auto server = ::mcp::connect(config, auth_dir());
        if (!server) return publish_failure(config.name, epoch, server.error());
        auto got = (*server)->tools();
        if (!got) return publish_failure(config.name, epoch, got.error());
        listed = std::move(*got);
    }  // the listed tools keep the connection alive from here
    if (!publish_status(config.name, epoch, Connected{listed.size()})) return;
    bool stored = false;
    {
        std::lock_guard lk(TOOLS.mu);
        if (current(config.name, epoch)) {
            TOOLS.map[config.name] = std::move(listed);
            stored = true;
        }
    }
    if (stored) GENERATION.fetch_add(1);
}

// A thread that cannot start leaves a readable failure instead of a server stuck connecting.
template <class Body>
void start(const std::string& name, std::uint64_t epoch, Body body) {
    try {
        std::thread([name, epoch, body = std::move(body)]() mutable {
            try {
                body();
            } catch (const std::exception& e) {
                publish_failure(name, epoch, e.what());
            } catch (...) {
                publish_failure(name, epoch, "unexpected error");
            }
        }).detach();
    } catch (const std::exception& e) {
        publish_failure(name, epoch, e.what());
    }
}

}  // namespace

void connect(::mcp::Config config) {
    std::uint64_t epoch = epoch_of(config.name);
    set_status(config.name, Connecting{});
    std::string name = config.name;
    start(name, epoch, [config = std::move(config), epoch] { connect_body(config, epoch); });
}

void disconnect(const std::string& name) {
    bump_epoch(name);
    bool removed = false;
    {
        std::lock_guard lk(TOOLS.mu);
        removed = TOOLS.map.erase(name) > 0;
    }
    if (removed) GENERATION.fetch_add(1);
    set_status(name, Off{});
}

void sign_in(const std::string& name) {
    auto list = saved();
    auto it = std::find_if(list.begin(), list.end(), [&](const Saved& s) { return s.config.name == name; });
    if (it == list.end()) return;
    std::uint64_t epoch = epoch_of(name);
    set_status(name, Connecting{});
    start(name, epoch, [config = it->config, epoch]() mutable {
        store::create_root(system::home());
        auto done = ::mcp::authorize(config, auth_dir(),
                                     [](const std::string& url) { system::open_in_browser(url); });
        if (!done) return publish_failure(config.name, epoch, done.error());
        // Connect under the sign-in's own epoch: a remove or disable since then publishes nothing.
        connect_body(config, epoch);
    });
}

Status status(const std::string& name) {
    std::lock_guard lk(STATUS.mu);
    auto it = STATUS.map.find(name);
    return it == STATUS.map.end() ? Status{Off{}} : it->second;
}

void set_status(const std::string& name, Status s) {
    std::lock_guard lk(STATUS.mu);
    STATUS.map[name] = std::move(s);
}

std::vector<tools::Tool> tools() {
    std::lock_guard lk(TOOLS.mu);
    std::vector<tools::Tool> out;
    for (const auto& [name, list] : TOOLS.map) out.insert(out.end(), list.begin(), list.end());
    return out;
}

}  // namespace desk::mcp
