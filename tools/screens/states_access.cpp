// Gallery states of keyboard focus: a control reached with the keyboard shows the focus ring.
#include <memory>

#include "app/app.hpp"
#include "dashboard/dashboard.hpp"
#include "desk/desk.hpp"
#include "desk/models.hpp"
#include "desk/settings/settings.hpp"
#include "login/login.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;

// The screen is held by a shared pointer because the prepare function returns before any frame is
// drawn. The first and frame callbacks each keep a copy, so it lives as long as the scene can call
// them.
const Registration signin{{"focus_signin_claude_key",
                           [](Scene& s) {
                               auto screen = std::make_shared<login::Login>();
                               // Both sign-in callbacks do nothing, so drawing this screen starts
                               // no real sign-in.
                               screen->start_link = [](const account::SharedLink&) {};
                               screen->start_gpt = [](const desk::system::GptLoginSlot&) {};
                               s.first = [screen](ui::Ui& ui) {
                                   screen->load_textures(ui);
                                   // The id must be built from the same parts as the provider
                                   // button's own, or the focus lands on nothing. Index 2 picks
                                   // the third provider name.
                                   ui.request_focus(ui::id("login_provider", login::PROVIDER_NAMES[2]), true);
                               };
                               // This replaces the workspace's frame, so the background has to be
                               // filled here before the login screen paints over it.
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
                                   // Only the mark is taken from the dashboard built here; the
                                   // rest of that temporary is dropped and the studio made above
                                   // stays in use. It needs the toolkit, so it waits for the first
                                   // frame.
                                   d->mark = dashboard::Dashboard::make(ui, login::art::mark()).mark;
                                   ui.request_focus(ui::id("tree-file", size_t(1)), true);
                               };
                               s.frame = [d](ui::Ui& ui) { d->studio.paint(ui, ui.screen_rect(), d->mark); };
                           }}};

// Settings › Models with the last model's "Use" button focused: the page scrolled it into view.
const Registration settings_use{{"focus_settings_models_use_last", [](Scene& s) {
                                     s.desk.first_frame_done = true;
                                     s.desk.go(desk::kind::SETTINGS, desk::settings::page::MODELS);
                                     s.first = [](ui::Ui& ui) {
                                         // Taken from the list's size, so the state follows the
                                         // list as models are added: five models give index 4. The
                                         // list must not be empty.
                                         const auto last = static_cast<std::int64_t>(desk::MODELS.size() - 1);
                                         ui.request_focus(ui::id("set_btn", std::string_view("models"), last), true);
                                     };
                                 }}};

// A settings switch with the focus ring.
const Registration settings_switch{
    {"focus_settings_sky_switch", [](Scene& s) {
         s.desk.first_frame_done = true;
         s.desk.go(desk::kind::SETTINGS, desk::settings::page::APPEARANCE);
         s.first = [](ui::Ui& ui) {
             ui.request_focus(ui::id("switch", std::pair<std::string_view, std::int64_t>{"app", 0}), true);
         };
     }}};

// The chat home's attach button with the focus ring.
const Registration attach{{"focus_chat_home_attach", [](Scene& s) {
                               // No page is chosen, so the workspace stays where a new desk starts
                               // and only the focus is added.
                               s.first = [](ui::Ui& ui) {
                                   ui.request_focus(ui::id("c_att", std::string_view("home")), true);
                               };
                           }}};

}  // namespace
