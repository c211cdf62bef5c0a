// The Models and Connectors pages read the key, sign-in and server files only when they change: frames
// with nothing new open none of them, and a change made by another program shows within a second.
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support.hpp"

using set_test::Page;
namespace page = desk::settings::page;

namespace {

// The names of the watched files opened in the folders since the last call.
class Opens {
  public:
    explicit Opens(const std::vector<std::filesystem::path>& folders) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const auto& f : folders) inotify_add_watch(fd_, f.c_str(), IN_OPEN);
    }
    ~Opens() { close(fd_); }
    std::set<std::string> take() {
        std::set<std::string> out;
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len) out.insert(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        for (const char* other : {"desk.json", "settings.json", "recent_folders.txt"}) out.erase(other);
        return out;
    }

  private:
    int fd_ = -1;
};

TEST(SettingsIdleReads, ModelsAndConnectorsReadTheirFilesOnlyWhenTheyChange) {
    struct Case {
        std::size_t page;
        const char* file;  // changed by another program
        std::string text;
        const char* shown;  // what the page then shows
    };
    const Case cases[] = {
        {page::MODELS, "keys.json", R"({"xai":"xai-0123456789"})", "Key saved on this computer"},
        {page::CONNECTORS, "mcp.json", R"({"servers":[{"name":"tools-elsewhere","command":"x","enabled":false}]})",
         "tools-elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Page pg(c.page, {1200, 3000});
        const auto user = pg.home.dir / "user";
        std::filesystem::create_directories(user);
        pg.write("chatgpt.json", R"({"tokens":{}})");
        pg.write("mcp.json", R"({"servers":[]})");
        pg.write("keys.json", "{}");
        std::ofstream(user / ".claude.json") << R"({"mcpServers":{}})";
        pg.frame();
        EXPECT_FALSE(pg.shows(c.shown));
        Opens opens({pg.home.path(), user});
        // Frames with nothing new, over seconds: the files are looked at, never opened.
        for (int i = 0; i < 40; ++i) {
            pg.f.h.advance(0.1);
            pg.f.frame(pg.d);
            ASSERT_TRUE(pg.d.saved_files.settle(30));
        }
        EXPECT_EQ(opens.take(), std::set<std::string>{});
        // Another program changes one: read once, shown.
        ASSERT_TRUE(kit::fs::write_whole(pg.home.path() / c.file, c.text).ok());
        opens.take();
        pg.f.h.advance(desk::settings::SavedFiles::RECHECK);
        pg.f.frame(pg.d);
        ASSERT_TRUE(pg.d.saved_files.settle(30));
        pg.f.frame(pg.d);
        EXPECT_TRUE(pg.shows(c.shown));
        EXPECT_TRUE(opens.take().count(c.file));
        for (int i = 0; i < 20; ++i) {
            pg.f.h.advance(0.1);
            pg.f.frame(pg.d);
            ASSERT_TRUE(pg.d.saved_files.settle(30));
        }
        EXPECT_EQ(opens.take(), std::set<std::string>{});
    }
}

}  // namespace
