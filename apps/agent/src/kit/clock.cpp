/*
 * Sends each request for the time source to the installed one, or to the system clocks while none
 * is installed, and gives sources that offer only seconds and a plain sleep a default nanosecond
 * reading and wait.
 */
#include "kit/clock.hpp"

#include <atomic>
#include <cmath>
#include <thread>

namespace kit {

std::int64_t TimeSource::now_ns() {
    double t = now();
    // The negated test also catches NaN, which compares false with everything.
    if (!(t > 0) || !std::isfinite(t)) return 0;
    // An int64 holds about 9.22e9 seconds of nanoseconds; later times are capped before the
    // multiplication can overflow.
    if (t >= 9.2e9) return INT64_MAX;
    double whole = std::floor(t);
    // Whole seconds are multiplied as integers, so only the fraction is rounded: 1.5 gives
    // 1000000000 + 500000000.
    return static_cast<std::int64_t>(whole) * 1'000'000'000 + std::llround((t - whole) * 1e9);
}

void TimeSource::wait(std::condition_variable&, std::unique_lock<std::mutex>& lock, double seconds) {
    // Other threads need the lock to change the awaited condition during the sleep.
    lock.unlock();
    sleep(seconds);
    lock.lock();
}

namespace {
class SystemTime final : public TimeSource {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    std::int64_t now_ns() override {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
        return ns.count() > 0 ? ns.count() : 0;
    }
    double steady() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds) override {
        if (seconds > 0) cv.wait_for(lock, std::chrono::duration<double>(seconds));
    }
};

SystemTime system_time;
std::atomic<TimeSource*> current{nullptr};
}  // namespace

TimeSource& time_source() {
    TimeSource* t = current.load();
    return t ? *t : system_time;
}

// Ownership stays with the caller; a null result means the system source was in use.
TimeSource* set_time_source(TimeSource* source) { return current.exchange(source); }

}  // namespace kit
