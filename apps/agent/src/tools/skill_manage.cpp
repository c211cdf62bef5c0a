// Placeholder for the skill_manage tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome skill_manage(const kit::json&, const ToolCtx&) { return kit::err(texts::not_available("skill_manage")); }

}  // namespace tools
