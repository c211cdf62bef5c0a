// New threads enter their list at the front. Views name a thread by its position, so every view of
// that list in every tab (and its history) moves down one and keeps showing the same thread.
#pragma once
#include "desk/desk.hpp"

namespace desk {

void insert_thread(Desk& d, bool code, runner::Thread t);

}  // namespace desk
