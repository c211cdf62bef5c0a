// One transcript entry painted inside the row the transcript view reserved for it: the user's bubble,
// the answer as markdown with its copy button or live dot, the "Thinking" line, the approval card and
// its answered line, notices and errors. Painting changes nothing; what the user did comes back.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "desk/chat/inline.hpp"
#include "desk/chat/markdown.hpp"
#include "transcript/transcript.hpp"
#include "ui/ui.hpp"

namespace desk::chat {

// What a painted entry reports.
struct EntryAction {
    enum class Kind : std::uint8_t { none, copy_text, answer };
    Kind kind = Kind::none;
    std::string text;    // copy_text: the whole text of the entry
    bool allow = false;  // answer
    bool operator==(const EntryAction&) const = default;
};

// Which entry of which thread: keeps the widgets of two threads apart.
struct EntryKey {
    bool chat = true;
    std::size_t thread = 0;
    std::size_t entry = 0;
};

// The links painted this frame (screen rectangle, address), emptied by the transcript view before
// it paints and read by it afterwards.
extern thread_local Links LINKS;

// The transcript as a place the keyboard rests, as a reader's view: it takes the keys that scroll it.
inline ui::Id transcript_id() { return ui::id("transcript_reader"); }

// The row height the transcript view reserves for an entry (tool entries have none: groups show them).
float entry_height(ui::Ui& ui, const transcript::Entry& entry, float width, bool live, bool marked);

// Lays out what is not laid out yet of an answer entry's markdown between from and to (screen y, the
// row's top at `top`); what grew above `anchor` is what the caller moves its scroll offset by.
Growth reveal_answer(ui::Ui& ui, const transcript::Entry& entry, float width, float top, float from, float to,
                     float anchor);

// The transcript's row heights from frame to frame. Opening a long thread lays out only the entries
// near the viewport; the others keep an estimate until they come near it. A row measured once keeps
// that height while it is far from the view; the rows near the view and those of the last turn are
// measured again every frame (their layouts are cached), so a change to them shows at once.
struct RowHeights {
    bool chat = true;
    std::size_t thread = static_cast<std::size_t>(-1);
    float width = -1;
    std::uint64_t replaced = 0;             // the thread's count of wholesale entry replacements
    std::vector<std::uint8_t> measured;     // per entry
    std::vector<float> exact;               // per entry: its height when last measured
    std::vector<float> group;               // per entry that starts a group: the group's height, NaN before
    std::vector<float> guess;               // per entry: the estimate of its text's height
    std::vector<std::size_t> guessed_size;  // per entry: the text size that estimate is for
    std::vector<float> rows;                // per row, this frame
    std::vector<double> tops;               // per row: its top from the content's top; then the end
    // Keeps what is known when the thread, its entries and the width are the ones of the last frame,
    // else starts over.
    void follow(bool chat, std::size_t thread, float width, std::size_t entries, std::uint64_t replaced = 0);
    // An estimate of entry i's row height without laying anything out, steady while its text stays.
    float estimate(const transcript::Entry& entry, std::size_t i, bool live, bool marked);
};

// Paints the entry at (x, y) in the column width; clickable parts are cut to `view`.
EntryAction paint_entry(ui::Ui& ui, ui::Painter& p, const transcript::Entry& entry, const ui::Rect& view,
                        EntryKey key, float x, float y, float width, double now, bool live, bool marked);

// The width of a user's bubble for a text in a column.
float bubble_width(ui::Ui& ui, std::string_view text, float width);

}  // namespace desk::chat
