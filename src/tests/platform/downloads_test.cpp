// Where the web view may save a download: the user's download folder, a safe name, never a taken one.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "kit/fs.hpp"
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
    // A missing folder is made, and the name is held by an empty file at once.
    auto first = platform::reserve_download_path(downloads, "report.pdf");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->path, downloads / "report.pdf");
    EXPECT_EQ(dir.read("Downloads/report.pdf"), "");
    platform::release_download_path(*first);
    EXPECT_FALSE(fs::exists(downloads / "report.pdf"));

    dir.write("Downloads/report.pdf", "mine");
    dir.write("Downloads/report (1).pdf.wkdownload", "partial");  // the engine's half-written file
    fs::create_symlink(dir / "nowhere", downloads / "report (2).pdf");  // a dangling link is taken too
    dir.write("Downloads/.profile", "x");
    dir.write("Downloads/notes", "x");
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report (3).pdf"},
        {"report.pdf", "report (4).pdf"},  // the name just held is taken for the next download
        {".profile", ".profile (1)"},
        {"notes", "notes (1)"},
        {"fresh.txt", "fresh.txt"},
    };
    for (const auto& [name, want] : cases) {
        auto spot = platform::reserve_download_path(downloads, name);
        ASSERT_TRUE(spot.ok()) << spot.error();
        EXPECT_EQ(spot->path, downloads / want) << name;
    }
    EXPECT_EQ(dir.read("Downloads/report.pdf"), "mine");
    EXPECT_EQ(dir.read("Downloads/report (1).pdf.wkdownload"), "partial");
    EXPECT_TRUE(fs::is_symlink(downloads / "report (2).pdf"));

    // A folder that cannot be made (a file stands in its path) is an error, not another place.
    dir.write("plain", "x");
    auto bad = platform::reserve_download_path(dir / "plain" / "Downloads", "a.txt");
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(platform::reserve_download_path({}, "a.txt").ok());
}

TEST(Downloads, NamesChosenTogetherAreAllDifferentAndOnlyAnUnfilledOneIsGivenBack) {
    testkit::TempDir dir;
    const fs::path downloads = dir / "Downloads";
    dir.write("Downloads/race.txt", "mine");
    std::vector<platform::DownloadSpot> spots(12);
    std::vector<std::thread> threads;
    for (auto& spot : spots)
        threads.emplace_back([&] { spot = platform::reserve_download_path(downloads, "race.txt").value(); });
    for (auto& t : threads) t.join();
    std::set<fs::path> names;
    for (const auto& spot : spots) names.insert(spot.path);
    EXPECT_EQ(names.size(), spots.size());
    EXPECT_EQ(names.count(downloads / "race.txt"), 0u);
    EXPECT_EQ(dir.read("Downloads/race.txt"), "mine");

    // Given back: an empty spot goes; one the download filled, or a file put in its place, stays.
    dir.write(fs::relative(spots[1].path, dir.path()).string(), "saved");
    fs::rename(dir.write("other", ""), spots[2].path);  // someone else's empty file in its place
    for (int i = 0; i < 3; ++i) platform::release_download_path(spots[std::size_t(i)]);
    EXPECT_FALSE(fs::exists(spots[0].path));
    EXPECT_EQ(kit::fs::read_or_empty(spots[1].path), "saved");
    EXPECT_TRUE(fs::exists(spots[2].path));
}

}  // namespace
