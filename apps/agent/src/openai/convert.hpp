// Pieces of the conversion between the agent's Anthropic-shaped blocks and OpenAI's wire forms, shared
// by the chat-completions and the Responses API backends.
#pragma once
#include <string>
#include <string_view>

#include "kit/json.hpp"

namespace openai {

// A copy of the member, or null when it is missing.
kit::json member_or_null(const kit::json& j, std::string_view key);

// The arguments text of a tool_use block: the raw text kept under "__invalid_json" when the model's
// input did not parse, else the input as compact JSON ("null" when missing).
std::string arguments_text(const kit::json& tool_use);

// A tool call's input from its arguments text: {} when blank, the parsed value, or {"__invalid_json": raw}.
kit::json tool_input(const std::string& arguments);

// "data:{media type};base64,{data}" of an image block ("image/png" when it names no type).
std::string image_data_url(const kit::json& image);

}  // namespace openai
