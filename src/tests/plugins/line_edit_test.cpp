// The plugins page's line field: its faces and colours, and Enter as the only submission.
#include "desk/plugins/line_edit.hpp"

#include <gtest/gtest.h>

#include "ui/harness.hpp"

namespace {

const ui::Rect kRect = ui::Rect::from_xywh(40, 40, 320, 36);

struct Field {
    ui::Harness h;
    std::string text;
    int submits = 0;
    void settle() {
        // Each draw adds line_edit's return value to the running total, so a submission reported
        // in a later settle still shows in the count.
        h.settle([this](ui::Ui& ui) {
            submits += desk::plugins::line_edit(ui, kRect, text, "Paste a GitHub link", "plug_link");
        });
    }
    // Finds the first text painted, or null when there was none. The pointer refers into the
    // recorder's ops, so the test asks again after each settle.
    const ui::PaintOp* text_op() {
        for (const auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text) return &op;
        return nullptr;
    }
};

}  // namespace

TEST(LineEdit, HintAndTextFacesThenEnterSubmits) {
    Field f;
    f.settle();
    const ui::PaintOp* hint = f.text_op();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text, "Paste a GitHub link");
    EXPECT_EQ(hint->font, (ui::FontId{"Pellary Interface", 14}));
    EXPECT_EQ(hint->color, ui::Color::grey(150));

    f.h.click(kRect.center());
    f.h.type("https://github.com/o/r");
    f.settle();
    const ui::PaintOp* typed = f.text_op();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->text, "https://github.com/o/r");
    EXPECT_EQ(typed->color, ui::Color::grey(237));
    // Typing alone must leave the count at 0, so the 1 below can come from Enter.
    EXPECT_EQ(f.submits, 0);

    f.h.key(ui::Key::Enter);
    f.settle();
    EXPECT_EQ(f.submits, 1);

    // Leaving the field with a click is not a submission.
    f.h.click(kRect.center());
    f.settle();
    // kRect spans x 40 to 360 and y 40 to 76, so this click lands outside it.
    f.h.click({600, 400});
    f.settle();
    EXPECT_EQ(f.submits, 1);
}
