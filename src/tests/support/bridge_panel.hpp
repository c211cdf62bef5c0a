// The process's browser bridge for tests: set once, its receiving end lent to each test's panel and
// given back when the test ends, so tests in one process do not depend on their order.
#pragma once
#include "desk/browser/browser.hpp"

namespace testsupport {

inline runner::Receiver<browser::Request>& bridge_receiver() {
    static runner::Receiver<browser::Request> rx = [] {
        return std::move(browser::Browser::make().request_rx);
    }();
    return rx;
}

// Lends the receiver to `panel` for the lifetime of this object; requests still queued at the end go.
class BridgeLoan {
  public:
    explicit BridgeLoan(browser::Browser& panel) : panel_(panel) {
        panel_.request_rx = std::move(bridge_receiver());
    }
    ~BridgeLoan() {
        while (panel_.request_rx.try_recv()) {
        }
        bridge_receiver() = std::move(panel_.request_rx);
    }
    BridgeLoan(const BridgeLoan&) = delete;
    BridgeLoan& operator=(const BridgeLoan&) = delete;

  private:
    browser::Browser& panel_;
};

}  // namespace testsupport
