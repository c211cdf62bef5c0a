// The matcher's fixed texts for the model: refusals, notes and the hint's wording ("{}" = a value).
#pragma once
#include <string_view>

namespace fuzzy::texts {

// Takes no values, so it can be sent as it stands; the same holds for the other texts here without
// a "{}".
inline constexpr std::string_view OLD_EMPTY =
    "old_string is empty: nothing to match. Set old_string to the exact existing text the replacement "
    "should replace (read the file first if unsure). To create or fully rewrite a file, use write_file. "
    "Do not re-send this call unchanged.";
inline constexpr std::string_view OLD_BLANK =
    "old_string is only whitespace: provide non-blank text to match (read the file first if unsure). Do "
    "not re-send this call unchanged.";
inline constexpr std::string_view IDENTICAL =
    "No edit was applied because old_string and new_string are identical. Provide the existing text to "
    "replace in old_string and the changed replacement text in new_string.";
inline constexpr std::string_view GUTTER_AMBIGUOUS =
    "old_string looks like read_file output with its `N|` line-number prefixes, but new_string's prefixes "
    "are not a clean read_file gutter, so the intended replacement is ambiguous. Resend both strings "
    "without any `N|` prefixes.";
// The placeholder touches the word before it, so its value must bring its own separator or be
// empty. HINT_HEADER and HINT_WHITESPACE both open with a blank line, which lets either follow
// directly.
inline constexpr std::string_view NO_MATCH = "Could not find a match for old_string in the file{}";
inline constexpr std::string_view NO_MATCH_GUTTER =
    "Could not find a match for old_string in the file (its read_file `N|` prefixes were stripped first; "
    "only an exact or whitespace-tolerant match of the rest is accepted){}";
inline constexpr std::string_view GUTTER_NOTE =
    "old_string carried read_file's line-number prefixes (`N|`); they were stripped before matching. Send "
    "file text without the `N|` gutter next time.";
// Ends at the colon without a line break, so whatever lists the matches must start a new line
// first.
inline constexpr std::string_view FOUND_MATCHES =
    "Found {} matches for old_string. Provide more context to make it unique, or set replace_all. "
    "Matches:";
// Line number first, then the text: 12 and "return x;" give "  L12: return x;".
inline constexpr std::string_view MATCH_ENTRY = "  L{}: {}";
inline constexpr std::string_view MORE_MATCHES = "  ... and {} more";
// Values go in by position when filled with kit::fill: the count, then the strategy's name.
inline constexpr std::string_view APPROXIMATE_ALL =
    "Found {} approximate matches via the '{}' strategy; replace_all only applies to exact matches. "
    "Provide the precise text (whitespace included).";
// The value is the escaped quote itself, shown so the model can see which sequence to remove.
inline constexpr std::string_view ESCAPED_QUOTE =
    "Escape-drift detected: old_string and new_string contain the literal sequence {} but the matched "
    "region of the file does not. This is a tool-call serialization artifact (a quote got a spurious "
    "backslash). Re-read the file and pass old_string/new_string without backslash-escaping quotes.";
// Each '\\n' is escaped in the source so that the message shows a backslash and an n; a single
// backslash would break the line there.
inline constexpr std::string_view ESCAPED_LINE_BREAK =
    "Escape-drift detected: old_string contains more literal '\\n' sequences than the matched region of "
    "the file, which has real line breaks there. A line break got escaped one extra time; new_string "
    "would write it as backslash + n. Re-read the file and pass real line breaks, keeping only the '\\n' "
    "sequences that appear literally in the file.";
// Applies to runs of each length: one backslash in the file against two sent, or two against four.
inline constexpr std::string_view DOUBLED_BACKSLASHES =
    "Escape-drift detected: every backslash run in old_string is exactly twice as long as in the matched "
    "region of the file. The arguments were JSON-escaped one extra time; applying new_string verbatim "
    "would double every backslash. Resend old_string/new_string with the backslash counts exactly as they "
    "appear in the file.";
inline constexpr std::string_view NON_EXACT_NOTE =
    "Non-exact match (strategy: {}). The edit span was located approximately, not matched to "
    "old_string's literal boundaries: check the result below to confirm the change landed exactly where "
    "intended.";

inline constexpr std::string_view HINT_HEADER = "\n\nDid you mean one of these sections?\n";
// Carries a line break on both sides, so the dashes stand on a line of their own between two
// sections.
inline constexpr std::string_view HINT_SEPARATOR = "\n---\n";
// The file's text comes first, the sent text second. Both values must already have tabs and spaces
// replaced by the two signs in the legend, since filling in the placeholders does not convert
// them.
inline constexpr std::string_view HINT_WHITESPACE =
    "\n\nWhitespace difference detected (\u2192 = tab, \u00b7 = space):\n  file has: {}\n  you sent: {}\nUse "
    "the exact whitespace shown in 'file has'.";

}  // namespace fuzzy::texts
