// Tolerant text replacement for the edit and patch tools: finds the text a model quoted through a chain
// of match strategies (exact first, approximate last), refuses ambiguous or suspicious edits with
// messages for the model, and helps with a hint when nothing matches. Pure text work, no I/O.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/result.hpp"

namespace fuzzy {

// Byte range [first, second) of a text; both ends on character boundaries.
using Range = std::pair<std::size_t, std::size_t>;
using Ranges = std::vector<Range>;

// ---- strategies and their tables -------------------------------------------------------------------

using StrategyFn = Ranges (*)(std::string_view file, std::string_view old);

struct Strategy {
    std::string_view name;
    StrategyFn find;
};

using Table = std::span<const Strategy>;

extern const std::array<Strategy, 7> STRATEGIES;
extern const std::array<Strategy, 2> APPROXIMATE;
extern const std::array<Strategy, 1> LINE_TRIMMED_ONLY;

Ranges exact(std::string_view file, std::string_view old);
Ranges line_trimmed(std::string_view file, std::string_view old);
Ranges whitespace_normalized(std::string_view file, std::string_view old);
Ranges indentation_flexible(std::string_view file, std::string_view old);
Ranges escape_normalized(std::string_view file, std::string_view old);
Ranges trimmed_boundary(std::string_view file, std::string_view old);
Ranges unicode_normalized(std::string_view file, std::string_view old);
Ranges block_anchor(std::string_view file, std::string_view old);
Ranges context_aware(std::string_view file, std::string_view old);

// ---- replacement -------------------------------------------------------------------------------------

struct Replaced {
    std::string text;                // the whole new file text
    std::vector<std::string> notes;  // for the model, in the order added
    std::string strategy;            // name of the strategy that matched
    std::size_t count = 0;           // ranges replaced
    Range span;                      // in text: the replacement of the lowest matched range
};

kit::Result<Replaced> replace(std::string_view file, std::string_view old, std::string_view new_text,
                              bool replace_all);

// True when the edit from old to new_text looks made already.
bool is_already_applied(std::string_view file, std::string_view old, std::string_view new_text);

// Runs one table: nullopt when no strategy matched, else the replacement or a refusal.
std::optional<kit::Result<Replaced>> chain(std::string_view file, std::string_view old,
                                           std::string_view new_text, bool replace_all, Table table);

// text without read_file's "N|" line prefixes, or nullopt when they are not a clean, consecutive gutter
// on at least min_lines lines.
std::optional<std::string> strip_gutter(std::string_view text, std::size_t min_lines);
// Whether some line of text starts with decimal digits and a vertical bar.
bool has_gutter_line(std::string_view text);

// Sections of file resembling old, for the no-match messages; "" or text starting with two LF.
std::string no_match_hint(std::string_view old, std::string_view file);

std::string regions(std::string_view file, const Ranges& ranges);
std::string_view leading_ws(std::string_view line);
// Lengths of the maximal runs of backslashes, left to right.
std::vector<std::size_t> escape_drift(std::string_view text);
// One line of new text moved from indentation wo (old's) to wf (the file's).
std::string reindent(std::string_view line, std::string_view wo, std::string_view wf);

// ---- line windows ----------------------------------------------------------------------------------

// The range of every LF-separated line, LF excluded; "" has the one line (0, 0).
Ranges lines_of(std::string_view text);
// For each start i (ascending) where pred(i) holds, the range from line i's start to line i+w-1's end.
Ranges windows(const Ranges& lines, std::size_t w, const std::function<bool(std::size_t)>& pred);

// A transform of a list of lines that works line by line: one function for the first line, one for
// the last and one for those between (a single line takes `first`).
using LineFn = std::string_view (*)(std::string_view);

struct Transform {
    LineFn first;
    LineFn middle;
    LineFn last;
    LineFn at(std::size_t k, std::size_t count) const;
    std::vector<std::string_view> operator()(const std::vector<std::string_view>& lines) const;
};

extern const Transform TRIM_EVERY_LINE;
extern const Transform TRIM_LINE_STARTS;
extern const Transform TRIM_BOUNDARY_LINES;

Ranges match_transformed(std::string_view file, std::string_view old, const Transform& transform);

// Maps occurrences found in collapsed (file with every run of spaces and TABs made one space) back
// to byte ranges of file.
Ranges map_collapsed(std::string_view file, std::string_view collapsed, const Ranges& occurrences);

// ---- typographic fold ------------------------------------------------------------------------------

struct Fold {
    char32_t from;
    std::string_view to;
};

extern const std::array<Fold, 23> UNICODE_FOLDS;

std::optional<std::string_view> unicode_repl(char32_t c);
std::string unicode_normalize(std::string_view text);

// ---- similarity ------------------------------------------------------------------------------------

// Ratcliff/Obershelp similarity over Unicode scalar values, no junk heuristics: 2M / (|a| + |b|).
double ratio(std::string_view a, std::string_view b);
// ratio(a, b) >= threshold, answered by cheap upper bounds where they suffice.
bool ratio_at_least(std::string_view a, std::string_view b, double threshold);

}  // namespace fuzzy
