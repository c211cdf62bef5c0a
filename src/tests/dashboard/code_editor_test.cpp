// The studio's code editor headless: the caret stays in view (Ctrl+End, page keys), undo and redo, pasted
// control bytes, and the line table that follows edits matching one built from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/editor.hpp"
#include "dashboard/studio.hpp"
#include "ui/harness.hpp"

using ui::EditorState;
using dashboard::Studio;
using ui::Key;
using ui::Mods;
using ui::Rect;
using ui::Vec2;

namespace {

// The code view of a 1280 x 800 studio: the left edge of its first character.
constexpr Vec2 kCodeStart{294 + 54 + 4 + 0.5f, 88 + 42 + 4 + 5};

std::string numbered_lines(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += "line " + std::to_string(i) + (i < n ? "\n" : "");
    return t;
}

struct CodeView {
    ui::Harness h{{1280, 800}};
    Studio s = Studio::make();
    Rect view;

    explicit CodeView(std::string text) {
        s.documents.push_back(dashboard::Document::make("t.txt", text));
        s.active = s.documents.size() - 1;
        run();
        // The view: the clip of the first line's number.
        for (auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == "1") view = op.clip;
        h.click(kCodeStart);
        run();
    }
    std::string& text() { return s.documents[s.active].text; }
    void run() {
        h.settle([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); });
        h.run([&](ui::Ui& ui) { s.paint(ui, ui.screen_rect(), {}); }, 2);  // the scroll follows the caret
    }
    void key(Key k, Mods m = {}) {
        h.key(k, m);
        run();
    }
    void type(const std::string& t) {
        h.type(t);
        run();
    }
    // Where a painted text lies this frame, if it was painted inside the view.
    std::optional<Rect> shown(std::string_view text) {
        for (auto& op : h.recorder().ops)
            if (op.kind == ui::PaintOp::Text && op.text == text && op.rect.min.y >= view.min.y &&
                op.rect.max.y <= view.max.y)
                return op.rect;
        return std::nullopt;
    }
};

TEST(StudioCodeEditor, CtrlEndThenTypingEditsAVisibleLine) {
    CodeView v(numbered_lines(400));
    ASSERT_GT(v.view.height(), 200);
    ASSERT_TRUE(v.shown("1"));
    v.key(Key::End, Mods::Ctrl());
    v.type("Z");
    ASSERT_TRUE(v.text().ends_with("line 400Z"));
    // The edited line and its number are painted inside the view; the first line has scrolled away.
    EXPECT_TRUE(v.shown("line 400Z"));
    EXPECT_TRUE(v.shown("400"));
    EXPECT_FALSE(v.shown("1"));
    v.key(Key::Home, Mods::Ctrl());
    v.type("A");
    EXPECT_TRUE(v.text().starts_with("Aline 1\n"));
    EXPECT_TRUE(v.shown("Aline 1"));
}

TEST(StudioCodeEditor, PageKeysMoveByAViewAndKeepTheCaretShown) {
    CodeView v(numbered_lines(400));
    v.key(Key::PageDown);
    v.key(Key::PageDown);
    v.type("P");
    size_t at = v.text().find('P');
    ASSERT_NE(at, std::string::npos);
    size_t line = size_t(std::count(v.text().begin(), v.text().begin() + long(at), '\n')) + 1;
    // Two pages of a view more than ten lines high.
    EXPECT_GT(line, 20u);
    EXPECT_LT(line, 100u);
    EXPECT_TRUE(v.shown("Pline " + std::to_string(line)));
    v.key(Key::Backspace);
    v.key(Key::PageUp);
    v.key(Key::PageUp);
    v.key(Key::PageUp);  // past the top: the first line
    v.type("Q");
    EXPECT_TRUE(v.text().starts_with("Qline 1\n"));
    EXPECT_TRUE(v.shown("Qline 1"));
}

TEST(StudioCodeEditor, UndoAndRedoStepThroughEdits) {
    CodeView v("");
    v.type("ab");
    v.type("c");  // typing in a row is one step
    v.key(Key::Enter);
    v.type("de");
    ASSERT_EQ(v.text(), "abc\nde");
    struct Step {
        Key key;
        Mods mods;
        const char* text;
    };
    const Step steps[] = {
        {Key::Z, Mods::Ctrl(), "abc\n"},       {Key::Z, Mods::Ctrl(), "abc"},
        {Key::Z, Mods::Ctrl(), ""},            {Key::Z, Mods::Ctrl(), ""},  // nothing more to undo
        {Key::Z, Mods::CtrlShift(), "abc"},    {Key::Y, Mods::Ctrl(), "abc\n"},
        {Key::Y, Mods::Ctrl(), "abc\nde"},     {Key::Y, Mods::Ctrl(), "abc\nde"},  // nothing more to redo
        {Key::Z, Mods::Ctrl(), "abc\n"},
    };
    for (const Step& s : steps) {
        v.key(s.key, s.mods);
        EXPECT_EQ(v.text(), s.text);
    }
    // Typing after an undo ends the redo branch; the caret is where the undone text was.
    v.type("x");
    EXPECT_EQ(v.text(), "abc\nx");
    v.key(Key::Y, Mods::Ctrl());
    EXPECT_EQ(v.text(), "abc\nx");
    // Undoing a replaced selection brings back what was selected.
    v.key(Key::A, Mods::Ctrl());
    v.type("q");
    EXPECT_EQ(v.text(), "q");
    v.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(v.text(), "abc\nx");
}

