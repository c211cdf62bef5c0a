// The connect and sign-in threads and the shared status and tool tables they publish into.
#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_map>

#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "mcp/auth.hpp"
#include "mcp/call.hpp"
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

// What a disconnect must end at once: each server's connections and the stop flags of the threads
// still connecting it.
struct Live {
    std::mutex mu;
    std::map<std::string, std::vector<std::weak_ptr<::mcp::Server>>> servers;
    std::map<std::string, std::vector<std::shared_ptr<std::atomic<bool>>>> stops;
};

// Everything the connect and sign-in threads publish into. Each thread holds a share, so a thread
// still running when the program exits writes into tables that are still there.
struct Tables {
    StatusTable status;
    ToolTable tools;
    Epochs epochs;
    Live live;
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

// A stop flag for a thread connecting the server; set by the next disconnect. Null when a disconnect
// came first.
std::shared_ptr<std::atomic<bool>> stop_flag(Tables& t, const std::string& name, std::uint64_t epoch) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lk(t.live.mu);
    if (!current(t, name, epoch)) return nullptr;
    auto& list = t.live.stops[name];
    std::erase_if(list, [](const auto& s) { return s.use_count() == 1; });  // threads that have ended
    list.push_back(stop);
    return stop;
}

// Keeps a handle to end the connection by; false (and the connection ended) when a disconnect came first.
bool track(Tables& t, const std::string& name, std::uint64_t epoch, const std::shared_ptr<::mcp::Server>& server) {
    std::lock_guard lk(t.live.mu);
    if (!current(t, name, epoch)) {
        server->close();
        return false;
    }
    auto& list = t.live.servers[name];
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(server);
    return true;
}

void connect_body(Tables& t, const ::mcp::Config& config, std::uint64_t epoch) {
    auto stop = stop_flag(t, config.name, epoch);
    if (!stop) return;
    std::vector<tools::Tool> listed;
    bool more = false;
    std::vector<std::string> left_out;
    {
        auto server = ::mcp::connect(config, auth_dir(), ::mcp::Limits{}, stop.get());
        if (!server) return publish_failure(t, config.name, epoch, server.error());
        if (!track(t, config.name, epoch, *server)) return;
        auto got = (*server)->tools(stop.get(), &more, &left_out);
        if (!got) return publish_failure(t, config.name, epoch, got.error());
        listed = std::move(*got);
    }  // the listed tools keep the connection alive from here
    if (!publish_status(t, config.name, epoch, Connected{listed.size(), more, left_out.size()})) return;
    bool stored = false;
    {
        std::lock_guard lk(t.tools.mu);
        if (current(t, config.name, epoch)) {
            t.tools.map[config.name] = std::move(listed);
            t.tools.hidden = hidden_of(t.tools.map);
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

// Ends every connection of the server and stops the threads still connecting it. Runs after the epoch
// moved on, so nothing tracked later escapes.
void end_connections(Tables& t, const std::string& name) {
    std::vector<std::shared_ptr<::mcp::Server>> servers;
    {
        std::lock_guard lk(t.live.mu);
        for (auto& s : t.live.stops[name]) s->store(true);
        t.live.stops.erase(name);
        for (auto& w : t.live.servers[name])
            if (auto s = w.lock()) servers.push_back(std::move(s));
        t.live.servers.erase(name);
    }
    for (auto& s : servers) s->close();
}

void disconnect(const std::string& name) {
    {
        // Under the live lock, so that a thread either sees the new epoch or is ended below.
        std::lock_guard lk(TABLES->live.mu);
        bump_epoch(*TABLES, name);
    }
    end_connections(*TABLES, name);
    bool removed = false;
    {
        std::lock_guard lk(TOOLS.mu);
        removed = TOOLS.map.erase(name) > 0;
        if (removed) TOOLS.hidden = hidden_of(TOOLS.map);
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

void end_all() {
    std::vector<std::string> names;
    {
        std::lock_guard lk(TABLES->live.mu);
        for (const auto& [name, _] : TABLES->live.servers) names.push_back(name);
        for (const auto& [name, _] : TABLES->live.stops) names.push_back(name);
    }
    for (const auto& n : names) end_connections(*TABLES, n);
    ::mcp::end_all();  // servers still in their handshake, too
}

std::map<std::string, std::vector<Hidden>> hidden_of(const ToolMap& table) {
    std::unordered_map<std::string_view, std::string_view> holders;  // a name for the model: its server
    std::map<std::string, std::vector<Hidden>> out;
    for (const auto& [server, list] : table)
        for (const auto& t : list) {
            auto [at, first] = holders.try_emplace(t.name, server);
            if (first) continue;
            out[server].push_back(Hidden{t.link ? t.link->name : t.name, std::string(at->second)});
        }
    return out;
}

std::vector<Hidden> hidden(const std::string& name) {
    std::lock_guard lk(TOOLS.mu);
    auto it = TOOLS.hidden.find(name);
    return it == TOOLS.hidden.end() ? std::vector<Hidden>{} : it->second;
}

std::vector<tools::Tool> tools() {
    std::lock_guard lk(TOOLS.mu);
    std::vector<tools::Tool> out;
    for (const auto& [name, list] : TOOLS.map) out.insert(out.end(), list.begin(), list.end());
    return out;
}

}  // namespace desk::mcp
