// Headless text fields: focus requests, hint, typing, masking and "lost focus with Enter".
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "ui/editor.hpp"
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

// A focused field holding `text` after `start` (Home or End), the keys, and the typed text.
std::string keyed(const std::string& text, Key start, const std::vector<std::pair<Key, ui::Mods>>& keys,
                  const std::string& typed) {
    FieldRun f;
    f.text = text;
    f.request = true;
    f.settle();
    f.h.key(start);
    for (auto [k, m] : keys) f.h.key(k, m);
    if (!typed.empty()) f.h.type(typed);
    f.settle();
    return f.text;
}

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

    // Presses count together by when they happened, not by when a busy machine ran their frames.
    f.text = "alpha beta";
    f.settle();
    const ui::Vec2 at{kField.min.x + f.options.padding.x + 2, kField.center().y};
    for (double t : {900.0, 900.1}) {
        f.h.move(at);
        f.h.push(ui::event::ButtonChanged{ui::Button::Primary, true, at, {}, t});
        f.h.push(ui::event::ButtonChanged{ui::Button::Primary, false, at, {}, t + 0.02});
        f.settle();
        f.h.advance(1.0);
    }
    EXPECT_EQ(f.h.clipboard().primary(), "alpha") << "the second press selected the word";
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

namespace {

// Titles in many scripts, with emoji beyond the 16-bit range, sequences joined by ZWJ, skin tones, flags
// and combining marks.
const std::vector<std::string> kTitles = {
    "Trip \U0001F334 plans",
    "\u4E2D\u6587\u6807\u9898\u6D4B\u8BD5",                        // Han
    "\u3072\u3089\u304C\u306A \u30AB\u30BF\u30AB\u30CA",          // kana
    "\uD55C\uAD6D\uC5B4",                                          // Hangul
    "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",          // Hebrew
    "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",  // Arabic
    "\u0928\u092E\u0938\u094D\u0924\u0947",                        // Devanagari
    "family \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7",
    "cafe\u0301 na\u0131\u0308ve",
};

// A field shows and gives back exactly the bytes it was given: in one line, in several, and masked.
TEST(TextField, EveryScriptIsShownAndKeptByteForByteThroughEnter) {
    for (const bool multiline : {false, true})
        for (const std::string& title : kTitles) {
            FieldRun f;
            f.options.multiline = multiline;
            f.text = title;
            f.request = true;
            f.settle();
            ASSERT_TRUE(f.last.has_focus) << title;
            EXPECT_EQ(f.painted(), title);
            f.h.key(Key::End);
            f.h.key(Key::Home);
            f.h.key(Key::Enter);
            f.settle();
            if (multiline) {
                EXPECT_EQ(f.text, "\n" + title) << "Enter breaks the line, and touches nothing else";
            } else {
                EXPECT_EQ(f.text, title);
                EXPECT_EQ(f.enter_losses, 1);
                EXPECT_EQ(f.changes, 0) << title;
            }
        }
    for (const std::string& title : kTitles) {
        FieldRun f;
        f.options.password = true;
        f.text = title;
        f.request = true;
        f.settle();
        f.h.key(Key::End);
        f.h.key(Key::ArrowLeft);
        f.h.type("\U0001F511");
        f.settle();
        std::string want = title;
        // The caret stepped back over one character of the masked text.
        const size_t last = want.size() - 1 - [&] {
            size_t n = 0;
            while ((static_cast<unsigned char>(want[want.size() - 1 - n]) & 0xC0) == 0x80) ++n;
            return n;
        }();
        want.insert(last, "\U0001F511");
        EXPECT_EQ(f.text, want);
    }
}

// Characters beyond the 16-bit range are typed and pasted whole, and no mark the user did not type is added.
TEST(TextField, EmojiAreTypedAndPastedWhole) {
    FieldRun f;
    f.text = "Trip ";
    f.request = true;
    f.settle();
    f.h.key(Key::End);
    f.h.type("\U0001F334");
    f.settle();
    f.h.clipboard().set_text(" \U0001F468\u200D\U0001F469\u200D\U0001F467\tplans\n");
    f.h.key(Key::V, ui::Mods::Ctrl());
    f.settle();
    EXPECT_EQ(f.text, "Trip \U0001F334 \U0001F468\u200D\U0001F469\u200D\U0001F467 plans ");
    EXPECT_EQ(f.text.find('\0'), std::string::npos);
    EXPECT_EQ(f.text.find("\uFFFD"), std::string::npos);
}

// Keys step over what the user sees as one character: a letter with its marks, an emoji sequence, a flag.
TEST(TextField, CaretAndDeletesStepByGraphemeCluster) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    struct Case {
        std::string text;
        std::vector<std::pair<Key, ui::Mods>> keys;  // from the end of the text
        std::string typed;                           // then typed at the caret
        std::string want;
    };
    const ui::Mods none{}, ctrl = ui::Mods::Ctrl();
    const std::vector<Case> cases = {
        {"a" + family + "b", {{Key::ArrowLeft, none}, {Key::ArrowLeft, none}}, "|", "a|" + family + "b"},
        {"a" + family + "b", {{Key::Home, none}, {Key::ArrowRight, none}, {Key::ArrowRight, none}}, "|",
         "a" + family + "|b"},
        {"cafe\u0301", {{Key::Backspace, none}}, "", "caf"},
        {"e\u0301x", {{Key::Home, none}, {Key::Delete, none}}, "", "x"},
        {"ok \U0001F44D\U0001F3FD", {{Key::Backspace, none}}, "", "ok "},
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {{Key::ArrowLeft, none}}, "|", "\U0001F1EB\U0001F1F7|\U0001F1E9\U0001F1EA"},
        {"\uD55C\uAD6D", {{Key::ArrowLeft, none}}, "|", "\uD55C|\uAD6D"},
        // In scripts whose marks are typed one by one, Backspace takes back the last one, as GTK does.
        {"\u0915\u093F", {{Key::Backspace, none}}, "", "\u0915"},
        {"\u0915\u093F", {{Key::ArrowLeft, none}}, "|", "|\u0915\u093F"},
        // Word moves keep a letter's marks with it.
        {"nai\u0308ve cafe\u0301", {{Key::ArrowLeft, ctrl}}, "|", "nai\u0308ve |cafe\u0301"},
        {"nai\u0308ve cafe\u0301", {{Key::Backspace, ctrl}}, "", "nai\u0308ve "},
    };
    for (const Case& c : cases) EXPECT_EQ(keyed(c.text, Key::End, c.keys, c.typed), c.want) << c.text;
}

}  // namespace