TEST(StudioCodeEditor, PasteDropsControlBytesButKeepsLinesAndTabs) {
    EXPECT_EQ(ui::editor_paste("a\x1b[31mb\r\nc\td\x7f\x01"), "a[31mb\nc\td");
    EXPECT_EQ(ui::editor_paste("é\n"), "é\n");
    CodeView v("");
    v.h.clipboard().set_text("x\x1b\ty\r\nz\x08");
    v.key(Key::V, Mods::Ctrl());
    EXPECT_EQ(v.text(), "x\ty\nz");
}

// The line table an editor keeps after a run of edits equals the one it builds for the final text at once:
// line starts, widths, and the colouring state carried into each line (open strings and tags), also where
// edits land inside, across and between the pieces a long line is kept in.
TEST(StudioCodeEditor, LinesFollowEditsAsIfBuiltAfresh) {
    struct Change {
        size_t at, remove;
        std::string insert;
    };
    std::string tags;
    for (int i = 0; i < 600; ++i) tags += "<i n='" + std::to_string(i) + "'>" + std::to_string(i) + "</i>";
    const Change changes[] = {
        {0, 0, "'"},                // opens a string that runs to the end
        {0, 1, ""},                 // and closes it again
        {5, 0, "\n\n<tag"},          // new lines and an open tag
        {12, 3, "é\"\n"},            // a replacement across lines with a quote
        {3, 20, ""},                // a removal across several lines
        {0, 0, "<a href='x\ny'>\n"}, // a string over a line feed inside a tag
        {20, 0, tags},              // a long line of tags pasted into a line
        {9000, 0, "'"},             // a quote deep in it opens a string to its end
        {4000, 0, "é"},             // a character typed far before it
        {3000, 9000, ""},           // a removal across its pieces
        {5000, 0, "\n"},            // a line feed splitting it
        {2000, 0, tags + "\n" + tags}, // pasted into it again, two long lines
        {100, 0, std::string(5000, 'x')},
    };
    std::string text = "<p>one</p>\n'two'\n<b>three</b>\n#{four}\n\nfive";
    ui::Harness h({600, 400});
    ui::EditorOptions o;
    o.colour_line = [](std::string_view line, uint32_t state, ui::LayoutJob& out) {
        return studio::colour_line(line, state, 14, out);
    };
    o.font = {"Pellary Code", 14};
    o.line_height = 20;
    const Rect r = Rect::from_xywh(0, 0, 600, 400);
    for (const Change& c : changes) {
        const size_t at = std::min(c.at, text.size());
        text.replace(at, std::min(c.remove, text.size() - at), c.insert);
        std::string fresh = text;
        h.frame([&](ui::Ui& ui) {
            ui::editor(ui, r, ui::id("kept"), text, o);
            ui::editor(ui, r, ui::id("fresh", int64_t(&c - changes)), fresh, o);
        });
        const EditorState* kept = h.ui().get_temp<EditorState>(ui::id("kept"));
        const EditorState* made = h.ui().get_temp<EditorState>(ui::id("fresh", int64_t(&c - changes)));
        ASSERT_TRUE(kept && made);
        ASSERT_EQ(kept->line_starts(), made->line_starts()) << c.at;
        for (size_t k = 0; k < made->lines.size(); ++k) {
            EXPECT_EQ(kept->line_state(k), made->line_state(k)) << c.at << " line " << k;
            EXPECT_NEAR(kept->line_width(k), made->line_width(k), 1e-6 * made->line_width(k)) << c.at << " line " << k;
        }
        // The states are those of colouring the text from its start; a line's width is its whole layout's.
        ui::LayoutJob scratch;
        const size_t last = made->line_starts().back();
        uint32_t state = studio::colour_line(std::string_view(text).substr(0, last), 0, 14, scratch);
        EXPECT_EQ(made->line_state(made->lines.size() - 1), state) << c.at;
        const size_t first_end = text.find('\n');
        EXPECT_NEAR(made->line_width(0), h.ui().text_size(o.font, text.substr(0, first_end)).x,
                    1e-4 * made->line_width(0));
        // No piece of a long line is far over its limit.
        for (size_t j = 0; j + 1 < kept->starts.size(); ++j) EXPECT_LE(kept->starts[j + 1] - kept->starts[j], 2052u);
    }
}

