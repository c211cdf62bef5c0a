// An MCP server's tools as agent tools: names made safe, listing page by page, and the text a tool
// call's result gives the model.
#pragma once
#include <string>
#include <string_view>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace tools {
struct ToolCtx;
}

namespace mcp {

// How many tools a listing keeps; it stops reading there, within a page too.
inline constexpr std::size_t kMaxTools = 500;
// Pages of a tool listing asked for at most.
inline constexpr std::size_t kMaxListPages = 100;
// Longest agent-side tool name and description, in characters.
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kMaxDescriptionChars = 1024;
// Most memory one listed tool may take once built (its schema and description, mostly); a larger one is
// left out. Ordinary tools take a few kilobytes.
inline constexpr std::size_t kMaxToolBytes = 1'000'000;
// Longest result text handed to the model, in characters.
inline constexpr std::size_t kMaxResultChars = 40'000;

// One character per input character: ASCII letters lower-cased, digits and "-" kept, all else "_".
std::string slug(std::string_view text);

// The text of a "tools/call" result: its content parts joined by line feeds, cut at 40,000 characters.
std::string result_text(const kit::json& result);

// The handler of every MCP tool record; such tools run through their link instead.
kit::Result<std::string> no_run(const kit::json& input, const tools::ToolCtx& ctx);

}  // namespace mcp
