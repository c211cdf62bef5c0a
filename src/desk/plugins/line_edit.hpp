// The frameless single-line field of the plugins page (the GitHub link and the search).
#pragma once
#include <string>
#include <string_view>

#include "ui/ui.hpp"

namespace desk::plugins {

inline constexpr float LINE_EDIT_SIZE = 14;

// Paints the field in the rectangle; true when Enter was pressed as it lost focus this frame.
bool line_edit(ui::Ui& ui, const ui::Rect& rect, std::string& text, std::string_view hint,
               std::string_view id);

}  // namespace desk::plugins
