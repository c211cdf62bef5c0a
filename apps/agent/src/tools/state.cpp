// Tool state teardown: background processes end with their agent.
#include "tools/state.hpp"

namespace tools {

State::~State() {
    for (Proc& p : procs) kill_tree(p.child);
    read.clear();
    todos.clear();
    procs.clear();
}

}  // namespace tools
