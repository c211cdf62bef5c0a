// The skill_manage tool: saves a skill through the agent home, overwriting one of the same name.
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome skill_manage(const kit::json& input, const ToolCtx& ctx) {
    auto path = ctx.home.write_skill(kit::str_or(input, "name"), kit::str_or(input, "description"),
                                     kit::str_or(input, "body"));
    if (!path) return kit::err(path.error());
    return texts::skill_saved(path->string());
}

}  // namespace tools
