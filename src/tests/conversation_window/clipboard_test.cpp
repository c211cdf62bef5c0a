// What the window offers other programs in the real window on a private Xvfb: the composer's selection
// as the primary selection, and a long answer's "Copy answer" on the clipboard. Each is asked for by a
// process of its own, as another program would, and must arrive whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desk/desk.hpp"
#include "kit/fs.hpp"
#include "platform/spawn.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

namespace {

constexpr const char* kAskVar = "PELLARY_TEST_ASK";      // "primary" or "clipboard"
constexpr const char* kOutVar = "PELLARY_TEST_ASK_OUT";  // where the text goes

// The other program, run by the test below in a process of its own.
TEST(ClipboardAsker, DISABLED_AskAndWrite) {
    const char* which = std::getenv(kAskVar);
    const char* out = std::getenv(kOutVar);
    if (!which || !out) GTEST_SKIP();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const bool primary = std::string(which) == "primary";
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD));
    const std::string part = std::string(out) + ".part";
    std::ofstream(part, std::ios::binary) << (t ? t : "");
    g_free(t);
    std::filesystem::rename(part, out);
}

std::string lines_of(size_t bytes, const std::string& tag) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) out += tag + " line " + std::to_string(i) + " with **some** words\n";
    return out;
}

class ClipboardWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.set("PELLARY_HOME", (dir_ / "home").string()).set("HOME", (dir_ / "user").string());
        ShotWindowTest::SetUp();
    }
    // Asks as another program would, while the window runs on; what it was handed.
    std::string ask(const std::string& which) {
        const auto out = dir_ / ("asked-" + which);
        env_.set(kAskVar, which).set(kOutVar, out.string());
        std::error_code ec;
        auto pid = platform::spawn_program({std::filesystem::read_symlink("/proc/self/exe", ec).string(),
                                            "--gtest_filter=ClipboardAsker.DISABLED_AskAndWrite",
                                            "--gtest_also_run_disabled_tests"});
        env_.unset(kAskVar).unset(kOutVar);
        EXPECT_TRUE(pid.ok());
        if (!pid) return {};
        int status = 0;
        const bool ended = window_->pump_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 120);
        EXPECT_TRUE(ended) << "the other program got no answer";
        if (!ended) {
            platform::stop_program(*pid);
            return {};
        }
        return kit::fs::read_or_empty(out);
    }
    // The rectangle of the first node the access layer names so.
    std::optional<ui::Rect> node(ui::Role role, const std::string& label = {}) {
        std::optional<ui::Rect> found;
        in_frame([&](ui::Ui& ui) {
            for (const auto& n : ui.access_nodes())
                if (!found && n.role == role && (label.empty() || n.label == label)) found = n.rect;
        });
        return found;
    }
    void click(ui::Vec2 at) {
        auto& in = window_->ui().input();
        in.push(ui::event::PointerMoved{at});
        in.push(ui::event::ButtonChanged{ui::Button::Primary, true, at, {}});
        in.push(ui::event::ButtonChanged{ui::Button::Primary, false, at, {}});
        window_->request_frame();
        window_->pump_until([&] { return in.empty(); }, 30);
    }

    testkit::TempDir dir_;
    testkit::EnvGuard env_;
};

TEST_F(ClipboardWindow, APrimarySelectionAndACopiedAnswerReachAnotherProgramWhole) {
    const std::string answer = lines_of(3u << 20, "answer");
    const std::string draft = lines_of(2u << 20, "draft");
    auto d = std::make_shared<desk::Desk>();
    d->first_frame_done = true;
    d->sky = false;
    runner::Thread t;
    t.title = "A long answer";
    t.loaded = true;
    t.entries.emplace_back(transcript::Entry::User{"Write it all down."});
    t.entries.emplace_back(transcript::Entry::Assistant{answer, ""});
    d->chats.push_back(std::move(t));
    d->go(desk::kind::CHAT, 0);
    d->chat_text = draft;
    std::optional<ui::Rect> field;
    open([&, d](ui::Ui& ui) {
        d->ui(ui);
        field = ui.widget_rect(ui::id("chat_text", "conv"));
    });
    window_->ui().set_access_output(true);
    ASSERT_TRUE(window_->pump_until([&] { return field.has_value(); }, 30));

    // The composer focused, everything in it selected: the primary selection.
    click(field->center());
    auto& in = window_->ui().input();
    in.push(ui::event::KeyChanged{ui::Key::A, true, false, ui::Mods::Ctrl()});
    in.push(ui::event::KeyChanged{ui::Key::A, false, false, ui::Mods::Ctrl()});
    window_->request_frame();
    ASSERT_TRUE(window_->pump_until([&] { return in.empty(); }, 30));
    window_->pump_for(0.5);  // the field's own copy of a long text is made over a few frames
    const std::string primary = ask("primary");
    EXPECT_EQ(primary.size(), draft.size());
    EXPECT_TRUE(primary == draft);

    // "Copy answer", then the answer asked for a moment later.
    std::optional<ui::Rect> copy;
    ASSERT_TRUE(window_->pump_until([&] { return (copy = node(ui::Role::Button, "Copy answer")).has_value(); }, 30));
    click(copy->center());
    window_->pump_for(0.5);
    const std::string copied = ask("clipboard");
    EXPECT_EQ(copied.size(), answer.size());
    EXPECT_TRUE(copied == answer);
    EXPECT_TRUE(d->chat_text == draft) << "nothing typed over the draft";
}

}  // namespace
