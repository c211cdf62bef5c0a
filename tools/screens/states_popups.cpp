// Gallery states of the popups, each open over the workspace and hanging from where its control sits.
#include <filesystem>

#include "desk/menus/menus.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;
namespace pop = desk::popup;

// Where the home composer's footer pills and the sidebar's controls sit in a 1280 x 800 window.
const ui::Rect kFooterLeft = ui::Rect::from_xywh(500, 500, 110, 28);
// Covers x 900 to 990 and y 500 to 528. These anchors are plain numbers, not read from the layout,
// so they fit only states that keep the default window size, and a moved control needs its numbers
// changed here.
const ui::Rect kFooterRight = ui::Rect::from_xywh(900, 500, 90, 28);
// Given by two corners, not by position and size: 140 wide and 48 high.
const ui::Rect kUserRow = ui::Rect({72, 742}, {212, 790});
// Centred on y 766, the middle of the user row: (742 + 790) / 2.
const ui::Rect kUsageRing = ui::Rect::from_center({232, 766}, {36, 36});
const ui::Rect kTitle = ui::Rect::from_xywh(274, 52, 200, 34);
const ui::Rect kSettingsButton = ui::Rect::from_xywh(980, 300, 150, 36);

// Opens nothing yet: it stores a function that opens the popup in the first frame, because the
// popup needs the toolkit's time. It takes the scene's single `first` slot, so a state that calls
// it cannot also keep a `first` of its own. The anchor and numbers are copied in, as this call is
// long over by then; only the desktop is held by reference.
void open_popup(Scene& s, std::uint8_t id, ui::Rect anchor, std::uint32_t arg = 0, std::uint8_t sub = 0) {
    s.first = [&d = s.desk, id, anchor, arg, sub](ui::Ui& ui) {
        // The desktop's clock is set first because the popup takes its opening time from it on the
        // next line. Popup lists `sub` before `arg`, the reverse of this function's parameters.
        d.now = ui.time();
        d.popup = desk::Popup{id, sub, arg, anchor, d.now};
    };
}

// A small git repository with a few branches beside the fixture home.
void with_repo(Scene& s) {
    // A sibling of the home folder, so the repository's files stay out of the fixture home: for a
    // home of base/home it is base/gallery-repo.
    const std::filesystem::path dir = s.home.parent_path() / "gallery-repo";
    // Made first because the git commands below run inside it.
    std::filesystem::create_directories(dir);
    // Results are dropped, so a failing command does not stop the ones after it. With a repository
    // already in the folder, for example, creating the same branches again fails and changes
    // nothing.
    const auto git = [&](std::vector<std::string> args) { (void)desk::system::run(dir, "git", args); };
    // Names the first branch for this one command, so the picture does not depend on the machine's
    // git settings.
    git({"-c", "init.defaultBranch=main", "init", "-q"});
    // The branches below need a commit to point at, so this has to come before them. It is allowed
    // to be empty because the folder has no files, and it carries its own name and address because
    // git refuses to commit without an identity.
    git({"-c", "user.name=Gallery", "-c", "user.email=gallery@example.com", "commit", "-q", "--allow-empty", "-m",
         "start"});
    // Creates the branches without switching to them, so main stays checked out and the repository
    // has four in all.
    for (const char* b : {"design-tweaks", "fix-login", "release-2.1"}) git({"branch", b});
    // Handed over last, when the commit and the branches are in place.
    s.desk.set_repo(dir);
}

const Registration model{{"popups_model_picker", [](Scene& s) { open_popup(s, pop::MODEL, kFooterRight); }}};

// The query is stored during `prepare`, so it is already there when the popup opens in the first
// frame. The same holds for the two searches below.
const Registration model_search{{"popups_model_search", [](Scene& s) {
                                     s.desk.go(kind::CODE_HOME);
                                     s.desk.model_query = "gpt";
                                     open_popup(s, pop::CODE_MODEL, kFooterRight);
                                 }}};

const Registration model_makers{{"popups_model_openrouter", [](Scene& s) {
                                     s.desk.model_query = "openrouter";
                                     open_popup(s, pop::MODEL, kFooterRight);
                                 }}};

const Registration model_none{{"popups_model_no_match", [](Scene& s) {
                                   s.desk.model_query = "z-ai";
                                   open_popup(s, pop::MODEL, kFooterLeft);
                               }}};

const Registration effort_high{{"popups_effort", [](Scene& s) { open_popup(s, pop::EFFORT, kFooterLeft); }}};

// Sets the model along with the effort, so the picture does not rest on whichever model is the
// default.
const Registration effort_max{{"popups_effort_max", [](Scene& s) {
                                   s.desk.effort = 3;
                                   s.desk.model = 1;
                                   open_popup(s, pop::EFFORT, kFooterLeft);
                               }}};

