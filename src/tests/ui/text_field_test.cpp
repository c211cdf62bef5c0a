// Headless text fields: focus requests, hint, typing, masking and "lost focus with Enter".
#include <gtest/gtest.h>

#include "ui/harness.hpp"

namespace {

using ui::Harness;
using ui::Key;
using ui::Rect;

const Rect kField = Rect::from_xywh(50, 50, 300, 30);

struct FieldRun {
    Harness h;
    std::string text;
    ui::TextFieldOptions options;
    ui::TextFieldResponse last;
    int enter_losses = 0, changes = 0, gained = 0;
    bool request = false;

    void frame() {
        h.frame([this](ui::Ui& ui) {
            if (request) ui.request_focus(ui::id("field")), request = false;
            auto p = ui.painter();
            last = ui.text_field(p, kField, ui::id("field"), text, options);
            enter_losses += last.lost_focus_with_enter;
            changes += last.changed;
            gained += last.gained_focus;
        });
    }
    void settle() {
        do frame();
        while (!h.ui().input().empty());
        frame();
    }
    std::string painted() const {
        const auto& ops = const_cast<Harness&>(h).recorder().ops;
        for (auto& op : ops)
            if (op.kind == ui::PaintOp::Text && op.rect == kField) return op.text;
        return "<none>";
    }
};

TEST(TextField, HintShowsWhileEmptyAndFocusRequestLetsTypingIn) {
    FieldRun f;
    f.options.hint = "Search or enter a URL";
    f.frame();
    EXPECT_EQ(f.painted(), "Search or enter a URL");
    EXPECT_FALSE(f.last.has_focus);
    f.request = true;
    f.settle();
    EXPECT_TRUE(f.last.has_focus);
    EXPECT_EQ(f.gained, 1);
    f.h.type("héllo");
    f.settle();
    EXPECT_EQ(f.text, "héllo");
    EXPECT_GE(f.changes, 1);
    EXPECT_EQ(f.painted(), "héllo");
}

TEST(TextField, PasswordIsMaskedOnePerCharacter) {
    FieldRun f;
    f.options.password = true;
    f.text = "sk-ü1";
    f.frame();
    EXPECT_EQ(f.painted(), "*****");
}

TEST(TextField, EnterLeavesTheFieldAndReportsIt) {
    FieldRun f;
    f.text = "example.com";
    f.frame();
    f.h.click(kField.center());
    f.settle();
    ASSERT_TRUE(f.last.has_focus);
    f.h.key(Key::Enter);
    f.settle();
    EXPECT_FALSE(f.last.has_focus);
    EXPECT_EQ(f.enter_losses, 1);
    EXPECT_EQ(f.text, "example.com");

    // Leaving by clicking elsewhere is not an Enter.
    f.h.click(kField.center());
    f.settle();
    ASSERT_TRUE(f.last.has_focus);
    f.h.click({600, 400});
    f.settle();
    EXPECT_FALSE(f.last.has_focus);
    EXPECT_EQ(f.enter_losses, 1);
}

TEST(TextField, MultiLineKeepsEnterAsANewLine) {
    FieldRun f;
    f.options.multiline = true;
    f.request = true;
    f.settle();
    f.h.type("a");
    f.h.key(Key::Enter);
    f.h.type("b");
    f.settle();
    EXPECT_EQ(f.text, "a\nb");
    EXPECT_TRUE(f.last.has_focus);
    EXPECT_EQ(f.enter_losses, 0);
}

// An owner that changes the bound text while the field has the keyboard (a composer emptied by
// sending) must see the field show and keep its new text, not the field's stale copy.
TEST(TextField, ActiveFieldTakesItsOwnersNewTextAndKeepsTheKeyboard) {
    for (std::string replacement : {"", "sent"}) {
        FieldRun f;
        f.request = true;
        f.settle();
        f.h.type("draft");
        f.settle();
        ASSERT_EQ(f.text, "draft");
        f.text = replacement;
        f.settle();
        EXPECT_EQ(f.text, replacement);
        EXPECT_TRUE(f.last.has_focus);
        f.h.type("x");
        f.settle();
        EXPECT_EQ(f.text, replacement + "x") << "typing goes on from the owner's text";
    }
}

}  // namespace

