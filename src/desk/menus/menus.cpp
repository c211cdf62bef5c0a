// Stand-in until the popups land: an open popup draws nothing and waits for Escape.
#include "desk/desk.hpp"

namespace desk {

void Desk::menus(ui::Ui&, ui::Painter&) {}

}  // namespace desk
