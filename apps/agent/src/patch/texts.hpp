// The patch format's fixed texts: parse and validation errors, summary lines ("{}" = a value).
#pragma once
#include <string_view>

namespace patch::texts {

// parse joins its errors with "; " to fill this, so one message can hold several of the texts
// below.
inline constexpr std::string_view PARSE_ERROR = "Parse error: {}";
// parse passes the path through debug_quoted first, so the quotes arrive with the value and are
// not part of this text. NO_DESTINATION works the same way.
inline constexpr std::string_view NO_HUNKS = "Update {}: no hunks found";
inline constexpr std::string_view EMPTY_PATH = "operation with empty file path";
inline constexpr std::string_view NO_DESTINATION = "Move {}: missing destination (expected 'src -> dst')";

// The line feed before the placeholder starts the value on a line of its own, below the heading.
inline constexpr std::string_view VALIDATION_FAILED = "Patch validation failed (no files were modified):\n{}";
inline constexpr std::string_view VALIDATION_ENTRY = "  - {}";
inline constexpr std::string_view NO_CHANGES = "Patch contains no changes (only context lines were provided)";
inline constexpr std::string_view ADD_EXISTS = "{}: file already exists; use Update File, not Add File";
inline constexpr std::string_view DELETE_MISSING = "{}: file not found for deletion";
inline constexpr std::string_view MOVE_ONTO_EXISTING = "{}: destination already exists; move would overwrite";
inline constexpr std::string_view MOVE_MISSING = "{}: source file not found for move";
// NOTE below has the same wording, so the output alone does not tell the two apart.
inline constexpr std::string_view UPDATE_UNREADABLE = "{}: {}";
inline constexpr std::string_view HINT_NOT_FOUND = "{}: addition-only hunk {} hint {} not found";
// Placeholders carry no index, so the order of the values at the call must follow the order of the
// words here; the count comes last.
inline constexpr std::string_view HINT_AMBIGUOUS = "{}: addition-only hunk {} hint {} is ambiguous ({} occurrences)";
inline constexpr std::string_view HUNK_NOT_FOUND = "{}: hunk {} {} not found: {}";
// Brings its own parentheses, as QUOTED_HINT brings its own quotes.
inline constexpr std::string_view NO_HINT = "(no hint)";
inline constexpr std::string_view QUOTED_HINT = "'{}'";
// The failing file keeps its old bytes; the second {} says which files the pass changed before it.
inline constexpr std::string_view WRITE_FAILED = "Apply failed at {} after validation ({}): {}";
// Worded to sit inside the parentheses of WRITE_FAILED, like ALREADY_WRITTEN: "(no file was
// changed)".
inline constexpr std::string_view NOTHING_WRITTEN = "no file was changed";
inline constexpr std::string_view ALREADY_WRITTEN = "already written: {}; check with git diff";
inline constexpr std::string_view ALREADY_REMOVED = "{} (removed)";
// Two paths of one patch that name one file (through a link).
inline constexpr std::string_view SAME_FILE = "the same file as {}";
inline constexpr std::string_view STAGED_DELETED = "file not found";
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view NOTE = "{}: {}";

inline constexpr std::string_view CREATED = "created {}";
inline constexpr std::string_view DELETED = "deleted {}";
// Source first, then destination, in the same arrow form that a Move header uses.
inline constexpr std::string_view MOVED = "moved {} -> {}";
inline constexpr std::string_view UPDATED = "updated {}";

}  // namespace patch::texts
