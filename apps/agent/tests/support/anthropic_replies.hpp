// Streamed replies in the Anthropic Messages event format, for fake servers that play the provider.
#pragma once
#include <string>
#include <vector>

#include "kit/json.hpp"
#include "testkit.hpp"

namespace testkit::anthropic {

// The "data:" lines of a server-sent event stream, one event each.
inline std::string sse(const std::vector<kit::json>& events) {
    std::string out;
    for (const auto& e : events) out += "data: " + e.dump() + "\n\n";
    return out;
}

// One reply that asks for one tool.
inline Reply tool_reply(const std::string& id, const std::string& name, const kit::json& input) {
    using kit::json;
    return Reply::sse({sse({
        {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}}}},
        {{"type", "content_block_start"}, {"index", 0},
         {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}},
        {{"type", "content_block_delta"}, {"index", 0},
         {"delta", {{"type", "input_json_delta"}, {"partial_json", input.dump()}}}},
        {{"type", "content_block_stop"}, {"index", 0}},
        {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 20}}}},
        {{"type", "message_stop"}},
    })});
}

// One reply of plain text that ends the turn.
inline Reply text_reply(const std::string& text) {
    return Reply::sse({sse({
        {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 120}, {"output_tokens", 1}}}}}},
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}},
        {{"type", "content_block_stop"}, {"index", 0}},
        {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 3}}}},
        {{"type", "message_stop"}},
    })});
}

}  // namespace testkit::anthropic
