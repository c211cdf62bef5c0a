// The composer's text field headless, as a keyboard, pointer and screen-reader user meets it: Ctrl and
// Shift with the arrows, Backspace, Delete and Insert; Enter however often it comes; double and triple
// presses; undo by words and pauses; the primary selection; rows wrapped at the field's width with Up and
// Down by shown row; pastes answered in a later frame; and the caret and selection the access layer reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "desk/chat/composer.hpp"
#include "desk/glass/glass.hpp"
#include "kit/utf8.hpp"
#include "ui/editor.hpp"
#include "ui/harness.hpp"

namespace {

using ui::Key;
using ui::Mods;
using ui::Vec2;

const ui::FontId kFont{desk::glass::kInterface, 15.5f};
constexpr float kLine = 15.5f * 1.3f;

struct Field {
    ui::Harness h{{1200, 800}};
    ui::Rect rect = ui::Rect::from_xywh(200, 300, 360, 200);
    std::string text;
    const ui::Id id = ui::id("chat_text", "test");
    int enters = 0;  // frames in which the field said Enter was pressed

    explicit Field(std::string start = {}) : text(std::move(start)) {
        desk::glass::install_fonts(h.ui().fonts());
        h.ui().set_access_output(true);
        run();
        h.click({rect.min.x + 2, rect.min.y + 2});
        run();
    }
    void draw(ui::Ui& ui) {
        auto p = ui.painter();
        enters += desk::chat::text_area(ui, p, rect, text, "Give Pellary a task or ask anything", id) ? 1 : 0;
    }
    void run() {
        const ui::Harness::Frame f = [this](ui::Ui& ui) { draw(ui); };
        h.settle(f);
        h.frame(f);
    }
    void one() {
        h.frame([this](ui::Ui& ui) { draw(ui); });
    }
    void key(Key k, Mods m = {}) {
        h.key(k, m);
        run();
    }
    // Each character in a frame of its own, as a person types.
    void type(std::string_view s) {
        for (char c : s) {
            h.type(std::string(1, c));
            run();
        }
    }
    void click(Vec2 p, int times = 1, ui::Button b = ui::Button::Primary) {
        for (int i = 0; i < times; ++i) h.click(p, b);
        run();
        h.advance(1);  // the next click starts afresh
    }
    const ui::AccessNode* node() {
        for (const auto& n : h.ui().access_nodes())
            if (n.id == id) return &n;
        return nullptr;
    }
    // The caret and the selection's other end as a screen reader is told them, in characters.
    std::pair<int, int> reader() {
        const ui::AccessNode* n = node();
        return n ? std::pair{n->caret, n->anchor} : std::pair{-2, -2};
    }
    const ui::EditorState& state() { return *h.ui().get_temp<ui::EditorState>(id); }
    // The middle of the character at `byte` (with `edge`, just right of its left edge).
    Vec2 at(size_t byte, bool edge = false) {
        const auto& rows = state().row_starts;
        size_t row = size_t(std::upper_bound(rows.begin(), rows.end(), uint32_t(byte)) - rows.begin()) - 1;
        const std::string_view t = text;
        const float x = float(ui::text_width(h.ui().fonts(), kFont, t.substr(rows[row], byte - rows[row])));
        const float w = float(ui::text_width(h.ui().fonts(), kFont, t.substr(byte, 1)));
        return {rect.min.x + x + (edge ? 1 : w / 2), rect.min.y + kLine * (float(row) + 0.5f)};
    }
    // Frames until a long change is cut whole.
    void until_whole() {
        for (int i = 0; i < 2000 && !state().settled(); ++i) run();
        ASSERT_TRUE(state().settled());
    }
    void paste(const std::string& pasted) {
        h.clipboard().set_text(pasted);
        key(Key::V, Mods::Ctrl());
        if (h.clipboard().waiting()) run();
    }
    size_t row_of(int chars) {
        const auto& rows = state().row_starts;
        return size_t(std::upper_bound(rows.begin(), rows.end(), uint32_t(chars)) - rows.begin()) - 1;
    }
};

TEST(ComposerField, KeysWithCtrlAndShiftAndWhatTheReaderIsTold) {
    Field f;
    f.type("alpha beta gamma");
    ASSERT_EQ(f.text, "alpha beta gamma");
    EXPECT_EQ(f.reader(), std::pair(16, 16));
    struct Case {
        Key key;
        Mods mods;
        std::string text;
        int caret, anchor;
    };
    const Mods none{}, ctrl = Mods::Ctrl(), shift = Mods::Shift(), both = Mods::CtrlShift();
    const std::vector<Case> cases = {
        {Key::ArrowLeft, ctrl, "alpha beta gamma", 11, 11},
        {Key::ArrowLeft, ctrl, "alpha beta gamma", 6, 6},
        {Key::ArrowRight, ctrl, "alpha beta gamma", 10, 10},
        {Key::ArrowRight, both, "alpha beta gamma", 16, 10},
        {Key::ArrowLeft, both, "alpha beta gamma", 11, 10},
        {Key::ArrowLeft, none, "alpha beta gamma", 10, 10},  // a selection collapses to its start
        {Key::Home, none, "alpha beta gamma", 0, 0},
        {Key::End, shift, "alpha beta gamma", 16, 0},
        {Key::ArrowRight, none, "alpha beta gamma", 16, 16},
        {Key::Backspace, ctrl, "alpha beta ", 11, 11},
        {Key::Backspace, ctrl, "alpha ", 6, 6},
        {Key::Home, none, "alpha ", 0, 0},
        {Key::Delete, ctrl, " ", 0, 0},
        {Key::Enter, none, " ", 0, 0},  // a plain Enter types nothing
        {Key::Enter, ctrl, " ", 0, 0},
        {Key::Enter, Mods::Alt(), " ", 0, 0},
        {Key::Enter, shift, "\n ", 1, 1},  // Shift+Enter breaks the line
        {Key::A, ctrl, "\n ", 2, 0},
        {Key::Insert, ctrl, "\n ", 2, 0},  // copies
        {Key::Delete, shift, "", 0, 0},    // cuts
        {Key::Insert, shift, "\n ", 2, 2},  // pastes
    };
    for (const Case& c : cases) {
        f.key(c.key, c.mods);
        SCOPED_TRACE(::testing::Message() << "key " << int(c.key) << " ctrl " << c.mods.ctrl << " shift " << c.mods.shift);
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(f.reader(), std::pair(c.caret, c.anchor));
    }
    EXPECT_EQ(f.h.clipboard().text(), "\n ");
    EXPECT_EQ(f.enters, 3) << "the field tells its owner of each frame's Enter without Shift";
}

TEST(ComposerField, EnterHeldOrPressedManyTimesInAFrameNeverTypes) {
    Field f;
    f.type("draft");
    for (Mods m : {Mods{}, Mods::Ctrl()}) {
        f.h.push(ui::event::KeyChanged{Key::Enter, true, false, m});
        for (int i = 0; i < 10; ++i) f.h.push(ui::event::KeyChanged{Key::Enter, true, true, m});  // repeats
        f.h.push(ui::event::KeyChanged{Key::Enter, false, false, m});
        f.run();
        EXPECT_EQ(f.text, "draft");
    }
    // Held with Shift, each repeat is a line break, as in any editor.
    f.h.push(ui::event::KeyChanged{Key::Enter, true, false, Mods::Shift()});
    for (int i = 0; i < 2; ++i) f.h.push(ui::event::KeyChanged{Key::Enter, true, true, Mods::Shift()});
    f.h.push(ui::event::KeyChanged{Key::Enter, false, false, Mods::Shift()});
    f.run();
    EXPECT_EQ(f.text, "draft\n\n\n");
}

TEST(ComposerField, DoubleAndTriplePressesSelectAWordAndALineAndAMiddleClickPastesThem) {
    Field f("alpha beta\ngamma delta");
    f.run();
    f.click(f.at(7), 2);  // in "beta"
    EXPECT_EQ(f.reader(), std::pair(10, 6));
    EXPECT_EQ(f.h.clipboard().primary(), "beta") << "a selection becomes the primary selection";
    f.click(f.at(2), 3);
    EXPECT_EQ(f.reader(), std::pair(11, 0)) << "a line with its line feed";
    EXPECT_EQ(f.h.clipboard().primary(), "alpha beta\n");
    f.click(f.at(14), 2);  // "gamma"
    EXPECT_EQ(f.reader(), std::pair(16, 11));
    f.click(f.at(5), 2);  // the blank after "alpha"
    EXPECT_EQ(f.reader(), std::pair(6, 5));

    // A middle click pastes the primary selection where it clicks, whatever is selected here.
    f.h.clipboard().set_primary("tiny ");
    f.click(f.at(17, true), 1, ui::Button::Middle);  // before "delta"
    EXPECT_EQ(f.text, "alpha beta\ngamma tiny delta");
    EXPECT_EQ(f.reader(), std::pair(22, 22));
}

// Words are the language's: Japanese and Thai, written without spaces, step and select by dictionary words;
// in a paragraph that reads right to left Ctrl+Left goes on into the text, as the arrow points.
TEST(ComposerField, WordsAreTheLanguagesAndWordMovesFollowTheArrow) {
    const Mods ctrl = Mods::Ctrl();
    const std::string japanese =
        "\u4ECA\u65E5\u306F\u6771\u4EAC\u3067\u4F1A\u8B70\u304C\u3042\u308A\u307E\u3059\u3002";
    const std::string thai = "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E1C\u0E21";
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05D8\u05D5\u05D1";
    const std::string arabic =
        "\u0643\u064E\u062A\u064E\u0628\u064E \u0627\u0644\u062F\u0651\u064E\u0631\u0652\u0633\u064E";
    struct Case {
        std::string text;
        Key start;  // with Ctrl: Home or End
        Key key;
        std::vector<int> carets;  // in characters, after each press
    };
    const std::vector<Case> cases = {
        {japanese, Key::Home, Key::ArrowRight, {2, 3, 5, 6, 8, 9, 11, 13, 14}},
        {japanese, Key::End, Key::ArrowLeft, {11, 9, 8, 6, 5, 3, 2, 0}},
        {thai, Key::Home, Key::ArrowRight, {6, 10, 13, 13}},
        {"alpha beta", Key::Home, Key::ArrowRight, {5, 10}},
        // Right to left: Left goes on from the start, Right back from the end.
        {hebrew, Key::Home, Key::ArrowLeft, {4, 9, 13, 13}},
        {hebrew, Key::End, Key::ArrowRight, {10, 5, 0, 0}},
        {arabic, Key::Home, Key::ArrowLeft, {6, 16}},
    };
    for (const Case& c : cases) {
        Field f(c.text);
        f.key(c.start, ctrl);
        std::vector<int> carets;
        for (size_t i = 0; i < c.carets.size(); ++i) {
            f.key(c.key, ctrl);
            carets.push_back(f.reader().first);
        }
        EXPECT_EQ(carets, c.carets) << c.text;
    }

    // A double press selects one Thai word; Ctrl+Backspace takes one at a time.
    Field f(thai);
    f.click(f.at(3), 2);  // on the second letter
    EXPECT_EQ(f.reader(), std::pair(6, 0));
    f.key(Key::End, ctrl);
    f.key(Key::Backspace, ctrl);
    f.key(Key::Backspace, ctrl);
    EXPECT_EQ(f.text, "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35");
}

TEST(ComposerField, UndoGoesBackAWordOrAPauseAtATime) {
    Field f;
    f.type("alpha");
    f.type(" beta");
    f.type(" gamma");
    f.h.advance(2);  // a pause
    f.type("mma");
    ASSERT_EQ(f.text, "alpha beta gammamma");
    for (const char* expected : {"alpha beta gamma", "alpha beta", "alpha", "", ""}) {
        f.key(Key::Z, Mods::Ctrl());
        EXPECT_EQ(f.text, expected);
    }
    for (const char* expected : {"alpha", "alpha beta"}) {
        f.key(Key::Z, Mods::CtrlShift());
        EXPECT_EQ(f.text, expected);
    }
    // A deleted word comes back whole, and a move ends the typing step.
    f.key(Key::End);
    f.key(Key::Backspace, Mods::Ctrl());
    EXPECT_EQ(f.text, "alpha ");
    f.type("x");
    f.key(Key::ArrowLeft);
    f.type("y");
    f.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(f.text, "alpha x");
    f.key(Key::Z, Mods::Ctrl());
    f.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(f.text, "alpha beta");
}

TEST(ComposerField, RowsWrapAtTheWidthAndUpAndDownMoveByShownRow) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    words += std::string(120, 'w');  // a word longer than a row is cut where it overflows
    Field f(words);
    f.key(Key::End, Mods::Ctrl());
    ASSERT_EQ(f.text, words) << "wrapping adds nothing to the text";
    const auto rows = f.state().row_starts;
    ASSERT_GT(rows.size(), 6u);

