// The skill_view tool: the whole SKILL.md of one skill.
#include "store/home.hpp"
#include "tools/builtin.hpp"

namespace tools {

Outcome skill_view(const kit::json& input, const ToolCtx& ctx) {
    return ctx.home.skill(kit::str_or(input, "name"));
}

}  // namespace tools
