// Gallery states of keyboard focus: a control reached with Tab shows its hover look.
#include <memory>

#include "app/app.hpp"
#include "dashboard/dashboard.hpp"
#include "login/login.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;

const Registration signin{{"focus_signin_claude_key",
                           [](Scene& s) {
                               auto screen = std::make_shared<login::Login>();
                               screen->start_link = [](const account::SharedLink&) {};
                               screen->start_gpt = [](const desk::system::GptLoginSlot&) {};
                               s.first = [screen](ui::Ui& ui) {
                                   screen->load_textures(ui);
                                   ui.request_focus(ui::id("login_provider", login::PROVIDER_NAMES[2]));
                               };
                               s.frame = [screen](ui::Ui& ui) {
                                   ui.painter().rect_filled(ui.screen_rect(), app::CORNER_RADIUS, app::BACKGROUND);
                                   screen->paint(ui, ui.screen_rect(), true, 1);
                               };
                           },
                           {884, 552}}};

// The second Explorer row holds the keyboard focus.
const Registration studio{{"focus_studio_explorer_row", [](Scene& s) {
                               auto d = std::make_shared<dashboard::Dashboard>();
                               d->studio = dashboard::Studio::make();
                               s.first = [d](ui::Ui& ui) {
                                   d->mark = dashboard::Dashboard::make(ui, login::art::mark()).mark;
                                   ui.request_focus(ui::id("tree-file", size_t(1)));
                               };
                               s.frame = [d](ui::Ui& ui) { d->studio.paint(ui, ui.screen_rect(), d->mark); };
                           }}};

}  // namespace
