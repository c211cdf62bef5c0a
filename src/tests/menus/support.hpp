// Popup test support: a workspace in a home of its own with no provider credentials, headless frames,
// and helpers that open a popup and wait for its content.
#pragma once
#include <string>

#include "../workspace/support.hpp"
#include "desk/menus/menus.hpp"
#include "kit/fs.hpp"

namespace menus_test {

inline constexpr const char* kKeyVars[] = {"ANTHROPIC_API_KEY", "OPENAI_API_KEY",     "XAI_API_KEY",
                                           "GEMINI_API_KEY",    "DEEPSEEK_API_KEY",   "OPENROUTER_API_KEY"};

struct PopupTest : ::testing::Test {
    ws_test::Home home;
    ws_test::Frames f;
    desk::Desk d;
    PopupTest() {
        for (const char* v : kKeyVars) home.env.unset(v);
        home.env.unset("PELLARY_URL");
        d.sky = false;
        d.first_frame_done = true;
        f.frame(d);
    }
    // Opens the popup hanging from `anchor` and runs frames until its content is fully shown.
    void open(std::uint8_t id, ui::Rect anchor = ui::Rect::from_xywh(400, 100, 60, 30), std::uint32_t arg = 0,
              std::uint8_t sub = 0) {
        d.popup = desk::Popup{id, sub, arg, anchor, f.h.now()};
        settle();
    }
    // Frames until the opening animation has ended.
    void settle() {
        f.h.advance(0.3);
        f.run(d, 2);
    }
    // The drawn panel of this frame.
    ui::Rect panel() {
        for (const auto& w : f.h.recorder().widgets)
            if (w.id == ui::id("popup_panel")) return w.rect;
        ADD_FAILURE() << "no popup panel drawn";
        return {};
    }
    const ui::PaintOp* text(std::string_view t) { return f.h.recorder().find_text(t); }
    // Clicks the centre of a painted text.
    void click_text(std::string_view t, ui::Button b = ui::Button::Primary) {
        const ui::PaintOp* op = text(t);
        ASSERT_TRUE(op) << t;
        f.click(d, op->rect.center(), b);
    }
    std::string toast() const { return d.current_toast ? d.current_toast->first : std::string(); }
};

}  // namespace menus_test
