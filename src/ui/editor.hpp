// A multi-line text editor over a std::string for long texts: the studio's code view (each character in its
// own colour through the caller's colouring function, rows at their own line height) and the composers (plain
// text wrapped at the field's width). Only the rows inside the clip are laid out, and only when the text, the
// font, the width or the visible rows change; a long change (a paste) is cut into rows a slice a frame. Keys,
// clicks and history follow the desktop's own text fields.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace ui {

struct EditorOptions {
    // Appends the coloured runs of a line, or of a piece of a long line, to `out`, starting from the colouring
    // state at its start, and returns the state at its end (a string or tag left open), so an edit recolours
    // only what it reaches. Pieces are cut between characters, so colouring must carry all it needs in the state.
    std::function<uint32_t(std::string_view line, uint32_t state, LayoutJob& out)> colour_line;
    FontId font;
    Color text = Color::grey(194);  // without a colouring function
    float line_height = 0;
    Vec2 margin{4, 4};
    Color caret = Color::grey(232);
    Color selection = Color::from_straight(43, 89, 255, 110);
    bool tabs = true;  // Tab types a tab; without, it moves the focus on
    // The editor reacts over the text's whole size (its owner scrolls the view); without, only over
    // the part inside the clip (a field that scrolls its text inside itself).
    bool whole_area = true;
    bool vertical_keys = true;       // Up and Down move the caret; without, they are the owner's
    bool end_after_change = false;  // a text its owner changed puts the caret at its end
    // Enter breaks the line; without, only Shift+Enter does and a plain Enter is left to the owner.
    bool enter_breaks = true;
    // Rows wrap at the rectangle's width (less the margins), at line break opportunities: the text then
    // scrolls only vertically, and Up and Down move by shown row. Wrapped text is coloured without state.
    bool wrap = false;
    // A one-line field: pasted line feeds and tabs become blanks, and Enter (with Shift too) is the owner's.
    bool one_line = false;
    // A password: what it holds never leaves it (no copy, cut or primary selection), and it keeps no history.
    bool secret = false;
};

// One change of the text, kept for undo and redo. What it inserted is still in the text while it can be
// undone: only its length is kept, and its bytes are taken out when it is undone (for redo), so a long
// paste is not kept twice. A long part that goes (a cleared draft, an undone paste) is not copied out:
// the whole text it goes from is kept instead when that is cheaper, and undo and redo swap it back.
struct EditorEdit {
    size_t at = 0;
    std::string removed, inserted;  // unless `whole` stands for them
    size_t length = 0;              // of what it inserted
    size_t removed_length = 0;
    // The whole text on the step's other side: before it while it can be undone, after it while it can
    // be redone.
    std::shared_ptr<std::string> whole;
    size_t cursor_before = 0, anchor_before = 0;
    bool typing = false;  // plain typing: the next typed text at its end may join it
    double when = 0;      // when it was last typed into
    // What the step holds in memory.
    size_t bytes() const { return removed.size() + inserted.size() + (whole ? whole->size() : 0); }
};

// The history keeps at most this many steps, and drops its oldest ones while it holds more than this many
// bytes (the newest step is always kept, so the last change can be undone whatever its size).
inline constexpr size_t kEditorHistorySteps = 1000;
inline constexpr size_t kEditorHistoryBytes = 32u << 20;

// What the editor keeps between frames under its identity: caret, selection, history, and the text cut
// into segments. A segment is a line, or a piece of a long line (the next piece continues the same line), so
// an edit in a long line measures and colours a few pieces, and a frame lays out only the pieces in view.
struct EditorState {
    size_t cursor = 0, anchor = 0;
    std::optional<double> goal_x;  // where Up and Down aim, kept while they repeat
    std::vector<EditorEdit> undo, redo;
    // Presses in quick succession at one place: 2 selects a word, 3 a line.
    double last_press = -1;
    Vec2 last_press_at;
    int presses = 0;
    bool select_to_primary = false;  // the selection changed: it becomes the primary selection once settled
    // The last frame's press came before the editor had the keyboard: the caret stays where it pressed when
    // the keyboard comes.
    bool pressed_unfocused = false;

