// The saving thread: one at a time per process, started when a save is handed over and ended when none
// waits, so a process that saves nothing runs no thread for it.
#include "desk/system/saves.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace desk::system {

namespace {

struct Queue {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::function<void()>> waiting;
    bool running = false;

    // The thread's body: saves until nothing waits. A save that throws is dropped, the rest still land.
    void drain() {
        for (;;) {
            std::function<void()> write;
            {
                std::lock_guard lock(mu);
                if (waiting.empty()) {
                    running = false;
                    idle.notify_all();
                    return;
                }
                write = std::move(waiting.front());
                waiting.pop_front();
            }
            try {
                write();
            } catch (...) {
            }
        }
    }

    void start() {
        detach([this] { drain(); },
               [this](const std::string&) {
                   // No thread: the saves wait for the next hand-over or for saves_landed, which drains them.
                   std::lock_guard lock(mu);
                   running = false;
                   idle.notify_all();
               });
    }
};

// One for the process: every copy's saves go through the same lock anyway, and one thread keeps their order.
Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: a save may still run while the process exits
    return *q;
}

}  // namespace

void save_later(std::function<void()> write) {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mu);
        q.waiting.push_back(std::move(write));
        if (q.running) return;
        q.running = true;
    }
    q.start();
}

void save_later(std::function<kit::Result<std::string>()> write, std::string done,
                Shared<std::vector<std::string>> toasts) {
    save_later([write = std::move(write), done = std::move(done), toasts = std::move(toasts)] {
        std::string text;
        try {
            auto said = write();
            text = !said ? said.error() : said->empty() ? done : done.empty() ? *said : *said + " " + done;
        } catch (const std::exception& e) {
            text = e.what();
        }
        if (!text.empty() && toasts) toasts->update([&](std::vector<std::string>& v) { v.push_back(std::move(text)); });
    });
}

bool saves_landed(double seconds) {
    Queue& q = queue();
    std::unique_lock lock(q.mu);
    if (!q.running && !q.waiting.empty()) {
        // Left by a thread that could not start: written here.
        q.running = true;
        lock.unlock();
        q.drain();
        lock.lock();
    }
    return q.idle.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return !q.running && q.waiting.empty(); });
}

}  // namespace desk::system
