// Placeholder for the edit_file tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome edit_file(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("edit_file"));
}

}  // namespace tools