    // Every painted row fits the field's width; rows break after blanks where they can.
    f.h.recorder().clear();
    f.run();
    size_t painted = 0;
    for (const auto& op : f.h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && f.rect.contains(op.clip.center()) && op.text != "Give Pellary a task or ask anything") {
            ++painted;
            EXPECT_LE(op.rect.max.x, f.rect.max.x + 1) << op.text;
            if (op.text.find(' ') != std::string::npos && op.text.find("word59") == std::string::npos)
                EXPECT_EQ(op.text.back(), ' ') << op.text;
        }
    EXPECT_GT(painted, 3u);

    // Up and Down go one shown row at a time and keep their column.
    f.key(Key::Home, Mods::Ctrl());
    f.key(Key::ArrowRight);
    f.key(Key::ArrowRight);
    const float column = f.at(2).x;
    for (size_t r = 1; r < 4; ++r) {
        f.key(Key::ArrowDown);
        const int caret = f.reader().first;
        EXPECT_EQ(f.row_of(caret), r);
        EXPECT_NEAR(f.at(size_t(caret)).x, column, 12);
    }
    f.key(Key::ArrowUp);
    EXPECT_EQ(f.row_of(f.reader().first), 2u);
    // Home and End keep to the shown row.
    f.key(Key::End);
    EXPECT_EQ(f.row_of(f.reader().first), 2u);
    f.key(Key::Home);
    EXPECT_EQ(size_t(f.reader().first), rows[2]);

