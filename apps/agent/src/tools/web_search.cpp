// Placeholder for the web_search tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome web_search(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("web_search"));
}

}  // namespace tools
