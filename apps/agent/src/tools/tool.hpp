// The tool record shared by every source of tools (built-in, MCP servers, the desktop's browser), the
// context its handler runs with, and the input check the agent runs before any call.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "tools/state.hpp"

namespace store {
class Home;
}
namespace mcp {
class Call;
}

namespace tools {

// What a tool gives back to the model: the result text, or the error text (marked as an error).
using Outcome = kit::Result<std::string>;

// Runs a sub-agent on a task: its final answer, or its error text.
using Delegate = std::function<Outcome(const std::string& task)>;

// Everything a handler is given for one call; all of it is borrowed from the agent.
struct ToolCtx {
    std::string cwd;              // the agent's current folder; relative paths are joined to it
    const store::Home& home;      // the agent home
    SharedState& state;           // lock state.mutex before touching state.value
    Delegate delegate = nullptr;  // empty inside a sub-agent
    // The thread's stop flag, for handlers that work in steps; null when nothing can stop the call.
    const std::atomic<bool>* stop = nullptr;
};

// A handler never throws: every failure is the error of its Outcome.
using Handler = Outcome (*)(const kit::json& input, const ToolCtx& ctx);

struct Tool {
    kit::json input_schema;
    std::string name;
    std::string description;
    Handler handler = nullptr;
    std::shared_ptr<const mcp::Call> link;  // only on MCP tools; the agent calls through it instead
    std::uint8_t level = 0;                 // 0 read-only, 1 writes files, 2 runs commands

    // The definition sent to the model with every request.
    kit::json api() const;
    // Checks the input against the schema's required names and the simple types of its properties.
    kit::Status validate(const kit::json& input) const;
};

// A built-in tool (no MCP link) from its table row.
Tool make(std::string_view name, std::uint8_t level, Handler handler, std::string_view description,
          kit::json schema);

// An object schema: the properties, the required names in the given order, no other members allowed.
kit::json obj(kit::json properties, std::initializer_list<std::string_view> required);

// Tools with the definitions sent to the model, never changed once made: agents that offer the same
// tools share one table instead of each holding its own copy of every schema.
struct Table {
    std::vector<Tool> tools;       // a call reaches the first with its name
    std::vector<kit::json> specs;  // Tool::api of each tool, same order
};
using SharedTable = std::shared_ptr<const Table>;

// The tools of `base` (none when null), then those of `more` whose name is not taken yet: providers
// refuse a request that names a tool twice, and calls of that name reach the first tool anyway.
SharedTable extend(const SharedTable& base, std::vector<Tool> more);

}  // namespace tools
