// Placeholder for the write_file tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome write_file(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("write_file"));
}

}  // namespace tools
