// A turn's tool steps folded into one group row: the header (live label with spinner and running time,
// or the summary), the open card listing each step and the texts between them, and a step's output.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "transcript/transcript.hpp"
#include "ui/ui.hpp"

namespace desk::chat {

// A member's height inside the open card at the card's width.
float card_row_h(ui::Ui& ui, const transcript::Entry& member, float width);
// A group row's height for the column width: 42 closed.
float group_height(ui::Ui& ui, const std::vector<transcript::Entry>& entries, std::span<const std::size_t> members,
                   bool open, float width);

struct GroupPaint {
    std::span<const std::size_t> members;
    bool live = false;
    bool open = false;
    double run_start = 0;  // the thread's last send
    double now = 0;
    ui::Id key;  // the group's identity
};

// Paints the group with its top at y; flips a clicked step's open flag at once and returns whether
// the header was clicked (the caller flips the group after all rows are painted).
bool paint_group(ui::Ui& ui, ui::Painter& p, const ui::Rect& view, std::vector<transcript::Entry>& entries,
                 const GroupPaint& g, float x, float y, float width);

}  // namespace desk::chat
