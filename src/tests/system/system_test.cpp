// Home folder, recent folders, the folder-picker seam and the link opener.
#include "desk/system/system.hpp"

#include <gtest/gtest.h>

#include "kit/fs.hpp"
#include "platform/open_url.hpp"
#include "platform/pickers.hpp"
#include "store/home.hpp"
#include "testkit.hpp"

namespace sys = desk::system;

TEST(Home, SameFolderAsTheAgentHome) {
    struct Case {
        std::optional<std::string> pellary_home, userprofile, home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/data/p", "/win", "/h", "/data/p"},
        {"", std::nullopt, "/h", ""},
        {std::nullopt, "/win", "/h", "/win/.pellary"},
        {std::nullopt, std::nullopt, "/h", "/h/.pellary"},
        {std::nullopt, std::nullopt, std::nullopt, ".pellary"},
    };
    for (const auto& c : cases) {
        testkit::EnvGuard env;
        auto put = [&](const char* name, const std::optional<std::string>& v) {
            v ? env.set(name, *v) : env.unset(name);
        };
        put("PELLARY_HOME", c.pellary_home);
        put("USERPROFILE", c.userprofile);
        put("HOME", c.home);
        EXPECT_EQ(sys::home(), testkit::fs::path(c.expected)) << c.expected;
        EXPECT_EQ(sys::home(), store::Home::locate());
    }
}

TEST(Recent, FirstSixFoldersThatExist) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    EXPECT_TRUE(sys::load_recent().empty());  // no file yet

    std::vector<testkit::fs::path> folders;
    for (int i = 0; i < 8; ++i)
        folders.push_back(dir.write("p" + std::to_string(i) + "/x", "").parent_path());
    testkit::fs::remove_all(folders[1]);
    testkit::fs::remove_all(folders[4]);
    testkit::fs::create_symlink(folders[7], dir / "link");
    std::string file = "\n" + (dir / "p0/x").string() + "\n";  // blank line and a plain file
    for (int i = 0; i < 8; ++i) file += folders[i].string() + (i == 2 ? "\r\n" : "\n");
    file += (dir / "link").string();
    dir.write("home/recent_folders.txt", file);

    auto recent = sys::load_recent();
    const std::vector<testkit::fs::path> expected = {folders[0], folders[2], folders[3],
                                                     folders[5], folders[6], folders[7]};
    EXPECT_EQ(recent, expected);

    dir.write("home/recent_folders.txt", (dir / "link").string());
    EXPECT_EQ(sys::load_recent(), std::vector<testkit::fs::path>{dir / "link"});
}

TEST(PickFolder, AsksThePlatformPickerWithItsTitle) {
    struct Fake : platform::Pickers {
        std::optional<std::string> answer;
        std::string title;
        void pick_files(const platform::PickOptions&, platform::Chosen done) override { done({}); }
        void pick_folder(const platform::PickOptions& o, platform::Chosen done) override {
            title = o.title;
            done(answer ? std::vector<std::string>{*answer} : std::vector<std::string>{});
        }
    } fake;
    platform::set_pickers(&fake);
    std::optional<testkit::fs::path> got;
    fake.answer = "/chosen";
    sys::pick_folder([&](std::optional<testkit::fs::path> f) { got = std::move(f); });
    EXPECT_EQ(got, testkit::fs::path("/chosen"));
    EXPECT_EQ(fake.title, "Open a project folder");
    fake.answer.reset();
    sys::pick_folder([&](std::optional<testkit::fs::path> f) { got = std::move(f); });
    EXPECT_FALSE(got.has_value());
    platform::set_pickers(nullptr);
}

TEST(OpenInBrowser, PassesOnlyWebAddressesToTheOpener) {
    std::vector<std::vector<std::string>> opened;
    platform::set_spawner([&](const std::vector<std::string>& argv) {
        opened.push_back(argv);
        return kit::Status();
    });
    for (const std::string refused :
         {"-h", "file:///etc/passwd", "mailto:a@b.c", "javascript:alert(1)", "/usr/bin/xterm", ""})
        sys::open_in_browser(refused);
    sys::open_in_browser("HTTPS://example.test/a b?c=1&d=$HOME");
    sys::open_in_browser("http://127.0.0.1:8080/cb");
    platform::set_spawner(nullptr);
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", "HTTPS://example.test/a b?c=1&d=$HOME"},
        {"xdg-open", "http://127.0.0.1:8080/cb"},
    };
    EXPECT_EQ(opened, expected);
}