    // The wheel scrolls the rows up, never sideways.
    const ui::PaintOp* first_row = f.h.recorder().find_text(words.substr(rows[0], rows[1] - rows[0]));
    ASSERT_TRUE(first_row);
    const float top = first_row->rect.min.y;
    f.h.move(f.rect.center());
    f.h.scroll({-40, -10});
    f.run();
    first_row = f.h.recorder().find_text(words.substr(rows[0], rows[1] - rows[0]));
    ASSERT_TRUE(first_row);
    EXPECT_LT(first_row->rect.min.y, top);
    EXPECT_EQ(first_row->rect.min.x, f.rect.min.x);

    // Typing in a wrapped row moves the rows after it: they are where a fresh field puts them.
    f.key(Key::Home, Mods::Ctrl());
    f.type("long ");
    EXPECT_TRUE(f.text.starts_with("long word0 "));
    EXPECT_EQ(f.state().row_starts, Field(f.text).state().row_starts);
}

TEST(ComposerField, WrappedRowsFollowEditsInManyLinesAsIfMadeAfresh) {
    std::string long_line;
    for (int i = 0; long_line.size() < 1800; ++i) long_line += "piece" + std::to_string(i) + (i % 7 ? " " : "");
    Field f("first line\n" + long_line + "\n\n" + long_line + "\nlast words of it all");
    const auto rows = f.state().row_starts;
    // Edits at the start, inside the long line, and deleting across a line feed.
    f.key(Key::Home, Mods::Ctrl());
    f.type("more in the first ");
    for (int i = 0; i < 40; ++i) f.key(Key::ArrowRight, Mods::Ctrl());
    f.type(" inserted words that push the rest along");
    f.key(Key::End, Mods::Ctrl());
    f.key(Key::ArrowUp);
    f.key(Key::End);
    f.key(Key::Delete);
    f.key(Key::Backspace, Mods::Ctrl());
    EXPECT_NE(f.state().row_starts, rows);
    EXPECT_EQ(f.state().row_starts, Field(f.text).state().row_starts);
}

