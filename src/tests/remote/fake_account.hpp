// A fake account server on 127.0.0.1 (cpp-httplib): records every request, answers from per-path
// scripts or handlers, can drop or delay a reply, counts polls held at once, and keeps a memory store.
#pragma once
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk/remote/remote.hpp"
#include "kit/json.hpp"

namespace fake {

// One request as dispatch() recorded it. It owns copies of everything, so a test can inspect it
// long after the connection is gone.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);  // httplib compares names without case
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
    // A body that does not parse comes back as a default-constructed json value, not as an error.
    kit::json json() const { return kit::parse(body).value_or(kit::json()); }
};

// The defaults are also the reply for a path with neither a queued answer nor a handler: status
// 200 and an empty object. The helpers below fill the fields by position, so their order matters.
struct Answer {
    int status = 200;
    std::string body = "{}";
    int delay_ms = 0;
    bool drop = false;  // promise a body, then close the connection without it

    static Answer of(const kit::json& j, int status = 200) { return Answer{status, kit::dump(j)}; }
    static Answer failing(int status) { return Answer{status, "{\"error\":\"no\"}"}; }
    static Answer dropped() { return Answer{200, "", 0, true}; }
};

class Server {
  public:
    using Handler = std::function<Answer(const Seen&)>;

    // Binding comes before the thread starts, so port_ is already set when url() is first called.
    // All three methods share one catch-all route into dispatch().
    Server() {
        auto serve = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
        http_.Get(".*", serve);
        http_.Post(".*", serve);
        http_.Put(".*", serve);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        // stop() only ends a server that is already running.
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        // stop() makes listen_after_bind() return; joining first would wait forever.
        http_.stop();
        thread_.join();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The next request to `path` gets this answer (queued answers go before the handler).
    void script(const std::string& path, Answer a) {
        std::lock_guard lock(mu_);
        // Each queued answer serves one request, in the order added; once the queue is empty the
        // path falls back to its handler.
        scripts_[path].push_back(std::move(a));
    }
    void on(const std::string& path, Handler h) {
        std::lock_guard lock(mu_);
        handlers_[path] = std::move(h);
    }

    // Returns a copy made under the lock, in the order requests were recorded. An empty path
    // selects every request.
    std::vector<Seen> seen(const std::string& path = "") const {
        std::lock_guard lock(mu_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (path.empty() || s.path == path) out.push_back(s);
        return out;
    }
    std::size_t count(const std::string& path = "") const { return seen(path).size(); }
    int most_polls_at_once() const { return most_polls_; }

    // The memory store: GET gives every file, PUT stores a text under a new version.
    void set_memory(const std::string& name, const std::string& text, std::uint64_t at) {
        std::lock_guard lock(mu_);
        // The caller picks the version here and version_ stays put, so the first PUT still gets
        // 101.
        memory_[name] = {{"text", text}, {"at", at}};
    }
    kit::json memory() const {
        std::lock_guard lock(mu_);
        return memory_;
    }
    void serve_memory() {
        on(std::string(remote::MEMORY_PATH), [this](const Seen& s) {
            // Taking mu_ here works only because dispatch() releases it before calling a handler;
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard lock(mu_);
            if (s.method == "GET") return Answer::of(memory_);
            kit::json up = s.json();
            std::string name = kit::str_or(up, "file");
            memory_[name] = {{"text", kit::str_or(up, "text")}, {"at", ++version_}};
            return Answer::of({{"at", version_}});
        });
    }

  private:
    void dispatch(const httplib::Request& req, httplib::Response& res) {
        Seen s{req.method, req.path, req.body, req.headers};
        const bool poll = req.path == remote::POLL_PATH;
        if (poll) {
            int now = ++polls_;
            int seen = most_polls_.load();
            // Raises the peak without losing a concurrent update: a failed exchange reloads seen,
            // and the loop ends once the stored peak is at least now. With a peak of 1 and a
            // second poll arriving, now is 2 and the peak becomes 2.
            while (now > seen && !most_polls_.compare_exchange_weak(seen, now)) {
            }
        }
        Answer a;
        Handler h;
        {
            std::lock_guard lock(mu_);
            // Recorded before the answer is chosen or delayed, so a test can see a request that is
            // still waiting for its reply.
            seen_.push_back(s);
            auto q = scripts_.find(req.path);
            if (q != scripts_.end() && !q->second.empty()) {
                a = std::move(q->second.front());
                q->second.pop_front();
            } else if (auto it = handlers_.find(req.path); it != handlers_.end()) {
                h = it->second;
            }
        }
        if (h) a = h(s);
        if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
        // A poll counts as held through its handler and delay, and leaves the count before the
        // reply goes out, so a client's prompt next poll is not taken for an overlap.
        if (poll) --polls_;
        res.status = a.status;
        if (a.drop) {
            // The headers announce 64 bytes, but the provider gives up at once, so the client sees
            // the status and then a body cut short.
            res.set_content_provider(64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(a.body, "application/json");
    }

    httplib::Server http_;
    int port_ = 0;
    std::thread thread_;
    // Guards the scripts, handlers, seen requests, memory and version; the poll counters are
    // atomic instead. Mutable so that const readers can lock it.
    mutable std::mutex mu_;
    std::map<std::string, std::deque<Answer>> scripts_;
    std::map<std::string, Handler> handlers_;
    std::vector<Seen> seen_;
    kit::json memory_ = kit::json::object();
    std::uint64_t version_ = 100;
    std::atomic<int> polls_{0};
    std::atomic<int> most_polls_{0};
};

}  // namespace fake
