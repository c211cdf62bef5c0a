// Fixed texts of the tool framework and of the todo, memory, skill, session-search and delegate tools.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "store/errors.hpp"

namespace tools::texts {

using store::errors::quoted;  // before 'value' after

// ---- input validation --------------------------------------------------------------------------------
inline constexpr std::string_view kNotObject = "input must be a JSON object";
// The empty last argument ends the text at the quoted name. Tool::validate returns at the first
// absent name, so an input that lacks two required fields is told about one of them per call.
inline std::string missing_field(std::string_view name) {
    return quoted("missing required field ", name, "");
}
// The name is the input's own key. The expected type is left out of the text; the model has it in
// the schema it was sent.
inline std::string wrong_type(std::string_view name) {
    return quoted("field ", name, " has the wrong type");
}

// Handler of a built-in tool whose implementation has not landed.
inline std::string not_available(std::string_view tool) {
    return quoted("tool ", tool, " is not available yet");
}

// ---- todo_list -----------------------------------------------------------------------------------------
inline std::string empty_todo(std::string_view id) {
    // read_item passes the trimmed id, or "?" when the element gives no usable one, so the text
    // still has something to name.
    return quoted("todo ", id, " has empty content; every item needs a description");
}
inline constexpr std::string_view kInjectionHeading =
    "[Your active task list was preserved across context compression]";

// ---- memory --------------------------------------------------------------------------------------------
inline constexpr std::string_view kTextRequired = "'text' is required for add";
inline constexpr std::string_view kOldRequired = "'old' is required for replace and remove";
inline constexpr std::string_view kNoEntry = "no entry contains 'old'";
// The count tells the model how ambiguous its text was: with n = 3 this reads "'old' matches 3
// entries; be more specific".
inline std::string many_entries(std::size_t n) {
    return "'old' matches " + std::to_string(n) + " entries; be more specific";
}
inline std::string unknown_action(std::string_view action) {
    return quoted("unknown action ", action, "");
}
// The current entries go last and unshortened, so the model can choose what to merge or drop from
// the error alone.
inline std::string over_budget(std::string_view file, std::size_t budget, std::string_view current) {
    return std::string(file) + " would exceed its " + std::to_string(budget) +
           "-character budget. Consolidate or remove stale entries (replace/remove), then add again. "
           "Current entries:\n" +
           std::string(current);
}
// Another program kept replacing the file while this change was being saved.
inline std::string memory_changed(std::string_view file) {
    return std::string(file) + " kept changing on disk while this change was being saved; nothing was saved, try again";
}
// The count is the one after the change. The second half tells the model not to expect the new
// entry in the prompt it is running with now.
inline std::string memory_saved(std::string_view file, std::size_t entries) {
    return std::string(file) + " now has " + std::to_string(entries) +
           " entries; it loads into your prompt from the next session";
}

// ---- skills, session search, delegate ------------------------------------------------------------------
inline std::string skill_saved(std::string_view path) {
    return "saved skill to " + std::string(path);
}
inline constexpr std::string_view kNoMatches = "no matches";
inline constexpr std::string_view kNoDelegate = "subagents cannot delegate further";

}  // namespace tools::texts
