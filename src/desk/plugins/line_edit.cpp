// The plugins page's single-line text field.
#include "desk/plugins/line_edit.hpp"

#include "desk/glass/glass.hpp"

namespace desk::plugins {

// Styles the shared text field with fixed font and greys, edits the caller's string in place, and
// reports only the frame in which Enter ended the editing.
bool line_edit(ui::Ui& ui, const ui::Rect& rect, std::string& text, std::string_view hint,
               std::string_view id) {
    ui::TextFieldOptions options;
    options.font = glass::font(LINE_EDIT_SIZE);
    options.text_color = ui::Color::grey(237);
    options.hint_color = ui::Color::grey(150);
    options.hint = hint;
    auto painter = ui.painter();
    return ui.text_field(painter, rect, ui::id(id), text, options).lost_focus_with_enter;
}

}  // namespace desk::plugins
