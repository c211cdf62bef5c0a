// Stand-ins until code sessions land: the side pane's frame, no changes scan, no pull request.
#include "desk/desk.hpp"

namespace desk {

void Desk::side_pane(ui::Ui&, ui::Painter& p, const ui::Rect& pane, std::size_t, float anim) {
    p.rect(pane, 14, ui::Color::grey(33).gamma_multiply(anim), {1, ui::Color::grey(52).gamma_multiply(anim)});
}

void Desk::refresh_diff(std::size_t) {}

void Desk::create_pr(const std::filesystem::path&, system::Shared<std::vector<std::string>>) {}

}  // namespace desk
