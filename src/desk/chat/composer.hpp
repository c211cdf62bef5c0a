// The multi-line text area of both composers.
#pragma once
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace desk::chat {

// Draws the field for `text` in `rect`. A plain Enter inserts nothing (Shift+Enter breaks the line);
// true when the field has the focus and Enter was pressed without Shift this frame. With `popup`, a
// popup over the field takes Up and Down.
bool text_area(ui::Ui& ui, ui::Painter& p, const ui::Rect& rect, std::string& text, std::string_view hint, ui::Id id,
               bool popup = false);

}  // namespace desk::chat
