// A workspace whose remote-control channels the test holds: commands go in as the poll thread would
// hand them over, and what the tick queues for the push thread comes out. No network thread runs.
#pragma once
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "../workspace/support.hpp"
#include "support.hpp"
#include "ui/harness.hpp"

namespace fake {

class DeskTest : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        d.first_frame_done = true;
        auto [cmd_tx, cmd_rx] = runner::channel<kit::json>();
        auto [out_tx, out_rx] = runner::channel<kit::json>();
        d.remote.commands = std::move(cmd_rx);
        d.remote.out = std::move(out_tx);
        to_desk = std::move(cmd_tx);
        pushed = std::move(out_rx);
        set_phones(1);
    }

    // One remote tick at frame time t.
    void tick(double t) {
        d.now = t;
        h.frame([&](ui::Ui& ui) { d.remote_tick(ui); });
    }
    // Everything queued for the push thread so far.
    std::vector<kit::json> queued() {
        std::vector<kit::json> out;
        while (auto v = pushed.try_recv()) out.push_back(std::move(*v));
        return out;
    }
    void set_phones(std::uint64_t n) {
        std::lock_guard lock(d.remote.shared->mu);
        d.remote.shared->phones = n;
    }
    void watch(std::vector<std::string> ids) {
        std::lock_guard lock(d.remote.shared->mu);
        d.remote.shared->watch = std::move(ids);
    }
    template <class F>
    auto shared(F f) {
        std::lock_guard lock(d.remote.shared->mu);
        return f(*d.remote.shared);
    }
    std::optional<std::string> toast() const {
        if (!d.current_toast) return std::nullopt;
        return d.current_toast->first;
    }

    desk::Desk d;
    ui::Harness h;
    runner::Sender<kit::json> to_desk;
    runner::Receiver<kit::json> pushed;
};

using ws_test::FakeWorker;
using ws_test::thread;

}  // namespace fake
