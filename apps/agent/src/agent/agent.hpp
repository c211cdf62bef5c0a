// One conversation with a language model: the agent record with its history, tools and settings, the
// events a turn reports to its caller, and the approval contract for risky tool calls.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "model/model.hpp"
#include "store/home.hpp"
#include "tools/tool.hpp"

namespace agent {

// ---- settings ------------------------------------------------------------------------------------------

// The turn loop's settings; the caller may change them between turns. The defaults are the desktop's.
struct AgentConfig {
    std::uint64_t max_calls = 60;       // model calls per turn before the loop tells the model to finish
    std::uint64_t compact_at = 120000;  // input tokens at which the history is compacted
    std::uint8_t mode = 0;              // 0 ask, 1 auto-edit, anything else auto
    bool reflect = true;                // whether run() may add the reflection turn
};

// ---- events --------------------------------------------------------------------------------------------

// A progress report from a turn. The variant's index is its number; the desktop forwards it unchanged.
struct Event {
    struct Text {  // 0: a piece of reply text
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Thinking {  // 1: a piece of reasoning text
        std::string text;
        bool operator==(const Thinking&) const = default;
    };
    struct ToolStart {  // 2: the model has begun a tool call
        std::string id;
        std::string name;
        bool operator==(const ToolStart&) const = default;
    };
    struct ToolCall {  // 3: a complete call, before it is checked, approved or run
        kit::json input;
        std::string id;
        std::string name;
        bool operator==(const ToolCall&) const = default;
    };
    struct ToolResult {  // 4: the outcome of a call
        std::string id;
        std::string name;
        std::string text;
        bool is_error = false;
        bool operator==(const ToolResult&) const = default;
    };
    struct Usage {  // 5: the usage value of a model call
        kit::json usage;
        bool operator==(const Usage&) const = default;
    };
    struct Notice {  // 6: an informational text
        std::string text;
        bool operator==(const Notice&) const = default;
    };
    struct Stop {  // 7: the stop reason of the call that ended the turn normally
        std::string reason;
        bool operator==(const Stop&) const = default;
    };
    struct Error {  // 8: an error or warning text
        std::string text;
        bool operator==(const Error&) const = default;
    };
    using Value = std::variant<Text, Thinking, ToolStart, ToolCall, ToolResult, Usage, Notice, Stop, Error>;

    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&>
    Event(T&& v) : value(std::forward<T>(v)) {}

    std::size_t index() const { return value.index(); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const Event&) const = default;
};

// Receives every event of a turn, on the turn's thread; it owns the event.
using OnEvent = std::function<void(Event)>;

// ---- approval ------------------------------------------------------------------------------------------

enum class Decision : std::uint8_t { Allow = 0, Deny = 1 };

// Asked, on the turn's thread, before a call the permission mode does not allow on its own.
class Approver {
public:
    virtual ~Approver() = default;
    virtual Decision approve(const std::string& name, const kit::json& input) = 0;
};

// Refuses everything; sub-agents get it.
class DenyAll final : public Approver {
public:
    Decision approve(const std::string&, const kit::json&) override { return Decision::Deny; }
};

// ---- the agent -----------------------------------------------------------------------------------------

// The read-only research tools a sub-agent gets, kept in the built-in table's order.
inline constexpr std::string_view DELEGATE_TOOLS[] = {"glob", "grep", "read_file", "skill_view", "session_search"};

// What a turn gives back when it ends normally.
struct TurnOutput {
    std::string text;             // the final reply's texts, joined
    std::uint64_t tool_calls = 0;  // tool-use blocks of replies that stopped for tools
};

// Used by one thread at a time; tool handlers may run on threads of a turn but reach the agent only
// through their ToolCtx. The fields belong to the agent; callers read them and change only `config`.
class Agent {
public:
    tools::SharedTable table;  // built-in first; never null once built, and maybe shared with other agents
    std::string system;              // built once, never rebuilt
    store::Home home;
    std::string cwd;
    std::vector<kit::json> messages;     // Anthropic Messages shape, oldest first
    std::optional<std::string> session;  // absent for a sub-agent: nothing is saved
    AgentConfig config;
    model::SharedModel model;
    std::unique_ptr<tools::SharedState> state;  // on the heap so the agent can move
    std::uint64_t last_input_tokens = 0;
    bool subagent = false;
    // The session file exists (resumed, or saved to once). From then on a save never creates it, so a
    // file deleted while a turn still runs stays deleted.
    bool session_started = false;

    // A fresh session id (no file is written until the first message) and the built-in tools.
    static Agent create(model::SharedModel model, store::Home home, std::string cwd, AgentConfig config);
    // Loads the session's history; the load error is returned unchanged.
    static kit::Result<Agent> resume(model::SharedModel model, store::Home home, std::string cwd,
                                     AgentConfig config, std::string_view session_id);
    // The shared constructor: builds the system prompt and the tool definitions.
    static Agent build(model::SharedModel model, store::Home home, std::string cwd, AgentConfig config,
                       std::optional<std::string> session, std::vector<tools::Tool> tools, bool subagent);

    const std::vector<tools::Tool>& tools() const { return table->tools; }
    const std::vector<kit::json>& specs() const { return table->specs; }

    // Appends tools in order, into a table of the agent's own. A tool whose name is already taken is
    // left out: providers refuse a request that names a tool twice, and calls of that name reach the
    // first tool anyway.
    void add_tools(std::vector<tools::Tool> more);
    // Offers exactly the tools of a table made for many agents (the built-in ones among them).
    void share_tools(tools::SharedTable shared);

    // Saves the message to the session file (a failure is reported as an Error event), then appends it.
    void push(kit::json message, const OnEvent& on_event);
    // Appends one record to the session file (nothing without a session).
    kit::Status save(const kit::json& record);

    // One user turn. `input` is the user message's content: a string or a list of content blocks.
    // Errors: "cancelled", "stopped after {} model calls without finishing", or the backend's text.
    kit::Result<TurnOutput> turn(kit::json input, Approver& approver, const std::atomic<bool>& stop,
                                 const OnEvent& on_event);

    // turn(), then the reflection turn after a long one. The final text of the first turn.
    kit::Result<std::string> run(kit::json input, Approver& approver, const std::atomic<bool>& stop,
                                 const OnEvent& on_event);

    // Replaces the older part of the history by a summary the model writes; reports a notice or an error.
    void compact(const OnEvent& on_event);

    // Runs a read-only sub-agent on a task with the caller's stop flag: its final text, or its error.
    tools::Outcome delegate(const std::string& task, const std::atomic<bool>& stop) const;

private:
    // Set by run() for the reflection turn, whose replies the user never sees: one that breaks off keeps
    // none of its text.
    bool unseen_ = false;
};

}  // namespace agent