namespace {

// PageDown and PageUp move the caret by nine tenths of the view's height, as the desktop's text views do,
// not by a row.
TEST(TextField, PageKeysMoveByTheViewsHeight) {
    FieldRun f;
    f.options.multiline = true;
    f.options.font = {ui::kSans, 10.0f};  // rows of 13 points: the 30-point field shows two and a bit
    std::string text;
    for (int i = 0; i < 20; ++i) text += "l" + std::to_string(i) + "\n";
    f.text = text;
    f.request = true;
    f.settle();
    f.h.key(Key::Home, ui::Mods::Ctrl());
    f.h.key(Key::PageDown);
    f.h.type("|");
    f.settle();
    EXPECT_EQ(f.text.substr(0, f.text.find('|')), "l0\nl1\n") << "two rows: 27 of the field's 30 points";
    f.h.key(Key::PageUp);
    f.h.type("^");
    f.settle();
    EXPECT_LT(f.text.find('^'), f.text.find('\n')) << "back two rows, to the first";
}

}  // namespace

namespace {

// A field's contents are its text for a reader, never its name, and of a password only as many bullets.
TEST(TextField, AReaderGetsTheContentsAsTextNotAsAName) {
    for (const bool password : {false, true}) {
        FieldRun f;
        f.h.ui().set_access_output(true);
        f.options.password = password;
        f.text = "Trip \U0001F334 plans";
        f.settle();
        const ui::AccessNode* node = nullptr;
        for (const auto& n : f.h.ui().access_nodes())
            if (n.id == ui::id("field")) node = &n;
        ASSERT_TRUE(node);
        EXPECT_EQ(node->role, ui::Role::TextField);
        EXPECT_EQ(node->label, "");
        EXPECT_EQ(node->password, password);
        std::string bullets;
        for (int i = 0; i < 12; ++i) bullets += "\u2022";  // one a character, the emoji too
        EXPECT_EQ(node->text.view(), password ? bullets : f.text);
    }
}

}  // namespace

