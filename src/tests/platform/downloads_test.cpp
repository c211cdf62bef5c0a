// Where the web view may save a download: the user's download folder, a safe name, never a taken one.
#include <gtest/gtest.h>

#include "platform/downloads.hpp"
#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Downloads, TheFolderIsTheXdgDownloadFolderElseDownloadsInHome) {
    testkit::TempDir dir;
    const fs::path home = dir / "user";
    struct Case {
        const char* user_dirs;  // user-dirs.dirs, or null for none
        fs::path want;
    };
    const Case cases[] = {
        {nullptr, home / "Downloads"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home / "Fetched"},
        {"# written by hand\n  XDG_DOWNLOAD_DIR = \"/srv/in\\\"box\"\n", "/srv/in\"box"},
        // A disabled entry names the home folder itself; other forms are not read.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/Other\"\n", home / "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_dirs ? c.user_dirs : "(none)");
        testkit::EnvGuard env;
        env.set("HOME", home.string()).set("XDG_CONFIG_HOME", (dir / "config").string());
        fs::remove_all(dir / "config");
        if (c.user_dirs) dir.write("config/user-dirs.dirs", c.user_dirs);
        EXPECT_EQ(platform::download_folder(), c.want);
    }
    testkit::EnvGuard env;
    env.unset("HOME");
    EXPECT_EQ(platform::download_folder(), fs::path());
}

TEST(Downloads, SuggestedNamesStayOneNameInTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", ".._.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b", "a_b"},
        {"line\nbreak\x1b.txt", "line_break_.txt"},
        {"..", "download"},
        {".", "download"},
        {"  ", "download"},
        {"", "download"},
        {std::string(300, 'x') + ".pdf", std::string(196, 'x') + ".pdf"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(platform::safe_file_name(in), want) << in;
}

TEST(Downloads, ATakenNameGetsTheNextFreeNumberAndNothingThereIsTouched) {
    testkit::TempDir dir;
    const fs::path downloads = dir / "Downloads";
    // A missing folder is made.
    auto first = platform::free_download_path(downloads, "report.pdf");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, downloads / "report.pdf");

    dir.write("Downloads/report.pdf", "mine");
    dir.write("Downloads/report (1).pdf.wkdownload", "partial");  // the engine's half-written file
    fs::create_symlink(dir / "nowhere", downloads / "report (2).pdf");  // a dangling link is taken too
    dir.write("Downloads/.profile", "x");
    dir.write("Downloads/notes", "x");
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report (3).pdf"},
        {".profile", ".profile (1)"},
        {"notes", "notes (1)"},
        {"fresh.txt", "fresh.txt"},
    };
    for (const auto& [name, want] : cases) {
        auto path = platform::free_download_path(downloads, name);
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, downloads / want) << name;
    }
    EXPECT_EQ(dir.read("Downloads/report.pdf"), "mine");

    // A folder that cannot be made (a file stands in its path) is an error, not another place.
    dir.write("plain", "x");
    auto bad = platform::free_download_path(dir / "plain" / "Downloads", "a.txt");
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(platform::free_download_path({}, "a.txt").ok());
}

}  // namespace
