// Placeholder for the web_fetch tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome web_fetch(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("web_fetch"));
}

}  // namespace tools
