// The outside services' addresses, shared by every thread of the process.
#include "desk/system/services.hpp"

#include <mutex>

namespace desk::system {

namespace {

struct Current {
    std::mutex mu;
    Services value;
};

// Never destroyed: background threads still running at exit may read the addresses.
Current& current() {
    static Current* const c = new Current;
    return *c;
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
