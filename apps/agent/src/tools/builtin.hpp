// The sixteen tools every agent starts with, and their handlers. Each handler lives in its own file
// (tools/<handler>.cpp or a file of its tool family); the table only refers to them.
#pragma once
#include <vector>

#include "tools/tool.hpp"

namespace tools {

// Fresh records in the order the model sees them.
std::vector<Tool> builtin();

Outcome read_file(const kit::json& input, const ToolCtx& ctx);
Outcome write_file(const kit::json& input, const ToolCtx& ctx);
Outcome edit_file(const kit::json& input, const ToolCtx& ctx);
Outcome patch_tool(const kit::json& input, const ToolCtx& ctx);
Outcome glob(const kit::json& input, const ToolCtx& ctx);
Outcome grep(const kit::json& input, const ToolCtx& ctx);
Outcome shell(const kit::json& input, const ToolCtx& ctx);
Outcome process(const kit::json& input, const ToolCtx& ctx);
Outcome todo_list(const kit::json& input, const ToolCtx& ctx);
Outcome web_search(const kit::json& input, const ToolCtx& ctx);
Outcome web_fetch(const kit::json& input, const ToolCtx& ctx);
Outcome memory(const kit::json& input, const ToolCtx& ctx);
Outcome skill_manage(const kit::json& input, const ToolCtx& ctx);
Outcome skill_view(const kit::json& input, const ToolCtx& ctx);
Outcome session_search(const kit::json& input, const ToolCtx& ctx);
Outcome delegate(const kit::json& input, const ToolCtx& ctx);

}  // namespace tools