// Where rows start when a whole line is wrapped at `width`, row by row: a row takes characters while they fit
// and breaks after its last blank, else before the character that overflows.
std::vector<uint32_t> wrapped_whole(ui::FontBook& fonts, std::string_view t, float width) {
    std::vector<uint32_t> rows{0};
    for (size_t row = 0;;) {
        size_t i = row, after_blank = row;
        for (; i < t.size(); ++i) {
            const bool blank = t[i] == ' ' || t[i] == '\t';
            if (!blank && i > row && ui::text_width(fonts, kFont, t.substr(row, i + 1 - row)) > width + 1e-3) break;
            if (blank) after_blank = i + 1;
        }
        if (i == t.size()) return rows;
        row = after_blank > row ? after_blank : i;
        rows.push_back(uint32_t(row));
    }
}

TEST(ComposerField, ALineLongerThanAPieceWrapsAsIfWrappedWholeAfterEdits) {
    std::string words, letters;
    for (int i = 0; words.size() < 20000; ++i) words += "word" + std::to_string(i) + (i % 9 ? " " : "\t");
    for (int i = 0; letters.size() < 20000; ++i) letters += char('a' + i % 26);
    for (const auto& [name, line] : {std::pair{"words", words}, std::pair{"without blanks", letters}}) {
        SCOPED_TRACE(name);
        Field f(line);
        auto expect_whole = [&](const char* after) {
            EXPECT_EQ(f.state().row_starts, wrapped_whole(f.h.ui().fonts(), f.text, f.state().wrap_width)) << after;
        };
        expect_whole("built");
        f.key(Key::Home, Mods::Ctrl());
        f.type("Ab ");
        expect_whole("typed at the start");
        for (int i = 0; i < 40; ++i) f.h.key(Key::ArrowDown);
        f.run();
        f.type("inserted");
        expect_whole("typed in the middle");
        for (int i = 0; i < 5; ++i) f.key(Key::Backspace);
        f.key(Key::ArrowUp);
        f.key(Key::Backspace, Mods::Ctrl());
        expect_whole("deleted");
        f.key(Key::End, Mods::Ctrl());
        f.type(" end");
        expect_whole("typed at the end");
    }
    // Longer than a frame cuts: a character typed at its start moves every row after it, cut over frames.
    Field f(std::string(400 * 1024, 'w') + "x");
    f.key(Key::Home, Mods::Ctrl());
    f.type("A");
    f.until_whole();
    EXPECT_EQ(f.state().row_starts, wrapped_whole(f.h.ui().fonts(), f.text, f.state().wrap_width));
}

