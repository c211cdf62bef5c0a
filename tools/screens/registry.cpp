// The gallery's list of states, filled by the static registrations of the states_*.cpp files.
#include <cstdlib>
#include <algorithm>

#include "account/account.hpp"
#include "kit/fs.hpp"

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

void sign_in(const Scene& scene) {
    setenv("PELLARY_URL", "http://127.0.0.1:9", 1);  // remote control's polls are refused at once
    (void)kit::fs::write_whole(scene.home / account::ACCOUNT_FILE, R"({"token":"pd_gallery"})");
    account::forget_token();
}

std::vector<State> states() {
    auto out = list();
    std::sort(out.begin(), out.end(), [](const State& a, const State& b) { return a.name < b.name; });
    return out;
}

}  // namespace screens
