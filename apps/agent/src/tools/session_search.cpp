// Placeholder for the session_search tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome session_search(const kit::json&, const ToolCtx&) { return kit::err(texts::not_available("session_search")); }

}  // namespace tools
