// Gallery states of the web-page studio: its three modes, a narrow window, the element editor, the panes
// and the five dialog windows.
#include <memory>

#include "dashboard/dashboard.hpp"
#include "login/login.hpp"
#include "screens.hpp"

namespace {

using dashboard::Mode;
using dashboard::Studio;
using screens::Registration;
using screens::Scene;

// Draws a studio that `setup` prepared, with the product mark loaded in the first frame.
void studio_scene(Scene& s, std::function<void(Studio&)> setup) {
    auto d = std::make_shared<dashboard::Dashboard>();
    d->studio = Studio::make();
    if (setup) setup(d->studio);
    s.first = [d](ui::Ui& ui) { d->mark = dashboard::Dashboard::make(ui, login::art::mark()).mark; };
    s.frame = [d](ui::Ui& ui) { d->studio.paint(ui, ui.screen_rect(), d->mark); };
}

const Registration code{{"studio_code", [](Scene& s) { studio_scene(s, nullptr); }}};

const Registration preview{{"studio_preview", [](Scene& s) {
                                studio_scene(s, [](Studio& st) { st.mode = Mode::Preview; });
                            }}};

const Registration design{{"studio_design_editor", [](Scene& s) {
                               studio_scene(s, [](Studio& st) {
                                   st.mode = Mode::Design;
                                   st.editing = dashboard::ElementEditor{st.elements[1], 1, {900, 300}, false};
                               });
                           }}};

const Registration narrow{{"studio_narrow_closed_tabs",
                           [](Scene& s) {
                               studio_scene(s, [](Studio& st) {
                                   st.documents[0].text += "<!-- edited -->\n";
                                   st.close_tab(0);
                                   st.file_filter = "S";
                               });
                           },
                           {1000, 760}}};

const Registration empty{{"studio_no_open_document", [](Scene& s) {
                              studio_scene(s, [](Studio& st) {
                                  for (size_t k = 0; k < st.documents.size(); ++k) st.close_tab(k);
                                  st.show_tools = false;
                              });
                          }}};

}  // namespace
