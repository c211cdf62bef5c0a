#include "kit/clock.hpp"

#include <atomic>
#include <thread>

namespace kit {

namespace {
class SystemTime final : public TimeSource {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    double steady() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

SystemTime system_time;
std::atomic<TimeSource*> current{nullptr};
}  // namespace

TimeSource& time_source() {
    TimeSource* t = current.load();
    return t ? *t : system_time;
}

TimeSource* set_time_source(TimeSource* source) { return current.exchange(source); }

}  // namespace kit
