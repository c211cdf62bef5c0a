// Placeholder for the grep tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome grep(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("grep"));
}

}  // namespace tools