namespace {

// Right-to-left text as the desktop's text views show it: its paragraph aligned right, the caret on the
// side where the paragraph's text goes, the arrows moving the way they point, clicks and selections
// where the characters are shown.
const std::string kShalom = "\u05E9\u05DC\u05D5\u05DD";  // four Hebrew letters, read right to left

// The rectangle a painted run of `text` was drawn in.
std::optional<ui::Rect> run_rect(Harness& h, const std::string& text) {
    for (auto& op : h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text == text && op.rect != kField) return op.rect;
    return std::nullopt;
}

TEST(TextField, RightToLeftTextIsAlignedRightAndTheArrowsMoveTheWayTheyPoint) {
    const ui::Mods none{}, shift = ui::Mods::Shift();
    struct Case {
        std::string text;
        std::vector<std::pair<Key, ui::Mods>> keys;  // from the start of the text
        std::string typed, want;
    };
    const std::string he = kShalom, a = "\u05D0", b = "\u05D1";
    const std::vector<Case> cases = {
        // The start of a right-to-left line is its right end: Left goes on into the text, Right stays.
        {he, {{Key::ArrowLeft, none}}, "|", "\u05E9|\u05DC\u05D5\u05DD"},
        {he, {{Key::ArrowRight, none}}, "|", "|" + he},
        {he, {{Key::End, none}, {Key::ArrowRight, none}}, "|", "\u05E9\u05DC\u05D5|\u05DD"},
        {he, {{Key::End, none}, {Key::ArrowLeft, none}}, "|", he + "|"},
        // Selecting leftwards from the start takes the first letter.
        {he, {{Key::ArrowLeft, shift}}, "x", "x\u05DC\u05D5\u05DD"},
        // In a left-to-right line the caret enters a Hebrew word at its left, which is the word's end.
        {"ab " + a + b + " cd", {{Key::ArrowRight, none}, {Key::ArrowRight, none}, {Key::ArrowRight, none},
                                 {Key::ArrowRight, none}}, "|", "ab " + a + "|" + b + " cd"},
        {"ab " + a + b + " cd", {{Key::End, none}, {Key::ArrowLeft, none}, {Key::ArrowLeft, none},
                                 {Key::ArrowLeft, none}, {Key::ArrowLeft, none}}, "|", "ab " + a + "|" + b + " cd"},
        // Latin text keeps stepping by characters.
        {"abc", {{Key::ArrowRight, none}, {Key::ArrowRight, none}}, "|", "ab|c"},
    };
    for (const Case& c : cases) EXPECT_EQ(keyed(c.text, Key::Home, c.keys, c.typed), c.want) << c.text;

    // Longer than its field and not being edited, it shows its start, at the right.
    {
        FieldRun f;
        for (int i = 0; i < 12; ++i) f.text += kShalom + " ";
        f.text += "\u05E1\u05D5\u05E3";
        for (int i = 0; i < 4; ++i) f.frame();  // its faces are looked up off the frame first
        const auto r = run_rect(f.h, f.text);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->max.x, kField.max.x, 12.0f);
        EXPECT_LT(r->min.x, kField.min.x) << "the text's end is out of view to the left";
    }

    // Aligned right in its field, with the padding kept; a Latin text stays at the left.
    FieldRun f;
    f.options.padding = {6, 0};
    f.text = he;
    f.frame();
    auto r = run_rect(f.h, he);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->max.x, kField.max.x - 6, 1.0f);
    f.text = "abc";
    f.frame();
    r = run_rect(f.h, "abc");
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->min.x, kField.min.x + 6, 1.0f);
}

// A script met for the first time is measured as a box until its faces are found off the frame: the field
// measures its text again once they are, so its rows and its alignment follow the real widths.
TEST(TextField, TextInANewScriptIsMeasuredAgainOnceItsFacesAreFound) {
    FieldRun f;
    f.text = "plain";
    for (int i = 0; i < 4; ++i) f.frame();  // the interface font and its sizes settled
    f.text = kShalom + " \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35";  // Hebrew and Thai, new to this font book
    for (int i = 0; i < 6; ++i) f.frame();
    const double widest = f.h.ui().temp<ui::EditorState>(ui::id("field")).widest;
    double real = 0;
    f.h.frame([&](ui::Ui& ui) { real = ui::text_width(ui.fonts(), ui::TextFieldOptions{}.font, f.text); });
    EXPECT_NEAR(widest, real, 0.5);
}

