// Gallery states of crowded layouts: the window at its minimum size with the browser panel and a code
// session's side pane open, the settings page and a chat beside the panel, and a strip of many tabs.
#include <cstdlib>

#include "desk/settings/settings.hpp"
#include "desk/texts.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;

// The window's own minimum size.
constexpr ui::Vec2 kMinimum{884, 552};

void browser_open(Scene& s) {
    // The gallery runs as root on CI, where WebKit's process sandbox may not start.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    s.desk.browser.panel_open = true;
}

const Registration session{{"narrow_code_session_panes",
                            [](Scene& s) {
                                browser_open(s);
                                s.desk.sessions.at(0).side_pane = 2;
                                s.desk.go(kind::SESSION, 0);
                                s.settle = 1.4;
                            },
                            kMinimum}};

const Registration session_alone{{"narrow_code_session_pane",
                                  [](Scene& s) {
                                      s.desk.sessions.at(0).side_pane = 2;
                                      s.desk.go(kind::SESSION, 0);
                                      s.settle = 1.4;
                                  },
                                  kMinimum}};

const Registration chat{{"narrow_chat_browser",
                         [](Scene& s) {
                             browser_open(s);
                             s.desk.go(kind::CHAT, 0);
                         },
                         kMinimum}};

const Registration code_home{{"narrow_code_home_browser",
                              [](Scene& s) {
                                  browser_open(s);
                                  s.desk.go(kind::CODE_HOME);
                              },
                              kMinimum}};

const Registration settings{{"narrow_settings_keyboard",
                             [](Scene& s) { s.desk.go(kind::SETTINGS, desk::settings::page::KEYBOARD); }, kMinimum}};

const Registration settings_browser{{"narrow_settings_browser",
                                     [](Scene& s) {
                                         browser_open(s);
                                         s.desk.go(kind::SETTINGS, desk::settings::page::KEYBOARD);
                                     },
                                     kMinimum}};

const Registration tabs{{"tabs_fifteen",
                         [](Scene& s) {
                             for (int i = 0; i < 14; ++i) s.desk.open_in_new_tab(kind::CHAT, i % 7);
                         },
                         {1472, 800}}};

}  // namespace
