// Placeholder for the shell tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome shell(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("shell"));
}

}  // namespace tools
