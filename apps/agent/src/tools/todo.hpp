// The todo_list tool's list rules, shared with context compaction.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/state.hpp"

namespace tools {

// The open items (in progress and pending) as a reminder for the model, or none when there are none.
std::optional<std::string> todos_for_injection(const std::vector<Todo>& items);

}  // namespace tools
