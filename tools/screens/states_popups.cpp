// Gallery states of the popups, each open over the workspace and hanging from where its control sits.
#include "desk/menus/menus.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;
namespace pop = desk::popup;

// Where the home composer's footer pills sit in a 1280 x 800 window.
const ui::Rect kFooterLeft = ui::Rect::from_xywh(500, 500, 110, 28);
const ui::Rect kFooterRight = ui::Rect::from_xywh(900, 500, 90, 28);

void open_popup(Scene& s, std::uint8_t id, ui::Rect anchor, std::uint32_t arg = 0, std::uint8_t sub = 0) {
    s.first = [&d = s.desk, id, anchor, arg, sub](ui::Ui& ui) {
        d.now = ui.time();
        d.popup = desk::Popup{id, sub, arg, anchor, d.now};
    };
}

const Registration model{{"popups_model_picker", [](Scene& s) { open_popup(s, pop::MODEL, kFooterRight); }}};

const Registration model_search{{"popups_model_search", [](Scene& s) {
                                     s.desk.go(kind::CODE_HOME);
                                     s.desk.model_query = "gpt";
                                     open_popup(s, pop::CODE_MODEL, kFooterRight);
                                 }}};

const Registration model_none{{"popups_model_no_match", [](Scene& s) {
                                   s.desk.model_query = "z-ai";
                                   open_popup(s, pop::MODEL, kFooterLeft);
                               }}};

}  // namespace
