// Gallery states of the workspace frame: homes, an open chat and session, the rail, search and a toast.
#include "desk/code/changes.hpp"
#include "desk/texts.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;

// Nothing is changed: this is the desk as the scene supplies it, the starting point of the other
// workspace states too.
const Registration chat_home{{"workspace_chat_home", [](Scene&) {}}};

// The second argument picks which chat to open, so the scene's desk must already hold one under 0.
// The home pages are reached without it.
const Registration chat_open{{"workspace_chat_open", [](Scene& s) { s.desk.go(kind::CHAT, 0); }}};

const Registration code_home{{"workspace_code_home", [](Scene& s) { s.desk.go(kind::CODE_HOME); }}};

// The code home before git has said anything about the last folder: the branch pill says it is reading.
const Registration code_home_reading{{"workspace_code_home_reading_git", [](Scene& s) {
                                          s.desk.go(kind::CODE_HOME);
                                          s.desk.first_frame_done = true;  // no read starts: git never answers
                                          // Calling front() on an empty list is undefined, so with
                                          // no recent folder the repo is left as it was and the
                                          // page is drawn without the unread placeholder.
                                          if (!s.desk.recent_folders.empty())
                                              s.desk.repo = desk::code::unread_repo(s.desk.recent_folders.front());
                                      }}};

const Registration session_open{{"workspace_session_open", [](Scene& s) { s.desk.go(kind::SESSION, 0); }}};

const Registration projects{{"workspace_projects", [](Scene& s) { s.desk.go(kind::PROJECTS); }}};

const Registration rail{{"workspace_sidebar_collapsed", [](Scene& s) {
                             s.desk.sidebar_open = false;
                             s.desk.go(kind::CHAT, 1);
                         }}};

const Registration tabs{{"workspace_tabs", [](Scene& s) {
                             s.desk.go(kind::CHAT, 0);
                             s.desk.open_in_new_tab(kind::SESSION, 2);
                             s.desk.open_in_new_tab(kind::SETTINGS, 3);
                             // Switching comes last because the tab must exist first. It also
                             // settles which tab is in front, whatever the two calls above left
                             // there.
                             s.desk.switch_tab(1);
                         }}};

const Registration search{{"workspace_search", [](Scene& s) {
                               // The capture refers to the scene's own desk, not a copy, so the
                               // changes reach the desk that is drawn. That desk must still exist
                               // when the first frame runs.
                               s.first = [&d = s.desk](ui::Ui& ui) {
                                   d.now = ui.time();
                                   // The search counts as opened one second ago: at time 5.0 this
                                   // stores 4.0, so whatever is timed from the opening has already
                                   // run for a second. The clock is set just before, since an old
                                   // value would shift the result.
                                   d.search_open = d.now - 1;
                                   d.search_query = "pla";
                               };
                               s.settle = 1.2;  // the content search finishes off the frame
                           }}};

const Registration toast{{"workspace_toast", [](Scene& s) {
                              s.desk.go(kind::CHAT, 0);
                              s.first = [&d = s.desk](ui::Ui& ui) {
                                  // The time comes from the Ui, which is why the toast waits for
                                  // the first frame while the chat is opened during setup. Setting
                                  // the clock first keeps any time taken from it current.
                                  d.now = ui.time();
                                  d.toast(desk::texts::CHOOSE_FOLDER);
                              };
                          }}};

// A drop of which several files failed: one toast names each.
const Registration toast_failures{{"workspace_toast_failures", [](Scene& s) {
                                       s.desk.go(kind::CHAT, 0);
                                       s.first = [&d = s.desk](ui::Ui& ui) {
                                           d.now = ui.time();
                                           // The four pieces join into one string with three line
                                           // breaks, one toast of four lines. The last piece has
                                           // no break, so no empty line follows it.
                                           d.toast(std::string("Couldn't read plan.md: No such file or directory\n"
                                                               "Couldn't read notes: Is a directory\n"
                                                               "Couldn't open scan.png: corrupt PNG image\n"
                                                               "Couldn't open big.gif: the image is 16000 × 16000"));
                                       };
                                   }}};

}  // namespace
