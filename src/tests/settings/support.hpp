// Settings test support: the whole workspace in a headless window showing one settings page, over a
// home folder of its own with no provider keys, and helpers to find and click a page's controls.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../workspace/support.hpp"
#include "account/account.hpp"
#include "desk/settings/settings.hpp"
#include "desk/settings/texts.hpp"
#include "kit/fs.hpp"

namespace set_test {

namespace labels = desk::settings::labels;

inline constexpr const char* KEY_VARS[] = {"ANTHROPIC_API_KEY",  "OPENAI_API_KEY",   "XAI_API_KEY",
                                           "GEMINI_API_KEY",     "DEEPSEEK_API_KEY", "OPENROUTER_API_KEY",
                                           "ANTHROPIC_AUTH_TOKEN"};

struct Page {
    ws_test::Home home;
    desk::Desk d;
    ws_test::Frames f;

    explicit Page(std::size_t page, ui::Vec2 size = {1200, 800}) : f(size) {
        for (const char* v : KEY_VARS) home.env.unset(v);
        home.env.unset("PELLARY_URL");
        account::forget_token();
        d.first_frame_done = true;  // no usage fetch or connector check of its own
        d.go(desk::kind::SETTINGS, static_cast<std::uint32_t>(page));
        f.frame(d);
    }
    ~Page() { account::forget_token(); }

    // A frame showing the key and server files as they are now (the program shows a change made
    // elsewhere within a second): they are read again, and a second frame shows them.
    void frame() {
        d.saved_files.invalidate();
        f.frame(d);
        files_in();
    }
    void files_in() {
        ASSERT_TRUE(d.saved_files.settle(30));
        f.frame(d);
    }
    // Moves the clock on, then draws a frame.
    void later(double seconds) {
        f.h.advance(seconds);
        frame();
    }
    std::optional<ui::Rect> find(ui::Id id) {
        for (const auto& w : f.h.recorder().widgets)
            if (w.id == id) return w.rect;
        return std::nullopt;
    }
    bool has(ui::Id id) { return find(id).has_value(); }
    // Clicks the control's middle and draws the frame that shows the effect.
    void click(ui::Id id) {
        auto r = find(id);
        ASSERT_TRUE(r) << "no such control on the page";
        f.click(d, r->center());
        files_in();
    }
    bool shows(std::string_view text) { return f.shows(text); }
    const ui::PaintOp* text_op(std::string_view text) { return f.h.recorder().find_text(text); }
    const ui::PaintOp* text_op_starting(std::string_view start) {
        for (const auto& op : f.h.recorder().ops)
            if (op.text.starts_with(start)) return &op;
        return nullptr;
    }
    // The texts painted after `from` and before `to` (or to the end).
    std::vector<std::string> texts_between(std::string_view from, std::string_view to = {}) {
        std::vector<std::string> out;
        bool in = false;
        for (const auto& t : f.texts()) {
            if (in && !to.empty() && t == to) break;
            if (in) out.push_back(t);
            if (t == from) in = true;
        }
        return out;
    }
    // A file of the home once every save handed over so far has landed.
    std::string file(const std::string& name) {
        EXPECT_TRUE(desk::system::saves_landed(60));
        return kit::fs::read_or_empty(home.path() / name);
    }
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((home.path() / name).parent_path());
        ASSERT_TRUE(kit::fs::write_whole(home.path() / name, text).ok());
        d.saved_files.invalidate();  // as if the next look found it changed
    }
};

// A fake account server's handler that answers remote control's own requests (the workspace polls the
// server once signed in) apart, so that `rest` sees only the requests a test is about. A poll is held
// a moment and finds no phone, as a real server answers when nothing happens.
using Handler = std::function<testkit::Reply(const testkit::Recorded&)>;
inline bool remote_path(const std::string& path) {
    return path == remote::POLL_PATH || path == remote::PUSH_PATH;
}
inline Handler beside_remote(Handler rest) {
    return [rest = std::move(rest)](const testkit::Recorded& r) {
        if (!remote_path(r.path)) return rest(r);
        if (r.path == remote::POLL_PATH) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return testkit::Reply::json(200, R"({"phones":0})");
    };
}
// The requests a test is about: all but remote control's.
inline std::vector<testkit::Recorded> own_requests(const testkit::FakeServer& server) {
    std::vector<testkit::Recorded> out;
    for (auto& r : server.requests())
        if (!remote_path(r.path)) out.push_back(std::move(r));
    return out;
}

// The permission bits of a file.
inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Widget ids of the card controls.
inline ui::Id button(std::string_view card, int row) { return ui::id("set_btn", card, row); }
inline ui::Id value(std::string_view card, int row) { return ui::id("set_val", card, row); }
inline ui::Id link(std::string_view card, int row) { return ui::id("set_link", card, row); }
inline ui::Id toggle(std::string_view card, int row) {
    return ui::id("switch", std::pair<std::string_view, std::int64_t>{card, row});
}

}  // namespace set_test