// What is typed while the keyboard moves to a field (after Tab, or a focus request) reaches that
// field, even before the field has started editing.
TEST(TextField, TypingRightAfterTheFocusMovesKeepsEveryCharacter) {
    const Rect second = Rect::from_xywh(50, 100, 300, 30);
    struct Case {
        const char* how;
        bool tab;
    };
    for (const Case c : {Case{"tab", true}, Case{"request", false}}) {
        Harness h;
        std::string a = "Blender", b;
        bool request = false;
        auto draw = [&](ui::Ui& ui) {
            if (request) ui.request_focus(ui::id("b")), request = false;
            auto p = ui.painter();
            ui.text_field(p, kField, ui::id("a"), a, {});
            ui.text_field(p, second, ui::id("b"), b, {});
        };
        h.click(kField.center());
        h.settle(draw);
        h.frame(draw);
        if (c.tab) h.key(Key::Tab);
        else request = true;
        h.type("n");
        h.settle(draw);
        h.type("px");
        h.settle(draw);
        h.frame(draw);
        EXPECT_EQ(a, "Blender") << c.how;
        EXPECT_EQ(b, "npx") << c.how;
    }
}

namespace {

TEST(TextField, PastesArriveLaterUndoGoesByWordsAndTheSelectionIsThePrimary) {
    FieldRun f;
    f.h.click(kField.center());
    f.settle();
    for (char c : std::string("alpha beta")) {
        f.h.type(std::string(1, c));
        f.settle();
    }
    ASSERT_EQ(f.text, "alpha beta");
    f.h.clipboard().set_text("x\ny\x01");
    f.h.clipboard().hold = true;
    f.h.key(Key::V, ui::Mods::Ctrl());
    f.settle();
    EXPECT_EQ(f.text, "alpha beta") << "the frame does not wait for the clipboard";
    EXPECT_EQ(f.h.clipboard().waiting(), 1u);
    f.h.clipboard().hold = false;
    f.settle();
    EXPECT_EQ(f.text, "alpha betax y") << "one line, without control characters";

    for (const char* expected : {"alpha beta", "alpha", "", ""}) {
        f.h.key(Key::Z, ui::Mods::Ctrl());
        f.settle();
        EXPECT_EQ(f.text, expected);
    }
    f.h.key(Key::Y, ui::Mods::Ctrl());
    f.settle();
    EXPECT_EQ(f.text, "alpha");

    // A middle click pastes the primary selection; three presses select everything, which becomes it.
    f.h.clipboard().set_primary("P");
    f.h.click(kField.center(), ui::Button::Middle);
    f.settle();
    EXPECT_EQ(f.text, "alphaP");
    // It pastes under the pointer, not at the caret: before the text, then between "al" and "pha".
    f.h.click({kField.min.x + 1, kField.center().y}, ui::Button::Middle);
    f.settle();
    EXPECT_EQ(f.text, "PalphaP");
    const float al = ui::text_width(f.h.ui().fonts(), f.options.font, "Pal");
    f.h.click({kField.min.x + f.options.padding.x + al + 0.5f, kField.center().y}, ui::Button::Middle);
    f.settle();
    EXPECT_EQ(f.text, "PalPphaP");
    for (int i = 0; i < 3; ++i) f.h.click(kField.center());
    f.settle();
    EXPECT_EQ(f.h.clipboard().primary(), "PalPphaP");
    EXPECT_EQ(f.h.clipboard().reads, 0u) << "no paste waited for the clipboard";
}

TEST(TextField, ACtrlVInTheFrameThatGivesTheFieldTheKeyboardDoesNotWait) {
    for (const auto& [key, mods] : {std::pair{Key::V, ui::Mods::Ctrl()}, std::pair{Key::Insert, ui::Mods::Shift()}}) {
        FieldRun f;
        f.text = "key: ";
        f.settle();
        f.h.clipboard().set_text("sk-123");
        f.h.clipboard().hold = true;
        f.request = true;
        f.h.key(key, mods);
        f.frame();
        EXPECT_EQ(f.h.clipboard().reads, 0u) << "the frame does not wait for the clipboard";
        EXPECT_EQ(f.h.clipboard().waiting(), 1u);
        f.h.clipboard().hold = false;
        f.settle();
        EXPECT_EQ(f.text, "key: sk-123");
        EXPECT_EQ(f.h.clipboard().reads, 0u);
    }
}

}  // namespace
