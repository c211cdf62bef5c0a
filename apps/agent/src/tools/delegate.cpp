// The delegate tool: hands a research task to a sub-agent through the context's callback.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome delegate(const kit::json& input, const ToolCtx& ctx) {
    if (!ctx.delegate) return kit::err(std::string(texts::kNoDelegate));
    return ctx.delegate(kit::str_or(input, "task"));
}

}  // namespace tools
