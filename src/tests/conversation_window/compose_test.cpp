// The chat composer in the real window under GTK's own input method: a hex entry's composition shows at the
// caret in place of the hint, and the Enter that commits it types it without sending. Its picture is kept
// with the screen gallery's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/account.hpp"
#include "desk/desk.hpp"
#include "testkit.hpp"
#include "tests/support/shot_window.hpp"

namespace {

class ComposerWindow : public testsupport::ShotWindowTest {
  protected:
    void SetUp() override {
        env_.set("PELLARY_HOME", (dir_ / "home").string())
            .set("HOME", (dir_ / "user").string())
            .set("GTK_IM_MODULE", "gtk-im-context-simple");
        for (const char* v : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "PELLARY_URL"}) env_.unset(v);
        account::forget_token();
        // Nothing may be sent anywhere: a send would meet a closed port.
        env_.set("ANTHROPIC_AUTH_TOKEN", "test-token").set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
        ShotWindowTest::SetUp();
    }
    testkit::TempDir dir_;
    testkit::EnvGuard env_;
};

TEST_F(ComposerWindow, AHexEntryShowsAtTheCaretAndItsEnterTypesWithoutSending) {
    auto wm = x_.start_window_manager();
    ASSERT_TRUE(wm.ok()) << wm.error();
    desk::Desk d;
    d.first_frame_done = true;
    d.sky = false;
    d.model = 5;
    d.send_enter = true;
    std::optional<ui::Rect> field, caret;
    std::string preedit;
    open([&](ui::Ui& ui) {
        d.ui(ui);
        field = ui.widget_rect(ui::id("chat_text", "home"));
        caret = ui.text_cursor();
        preedit = ui.preedit();
    });
    ASSERT_TRUE(window_->pump_until([&] { return field.has_value(); }, testkit::ceiling(60)));
    const std::string wid = active_window();
    ASSERT_FALSE(wid.empty());
    const auto x = std::to_string(int(field->center().x)), y = std::to_string(int(field->min.y) + 8);
    ASSERT_TRUE(x_.run({"xdotool", "mousemove", "--window", wid, "--sync", x, y}).ok());
    ASSERT_TRUE(x_.run({"xdotool", "click", "1"}).ok());
    ASSERT_TRUE(window_->pump_until([&] { return caret.has_value(); }, testkit::ceiling(30)));
    const ui::Rect at = *caret;

    // Not the hint's grey but the composition's near-white, just right of the caret.
    auto bright = [&] { return pixels_above({{at.max.x + 2, at.min.y}, {at.max.x + 40, at.max.y}}, 200); };
    EXPECT_LT(bright(), 3) << "only the hint is there";
    ASSERT_TRUE(x_.run({"xdotool", "key", "--delay", "40", "ctrl+shift+u", "4", "f", "6", "0"}).ok());
    ASSERT_TRUE(window_->pump_until([&] { return preedit == "u4f60"; }, testkit::ceiling(30))) << preedit;
    EXPECT_GT(bright(), 8) << "the composition is drawn at the caret";

    keep_screenshot("composer_composing");

    ASSERT_TRUE(x_.run({"xdotool", "key", "Return"}).ok());
    ASSERT_TRUE(window_->pump_until([&] { return d.chat_text == "\u4f60"; }, testkit::ceiling(30))) << d.chat_text;
    const auto frames = window_->frames();
    ASSERT_TRUE(window_->pump_until([&] { return window_->frames() >= frames + 3; }, testkit::ceiling(30)));
    EXPECT_EQ(d.chat_text, "\u4f60");
    EXPECT_TRUE(d.chats.empty()) << "the Enter that committed the composition sent the message";
}

}  // namespace
