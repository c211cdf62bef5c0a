// Per-agent tool state shared by the handlers (read map, todo list, background processes), and the
// mutex that guards it.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/proc.hpp"

namespace tools {

// A file's modification time, to the nanosecond, and which file it was (a file renamed over it is
// another even with the same time).
struct MTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const MTime&) const = default;
};

// One item of the todo list.
struct Todo {
    std::string id;
    std::string content;
    std::string status;  // "pending", "in_progress", "completed" or "cancelled"
    std::optional<std::string> parent;
    bool operator==(const Todo&) const = default;
};

struct State {
    // Path -> modification time when a file tool last read or wrote it (absent: metadata unreadable).
    std::unordered_map<std::string, std::optional<MTime>> read;
    std::vector<Todo> todos;
    std::vector<Proc> procs;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Kills every background process tree, in list order, so none outlives its agent.
    ~State();
};

// The state together with its mutex: what the agent owns and every ToolCtx borrows. Lock `mutex`
// before touching `value`.
struct SharedState {
    std::mutex mutex;
    State value;
};

}  // namespace tools
