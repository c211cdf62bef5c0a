// The connect and sign-in threads and the shared status and tool tables they publish into.
#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "mcp/auth.hpp"
#include "store/home.hpp"
#include "mcp/texts.hpp"

namespace desk::mcp {

namespace {

// Each server's epoch moves on at every disconnect; a thread started in an earlier epoch publishes
// nothing, so a late result cannot bring back a server the user disconnected, disabled or removed.
// Always the innermost lock.
struct Epochs {
    std::mutex mu;
    std::map<std::string, std::uint64_t> map;
};

// Everything the connect and sign-in threads publish into. Each thread holds a share, so a thread
// still running when the program exits writes into tables that are still there.
struct Tables {
    StatusTable status;
    ToolTable tools;
    Epochs epochs;
};
const std::shared_ptr<Tables> TABLES = std::make_shared<Tables>();

}  // namespace

StatusTable& STATUS = TABLES->status;
ToolTable& TOOLS = TABLES->tools;
std::atomic<std::uint64_t> GENERATION{0};

namespace {

std::uint64_t epoch_of(Tables& t, const std::string& name) {
    std::lock_guard lk(t.epochs.mu);
    auto it = t.epochs.map.find(name);
    return it == t.epochs.map.end() ? 0 : it->second;
}

bool current(Tables& t, const std::string& name, std::uint64_t epoch) { return epoch_of(t, name) == epoch; }

void bump_epoch(Tables& t, const std::string& name) {
    std::lock_guard lk(t.epochs.mu);
    ++t.epochs.map[name];
}

// Sets the status only while the thread's epoch is the server's.
bool publish_status(Tables& t, const std::string& name, std::uint64_t epoch, Status s) {
    std::lock_guard lk(t.status.mu);
    if (!current(t, name, epoch)) return false;
    t.status.map[name] = std::move(s);
    return true;
}

void publish_failure(Tables& t, const std::string& name, std::uint64_t epoch, const std::string& error) {
    if (error == ::mcp::texts::auth_required)
        publish_status(t, name, epoch, NeedsSignIn{});
    else
        publish_status(t, name, epoch, Failed{error});
}

void connect_body(Tables& t, const ::mcp::Config& config, std::uint64_t epoch) {
    std::vector<tools::Tool> listed;
    {
        auto server = ::mcp::connect(config, auth_dir());
        if (!server) return publish_failure(t, config.name, epoch, server.error());
        auto got = (*server)->tools();
        if (!got) return publish_failure(t, config.name, epoch, got.error());
        listed = std::move(*got);
    }  // the listed tools keep the connection alive from here
    if (!publish_status(t, config.name, epoch, Connected{listed.size()})) return;
    bool stored = false;
    {
        std::lock_guard lk(t.tools.mu);
        if (current(t, config.name, epoch)) {
            t.tools.map[config.name] = std::move(listed);
            stored = true;
        }
    }
    if (stored) GENERATION.fetch_add(1);
}

// A thread that cannot start leaves a readable failure instead of a server stuck connecting. The
// thread holds its own share of the tables.
template <class Body>
void start(const std::string& name, std::uint64_t epoch, Body body) {
    std::shared_ptr<Tables> tables = TABLES;
    try {
        std::thread([name, epoch, tables, body = std::move(body)]() mutable {
            try {
                body(*tables);
            } catch (const std::exception& e) {
                publish_failure(*tables, name, epoch, e.what());
            } catch (...) {
                publish_failure(*tables, name, epoch, "unexpected error");
            }
        }).detach();
    } catch (const std::exception& e) {
        publish_failure(*tables, name, epoch, e.what());
    }
}

}  // namespace

void connect(::mcp::Config config) {
    std::uint64_t epoch = epoch_of(*TABLES, config.name);
    set_status(config.name, Connecting{});
    std::string name = config.name;
    start(name, epoch, [config = std::move(config), epoch](Tables& t) { connect_body(t, config, epoch); });
}

void disconnect(const std::string& name) {
    bump_epoch(*TABLES, name);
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
    std::uint64_t epoch = epoch_of(*TABLES, name);
    set_status(name, Connecting{});
    start(name, epoch, [config = it->config, epoch](Tables& t) mutable {
        store::create_root(system::home());
        auto done = ::mcp::authorize(config, auth_dir(),
                                     [](const std::string& url) { system::open_in_browser(url); });
        if (!done) return publish_failure(t, config.name, epoch, done.error());
        // Connect under the sign-in's own epoch: a remove or disable since then publishes nothing.
        connect_body(t, config, epoch);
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