// A long line is coloured, laid out and painted only where the view shows it, and what is painted there is
// what a layout of the whole line puts there: the same characters, colours and positions.
TEST(StudioCodeEditor, ALongLineShowsWhatAWholeLayoutShowsThere) {
    std::string line;
    for (int i = 0; i < 4000; ++i) line += "<b id='n" + std::to_string(i) + "'>item " + std::to_string(i) + "</b>";
    const size_t mid = line.size() / 2;
    line.insert(mid, "'" + std::string(6000, 's') + "' ");  // a string over several pieces
    CodeView v("first\n" + line + "\nlast");
    // The caret to the middle of the long line, just after the string, and into view.
    const size_t target = 6 + mid + 6002 + 40;
    v.h.frame([&](ui::Ui& ui) {
        auto& st = ui.temp<EditorState>(ui::id("code-document", int64_t(v.s.active)));
        st.cursor = st.anchor = target;
        v.s.paint(ui, ui.screen_rect(), {});
    });
    v.key(Key::ArrowRight);
    v.key(Key::ArrowRight);
    v.key(Key::ArrowRight);
    v.key(Key::ArrowLeft);  // the view has scrolled sideways to the caret and stays there
    // The whole line laid out and coloured at once, as the reference.
    ui::LayoutJob job;
    studio::colour_line(line, 0, v.s.code_font_size, job);
    const auto whole = ui::layout(v.h.ui().fonts(), job);
    std::vector<float> x_of(line.size() + 1, -1);
    for (const auto& g : whole.glyphs) x_of[g.byte] = g.x;
    // The painted runs of the long line (the second row), in order; the first one's byte is found from the
    // left edge of the text, which the caret's scroll put far to the left of the view.
    std::vector<const ui::PaintOp*> runs;
    float row_y = -1;
    for (auto& op : v.h.recorder().ops) {
        // Texts of the code area: right of the line numbers, inside the view.
        if (op.kind != ui::PaintOp::Text || op.rect.max.x < v.view.min.x + 54 || op.rect.min.x > v.view.max.x ||
            op.rect.min.y < v.view.min.y || op.rect.max.y > v.view.max.y)
            continue;
        if (row_y < 0) row_y = op.rect.min.y;
        if (std::fabs(op.rect.min.y - row_y) < 1) runs.push_back(&op);
    }
    ASSERT_GE(runs.size(), 2u);
    std::string shown;
    for (auto* op : runs) shown += op->text;
    ASSERT_LT(shown.size(), 3 * 2052u);  // only the pieces that reach into the view
    const size_t from = line.find(shown);
    ASSERT_NE(from, std::string::npos);
    EXPECT_NE(shown.find("sss' "), std::string::npos);  // the string's end, coloured from its start
    EXPECT_LE(from, target - 6);
    EXPECT_GE(from + shown.size(), target - 6);
    // Every run sits where the whole layout puts its first character, in the colour the whole line gives it.
    const float left = runs[0]->rect.min.x - x_of[from];
    size_t at = from;
    for (auto* op : runs) {
        ASSERT_GE(x_of[at], 0);
        EXPECT_NEAR(op->rect.min.x, left + x_of[at], 0.5f) << op->text;
        const auto& sections = job.sections;
        const auto sec = std::find_if(sections.begin(), sections.end(), [&](auto& s) { return s.end > at; });
        ASSERT_NE(sec, sections.end());
        EXPECT_EQ(op->color, sec->format.color) << op->text;
        at += op->text.size();
    }
}

// Pasting a long line, typing in it, and undoing and redoing both give back exactly the texts before.
TEST(StudioCodeEditor, UndoAndRedoOfALongPasteRestoreTheText) {
    CodeView v("a\nb");
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<p class='x'>" + std::to_string(i) + "</p>";
    v.h.clipboard().set_text(big);
    v.key(Key::V, Mods::Ctrl());
    ASSERT_EQ(v.text(), big + "a\nb");
    v.key(Key::ArrowLeft);
    v.type("yz");
    const std::string typed = v.text();
    ASSERT_EQ(typed, big.substr(0, big.size() - 1) + "yz>a\nb");
    v.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(v.text(), big + "a\nb");
    v.key(Key::Z, Mods::Ctrl());
    EXPECT_EQ(v.text(), "a\nb");
    v.key(Key::Y, Mods::Ctrl());
    EXPECT_EQ(v.text(), big + "a\nb");
    v.key(Key::Y, Mods::Ctrl());
    EXPECT_EQ(v.text(), typed);
}

// A long document lays out and paints only the rows in view.
TEST(StudioCodeEditor, OnlyRowsInViewArePainted) {
    CodeView v(numbered_lines(100000));
    size_t painted = 0;
    for (auto& op : v.h.recorder().ops)
        if (op.kind == ui::PaintOp::Text && op.text.starts_with("line ")) ++painted;
    EXPECT_GT(painted, 10u);
    EXPECT_LT(painted, 100u);
    const EditorState* st = nullptr;
    v.h.frame([&](ui::Ui& ui) {
        v.s.paint(ui, ui.screen_rect(), {});
        st = ui.get_temp<EditorState>(ui::id("code-document", int64_t(v.s.active)));
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(st->starts.size(), 100000u);
    EXPECT_LT(st->count, 100u);
}

}  // namespace