// Where the caret is painted in the field (it blinks: time moves on until it shows).
Vec2 painted_caret(Field& f) {
    for (int i = 0; i < 4; ++i) {
        f.h.recorder().clear();
        f.one();
        for (const auto& op : f.h.recorder().ops)
            if (op.kind == ui::PaintOp::Line && f.rect.contains(op.rect.center())) return op.rect.center();
        f.h.advance(0.5);
    }
    ADD_FAILURE() << "no caret";
    return {};
}

// Rows of emoji sequences hold as many as fit and break between them; End and a press put the caret between
// clusters, never inside one, so typing there keeps them whole.
TEST(ComposerField, RowsOfEmojiSequencesFillTheWidthAndTheCaretNeverSplitsOne) {
    const std::string family = "👨‍👩‍👧";
    std::string families;
    for (int i = 0; i < 60; ++i) families += family;
    Field f(families);
    const auto rows = f.state().row_starts;
    ASSERT_GT(rows.size(), 2u);
    const double each = ui::text_width(f.h.ui().fonts(), kFont, family);
    const size_t fit = size_t((f.state().wrap_width + 1e-3) / each);
    ASSERT_GT(fit, 1u);
    for (size_t r = 0; r + 1 < rows.size(); ++r) EXPECT_EQ(rows[r + 1] - rows[r], fit * family.size()) << "row " << r;
    // End on the first row, then a character typed there.
    f.key(Key::Home, Mods::Ctrl());
    f.key(Key::End);
    f.type("x");
    const size_t x = f.text.find('x');
    EXPECT_EQ(x % family.size(), 0u) << "typed inside a family";
    EXPECT_EQ(f.text.substr(0, x) + f.text.substr(x + 1), families);

    // A press on the right part of a flag puts the caret after it.
    Field g("Trip 🇫🇷 plans");
    g.key(Key::Home);
    for (int i = 0; i < 5; ++i) g.key(Key::ArrowRight);
    const Vec2 left = painted_caret(g);
    g.key(Key::ArrowRight);
    const Vec2 right = painted_caret(g);
    ASSERT_GT(right.x, left.x + 4);
    g.click({left.x + 0.8f * (right.x - left.x), left.y});
    g.type("x");
    EXPECT_EQ(g.text, "Trip 🇫🇷x plans");
}

// Where shaped text follows Latin text the caret is painted where the row is drawn: a press at the painted
// caret finds the same place, at every place of the row.
TEST(ComposerField, APressAtThePaintedCaretFindsItsPlaceInShapedRows) {
    for (const std::string text : {"Trip to the coast 🇫🇷 plans 👍🏽 ok", "Meeting at 3 会议 at noon ✅ done"}) {
        SCOPED_TRACE(text);
        Field f(text);
        ASSERT_EQ(f.state().row_starts.size(), 1u);
        f.key(Key::Home);
        const int chars = int(kit::utf8::char_count(text));
        for (int place = 0; place <= chars;) {
            const Vec2 at = painted_caret(f);
            f.click(at);
            EXPECT_EQ(f.reader().first, place) << "a press at the caret of " << place << " (x " << at.x << ")";
            f.key(Key::ArrowRight);
            const int next = f.reader().first;
            if (next == place) break;
            place = next;
        }
    }
}

TEST(ComposerField, APasteIsAnsweredInALaterFrameAndLandsWhereTheCaretIsThen) {
    Field f;
    f.type("ab");
    f.h.clipboard().set_text("pasted\x01 text");
    f.h.clipboard().hold = true;
    f.key(Key::V, Mods::Ctrl());
    EXPECT_EQ(f.h.clipboard().waiting(), 1u) << "the clipboard was asked";
    f.run();
    EXPECT_EQ(f.text, "ab") << "nothing waits for the answer";
    f.type("c");
    f.key(Key::ArrowLeft);
    EXPECT_EQ(f.text, "abc");
    f.h.clipboard().hold = false;
    f.run();
    EXPECT_EQ(f.text, "abpasted textc") << "control characters dropped";
    EXPECT_EQ(f.reader(), std::pair(13, 13));
    f.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(f.text, "abc");
}

// A long paste is cut a slice a frame; once whole, its segments and rows are what cutting it all at once
// makes (here: the same text seen first at another width, then wrapped anew at this one).
struct LongPaste {
    const char* name;
    std::string text;
};

std::vector<LongPaste> long_pastes(size_t bytes) {
    std::string lines, words, letters(bytes, 'w');
    for (int i = 0; lines.size() < bytes; ++i)
        lines += "2024-05-0" + std::to_string(i % 9 + 1) + " worker " + std::to_string(i) + ": served in 12 ms\n";
    for (int i = 0; words.size() < bytes; ++i) words += "word" + std::to_string(i) + (i % 5 ? " " : "\t");
    return {{"log lines", lines}, {"one line of words", words}, {"one line without blanks", letters}};
}

