// A multi-line editor for the studio's code view that colours its text line by line through the caller's
// colouring function, so every character can carry its own colour and the rows their own line height (the
// toolkit's text field draws one colour at the font's own spacing). Only the rows inside the clip are laid
// out, and only when the text, the font or the visible rows change.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace dashboard {

struct CodeEditorOptions {
    // Appends the coloured runs of a line, or of a piece of a long line, to `out`, starting from the colouring
    // state at its start, and returns the state at its end (a string or tag left open), so an edit recolours
    // only what it reaches. Pieces are cut between characters, so colouring must carry all it needs in the state.
    std::function<uint32_t(std::string_view line, uint32_t state, ui::LayoutJob& out)> colour_line;
    ui::FontId font;
    float line_height = 0;
    ui::Vec2 margin{4, 4};
    ui::Color caret = ui::Color::grey(232);
    ui::Color selection = ui::Color::from_straight(43, 89, 255, 110);
    bool tabs = true;  // Tab types a tab; without, it moves the focus on
    // The editor reacts over the text's whole size (its owner scrolls the view); without, only over
    // the part inside the clip (a field that scrolls its text inside itself).
    bool whole_area = true;
    bool vertical_keys = true;       // Up and Down move the caret; without, they are the owner's
    bool end_after_change = false;  // a text its owner changed puts the caret at its end
};

// One change of the text, kept for undo and redo.
struct CodeEdit {
    size_t at = 0;
    std::string removed, inserted;
    size_t cursor_before = 0, anchor_before = 0;
    bool typing = false;  // plain typing: the next typed text at its end joins it
};

// What the editor keeps between frames under its identity: caret, selection, history, and the text cut
// into segments. A segment is a line, or a piece of a long line (the next piece continues the same line), so
// an edit in a long line measures and colours a few pieces, and a frame lays out only the pieces in view.
struct CodeEditorState {
    size_t cursor = 0, anchor = 0;
    std::vector<CodeEdit> undo, redo;

    // The text as last seen; per segment its start, whether it continues the line before (no line feed
    // between), its width, and the colouring state at its start.
    std::string seen;
    std::vector<uint32_t> starts{0}, states{0};
    std::vector<uint8_t> soft{0};
    std::vector<double> widths{0};
    std::vector<uint32_t> lines{0};  // the first segment of each line
    double widest = 0;
    ui::FontId font;
    float line_height = 0;
    double probe = -1;  // a fixed line's width in the font: all widths are measured again when it changes
    bool fresh = false;  // the segments describe `seen` in `font`
    // The laid-out lines [first, first + count): each row holds the segments [from, to) of its line that
    // reach into the clip, laid out from x (points from the line's start).
    struct Row {
        uint32_t from = 0, to = 0;
        double x = 0;
        std::shared_ptr<const ui::Galley> galley;
        bool operator==(const Row& o) const { return from == o.from && to == o.to; }
    };
    size_t first = 0, count = 0;
    std::vector<Row> rows;
    bool rows_fresh = false;

    // Line facts for inspection: where each line starts, its width and the colouring state at its start.
    std::vector<uint32_t> line_starts() const;
    double line_width(size_t line) const;
    uint32_t line_state(size_t line) const { return states[lines[line]]; }
};

struct CodeEditorResponse : ui::Response {
    ui::Vec2 content;  // the text's size with the margins: the widest line by every row
    size_t lines = 1;  // line feeds plus one
    // The caret's rectangle when keys moved it or changed the text: the owner scrolls it into view.
    std::optional<ui::Rect> reveal;
};

// Draws and edits `text` from `rect`'s top-left (the text's origin, minus the margin); the editor reacts over
// `rect` grown to the text's size. Typing, Enter (a line feed), Tab (a tab character), Backspace, Delete,
// arrows with Shift, Home, End, PageUp, PageDown (a page is the clip's height), Ctrl+A/C/X/V, Ctrl+Z undo,
// Ctrl+Shift+Z and Ctrl+Y redo, pointer placing and dragging. `changed` is set when the text changed.
CodeEditorResponse code_editor(ui::Ui& ui, const ui::Rect& rect, ui::Id id, std::string& text,
                               const CodeEditorOptions& options);

// Keeps what may be pasted into a code text: line feeds and tabs stay, other control characters go.
std::string code_paste(std::string_view pasted);

}  // namespace dashboard
