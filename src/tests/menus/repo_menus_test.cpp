// The folders, branches and access-mode popups, over real temporary git repositories.
#include <chrono>
#include <functional>

#include "support.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;
namespace fs = std::filesystem;

namespace {

struct RepoMenus : menus_test::PopupTest {
    // The base class is built before this initializer runs, so home.dir is already set when the
    // path is made from it.
    fs::path repo_dir = home.dir / "work" / "repo";
    RepoMenus() {
        // Git refuses to commit without an author and a committer. Setting both here, and turning
        // the system-wide configuration off, keeps the result independent of the machine's own
        // setup.
        home.env.set("GIT_AUTHOR_NAME", "Test").set("GIT_AUTHOR_EMAIL", "t@example.com");
        home.env.set("GIT_COMMITTER_NAME", "Test").set("GIT_COMMITTER_EMAIL", "t@example.com");
        home.env.set("GIT_CONFIG_NOSYSTEM", "1");
    }
    void git(const std::vector<std::string>& args) {
        auto r = desk::system::run(repo_dir, "git", args);
        // ASSERT_TRUE returns from this helper only. A failed git command marks the test as
        // failed, but the calling test carries on with its next line.
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // A repository on "main" with eight more branches, b1 to b8.
    void make_repo() {
        fs::create_directories(repo_dir);
        // Naming the first branch keeps the tests free of git's configurable default, since they
        // look for "main" by name.
        git({"init", "-q", "-b", "main"});
        kit::fs::write_whole(repo_dir / "readme.txt", "hello\n");
        git({"add", "."});
        // The commit has to come before the branches: git cannot create a branch from a repository
        // that has no commit yet.
        git({"commit", "-q", "-m", "first"});
        for (int i = 1; i <= 8; ++i) git({"branch", "b" + std::to_string(i)});
        d.set_repo(repo_dir);
        land(repo_dir, [&] { return d.repo->branches.size() == 9; });
    }
    // Waits for git's answer about the folder (read off the frame) to land, and for `done` to hold.
    void land(const fs::path& folder, const std::function<bool()>& done = [] { return true; }) {
        // Up to 600 rounds of at most 50 ms give git about 30 seconds. The wait ends early once
        // something has been read, so a quick answer costs little.
        for (int i = 0; i < 600; ++i) {
            // done() comes last because callers read d.repo inside it; the tests before it make
            // sure d.repo is set and names this folder.
            if (d.repos.count(folder) && d.repo && d.repo->path == folder && done()) return;
            d.code_pane.repos_read->wait_for(std::chrono::milliseconds(50), [](const auto& v) { return !v.empty(); });
            d.take_changes();
        }
        ADD_FAILURE() << "git's answer about " << folder << " never landed";
    }
};

TEST_F(RepoMenus, NineBranchesShowSixRowsThenTheWorktreeRow) {
    make_repo();
    ASSERT_EQ(d.repo->branches.size(), 9u);
    open(pop::BRANCHES);
    // Six rows of 44 and 86 for the rest make 350. The other three of the nine branches add no
    // height.
    EXPECT_EQ(panel().height(), 6 * 44 + 86);
    for (auto name : {"b1", "b2", "b3", "b4", "b5", "b6"}) EXPECT_TRUE(text(name)) << name;
    for (auto name : {"b7", "b8", "main"}) EXPECT_FALSE(text(name)) << name;
    EXPECT_FALSE(text(text::CURRENT));  // main is listed after the six
    ASSERT_TRUE(text(text::NEW_WORKTREE));
    EXPECT_TRUE(text(text::NEW_WORKTREE_HINT));
    EXPECT_GT(text(text::NEW_WORKTREE)->rect.min.y, text("b6")->rect.min.y);
    EXPECT_TRUE(text(repo_dir.string()));
}

TEST_F(RepoMenus, SwitchingBranches) {
    make_repo();
    git({"switch", "-q", "b1"});
    d.set_repo(repo_dir);
    // The folder is the one already loaded, so its path cannot tell a new answer from the old one.
    // Waiting for the branch name does.
    land(repo_dir, [&] { return d.repo->branch == "b1"; });
    open(pop::BRANCHES);
    EXPECT_TRUE(text(text::CURRENT));
    click_text("b1");  // the current branch: nothing runs
    EXPECT_EQ(d.popup.id, pop::NONE);
    EXPECT_EQ(toast(), "");

    open(pop::BRANCHES);
    click_text("b3");
    land(repo_dir, [&] { return d.repo->branch == "b3"; });
    EXPECT_EQ(toast(), "Switched to b3");
    EXPECT_EQ(d.repo->branch, "b3");
    // Asks git about the folder again, so the switch is proven on disk and not just in the state
    // the desk holds.
    EXPECT_EQ(desk::system::repo_info(repo_dir).branch, "b3");

    struct Case {
        const char* name;
        std::string branch;
        std::string toast;
    };
    const Case cases[] = {
        {"git's first error line", "ghost", "Couldn't switch: fatal: invalid reference: ghost"},
        {"an option-like name never reaches git", "-f", "Couldn't switch: a branch name may not start with \"-\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plants a name the repository does not have, so that there is a row to click.
        d.repo->branches = {"b3", c.branch};  // as a listing might name it
        // Without the reset, a toast left from the previous switch could be mistaken for this one.
        d.current_toast.reset();
        open(pop::BRANCHES);
        click_text(c.branch);
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(desk::system::repo_info(repo_dir).branch, "b3");
    }
}

TEST_F(RepoMenus, ANewWorktreeBecomesTheCurrentFolder) {
    make_repo();
    open(pop::BRANCHES);
    click_text(text::NEW_WORKTREE);
    // The worktree is made beside the repository, not inside it: work/repo leads to
    // work/repo-wt-1. The branch takes the same name as the folder.
    const fs::path made = repo_dir.parent_path() / "repo-wt-1";
    EXPECT_EQ(toast(), "Worktree ready: " + made.string());
    land(made);
    ASSERT_TRUE(d.repo);
    EXPECT_EQ(d.repo->path, made);
    EXPECT_EQ(d.repo->branch, "repo-wt-1");
    EXPECT_EQ(d.recent_folders.front(), made);
}

TEST_F(RepoMenus, AFolderWithoutGitOrNoFolderAtAll) {
    open(pop::BRANCHES);  // no current repository: closes at once
    EXPECT_EQ(d.popup.id, pop::NONE);

    fs::create_directories(repo_dir);
    d.set_repo(repo_dir);
    // A plain folder gets an answer too, so this wait ends even though there is no repository to
    // describe.
    land(repo_dir);
    open(pop::BRANCHES);
    EXPECT_TRUE(text(text::NOT_GIT));
    EXPECT_FALSE(text(text::NEW_WORKTREE));
    EXPECT_FALSE(text(repo_dir.string()));
}

TEST_F(RepoMenus, FoldersListTheRecentOnesAndOpenOne) {
    fs::create_directories(repo_dir);
    d.recent_folders = {repo_dir, "/"};
    open(pop::FOLDERS);
    // Two recent folders and the row for opening another make three rows: 3 * 44 + 16 = 148.
    EXPECT_EQ(panel().height(), 3 * 44 + 16);
    EXPECT_TRUE(text("repo"));
    // A row shows the folder's name and, as a separate text, the path of its parent.
    EXPECT_TRUE(text((home.dir / "work").string()));
    EXPECT_TRUE(text(text::OPEN_FOLDER));
    click_text("repo");
    land(repo_dir);
    EXPECT_EQ(d.popup.id, pop::NONE);
    ASSERT_TRUE(d.repo);
    EXPECT_EQ(d.repo->path, repo_dir);
}

TEST_F(RepoMenus, AccessModeByDigitClickAndTheBypassButton) {
    open(pop::ACCESS);
    // Digit n picks mode n - 1, so 2 gives mode 1. Digit 4 would be the bypass mode, and it is not
    // taken from the keyboard: the popup stays open, and only the button below turns that mode on.
    f.key(d, ui::Key::Num4);
    EXPECT_EQ(d.popup.id, pop::ACCESS);
    f.key(d, ui::Key::Num2);
    EXPECT_EQ(d.perm, 1u);
    EXPECT_EQ(d.popup.id, pop::NONE);
    EXPECT_NE(kit::fs::read_or_empty(home.path() / "settings.json").find("\"perm\": 1"), std::string::npos);

    open(pop::ACCESS);
    click_text(text::ENABLE);
    EXPECT_EQ(d.perm, 3u);
    open(pop::ACCESS);
    EXPECT_EQ(text(text::BYPASS)->color, ui::Color::rgb(251, 191, 36));
    for (const auto& op : f.h.recorder().ops)  // no row carries the check mark
        EXPECT_NE(op.color, ui::Color::rgb(150, 172, 255));
    // Mode 1 was in force before the bypass, so landing on 0 shows that the earlier mode is not
    // restored.
    click_text(text::TURN_OFF);
    EXPECT_EQ(d.perm, 0u);  // back to Manual, not to the mode before

    open(pop::ACCESS);
    click_text("Plan");
    EXPECT_EQ(d.perm, 2u);
}

}  // namespace
