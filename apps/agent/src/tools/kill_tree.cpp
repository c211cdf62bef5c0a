// Placeholder for the process-tree kill until the shell tool lands (nothing starts background processes
// before then); the shell tool replaces this file.
#include "tools/proc.hpp"

namespace tools {

void kill_tree(Child&) {}

}  // namespace tools
