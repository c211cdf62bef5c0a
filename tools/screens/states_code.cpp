// Gallery states of code sessions: the recent folders after choosing a repository, the side pane on the
// changes of a real repository (with discard armed), after a commit, on the terminal and on the preview.
#include <string>

#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "screens.hpp"

namespace {

using screens::Registration;
using screens::Scene;
namespace kind = desk::kind;
namespace fs = std::filesystem;

// The -c settings must stand before the subcommand, so they go in at the front: init -q becomes -c
// user.name=Sam and so on, then init -q. They supply an identity, since HOME points into the
// scratch folder, and keep signing out of the commit. The result is dropped, so a failing git does
// not stop the state.
void git(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Sam", "-c", "user.email=sam@example.com", "-c",
                               "init.defaultBranch=main", "-c", "commit.gpgsign=false"});
    (void)desk::system::run(folder, "git", args);
}

// A small repository beside the fixture's work folders, made once per state; `dirty` leaves edits in it.
fs::path demo_repo(const Scene& s, bool dirty) {
    // The home's parent is the run's scratch folder. Edited and clean repositories have separate
    // names because states share that folder: code_changes is drawn before code_committed and
    // would otherwise leave its edits there.
    const fs::path repo = s.home.parent_path() / "work" / (dirty ? "garden-api" : "garden-api-clean");
    // The first state that asks builds the repository; later ones in the same run find .git and
    // skip to the edits.
    if (!fs::exists(repo / ".git")) {
        std::string app;
        // Rows run from 2 to 8 and start over: plot6 gets 8, plot7 gets 2.
        for (int i = 0; i < 40; ++i) app += "export const plot" + std::to_string(i) + " = { rows: " + std::to_string(i % 7 + 2) + " };\n";
        (void)kit::fs::write_whole(repo / "src/plots.ts", app);
        (void)kit::fs::write_whole(repo / "README.md", "# Garden API\n\nPlots, beds and what grows where.\n");
        (void)kit::fs::write_whole(repo / "assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        git(repo, {"init", "-q"});
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "First plots"});
    }
    // Written after the commit and never added, so the three rewritten files show as modified and
    // src/sun.ts as untracked. Repeating this for a later state gives the same content. The logo's
    // length is passed explicitly because its committed bytes include zeros, where a plain C
    // string would end.
    if (dirty) {
        std::string app;
        // Every line changes by gaining a sun value, and every fifth also gains a row: plot0 goes
        // from 2 rows to 3 with "part", while plot1 keeps 3 and gets "full".
        for (int i = 0; i < 40; ++i)
            app += "export const plot" + std::to_string(i) + " = { rows: " + std::to_string(i % 7 + (i % 5 == 0 ? 3 : 2)) +
                   ", sun: " + (i % 3 ? "\"full\"" : "\"part\"") + " };\n";
        (void)kit::fs::write_whole(repo / "src/plots.ts", app);
        (void)kit::fs::write_whole(repo / "README.md", "# Garden API\n\nPlots, beds, sunlight and what grows where.\n");
        (void)kit::fs::write_whole(repo / "assets/logo.png", std::string("\x89PNG\r\n\x1a\n\1\1", 10));
        (void)kit::fs::write_whole(repo / "src/sun.ts", "export type Sun = \"full\" | \"part\" | \"shade\";\n");
    }
    return repo;
}

// The first code session, moved to the repository with its side pane on the tab.
void open_pane(Scene& s, const fs::path& folder, std::uint8_t tab) {
    // Throws if the fixture holds no code session.
    s.desk.sessions.at(0).folder = folder;
    // As used below, 0 is the changes, 1 the terminal and 2 the preview.
    s.desk.sessions.at(0).side_pane = tab;
    s.desk.go(kind::SESSION, 0);
    s.settle = 1.4;  // the pane slides open and the scan lands off the frame
}

const Registration recent{{"code_recent_folders", [](Scene& s) {
                               s.desk.set_repo(demo_repo(s, true));
                               s.desk.go(kind::PROJECTS);
                           }}};

const Registration changes{{"code_changes", [](Scene& s) { open_pane(s, demo_repo(s, true), 0); }}};

const Registration confirm{{"code_changes_confirm_discard", [](Scene& s) {
                                open_pane(s, demo_repo(s, true), 0);
                                // Armed once the scan has landed (a landing scan disarms).
                                s.frame = [&d = s.desk, armed = false](ui::Ui& ui) mutable {
                                    // The workspace draws first, so the checks below see the
                                    // scan's state as of this frame, and the armed button appears
                                    // from the next one.
                                    d.ui(ui);
                                    // The lambda's own flag makes this happen once. If no diff
                                    // arrives before the picture, nothing is armed.
                                    if (armed || !d.diff || d.code_pane.scanning) return;
                                    d.code_pane.armed = armed = true;
                                    d.code_pane.armed_at = ui.time();
                                };
                            }}};

const Registration committed{{"code_committed", [](Scene& s) {
                                  open_pane(s, demo_repo(s, false), 0);
                                  // No commit is made here: the notice is raised by hand over a
                                  // repository whose files are all committed already.
                                  s.first = [&d = s.desk](ui::Ui& ui) {
                                      d.now = ui.time() + 0.8;
                                      d.toast("Committed: " + d.sessions.at(0).title);
                                  };
                              }}};

const Registration not_repo{{"code_changes_not_a_repository", [](Scene& s) {
                                 // demo_repo is not called, so nothing here turns this folder into
                                 // a repository.
                                 open_pane(s, s.home.parent_path() / "work" / "data-tools", 0);
                             }}};

const Registration terminal{{"code_terminal", [](Scene& s) {
                                 const fs::path repo = demo_repo(s, true);
                                 open_pane(s, repo, 1);
                                 auto buffer = std::make_shared<desk::system::Terminal>();
                                 // Fixed text, so no command runs. Its git status lines match the
                                 // edits demo_repo leaves: three modified files and one untracked.
                                 buffer->text =
                                     "$ npm test\n\n> garden-api@0.3.0 test\n> vitest run\n\n"
                                     " \u2713 src/plots.test.ts (12 tests) 41ms\n"
                                     " \u2713 src/sun.test.ts (3 tests) 9ms\n\n Test Files  2 passed (2)\n"
                                     "      Tests  15 passed (15)\n"
                                     "$ git status --short\n M README.md\n M assets/logo.png\n M src/plots.ts\n"
                                     "?? src/sun.ts\n$ false\n(exit 1)\n";
                                 // The key must be the same path as the session's folder, set by
                                 // open_pane, for the pane to find this buffer.
                                 s.desk.terminals[repo] = buffer;
                                 s.desk.terminal_input = "npm run dev";
                             }}};

const Registration preview{{"code_preview", [](Scene& s) { open_pane(s, demo_repo(s, true), 2); }}};

}  // namespace
