// Gallery states of the workspace-preview screen: the conversation with bubbles and the welcome, the Files
// and Skills pages, a narrow window, an open menu and a picker, and the four dialogs.
#include <memory>

#include "dashboard/dashboard.hpp"
#include "dashboard/popup.hpp"
#include "login/login.hpp"
#include "screens.hpp"

namespace {

using dashboard::Conversation;
using dashboard::Dashboard;
using dashboard::Page;
using screens::Registration;
using screens::Scene;

// A preview screen on its Conversation page with two projects and a few conversations, changed by `setup`;
// `first` runs in the first frame (open popups).
void preview_scene(Scene& s, std::function<void(Dashboard&)> setup, std::function<void(ui::Ui&)> first = nullptr) {
    auto d = std::make_shared<Dashboard>();
    d->studio = dashboard::Studio::make();
    d->page = Page::Conversation;
    d->projects = {"Personal", "Launch plan"};
    d->conversations = {
        Conversation{"Draft the launch note", {"Draft the launch note", "Make it shorter."}, "", 0},
        Conversation{"Weekly review", {"Weekly review"}, "", 0},
        Conversation{"Ideas for the landing page", {"Ideas for the landing page"}, "", 1},
    };
    d->files = {"brief.pdf", "sketch.png"};
    if (setup) setup(*d);
    s.first = [d, first](ui::Ui& ui) {
        d->mark = Dashboard::make(ui, login::art::mark()).mark;
        if (first) first(ui);
    };
    s.frame = [d](ui::Ui& ui) { d->paint(ui, ui.screen_rect()); };
}

const Registration bubbles{{"preview_conversation", [](Scene& s) { preview_scene(s, nullptr); }, {1400, 860}}};

const Registration welcome{{"preview_welcome", [](Scene& s) {
                                preview_scene(s, [](Dashboard& d) {
                                    d.conversations.push_back(Conversation{});
                                    d.active_conversation = 3;
                                    d.conversations[3].draft = "A half-written thought";
                                });
                            },
                            {1400, 860}}};

const Registration files{{"preview_files", [](Scene& s) {
                              preview_scene(s, [](Dashboard& d) { d.page = Page::Files; });
                          }}};

const Registration files_empty{{"preview_files_empty_narrow", [](Scene& s) {
                                    preview_scene(s, [](Dashboard& d) {
                                        d.page = Page::Files;
                                        d.files.clear();
                                    });
                                },
                                {1100, 760}}};

const Registration skills{{"preview_skills_no_sidebar", [](Scene& s) {
                               preview_scene(s, [](Dashboard& d) {
                                   d.page = Page::Skills;
                                   d.show_sidebar = false;
                               });
                           },
                           {1300, 800}}};

const Registration view_menu{{"preview_view_menu", [](Scene& s) {
                                  preview_scene(s, nullptr, [](ui::Ui& ui) { dashboard::popup::open(ui, "View"); });
                              }}};

const Registration model_picker{{"preview_model_picker", [](Scene& s) {
                                     preview_scene(s, nullptr, [](ui::Ui& ui) {
                                         dashboard::popup::open(ui, "workspace_model");
                                     });
                                 }}};

const Registration search{{"preview_search", [](Scene& s) {
                               preview_scene(s, [](Dashboard& d) {
                                   d.search_open = true;
                                   d.search_query = "e";
                               });
                           }}};

const Registration search_long{{"preview_search_60_conversations", [](Scene& s) {
                                    preview_scene(s, [](Dashboard& d) {
                                        for (int i = 1; i <= 60; ++i) {
                                            std::string t = "Conversation number " + std::to_string(i);
                                            d.conversations.push_back(Conversation{t, {t}, "", 0});
                                        }
                                        d.search_open = true;
                                    });
                                }}};

const Registration files_long{{"preview_files_many_long_project", [](Scene& s) {
                                   preview_scene(s, [](Dashboard& d) {
                                       d.page = Page::Files;
                                       for (int i = 1; i <= 30; ++i) d.files.push_back("file-" + std::to_string(i) + ".txt");
                                       d.projects.push_back("A project whose name runs on far longer than the header "
                                                            "has room for, past the switch and the status bar's tag "
                                                            "and on and on to the window's right edge and beyond it");
                                       d.selected_project = 2;
                                       d.conversations[0].project = 2;
                                   });
                               },
                               {1400, 760}}};

const Registration new_project{{"preview_new_project", [](Scene& s) {
                                    preview_scene(s, [](Dashboard& d) { d.new_project_open = true; });
                                }}};

const Registration settings{{"preview_workspace_settings", [](Scene& s) {
                                 preview_scene(s, [](Dashboard& d) { d.workspace_settings_open = true; });
                             }}};

const Registration shortcuts{{"preview_shortcuts", [](Scene& s) {
                                  preview_scene(s, [](Dashboard& d) { d.shortcuts_open = true; });
                              }}};

}  // namespace
