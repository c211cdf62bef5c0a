// Workspace test support: a desk over a home folder of its own, threads made in code, fake workers
// whose messages the test sends, and headless frames of the whole workspace.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/system/saves.hpp"
#include "testkit.hpp"
#include "ui/harness.hpp"

namespace ws_test {

// A home folder of its own for PELLARY_HOME, so nothing touches the real one.
struct Home {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    Home() { env.set("PELLARY_HOME", path().string()).set("HOME", (dir / "user").string()); }
    std::filesystem::path path() const { return dir / "home"; }
};

inline runner::Thread thread(std::string title, std::optional<std::string> session = std::nullopt,
                             runner::Kind kind = runner::Kind::chat, std::filesystem::path folder = {}) {
    runner::Thread t;
    t.title = std::move(title);
    t.session = std::move(session);
    t.kind = kind;
    t.folder = std::move(folder);
    t.loaded = true;
    return t;
}

// A worker whose other end the test holds: what it sends arrives at the frame.
struct FakeWorker {
    runner::Sender<runner::Msg> to_desk;
    runner::Receiver<runner::Cmd> commands;

    static FakeWorker attach(runner::Thread& t) {
        auto [msg_tx, msg_rx] = runner::channel<runner::Msg>();
        auto [cmd_tx, cmd_rx] = runner::channel<runner::Cmd>();
        runner::Worker w{std::move(cmd_tx), std::move(msg_rx), std::make_shared<runner::Stops>(), nullptr,
                         std::make_shared<runner::Life>()};
        w.stop = std::shared_ptr<std::atomic<bool>>(w.stops, &w.stops->flag);
        t.worker = std::move(w);
        return FakeWorker{std::move(msg_tx), std::move(cmd_rx)};
    }
    void send(runner::Msg m) { to_desk.send(std::move(m)); }
};

// Waits (bounded) until the attachments being made off the frame have all landed, then moves them into
// the desk's list as a frame would.
inline void land_attachments(desk::Desk& d) {
    for (const auto& batch : d.attach_batches)
        ASSERT_TRUE(batch->wait_for(testkit::within(60), [](const desk::AttachBatch& b) { return b.left == 0; }))
            << "attachments still being made";
    EXPECT_FALSE(d.take_attachments());
}

// Headless frames of the whole workspace.
struct Frames {
    ui::Harness h;
    explicit Frames(ui::Vec2 size = {1200, 800}) : h(size) { desk::glass::install_fonts(h.ui().fonts()); }
    void frame(desk::Desk& d) {
        h.frame([&](ui::Ui& ui) { d.ui(ui); });
    }
    void run(desk::Desk& d, int n) {
        for (int i = 0; i < n; ++i) frame(d);
    }
    // A click at p, then a frame that shows its effect (with what a save it made told, once written).
    void click(desk::Desk& d, ui::Vec2 p, ui::Button b = ui::Button::Primary) {
        h.click(p, b);
        h.settle([&](ui::Ui& ui) { d.ui(ui); });
        ASSERT_TRUE(desk::system::saves_landed(60));
        frame(d);
    }
    void key(desk::Desk& d, ui::Key k, ui::Mods m = {}) {
        h.key(k, m);
        h.settle([&](ui::Ui& ui) { d.ui(ui); });
        ASSERT_TRUE(desk::system::saves_landed(60));
        frame(d);
    }
    std::vector<std::string> texts() { return h.recorder().texts(); }
    bool shows(std::string_view text) { return h.recorder().find_text(text) != nullptr; }
};

// The invariants every navigation keeps.
inline void expect_invariants(const desk::Desk& d) {
    ASSERT_FALSE(d.tabs.empty());
    ASSERT_LT(d.active, d.tabs.size());
    EXPECT_TRUE(d.view == d.tabs[d.active].view);
    EXPECT_EQ(d.view.kind, d.tabs[d.active].view.kind);
}

}  // namespace ws_test
