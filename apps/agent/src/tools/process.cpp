// Placeholder for the process tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome process(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("process"));
}

}  // namespace tools
