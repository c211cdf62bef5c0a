// The words and the shape of a transcript: the verbs and targets of tool steps, a step group's label
// and summary, the approval card's words, and the display rows a thread's entries fold into (tool
// steps gathered into one group per turn, the todo card, the final-answer marks).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json.hpp"
#include "transcript/transcript.hpp"

namespace desk::chat {

using transcript::Entry;

// ---- step words -----------------------------------------------------------------------------------

struct Verbs {
    std::string_view done;
    std::string_view doing;
    bool operator==(const Verbs&) const = default;
};
Verbs verbs(std::string_view tool);
// A short one-line target: a file name, a command, a pattern, "#7" for a browser element, a
// connector's tool and server ("find (notes)").
std::string target(std::string_view tool, const kit::json& input);

// How a step ended: a denied call carries the agent's denial text as its error, a call that never ran
// (stopped, cut off, or its turn over first) one of the agent's "not run" texts.
enum class Outcome : std::uint8_t { ok, failed, denied, not_run };
Outcome outcome(const Entry::Tool& t);
// Whether a step of the group (its planning aside) failed or was denied.
bool any_failed(const std::vector<Entry>& entries, std::span<const std::size_t> members);
// Whether a step of the group never ran.
bool any_not_run(const std::vector<Entry>& entries, std::span<const std::size_t> members);
// A finished group's summary ("Read 2 files, ran 1 command", "Couldn't read 1 file, denied 1 command",
// "Read 1 file, 1 step not run"), or "Planned the work".
std::string summary(const std::vector<Entry>& entries, std::span<const std::size_t> members);
// The header of a group: the live label ("Running npm test", "Thinking") or the summary.
std::string group_label(const std::vector<Entry>& entries, std::span<const std::size_t> members, bool live);
// "47s", "2m 5s".
std::string running_time(double seconds);

// Lines of a tool result (a final line feed starts none, a carriage return before one is dropped).
std::size_t line_count(std::string_view text);
// The lines an output card shows: at most 40, plus one for the "more lines" note.
std::size_t shown_lines(std::size_t lines);
// The first `max` lines.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t max);

// ---- approval words -------------------------------------------------------------------------------

struct Ask {
    std::string title;
    std::string detail;
    bool operator==(const Ask&) const = default;
};
Ask ask_words(std::string_view tool, const kit::json& input);

// ---- display rows ---------------------------------------------------------------------------------

struct Row {
    enum class Kind : std::uint8_t { entry, todo, group };
    Kind kind = Kind::entry;
    bool live = false;         // group: the turn is still running its steps
    std::size_t entry = 0;     // entry: its index; group: the first member's
    std::uint32_t first = 0;   // group: its members in `Rows::members`, from here
    std::uint32_t count = 0;
};

// Rebuilt every frame into the same storage, so a steady transcript allocates nothing.
struct Rows {
    std::vector<Row> rows;
    std::vector<std::size_t> members;  // every group's member entry indices, group after group
    std::vector<std::uint8_t> marks;   // per entry: the turn's final answer
    std::span<const std::size_t> of(const Row& r) const { return {members.data() + r.first, r.count}; }
};

// Whether the todo card may show: only while busy and while an item is not completed.
bool todo_flag(const std::vector<transcript::TodoRow>& todos, bool busy);
void build_rows(const std::vector<Entry>& entries, bool busy, bool todos, Rows& out);
void answer_marks(const std::vector<Entry>& entries, bool busy, std::vector<std::uint8_t>& out);

}  // namespace desk::chat
