// Stand-in until the plugins page lands: its title only.
#include "desk/desk.hpp"
#include "desk/texts.hpp"

namespace desk {

void Desk::plugins_page(ui::Ui& ui, ui::Painter& p, const ui::Rect& card, float fade) {
    stand_in_title(p, card, texts::PLUGINS, fade);
}

}  // namespace desk