const Registration context{{"popups_context", [](Scene& s) {
                                s.desk.go(kind::CHAT, 0);
                                // Changes the same thread that the line above opens. The check
                                // keeps an empty list from being indexed; the popup then opens all
                                // the same, without this figure.
                                if (!s.desk.chats.empty()) s.desk.chats[0].context = 150000;
                                open_popup(s, pop::CONTEXT, ui::Rect::from_xywh(860, 700, 28, 28));
                            }}};

const Registration access{{"popups_access_mode", [](Scene& s) {
                               s.desk.go(kind::CODE_HOME);
                               s.desk.perm = 1;
                               open_popup(s, pop::ACCESS, kFooterLeft);
                           }}};

const Registration folders{{"popups_folders", [](Scene& s) {
                                s.desk.go(kind::CODE_HOME);
                                open_popup(s, pop::FOLDERS, kFooterLeft);
                            }}};

const Registration branches{{"popups_branches", [](Scene& s) {
                                 s.desk.go(kind::CODE_HOME);
                                 with_repo(s);
                                 open_popup(s, pop::BRANCHES, kFooterRight);
                             }}};

// Without an account the last row signs in; signed in, it signs out.
const Registration account{{"popups_account", [](Scene& s) { open_popup(s, pop::USER, kUserRow); }}};
// The token is written to the fixture home during `prepare`, ahead of the frame that opens the
// popup.
const Registration account_signed_in{{"popups_account_signed_in", [](Scene& s) {
                                          screens::sign_in(s);
                                          open_popup(s, pop::USER, kUserRow);
                                      }}};

// The usage states are staged: no start-up fetch runs to replace them.
const Registration usage_wait{{"popups_usage_loading", [](Scene& s) {
                                   // Nothing is put into `usage` here, unlike in the two states
                                   // below, so the popup is drawn while it still waits for its
                                   // figures.
                                   s.desk.first_frame_done = true;
                                   open_popup(s, pop::USAGE, kUsageRing);
                               }}};

const Registration usage{{"popups_usage", [](Scene& s) {
                              s.desk.first_frame_done = true;
                              desk::system::Usage u;
                              u.title = "Pellary account";
                              u.rows = {{"Plan", "Pro"}, {"This month", "63% left"}, {"Resets", "Jan 1"}};
                              // Filled before the popup opens, so its first frame already has the
                              // rows.
                              s.desk.usage->set(u);
                              open_popup(s, pop::USAGE, kUsageRing);
                          }}};

const Registration usage_long{{"popups_usage_long_rows", [](Scene& s) {
                                   s.desk.first_frame_done = true;
                                   desk::system::Usage u;
                                   u.title = "No API key";
                                   // Long text on both sides of one row, with a short row under
                                   // it, to show how the two columns share the width.
                                   u.rows = {{"Set OPENROUTER_API_KEY", "or ANTHROPIC_API_KEY"},
                                             {"Credits", "$12.40"}};
                                   s.desk.usage->set(u);
                                   open_popup(s, pop::USAGE, kUsageRing);
                               }}};

const Registration thread_menu{{"popups_thread_menu", [](Scene& s) {
                                    s.desk.go(kind::CHAT, 0);
                                    open_popup(s, pop::THREAD_MENU, kTitle);
                                }}};

const Registration thread_context{{"popups_thread_context", [](Scene& s) {
                                       // Marks the second chat, the one the popup's argument 1
                                       // refers to; the size check guards the index. The 1 by 1
                                       // anchor acts as a point, like the spot of a click, since
                                       // this menu hangs from no button.
                                       if (s.desk.chats.size() > 1) s.desk.chats[1].remote = true;
                                       open_popup(s, pop::THREAD_CONTEXT, ui::Rect::from_xywh(120, 336, 1, 1), 1, 0);
                                   }}};

const Registration tab_context{{"popups_tab_context", [](Scene& s) {
                                    s.desk.go(kind::CHAT, 0);
                                    // Adds another tab, so the menu is not shown over a strip with
                                    // a single one.
                                    s.desk.open_in_new_tab(kind::PROJECTS);
                                    open_popup(s, pop::TAB_CONTEXT, ui::Rect::from_xywh(380, 24, 1, 1), 0);
                                }}};

const Registration key_entry{{"popups_key_entry", [](Scene& s) {
                                  s.desk.go(kind::SETTINGS, 6);
                                  open_popup(s, pop::KEY_ENTRY, kSettingsButton, 1);
                              }}};

const Registration add_server{{"popups_add_server", [](Scene& s) {
                                   s.desk.go(kind::SETTINGS, 7);
                                   // Only the first field is filled, so the form is pictured half
                                   // complete.
                                   s.desk.server_form = {"Blender", ""};
                                   open_popup(s, pop::ADD_SERVER, kSettingsButton);
                               }}};

}  // namespace
