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
    // Both callbacks hold this dashboard through a shared pointer, so it stays alive after
    // studio_scene returns, and the first frame and the later ones work on the same object.
    auto d = std::make_shared<dashboard::Dashboard>();
    d->studio = Studio::make();
    // The setup runs while the scene is being built, before there is a Ui, so it can change only
    // the studio's data. An empty function is skipped, since calling one would throw, and the
    // studio then stays as Studio::make() left it.
    if (setup) setup(d->studio);
    // Only the mark is taken from the dashboard built here. Assigning the whole of it to *d would
    // replace the studio that the setup has just prepared.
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
                                   // The text is read from element 1 and the index beside it is
                                   // also 1. The two must change together, or the editor would
                                   // show one element's text while pointing at another.
                                   st.editing = dashboard::ElementEditor{st.elements[1], 1, {900, 300}, false};
                               });
                           }}};

const Registration narrow{{"studio_narrow_closed_tabs",
                           [](Scene& s) {
                               studio_scene(s, [](Studio& st) {
                                   // The edit comes before the close, so the tab being closed
                                   // belongs to a document whose text has already changed.
                                   st.documents[0].text += "<!-- edited -->\n";
                                   st.close_tab(0);
                                   st.file_filter = "S";
                               });
                           },
                           {1000, 760}}};

const Registration empty{{"studio_no_open_document", [](Scene& s) {
                              studio_scene(s, [](Studio& st) {
                                  // The loop walks by index and reads the size again on each pass,
                                  // so it relies on close_tab leaving the documents in the vector.
                                  // If closing erased them, of three documents k = 0 would remove
                                  // the first, k = 1 the third, and the second would stay open.
                                  for (size_t k = 0; k < st.documents.size(); ++k) st.close_tab(k);
                                  st.show_tools = false;
                              });
                          }}};

const Registration briefs{{"studio_assistant_briefs_output", [](Scene& s) {
                               studio_scene(s, [](Studio& st) {
                                   // One brief fits a single line and the other has a line break
                                   // inside it, so the picture covers both shapes of entry.
                                   st.briefs = {"Make the headline warmer.",
                                                "Try a second section for pricing, with three plans\nand a short note."};
                                   st.tools_tab = 1;
                                   st.active = 1;
                                   st.code_font_size = 17;
                               });
                           },
                           {1400, 860}}};

const Registration terminal{{"studio_terminal", [](Scene& s) {
                                 studio_scene(s, [](Studio& st) {
                                     // These lines are plain text put straight into the terminal's
                                     // history; no command runs. The input below is typed but not
                                     // entered.
                                     st.terminal_lines = {"› ls", "› npm run dev"};
                                     st.terminal_input = "git status";
                                     st.tools_height = 240;
                                 });
                             },
                             {1400, 860}}};

const Registration palette{{"studio_palette", [](Scene& s) {
                                studio_scene(s, [](Studio& st) {
                                    st.palette_open = true;
                                    st.palette_query = "S";
                                    // The notice is independent of the palette, so this one state
                                    // holds both.
                                    st.notice = dashboard::studio_text::kElementGone;
                                });
                            }}};

const Registration new_doc{{"studio_new_document", [](Scene& s) {
                                studio_scene(s, [](Studio& st) {
                                    st.new_doc_open = true;
                                    st.new_name = "notes.md";
                                    // The notice is assigned by hand and no document is created
                                    // here, so the name above and this message have to be kept in
                                    // agreement.
                                    st.notice = dashboard::studio_text::kDuplicate;
                                });
                            }}};

const Registration settings{{"studio_settings", [](Scene& s) {
                                 studio_scene(s, [](Studio& st) {
                                     st.settings_open = true;
                                     st.show_tools = false;
                                 });
                             }}};

const Registration workspace{{"studio_workspace_menu", [](Scene& s) {
                                  studio_scene(s, [](Studio& st) {
                                      st.workspace_open = true;
                                      // A single added newline is enough to make this document's
                                      // text differ from what Studio::make() gave it.
                                      st.documents[1].text += "\n";
                                      st.briefs = {"One brief"};
                                  });
                              }}};

const Registration prompt{{"studio_edit_element_prompt", [](Scene& s) {
                               studio_scene(s, [](Studio& st) {
                                   st.mode = Mode::Design;
                                   // Unlike in studio_design_editor, the text is an instruction
                                   // and not the element's own, and the last flag is true. Index 0
                                   // still says which element it applies to.
                                   st.editing = dashboard::ElementEditor{"Make it shorter", 0, {880, 200}, true};
                               });
                           }}};

// Forty documents: the Explorer scrolls its rows above its footer and the palette stays inside the window.
void forty_documents(Studio& st) {
    // Adds 37 documents with empty text, notes-4.md to notes-40.md. The total is forty only while
    // Studio::make() supplies three, so a change there must move the starting number.
    for (int i = 4; i <= 40; ++i) st.documents.push_back(dashboard::Document::make("notes-" + std::to_string(i) + ".md", ""));
}

const Registration many{{"studio_40_documents", [](Scene& s) { studio_scene(s, forty_documents); }}};

const Registration many_palette{{"studio_40_documents_palette", [](Scene& s) {
                                     studio_scene(s, [](Studio& st) {
                                         // The helper is called here and not passed as the setup
                                         // itself, because the palette has to be opened on the
                                         // same studio.
                                         forty_documents(st);
                                         st.palette_open = true;
                                     });
                                 }}};

}  // namespace
