// Fixed texts and limits of the runner, shared by the code and its tests.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "kit/fill.hpp"

namespace runner::texts {

// ---- model construction --------------------------------------------------------------------------------
inline constexpr std::string_view SIGN_IN_INCLUDED = "Sign in to Pellary to use the included AI.";
inline std::string add_key(std::string_view provider_label) {
    return "Add your " + std::string(provider_label) + " API key in Settings > Models.";
}
// Where the account server serves the included model, after account::base().
inline constexpr std::string_view INCLUDED_PATH = "/api/desktop/v1";
// Where an OpenAI key from the environment sends its requests instead of the public address.
inline constexpr const char* OPENAI_BASE_VAR = "OPENAI_BASE_URL";
// The first catalogue row whose requests ask for usage and cost (the OpenRouter rows).
inline constexpr std::size_t FIRST_USAGE_ROW = 17;

// ---- worker
// ------------------------------------------------------------------------------------------------ A turn
// that ended by an exception instead of a result.
inline std::string fault(std::string_view what) {
    return "internal error: " + std::string(what);
}
inline constexpr std::string_view UNKNOWN_FAULT = "internal error";
inline std::string no_worker(std::string_view why) {
    return "could not start the agent: " + std::string(why);
}

// A thread whose session file is no longer there when it is opened, and one whose file cannot be read
// (`file` is its path).
inline constexpr std::string_view SESSION_MISSING =
    "This thread's saved conversation is no longer on this computer (its session file was deleted or moved). "
    "Your next message starts a new session.";
inline std::string session_unreadable(std::string_view file) {
    return "Couldn't read this thread's saved conversation (" + std::string(file) + "). The file is left as it is.";
}

// A send into a thread whose session file was deleted since it was listed.
inline constexpr std::string_view SESSION_GONE =
    "This thread's saved session was deleted; your message starts a new session.";

// A session file read past lines that are not JSON (they stay in the file as they are).
inline std::string damaged_lines(std::size_t n) {
    return kit::count(n, {"damaged line", "damaged lines"}) + " skipped";
}

// ---- thread index
// ------------------------------------------------------------------------------------------
inline constexpr std::string_view UNTITLED = "Untitled";
inline constexpr std::size_t TITLE_WORDS = 6;
inline constexpr std::size_t TITLE_CHARS = 48;
inline constexpr std::string_view TITLE_CUT = "...";
// A save of the index that failed; told once, and the next change saves again.
inline std::string index_not_saved(std::string_view why) {
    return "Couldn't save the thread list (desk.json): " + std::string(why) +
           ". It will be saved again with the next change.";
}

}  // namespace runner::texts
