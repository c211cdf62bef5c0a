// One line of source code in the monospace face with a small language-independent colouring:
// comment lines, strings, numbers, a fixed keyword set and capitalised names. No state is kept
// between lines, so strings and comments are never followed across them.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace desk::code {

enum class Token : uint8_t { Comment, String, Number, Keyword, TypeName, Name, Other };

struct Piece {
    std::string_view text;
    Token kind;
    bool operator==(const Piece&) const = default;
};

// The line cut into tokens from left to right (a comment line is one token).
std::vector<Piece> tokens(std::string_view line);
ui::Color token_color(Token kind);
// The line as one unwrapped job in "Pellary Code" at the size, one run per token.
ui::LayoutJob line_job(std::string_view line, float size);
// The start of the line that can reach `room` points right of its left edge at the size: all a painter
// clipped there shows, so a line of a megabyte is coloured and laid out as far as one row can show.
std::string_view visible_part(std::string_view line, float room, float size);

// Paints the line with its left edge at x and its vertical centre at y; an empty line paints nothing.
void code_line(ui::Painter& p, std::string_view line, float x, float y, float size);
// The same for a line laid out before.
void paint_line(ui::Painter& p, const ui::Galley& line, float x, float y);

}  // namespace desk::code
