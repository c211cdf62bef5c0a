// The JSON forms in which a conversation is published to a remote viewer, and the helpers that turn a
// message sent from the phone into a user message for the agent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/json.hpp"
#include "transcript/transcript.hpp"

namespace transcript {

// One entry as {"t": kind, ...}; long texts are clipped, tool inputs and the open flag stay private.
kit::json entry_json(const Entry& entry);

// A conversation's summary: title, kind ("code" or "chat"), busy, waiting, tokens and the todo rows
// (status and content only).
kit::json meta(std::string_view title, bool code, bool busy, bool waiting, const std::vector<TodoRow>& todos,
               std::uint64_t tokens);

// (name, data URL) of the message's "images" that hold image data URLs, at most four.
std::vector<std::pair<std::string, std::string>> images(const kit::json& message);

// In plan mode a plain text goes through the plan command; anything else is returned as it is.
std::string with_plan(std::string_view mode, std::string text);

// The permission mode named by the phone: "ask" and "plan" 0, "auto-edit" 1, "auto" 2.
std::optional<std::uint8_t> mode_of(std::string_view name);

}  // namespace transcript
