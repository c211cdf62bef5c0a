// The outside services' addresses, shared by every thread of the process.
#include "desk/system/services.hpp"

#include <mutex>

namespace desk::system {

namespace {

struct Current {
    std::mutex mu;
    Services value;
};

Current& current() {
    static Current c;
    return c;
}

}  // namespace

Services services() {
    std::lock_guard lock(current().mu);
    return current().value;
}

void set_services(const Services& s) {
    std::lock_guard lock(current().mu);
    current().value = s;
}

}  // namespace desk::system