    // A copy of the text's beginning (the whole text, but for what a long change left still to copy), by
    // which a text its owner changed is told from one this editor left; the text's size as it was left.
    // The primary selection offers its bytes: an offered copy is left to the offer and a new one begun.
    std::shared_ptr<std::string> seen;
    size_t size = 0;
    size_t chars = 0;  // the text's characters, kept up with each edit
    uint64_t revision = 0;  // counts the text's changes, its owner's too
    // The shown rows as assistive technologies read them (their starts in characters), made again when
    // `rows_revision` (counting changes of the rows) moved on.
    uint64_t rows_revision = 0, access_rows_of = UINT64_MAX;
    std::shared_ptr<const std::vector<int>> access_rows;
    // The editor's own change not yet followed by the segments: [at, at + removed) became [at, at + inserted).
    struct Change {
        size_t at = 0, removed = 0, inserted = 0, removed_chars = 0;
    };
    std::optional<Change> change;
    // Per segment its start, whether it continues the line before (no line feed between), its width, and the
    // colouring state at its start.
    std::vector<uint32_t> starts{0}, states{0};
    std::vector<uint8_t> soft{0};
    std::vector<double> widths{0};
    std::vector<uint32_t> lines{0};  // the first segment of each line
    // Wrapped: where every shown row starts (each segment starts one), for `wrap_width`.
    std::vector<uint32_t> row_starts{0};
    float wrap_width = 0;
    double widest = 0;
    FontId font;
    float line_height = 0;
    double probe = -1;  // a fixed line's width in the font: all widths are measured again when it changes
    int font_rebuilds = -1;  // the font book's faces as measured with: widths are measured again when they change
    bool fresh = false;  // the segments describe the text in `font`
    // Bytes of a long change not cut exactly yet, cut kSlice bytes a frame: there the segments are rough soft
    // pieces of about a row, shown empty. The span begins where an exact cut would begin a segment.
    size_t pending_from = 0, pending_to = 0;
    bool settled() const { return pending_from >= pending_to; }
    // The laid-out rows [first, first + count): unwrapped, each holds the segments [from, to) of its line that
    // reach into the clip, laid out from x (points from the line's start); wrapped, the bytes [from, to).
    struct Row {
        uint32_t from = 0, to = 0;
        double x = 0;
        std::shared_ptr<const Galley> galley;
        bool rtl = false;  // its paragraph reads right to left
        bool operator==(const Row& o) const { return from == o.from && to == o.to; }
    };
    size_t first = 0, count = 0;
    std::vector<Row> rows;
    bool rows_fresh = false;
    // An input method's composition as last shown at the caret (followed into view when it changes), and
    // where what it commits goes when a press ended it.
    std::string composing;
    size_t composing_cursor = 0;
    std::optional<size_t> compose_at;
    // What the access layer was last told: caret and anchor in bytes and in characters.
    size_t told_cursor = SIZE_MAX, told_anchor = SIZE_MAX;
    int told_cursor_chars = 0, told_anchor_chars = 0;

    // Line facts for inspection: where each line starts, its width and the colouring state at its start.
    std::vector<uint32_t> line_starts() const;
    double line_width(size_t line) const;
    uint32_t line_state(size_t line) const { return states[lines[line]]; }
};

struct EditorResponse : Response {
    Vec2 content;      // the text's size with the margins: the widest line (wrapped: the width) by every row
    size_t lines = 1;  // line feeds plus one
    size_t rows = 1;   // shown rows: lines, or wrapped rows
    // The caret's rectangle when keys moved it or changed the text: the owner scrolls it into view.
    std::optional<Rect> reveal;
    uint64_t revision = 0;  // changes with every change of the text (`EditorState::revision`)
};

// Draws and edits `text` from `rect`'s top-left (the text's origin, minus the margin); the editor reacts over
// `rect` grown to the text's size. Typing, Enter (a line feed; with `enter_breaks` off only Shift+Enter), Tab
// (a tab character), Backspace, Delete, arrows, Home, End, PageUp, PageDown (a page is nine tenths of the clip's height), with
// Shift to select and Ctrl to go by words (Ctrl+Backspace and Ctrl+Delete delete a word); Ctrl+A/C/X/V,
// Ctrl+Insert (copy), Shift+Insert (paste), Shift+Delete (cut); Ctrl+Z undo (typing in steps of words or
// pauses), Ctrl+Shift+Z and Ctrl+Y redo; a press places the caret (Shift extends), a drag selects, a double
// press selects a word and a triple press a line; a middle click pastes the primary selection there, which
// a selection made here becomes. Pastes are asked for and arrive in a later frame. `changed` is set when the
// text changed.
EditorResponse editor(Ui& ui, const Rect& rect, Id id, std::string& text, const EditorOptions& options);

// Keeps what may be pasted into a text: line feeds and tabs stay, other control characters go.
std::string editor_paste(std::string pasted);

// Word boundaries as Ctrl with the arrows sees them: the start of the word at or before `pos`, and the
// end of the word at or after it.
size_t word_before(std::string_view text, size_t pos);
size_t word_after(std::string_view text, size_t pos);

}  // namespace ui
