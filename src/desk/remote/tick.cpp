// Stand-in until remote control lands: the tick does nothing.
#include "desk/desk.hpp"

namespace desk {

void Desk::remote_tick(ui::Ui&) {}

}  // namespace desk