TEST(TextField, AClickInRightToLeftTextPlacesTheCaretWhereItIsShown) {
    struct Case {
        float x;  // from the field's left
        std::string want;
    };
    const float right = kField.width() - 2;
    // A press on a field without the keyboard puts the caret where it pressed, in any script.
    for (const auto& [x, text, want] : std::vector<std::tuple<float, std::string, std::string>>{
             {right, kShalom, "|" + kShalom}, {4, kShalom, kShalom + "|"}, {3, "abcdefgh", "|abcdefgh"}}) {
        const Case c{x, want};
        FieldRun f;
        f.text = text;
        f.frame();
        f.h.click({kField.min.x + c.x, kField.center().y});
        f.settle();
        f.h.type("|");
        f.settle();
        EXPECT_EQ(f.text, c.want) << c.x;
    }
    // A click on the right half of the first letter (shown rightmost) puts the caret before it; on its left
    // half, after it.
    FieldRun f;
    f.text = kShalom;
    f.frame();
    auto r = run_rect(f.h, kShalom);
    ASSERT_TRUE(r);
    f.h.click({r->max.x - 1, kField.center().y});
    f.settle();
    f.h.type("|");
    f.settle();
    EXPECT_EQ(f.text, "|" + kShalom);
}

// A wrapped right-to-left paragraph: every row aligned right, the later rows too though they hold only
// Latin words, and a selection drawn over the characters it holds.
TEST(TextField, WrappedRightToLeftParagraphsKeepTheirDirectionOnEveryRow) {
    FieldRun f;
    f.options.multiline = true;
    f.options.font = {ui::kSans, 10.0f};  // two rows of 13 points in the 30-point field
    f.text = kShalom + " one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen";
    f.request = true;
    f.settle();
    f.frame();
    int right_aligned = 0;
    for (auto& op : f.h.recorder().ops) {
        if (op.kind != ui::PaintOp::Text || op.rect == kField) continue;
        // The second row is all Latin, and its paragraph's: it too ends at the right (less its last blank).
        if (op.text.find("sixteen") != std::string::npos) {
            ++right_aligned;
            EXPECT_NEAR(op.rect.max.x, kField.max.x, 1.0f) << op.text;
        }
        if (op.text.find(kShalom) != std::string::npos) {
            ++right_aligned;
            EXPECT_NEAR(op.rect.max.x, kField.max.x, 2.0f);
        }
    }
    EXPECT_EQ(right_aligned, 2);
    // Shift+Left from the start selects the Hebrew word's first letter, drawn at the row's right end.
    f.h.key(Key::Home, ui::Mods::Ctrl());
    f.h.key(Key::ArrowLeft, ui::Mods::Shift());
    f.settle();
    bool selection_at_right = false;
    for (auto& op : f.h.recorder().ops)
        if (op.kind == ui::PaintOp::RectFill && op.rect.max.x > kField.max.x - 16 && op.rect.width() < 16 && op.rect.width() > 2)
            selection_at_right = true;
    EXPECT_TRUE(selection_at_right);
}

}  // namespace

// A paste is looked at eight bytes at a time for what it must drop: every such byte is dropped wherever it
// stands, and text bytes near it (line feeds, tabs, UTF-8) are kept.
TEST(TextField, APasteDropsControlBytesWhereverTheyStandAndKeepsTheRest) {
    const std::string body = "2024 worker \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8c\x80 line\tend\n~\x80\xff";
    for (const char bad : {'\x01', '\x1b', '\x1f', '\r', '\x7f', '\0'}) {
        for (size_t at = 0; at <= body.size(); ++at) {
            std::string pasted = body;
            pasted.insert(at, 1, bad);
            pasted.insert(pasted.size() - at / 2, 1, bad);
            EXPECT_EQ(ui::editor_paste(pasted), body) << int(bad) << " at " << at;
        }
    }
    const std::string clean = body + body + body;
    EXPECT_EQ(ui::editor_paste(clean), clean);
}
