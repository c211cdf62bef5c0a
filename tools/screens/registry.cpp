// The gallery's list of states, filled by the static registrations of the states_*.cpp files.
#include <algorithm>

#include "screens.hpp"

namespace screens {

namespace {
// A function-local list, so registrations in other files may run in any order.
std::vector<State>& list() {
    static std::vector<State> all;
    return all;
}
}  // namespace

Registration::Registration(State state) {
    list().push_back(std::move(state));
}

std::vector<State> states() {
    auto out = list();
    std::sort(out.begin(), out.end(), [](const State& a, const State& b) { return a.name < b.name; });
    return out;
}

}  // namespace screens