void expect_as_if_cut_at_once(Field& f) {
    Field fresh(f.text);
    fresh.until_whole();
    fresh.rect.max.x += 100;
    fresh.one();
    fresh.until_whole();
    // A new width wraps the text anew a slice a frame, the rows not yet wrapped roughly shown meanwhile.
    fresh.rect = f.rect;
    fresh.one();
    EXPECT_FALSE(fresh.state().settled());
    EXPECT_EQ(fresh.state().wrap_width, f.state().wrap_width);
    fresh.until_whole();
    EXPECT_EQ(f.state().starts, fresh.state().starts);
    EXPECT_EQ(f.state().soft, fresh.state().soft);
    EXPECT_EQ(f.state().row_starts, fresh.state().row_starts);
    EXPECT_EQ(f.state().line_starts(), fresh.state().line_starts());
    EXPECT_EQ(f.state().chars, fresh.state().chars);
}

TEST(ComposerField, ALongPasteIsCutAcrossFramesAndEndsAsIfCutAtOnce) {
    for (const auto& [name, pasted] : long_pastes(800 * 1024)) {
        SCOPED_TRACE(name);
        Field f;
        f.type("draft: ");
        f.paste(pasted);
        EXPECT_TRUE(f.text == "draft: " + pasted);
        EXPECT_EQ(f.state().cursor, f.text.size()) << "the caret after the paste";
        EXPECT_FALSE(f.state().settled()) << "the rest is cut in later frames";
        f.until_whole();
        EXPECT_EQ(f.state().cursor, f.text.size());
        expect_as_if_cut_at_once(f);
        // The reader is given the whole text once it is copied, a bounded part a frame.
        for (int i = 0; i < 50 && !(f.node() && f.node()->text == f.text); ++i) f.run();
        ASSERT_TRUE(f.node());
        EXPECT_TRUE(f.node()->text == f.text);
        EXPECT_EQ(f.reader(), std::pair(int(f.text.size()), int(f.text.size())));
        // Typing after it: one more character, told as such.
        f.type("!");
        EXPECT_TRUE(f.text == "draft: " + pasted + "!");
        for (int i = 0; i < 50 && !(f.node()->text == f.text); ++i) f.run();
        EXPECT_TRUE(f.node()->text == f.text);
    }
}

TEST(ComposerField, EditsWhileALongPasteIsCutAreKeptAndUndoTakesThePasteBackInOneStep) {
    for (const auto& [name, pasted] : long_pastes(3 * 1024 * 1024)) {
        SCOPED_TRACE(name);
        Field f;
        f.type("draft");
        f.key(Key::Home);
        f.paste(pasted);
        // Typed at the caret (after the paste, before "draft"), inside the part not yet cut, and at the start
        // (a line of its own: an edit in a long line keeps where the rest of it was cut into pieces).
        f.h.type(" then");
        f.one();
        for (int i = 0; i < 3; ++i) f.h.key(Key::ArrowUp);
        f.run();
        const size_t middle = f.state().cursor;
        ASSERT_LT(middle, pasted.size());
        ASSERT_GE(middle, f.state().pending_from);
        ASSERT_FALSE(f.state().settled());
        f.h.type("@@");
        f.one();
        f.h.key(Key::Home, Mods::Ctrl());
        f.h.key(Key::Enter, Mods::Shift());
        f.h.key(Key::Home, Mods::Ctrl());
        f.run();
        f.type("> ");
        std::string expected = pasted + " thendraft";
        expected.insert(middle, "@@");
        expected = "> \n" + expected;
        EXPECT_EQ(f.text.size(), expected.size());
        EXPECT_TRUE(f.text == expected) << "first differs at " << std::mismatch(f.text.begin(), f.text.end(), expected.begin(), expected.end()).first - f.text.begin() << " middle " << middle;
        f.until_whole();
        EXPECT_EQ(f.text.size(), expected.size());
        EXPECT_TRUE(f.text == expected) << "first differs at " << std::mismatch(f.text.begin(), f.text.end(), expected.begin(), expected.end()).first - f.text.begin() << " middle " << middle;
        expect_as_if_cut_at_once(f);

        // Undo: the typed steps, then the whole paste at once; redo brings it back.
        for (int i = 0; i < 10 && f.text != pasted + "draft"; ++i) f.key(Key::Z, Mods::Ctrl());
        EXPECT_TRUE(f.text == pasted + "draft");
        f.key(Key::Z, Mods::Ctrl());
        EXPECT_EQ(f.text, "draft");
        EXPECT_EQ(f.state().cursor, 0u);
        f.key(Key::Z, Mods::CtrlShift());
        EXPECT_TRUE(f.text == pasted + "draft");
        EXPECT_EQ(f.state().cursor, pasted.size());
        f.until_whole();
        expect_as_if_cut_at_once(f);
    }
}

