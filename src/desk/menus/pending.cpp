// Popups whose contents are not drawn yet: they open, place and close like the others.
#include "desk/menus/menus.hpp"

namespace desk {
namespace menus {
void account(Desk&, Content&) {}
void usage(Desk&, Content&) {}
void thread_menu(Desk&, Content&) {}
void context_menu(Desk&, Content&) {}
void key_entry(Desk&, Content&) {}
void add_server(Desk&, Content&) {}
}  // namespace menus
std::vector<ContextItem> Desk::context_items(const Popup&) const { return {}; }
}  // namespace desk
