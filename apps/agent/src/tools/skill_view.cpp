// Placeholder for the skill_view tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome skill_view(const kit::json&, const ToolCtx&) { return kit::err(texts::not_available("skill_view")); }

}  // namespace tools