// A draft of lines, `bytes` long, each line naming `tag`.
std::string lines_of(size_t bytes, const std::string& tag) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) out += tag + " line " + std::to_string(i) + " of the draft\n";
    return out;
}

// Long changes of a long draft undone and redone, each exactly: the whole draft typed over, most of it
// deleted, a quarter deleted, a long paste into its middle, the whole replaced by a longer paste. Where
// the part that goes is longer than what stays, it is not copied out: the history keeps the text it went
// from, and undo puts that very buffer back.
TEST(ComposerField, LongChangesAreUndoneAndRedoneExactly) {
    const std::string draft = lines_of(1536 * 1024, "kept");
    const std::string pasted = lines_of(1200 * 1024, "pasted");
    struct Case {
        const char* name;
        size_t from, to;        // selected before the change
        std::string typed;      // typed over the selection, else
        std::string paste;      // pasted over it, else Delete
        bool keeps_whole;       // the part that went is kept by keeping the text it went from
    };
    const size_t n = draft.size();
    const std::vector<Case> cases = {
        {"typed over all", 0, n, "x", "", true},
        {"most deleted", 100, n - 100, "", "", true},
        {"a quarter deleted", n / 4, n / 2, "", "", false},
        {"pasted into the middle", n / 2, n / 2, "", pasted, false},
        {"all replaced by a paste", 0, n, "", pasted + pasted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Field f(draft);
        f.until_whole();
        const std::string expected = draft.substr(0, c.from) + c.typed + c.paste + draft.substr(c.to);
        auto& st = f.h.ui().temp<ui::EditorState>(f.id);
        st.anchor = c.from, st.cursor = c.to;
        const char* buffer = f.text.data();
        if (!c.typed.empty()) f.type(c.typed);
        else if (!c.paste.empty()) f.paste(c.paste);
        else f.key(Key::Delete);
        ASSERT_TRUE(f.text == expected);
        ASSERT_FALSE(f.state().undo.empty());
        const ui::EditorEdit& step = f.state().undo.back();
        EXPECT_EQ(step.whole != nullptr, c.keeps_whole);
        if (c.keeps_whole) EXPECT_EQ(static_cast<const void*>(step.whole->data()), buffer) << "kept, not copied";
        for (int round = 0; round < 2; ++round) {
            f.key(Key::Z, Mods::Ctrl());
            EXPECT_TRUE(f.text == draft);
            EXPECT_EQ(f.state().anchor, c.from);
            EXPECT_EQ(f.state().cursor, c.to);
            f.key(Key::Z, Mods::CtrlShift());
            EXPECT_TRUE(f.text == expected);
        }
        f.key(Key::Z, Mods::Ctrl());
        if (c.keeps_whole) EXPECT_EQ(static_cast<const void*>(f.text.data()), buffer) << "the same buffer back";
        f.until_whole();
        f.key(Key::End, Mods::Ctrl());
        f.type("!");
        EXPECT_TRUE(f.text == draft + "!") << "the rows followed every swap";
    }
}

// Rounds of a long paste, Ctrl+A, Delete: every cleared draft would stay in the history. It keeps its
// newest steps within its byte limit, dropping the oldest, and those still kept are undone exactly.
TEST(ComposerField, TheHistoryIsBoundedInBytes) {
    Field f;
    const size_t size = 5u << 20;
    const int rounds = 9;  // 45 MB of cleared drafts
    std::vector<std::string> drafts;
    for (int r = 0; r < rounds; ++r) {
        drafts.push_back(lines_of(size, "round " + std::to_string(r)));
        f.paste(drafts.back());
        ASSERT_TRUE(f.text == drafts.back());
        f.key(Key::A, Mods::Ctrl());
        f.key(Key::Delete);
        ASSERT_TRUE(f.text.empty());
    }
    size_t bytes = 0;
    for (const auto& step : f.state().undo) bytes += step.bytes();
    EXPECT_LE(bytes, ui::kEditorHistoryBytes);
    EXPECT_GT(bytes, ui::kEditorHistoryBytes - 2 * size) << "no more dropped than needed";
    // Back through the history: each cleared draft comes back whole, then its paste goes, newest first,
    // until the oldest kept step; the oldest rounds are gone.
    int restored = rounds;
    for (int r = rounds - 1; r >= 0; --r) {
        f.key(Key::Z, Mods::Ctrl());
        if (f.text.empty()) break;
        ASSERT_TRUE(f.text == drafts[size_t(r)]) << "round " << r;
        restored = r;
        f.key(Key::Z, Mods::Ctrl());
        ASSERT_TRUE(f.text.empty());
    }
    EXPECT_LT(restored, rounds - 4) << "the newest rounds are kept";
    EXPECT_GT(restored, 0) << "the oldest rounds were dropped";
    // And forward again to the last.
    for (int i = 0; i < 2 * rounds && !(f.text.empty() && f.state().redo.empty()); ++i) f.key(Key::Z, Mods::CtrlShift());
    EXPECT_TRUE(f.text.empty());
    EXPECT_TRUE(f.state().redo.empty());
}

// A selection becomes the primary selection, and Ctrl+C the clipboard's text, by offering the field's
// own copy of the text: nothing is copied when they are made, and what is typed afterwards does not
// change what other programs are handed.
TEST(ComposerField, ALongSelectionIsOfferedWithoutACopy) {
    const std::string draft = lines_of(3u << 20, "offered");
    Field f(draft);
    f.until_whole();
    f.key(Key::A, Mods::Ctrl());
    const ui::OfferedText& primary = f.h.clipboard().offered(true);
    EXPECT_EQ(primary.buffer.get(), f.state().seen.get()) << "the field's own copy, shared";
    EXPECT_TRUE(primary.view() == draft);
    f.key(Key::C, Mods::Ctrl());
    EXPECT_EQ(f.h.clipboard().offered(false).buffer.get(), f.state().seen.get());
    f.type("typed over");
    EXPECT_EQ(f.text, "typed over");
    EXPECT_NE(f.h.clipboard().offered(true).buffer.get(), f.state().seen.get()) << "the offer kept its copy";
    EXPECT_TRUE(f.h.clipboard().primary() == draft);
    EXPECT_TRUE(std::string(f.h.clipboard().offered(false).view()) == draft);
    // A word selected by a double press in the new text: offered as it is now.
    f.click(f.at(1), 2);
    EXPECT_EQ(f.h.clipboard().primary(), "typed");
}

}  // namespace

