// Placeholder for the patch tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome patch_tool(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("patch"));
}

}  // namespace tools
