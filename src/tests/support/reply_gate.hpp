// A gate a fake server's handler waits at, so a test can play a server that takes a request and does not
// answer until the test lets it (or a bounded wait runs out).
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testgate {

class ReplyGate {
public:
    // Called by the handler: returns once the gate is open, or after `limit`.
    void wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return open_; });
    }
    void set_open(bool open) {
        {
            std::lock_guard lock(mu_);
            open_ = open;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace testgate