namespace {

// A 10 MB line pasted whole is counted in full for the reader once copied, with no further input to bring
// the frames that copy it.
TEST(ComposerField, TheReaderGetsALongPasteWhole) {
    Field f;
    const std::string pasted(10'000'000, 'x');
    f.paste(pasted);
    ASSERT_EQ(f.text.size(), pasted.size());
    // The frames the field and the access layer ask for themselves, as the window draws them.
    for (int i = 0; i < 1000 && f.h.ui().repaint_after() == std::optional<double>(0.0); ++i) f.one();
    ASSERT_TRUE(f.node());
    EXPECT_EQ(f.node()->text.chars(), 10'000'000);
    EXPECT_EQ(f.reader(), std::pair(10'000'000, 10'000'000));
}

// A draft over 64 KB overtyped in one place (its size kept) reaches the reader, and the reader's lines are
// the shown rows, in characters.
TEST(ComposerField, TheReaderGetsAnEditThatKeepsALongDraftsSizeAndItsShownRows) {
    Field g(std::string(70 * 1024, 'a') + " end");
    g.key(Key::Home, Mods::Ctrl());
    g.key(Key::ArrowRight);  // the second character, which a sample of a long text passes over
    g.key(Key::ArrowRight, Mods::Shift());
    g.type("Z");
    ASSERT_EQ(g.text.substr(0, 3), "aZa");
    ASSERT_TRUE(g.node());
    EXPECT_TRUE(g.node()->text == g.text) << "the reader has the overtyped character";

    Field h;
    std::string words;
    for (int i = 0; i < 60; ++i) words += "w\u00F6rd" + std::to_string(i) + " ";
    h.paste(words);
    h.until_whole();
    h.run();
    ASSERT_TRUE(h.node());
    std::vector<int> want;
    for (size_t k = 1; k < h.state().row_starts.size(); ++k)
        want.push_back(int(kit::utf8::char_count(std::string_view(h.text).substr(0, h.state().row_starts[k]))));
    EXPECT_GT(want.size(), 2u);
    ASSERT_TRUE(h.node()->text.p);
    EXPECT_EQ(h.node()->text.p->lines, want);
    // Wrapped anew at another width, the same text is given its new rows.
    h.rect.max.x -= 120;
    h.until_whole();
    h.run();
    want.clear();
    for (size_t k = 1; k < h.state().row_starts.size(); ++k)
        want.push_back(int(kit::utf8::char_count(std::string_view(h.text).substr(0, h.state().row_starts[k]))));
    EXPECT_EQ(h.node()->text.p->lines, want);
}

// PageDown and PageUp go by nine tenths of the field's height, as GtkTextView's do.
TEST(ComposerField, PageKeysMoveByTheFieldsHeight) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
    Field f(text);
    f.key(Key::Home, Mods::Ctrl());
    f.key(Key::PageDown);
    const size_t rows = size_t(std::lround(f.rect.height() * 0.9f / kLine));
    EXPECT_EQ(f.state().cursor, text.find("line " + std::to_string(rows) + "\n"));
    f.key(Key::PageUp);
    EXPECT_EQ(f.state().cursor, 0u);
}

}  // namespace
