// Placeholder for the read_file tool until its handler lands; the handler replaces this file.
#include "tools/builtin.hpp"
#include "tools/texts.hpp"

namespace tools {

Outcome read_file(const kit::json&, const ToolCtx&) {
    return kit::err(texts::not_available("read_file"));
}

}  // namespace tools
