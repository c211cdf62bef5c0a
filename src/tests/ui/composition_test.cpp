// Headless text fields under an input method's composition: drawn at the caret and underlined, the
// method told where the caret stands, and what it commits when the composition ends going to the field
// it was typed in.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "ui/editor.hpp"

#include "ui/harness.hpp"

namespace {

using ui::Harness;
using ui::Key;
using ui::Rect;

const Rect kFieldA = Rect::from_xywh(50, 50, 300, 30);
const Rect kFieldB = Rect::from_xywh(50, 120, 300, 30);
const std::string kNihao = "\u4f60\u597d";

struct Fields {
    Harness h;
    std::string a, b;
    ui::TextFieldOptions options;
    bool focus_a = true;

    void frame() {
        h.frame([this](ui::Ui& ui) {
            if (focus_a) ui.request_focus(ui::id("a")), focus_a = false;
            auto p = ui.painter();
            ui.text_field(p, kFieldA, ui::id("a"), a, options);
            ui.text_field(p, kFieldB, ui::id("b"), b, options);
        });
    }
    void settle() {
        do frame();
        while (!h.ui().input().empty());
        frame();
    }
    void compose(const std::string& text, size_t cursor = std::string::npos) {
        h.push(ui::event::Preedit{text, cursor});
        settle();
    }
    // The method commits, as it does when its composition is ended from outside.
    void commit_ended(const std::string& text) {
        h.push(ui::event::Preedit{""});
        h.push(ui::event::Text{text, true});
        settle();
    }
    const ui::PaintOp* painted(const std::string& text, int nth = 0) {
        for (const auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == text && !(op.rect == kFieldA) && nth-- == 0) return &op;
        return nullptr;
    }
};

TEST(Composition, IsDrawnAtTheCaretUnderlinedAndTheMethodIsToldWhereItsCursorStands) {
    for (const bool multiline : {false, true}) {
        SCOPED_TRACE(multiline ? "multi-line" : "one line");
        Fields f;
        f.options.multiline = multiline;
        f.h.ui().set_access_output(true);
        f.a = "ab cd";
        f.settle();
        f.h.key(Key::Home);
        f.h.key(Key::ArrowRight);
        f.h.key(Key::ArrowRight);
        f.settle();
        const std::optional<Rect> caret = f.h.ui().text_cursor();
        ASSERT_TRUE(caret);
        const ui::PaintOp* row = f.painted("ab cd");
        ASSERT_TRUE(row);
        const float row_x = row->rect.min.x;

        f.compose(kNihao, 3);  // its cursor after the first character
        EXPECT_EQ(f.a, "ab cd");
        const ui::PaintOp* pre = f.painted(kNihao);
        ASSERT_TRUE(pre);
        EXPECT_NEAR(pre->rect.min.x, caret->center().x, 1.5f);
        const float width = pre->rect.width();
        EXPECT_GT(width, 10);
        bool underlined = false;
        for (const auto& op : f.h.recorder().ops)
            underlined |= op.kind == ui::PaintOp::Line && std::abs(op.rect.min.x - pre->rect.min.x) < 1 &&
                           std::abs(op.rect.max.x - pre->rect.max.x) < 1 && op.rect.min.y > pre->rect.center().y;
        EXPECT_TRUE(underlined);
        // What follows the caret moves aside by the composition's width: in one line the row's right part,
        // in a wrapped field the row laid out again with the composition in it.
        if (multiline) {
            const ui::PaintOp* left = f.painted("ab");
            const ui::PaintOp* right = f.painted(" cd");
            ASSERT_TRUE(left && right);
            EXPECT_NEAR(left->rect.min.x, row_x, 0.5f);
            EXPECT_NEAR(right->rect.min.x, pre->rect.max.x, 0.5f);
        } else {
            const ui::PaintOp* left = f.painted("ab cd");
            const ui::PaintOp* right = f.painted("ab cd", 1);
            ASSERT_TRUE(left && right);
            EXPECT_NEAR(left->rect.min.x, row_x, 0.5f);
            EXPECT_NEAR(right->rect.min.x, row_x + width, 0.5f);
            EXPECT_LE(left->clip.max.x, pre->rect.min.x + 0.5f);
            EXPECT_GE(right->clip.min.x, pre->rect.max.x - 0.5f);
        }
        // The method's candidates open by the composition's own cursor, inside it.
        const std::optional<Rect> told = f.h.ui().text_cursor();
        ASSERT_TRUE(told);
        EXPECT_GT(told->center().x, pre->rect.min.x + 3);
        EXPECT_LT(told->center().x, pre->rect.max.x - 3);
        EXPECT_NEAR(told->center().y, caret->center().y, 0.5f);

        // A reader is not told of text that is not yet typed.
        for (const auto& n : f.h.ui().access_nodes()) {
            EXPECT_EQ(n.label.find(kNihao), std::string::npos) << n.label;
            EXPECT_EQ(n.text.view().find(kNihao), std::string::npos) << n.text.view();
        }
        // Committed, it is typed where it was shown.
        f.h.push(ui::event::Preedit{""});
        f.h.type(kNihao);
        f.settle();
        EXPECT_EQ(f.a, "ab" + kNihao + " cd");
        EXPECT_FALSE(f.painted("ab cd"));
    }
}

TEST(Composition, ALongOneInAWrappedFieldWrapsAndPushesTheRowsBelowDown) {
    Harness h;
    const Rect field = Rect::from_xywh(50, 50, 200, 120);
    std::string text = "ab\nnext";
    auto frame = [&] {
        h.frame([&](ui::Ui& ui) {
            ui.request_focus(ui::id("f"));
            auto p = ui.painter();
            ui::TextFieldOptions o;
            o.multiline = true;
            ui.text_field(p, field, ui::id("f"), text, o);
        });
    };
    for (int i = 0; i < 3; ++i) frame();
    h.key(Key::Home, ui::Mods::Ctrl());
    h.key(Key::End);
    for (int i = 0; i < 3; ++i) frame();
    auto top_of = [&](const std::string& run) -> std::optional<float> {
        for (const auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == run) return op.rect.min.y;
        return std::nullopt;
    };
    const std::optional<float> ab = top_of("ab"), next = top_of("next");
    ASSERT_TRUE(ab && next);
    const float lh = *next - *ab;
    const std::optional<Rect> caret = h.ui().text_cursor();
    ASSERT_TRUE(caret);

    std::string many;
    for (int i = 0; i < 20; ++i) many += "\u4f60";  // wider than the field
    h.push(ui::event::Preedit{many});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(text, "ab\nnext");
    const std::optional<float> moved = top_of("next");
    ASSERT_TRUE(moved);
    EXPECT_NEAR(*moved, *next + lh, 0.5f);
    float widest = 0;
    for (const auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text.find("\u4f60") != std::string::npos)
            widest = std::max(widest, op.rect.max.x);
    EXPECT_LE(widest, field.max.x + 0.5f) << "the composition stays inside the field";
    // Its cursor, at its end, is on the row it wrapped onto.
    const std::optional<Rect> told = h.ui().text_cursor();
    ASSERT_TRUE(told);
    EXPECT_NEAR(told->min.y, caret->min.y + lh, 0.5f);
}

TEST(Composition, AnEmptyFieldHidesItsHintAndASelectionIsReplaced) {
    Fields f;
    f.options.hint = "Search";
    f.settle();
    // The hint as drawn in field A (B shows its own).
    auto hint_in_a = [&] {
        for (const auto& op : f.h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == "Search" && !(op.rect == kFieldA) && kFieldA.contains(op.rect.center()))
                return true;
        return false;
    };
    ASSERT_TRUE(hint_in_a());
    f.compose("\u3131");
    EXPECT_FALSE(hint_in_a());
    EXPECT_TRUE(f.painted("\u3131"));

    f.compose("");
    f.a = "old words";
    f.settle();
    f.h.key(Key::A, ui::Mods::Ctrl());
    f.settle();
    f.compose("\u3131");
    EXPECT_EQ(f.a, "");
    f.h.push(ui::event::Preedit{""});
    f.h.type("\ud55c");
    f.settle();
    EXPECT_EQ(f.a, "\ud55c");
}

TEST(Composition, APasswordShowsItAsBullets) {
    Fields f;
    f.options.password = true;
    f.a = "pwd";  // three bullets, the composition two
    f.settle();
    f.compose("\u3131\u314f");
    EXPECT_TRUE(f.painted("\u2022\u2022"));
    for (const auto& op : f.h.recorder().ops) EXPECT_EQ(op.text.find("\u3131"), std::string::npos);
    f.h.push(ui::event::Preedit{""});
    f.h.type("\uac00");
    f.settle();
    EXPECT_EQ(f.a, "pwd\uac00");
}

TEST(Composition, EndsInTheFieldItWasTypedInWhenTheKeyboardMovesOn) {
    Fields f;
    f.a = "x";
    f.settle();
    f.compose("\ud55c");
    EXPECT_FALSE(f.h.ui().take_composition_end());
    EXPECT_TRUE(f.h.ui().composing_in(ui::id("a")));

    f.h.click(kFieldB.center());
    f.settle();
    EXPECT_TRUE(f.h.ui().take_composition_end());  // the host asks the method to end it
    EXPECT_FALSE(f.h.ui().composing_in(ui::id("b")));
    f.commit_ended("\ud55c");
    EXPECT_EQ(f.a, "x\ud55c");
    EXPECT_EQ(f.b, "");
    f.h.type("z");
    f.settle();
    EXPECT_EQ(f.b, "z");
    EXPECT_EQ(f.a, "x\ud55c");
}

TEST(Composition, APressInTheFieldEndsItWhereItWasShownAndTheCaretStaysWherePressed) {
    struct Case {
        const char* name;
        int rights;   // the caret's place from the start when composing
        bool at_end;  // pressed at the field's end, else at its start
        std::string want;
    };
    const Case cases[] = {
        {"caret at the end, pressed at the start", 6, false, "Zabcdef\ud55c"},
        {"caret inside, pressed at the end", 2, true, "ab\ud55ccdefZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields f;
        f.a = "abcdef";
        f.settle();
        f.h.key(Key::Home);
        for (int i = 0; i < c.rights; ++i) f.h.key(Key::ArrowRight);
        f.compose("\ud55c");
        f.h.click(c.at_end ? kFieldA.max - ui::Vec2{4, 15} : kFieldA.min + ui::Vec2{1, 15});
        f.settle();
        EXPECT_TRUE(f.h.ui().take_composition_end());
        f.commit_ended("\ud55c");
        f.h.type("Z");
        f.settle();
        EXPECT_EQ(f.a, c.want);
    }
}

}  // namespace
