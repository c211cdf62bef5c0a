// The process's source of time and sleeps. Production uses the system clock; tests install a fake so
// that back-offs and deadlines never make them slow.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kit {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Wall-clock seconds since the Unix epoch.
    virtual double now() = 0;
    // The same as whole nanoseconds, exact where the source has them (a double has only about a
    // quarter-microsecond of resolution today); never negative.
    virtual std::int64_t now_ns();
    // Monotonic seconds, for deadlines.
    virtual double steady() = 0;
    virtual void sleep(double seconds) = 0;
    // Waits on `cv` (with `lock` held) for at most `seconds`; a notify may end it sooner, so callers
    // check their condition again. A source without real time takes it as a sleep.
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds);
};

TimeSource& time_source();
// Installs a time source (nullptr restores the system one); returns the previous one.
TimeSource* set_time_source(TimeSource* source);

inline double now() { return time_source().now(); }
inline std::int64_t now_ns() { return time_source().now_ns(); }
inline double steady_now() { return time_source().steady(); }
inline void sleep(double seconds) { time_source().sleep(seconds); }
inline void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds) {
    time_source().wait(cv, lock, seconds);
}

}  // namespace kit
