// A value shared between the user-interface thread and background threads: workers store into it, the
// frame copies it out. Nobody holds the lock longer than one copy or one test-and-set.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace desk::system {

template <class T>
class Slot {
  public:
    Slot() = default;
    explicit Slot(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T value) {
        {
            std::lock_guard lock(mu_);
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // Runs f on the value under the lock (one test-and-set step); notifies waiters afterwards.
    template <class F>
    auto update(F&& f) {
        struct Notify {
            std::condition_variable& cv;
            ~Notify() { cv.notify_all(); }
        } notify{changed_};
        std::lock_guard lock(mu_);
        return f(value_);
    }
    // Waits until pred(value) holds or the time is up; whether it held.
    template <class Pred>
    bool wait_for(std::chrono::milliseconds limit, Pred pred) const {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, limit, [&] { return pred(value_); });
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    T value_{};
};

template <class T>
using Shared = std::shared_ptr<Slot<T>>;

template <class T>
Shared<T> make_shared_slot(T value = T{}) {
    return std::make_shared<Slot<T>>(std::move(value));
}

// How many detached jobs have not ended yet (tests wait for none before they change the environment
// such a job may read).
inline std::atomic<int>& detached_jobs() {
    static std::atomic<int> running{0};
    return running;
}

// Runs work() on a detached thread. An exception it throws, or a thread that cannot start, is handed to
// fail() as text, so no failure escapes a background thread.
template <class Work, class Fail>
void detach(Work work, Fail fail) {
    auto guarded = [work = std::move(work), fail]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            fail(std::string(e.what()));
        } catch (...) {
            fail(std::string("unexpected failure"));
        }
        --detached_jobs();
    };
    ++detached_jobs();
    try {
        std::thread(std::move(guarded)).detach();
    } catch (const std::exception& e) {
        --detached_jobs();
        fail(std::string(e.what()));
    }
}

}  // namespace desk::system
