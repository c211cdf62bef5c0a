// Gallery states of the application shell: the sign-in screen in each of its states and sizes, and
// frames of the intro at fixed moments (GPU and software paths).
#include <memory>

#include "app/app.hpp"
#include "bloom/bloom.hpp"
#include "login/login.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;

void background(ui::Ui& ui) { ui.painter().rect_filled(ui.screen_rect(), app::CORNER_RADIUS, app::BACKGROUND); }

// A sign-in screen whose buttons start nothing; `set` puts it in the wanted state.
void sign_in(Scene& s, std::function<void(login::Login&)> set) {
    auto screen = std::make_shared<login::Login>();
    screen->start_link = [](const account::SharedLink&) {};
    screen->start_gpt = [](const desk::system::GptLoginSlot&) {};
    if (set) set(*screen);
    s.first = [screen](ui::Ui& ui) { screen->load_textures(ui); };
    s.frame = [screen](ui::Ui& ui) {
        background(ui);
        screen->paint(ui, ui.screen_rect(), true, 1);
    };
}

void set_link(login::Login& l, account::Link link) {
    std::lock_guard lock(l.link->mu);
    l.link->link = std::move(link);
}

const Registration idle{{"signin_idle", [](Scene& s) { sign_in(s, nullptr); }, {884, 552}}};
const Registration wide{{"signin_wide", [](Scene& s) { sign_in(s, nullptr); }, {1280, 800}}};
const Registration key{{"signin_claude_key", [](Scene& s) { sign_in(s, [](login::Login& l) { l.key_entry = ""; }); },
                        {884, 552}}};
const Registration code{{"signin_code_waiting",
                         [](Scene& s) {
                             sign_in(s, [](login::Login& l) {
                                 set_link(l, {account::Link::State::waiting, "KQ7-4NX", ""});
                             });
                         },
                         {884, 552}}};
const Registration failed{{"signin_failed",
                           [](Scene& s) {
                               sign_in(s, [](login::Login& l) {
                                   set_link(l, {account::Link::State::failed, "", std::string(account::BAD_LINK)});
                               });
                           },
                           {884, 552}}};
const Registration starting{{"signin_link_starting",
                             [](Scene& s) {
                                 sign_in(s, [](login::Login& l) { set_link(l, {account::Link::State::starting, "", ""}); });
                             },
                             {884, 552}}};
const Registration chatgpt{{"signin_chatgpt_waiting",
                            [](Scene& s) {
                                sign_in(s, [](login::Login& l) { l.gpt->set({desk::system::GptLogin::State::waiting, ""}); });
                            },
                            {884, 552}}};

// No browser could be opened: the address to open by hand, for the account link and for ChatGPT.
const Registration no_browser{{"signin_no_browser",
                               [](Scene& s) {
                                   sign_in(s, [](login::Login& l) {
                                       set_link(l, {account::Link::State::waiting, "QRST-7788", "",
                                                    "https://pellary.app/link/QRST-7788"});
                                   });
                               },
                               {884, 552}}};
const Registration gpt_no_browser{
    {"signin_chatgpt_no_browser",
     [](Scene& s) {
         sign_in(s, [](login::Login& l) {
             l.gpt->set({desk::system::GptLogin::State::waiting, "",
                         "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_x&redirect_uri="
                         "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"});
         });
     },
     {884, 552}}};
// A ChatGPT failure after the account link's code: the card tells the failure, the code stays above it.
const Registration gpt_failed_code{
    {"signin_chatgpt_failed_code_waiting",
     [](Scene& s) {
         auto screen = std::make_shared<login::Login>();
         screen->start_link = [](const account::SharedLink&) {};
         screen->start_gpt = [](const desk::system::GptLoginSlot&) {};
         set_link(*screen, {account::Link::State::waiting, "QRST-7788", ""});
         s.first = [screen](ui::Ui& ui) { screen->load_textures(ui); };
         // The failure comes a few frames after the code, as it does for a user.
         auto frames = std::make_shared<int>(0);
         s.frame = [screen, frames](ui::Ui& ui) {
             if (++*frames == 3)
                 screen->gpt->set({desk::system::GptLogin::State::failed,
                                   "Port 1455 is in use (another ChatGPT sign-in may be open). Close it and try again."});
             background(ui);
             screen->paint(ui, ui.screen_rect(), true, 1);
             if (*frames < 6) ui.request_repaint();
         };
     },
     {884, 552}}};
// Asked for from the workspace by a user whose key already answers.
const Registration can_go_back{{"signin_from_workspace", [](Scene& s) { sign_in(s, [](login::Login& l) { l.can_go_back = true; }); },
                                {884, 552}}};

// One intro frame at t seconds; the sign-in screen fades in under it from 9 s, as in the application.
void intro(Scene& s, double t, bool gpu) {
    auto b = std::make_shared<bloom::Bloom>();
    auto screen = std::make_shared<login::Login>();
    s.first = [b, screen, gpu](ui::Ui& ui) {
        if (gpu) b->prepare_gpu(true);
        screen->load_textures(ui);
    };
    s.frame = [b, screen, t](ui::Ui& ui) {
        background(ui);
        float fade = std::clamp(float(t - app::SIGN_IN_FADE), 0.0f, 1.0f);
        if (fade > 0) screen->paint(ui, ui.screen_rect(), false, fade);
        ui::Painter p = ui.painter();
        b->paint(ui, p, ui.screen_rect(), t);
    };
}

const Registration intro_typing{{"intro_0_5s", [](Scene& s) { intro(s, 0.5, true); }, {884, 552}}};
const Registration intro_growing{{"intro_2_0s", [](Scene& s) { intro(s, 2.0, true); }, {884, 552}}};
const Registration intro_open{{"intro_4_0s", [](Scene& s) { intro(s, 4.0, true); }, {884, 552}}};
const Registration intro_full{{"intro_6_5s", [](Scene& s) { intro(s, 6.5, true); }, {884, 552}}};
const Registration intro_software{{"intro_6_5s_software", [](Scene& s) { intro(s, 6.5, false); }, {884, 552}}};
const Registration intro_scatter{{"intro_8_2s", [](Scene& s) { intro(s, 8.2, true); }, {884, 552}}};
const Registration intro_fade{{"intro_9_7s", [](Scene& s) { intro(s, 9.7, true); }, {884, 552}}};

}  // namespace
