// Stand-in settings page until the settings screens land: the page's title.
#include <algorithm>

#include "desk/desk.hpp"
#include "desk/texts.hpp"

namespace desk {

void Desk::settings_page(ui::Ui&, ui::Painter& p, const ui::Rect& card, std::size_t page, float fade) {
    stand_in_title(
        p, card, texts::SETTINGS_PAGES[std::min<std::size_t>(page, texts::SETTINGS_PAGES.size() - 1)], fade);
}

}  // namespace desk
