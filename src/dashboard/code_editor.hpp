// A multi-line editor for the studio's code view that draws its text through a layout function, so every
// character can carry its own colour and the rows their own line height (the toolkit's text field draws
// one colour at the font's own spacing).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace dashboard {

struct CodeEditorOptions {
    // Lays out the whole text; the editor places its caret from the laid-out glyphs.
    std::function<ui::LayoutJob(std::string_view)> layouter;
    ui::FontId font;
    float line_height = 0;
    ui::Vec2 margin{4, 4};
    ui::Color caret = ui::Color::grey(232);
    ui::Color selection = ui::Color::from_straight(43, 89, 255, 110);
};

// Where the caret and selection sit; kept in the toolkit's temporary memory under the editor's identity.
struct CodeEditorState {
    size_t cursor = 0, anchor = 0;
};

// Draws and edits `text` in `rect` (its top-left is the text's origin, minus the margin). Typing, Enter
// (a line feed), Tab (a tab character), Backspace, Delete, arrows with Shift, Home, End, Ctrl+A/C/X/V and
// pointer placing and dragging. `changed` is set when the text changed this frame.
ui::Response code_editor(ui::Ui& ui, const ui::Rect& rect, ui::Id id, std::string& text,
                         const CodeEditorOptions& options);

}  // namespace dashboard
