// Test support shared by every test executable: temp folders, environment guard, fake time, stderr
// capture and a scripted HTTP server on 127.0.0.1.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/clock.hpp"
#include "model/model.hpp"

namespace testkit {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }
    // Writes a file (creating parents) and returns its path.
    fs::path write(const fs::path& rel, const std::string& text) const;
    std::string read(const fs::path& rel) const;

private:
    fs::path path_;
};

// How many times slower than an idle machine this one runs now: the last minute's load average per
// processor, never below 1; PELLARY_TEST_SLOWDOWN, when it holds a number of 1 or more, is taken instead.
// A test that waits for an event scales its ceiling by it, so a busy machine fails none of them and an
// idle one still ends a failing test soon.
double slowdown();
// `seconds`, the ceiling of a wait on an idle machine, scaled by slowdown().
double ceiling(double seconds);
// The same as a duration, for waits that take one.
std::chrono::milliseconds within(double seconds);
// Polls `done` every 10 ms until it holds (true) or ceiling(seconds) has passed (false).
bool eventually(const std::function<bool()>& done, double seconds = 60);

// Holds the writer's turn of the file at `path` (as an agent's edit does) while `save` runs on a thread of
// its own; once `save` waits for that turn (it has the file open), writes `edited` over the file within
// the turn and lets it go. Returns when `save` has; false when `save` never came to the file.
bool edit_while_save_waits(const std::filesystem::path& path, const std::string& edited,
                           const std::function<void()>& save);

// Sets and unsets environment variables; restores every one it touched when destroyed.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    EnvGuard& set(const std::string& name, const std::string& value);
    EnvGuard& unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Fake time: sleeps return at once, are recorded, and move the clocks forward.
class FakeTime : public kit::TimeSource {
public:
    explicit FakeTime(double start = 1'700'000'000.0);
    ~FakeTime() override;
    double now() override;
    double steady() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    // From now on now_ns() reads this integer, as the system clock gives one.
    void set_now_ns(std::int64_t ns);
    std::int64_t now_ns() override;
    std::vector<double> sleeps() const;

private:
    mutable std::mutex mu_;
    double now_;
    std::optional<std::int64_t> now_ns_;
    double steady_ = 1000.0;
    std::vector<double> sleeps_;
    kit::TimeSource* previous_;
};

// Redirects the process's standard error into a file while alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    int saved_fd_ = -1;
    TempDir dir_;
    bool restored_ = false;
    void restore();
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
    std::string method;
    std::string path;  // with the query
    Headers headers;   // in arrival order, names as sent
    std::string body;
    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct Reply {
    int status = 200;
    Headers headers;
    std::string body;
    // When not empty, the body is sent as these chunks, with `pause_ms` between them, and the connection
    // is closed after the last (no content-length).
    std::vector<std::string> chunks;
    int pause_ms = 0;
    // Close the connection without answering.
    bool drop = false;
    // When set, called with the connection after the chunks were sent; the reply ends when it returns
    // (a stream the server holds open, for instance).
    std::function<void(int fd)> hold;

    static Reply json(int status, const std::string& body);
    static Reply sse(std::vector<std::string> chunks, int pause_ms = 0);
    // An event stream that sends `first`, then `event` over and over until the client goes away.
    static Reply endless_sse(std::string first, const std::string& event);
};

// A scripted HTTP/1.1 server on 127.0.0.1. Each connection serves one request, answered by the next
// queued reply, else by the handler, else 404.
class FakeServer {
public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;
    void push(Reply r);
    void on(std::function<Reply(const Recorded&)> handler);
    std::vector<Recorded> requests() const;
    std::size_t request_count() const;

private:
    void serve();
    void handle(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::deque<Reply> queue_;
    std::function<Reply(const Recorded&)> handler_;
    std::vector<Recorded> requests_;
    std::vector<std::thread> workers_;
};

// What a model call whose answer never ends left behind: its error, the bytes of text and thinking
// passed on, and the peak memory it added, in kB.
struct Endless {
    std::string error;
    std::size_t passed = 0;
    long peak_added_kb = 0;
};
Endless run_endless(model::Model& backend);
// One streamed event of text and one of reasoning, each `piece` long, repeated without end.
constexpr std::size_t kEndlessPiece = 1000;

// A loopback port on which nothing listens, so connections are refused.
int refusing_port();

// The resident memory of this process, in kB.
long resident_kb();
// This process's peak resident memory since the last reset_peak(), in kB.
long peak_kb();
// Starts the peak over from the present resident memory (so earlier tests' peaks do not count).
void reset_peak();

// Runs `body(copy)` in `copies` child processes at once, as running copies of the program would; whether
// every one of them ran and returned true. The children are forked: call it while this process runs no
// thread that may hold a lock the body takes, or a child can inherit that lock held.
bool in_copies(int copies, const std::function<bool(int copy)>& body);

}  // namespace testkit
