// The file tools never destroy the file they change: a write that fails part-way (a full disk, a size
// limit) or a process killed while writing leaves the old bytes or the new ones, never a mix.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../tools/fixture.hpp"
#include "kit/fs.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

using kit::json;
namespace fs = std::filesystem;

namespace {

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + " of a file the user cares about\n";
    return s;
}

// Files in the folder other than `keep`: a failed or killed write must leave no temporary file behind.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

// Makes every write past `bytes` of a file fail with "File too large", as a full disk fails a write
// part-way: the same short write and error path, without needing a small filesystem.
class SizeLimit {
  public:
    explicit SizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

// Kills and reaps a child; whatever fails in a test, the child does not outlive it.
struct Reaper {
    pid_t pid;
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
    ~Reaper() { kill(); }
};

struct Tools : CtxFixture {
    std::string abs(const std::string& rel) { return (dir.path() / rel).string(); }
    void seen(const std::string& rel) {
        auto r = call(tools::read_file, {{"path", rel}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

}  // namespace

TEST(SafeWrite, AWriteThatFailsPartWayLeavesTheFileByteForByte) {
    const std::string original = numbered_lines(1000);
    struct Case {
        const char* what;
        std::function<tools::Outcome(Tools&)> run;
    };
    const std::string longer(200, 'x');
    const std::vector<Case> cases = {
        {"edit_file changing one line",
         [&](Tools& t) {
             return t.call(tools::edit_file, {{"path", "f.txt"},
                                              {"old_string", "line 500 of a file"},
                                              {"new_string", "line 500 " + longer}});
         }},
        {"write_file replacing it", [&](Tools& t) { return t.call(tools::write_file, {{"path", "f.txt"}, {"content", original + longer}}); }},
        {"a patch updating it",
         [&](Tools& t) {
             return t.call(tools::patch_tool,
                           {{"patch", "*** Update File: f.txt\n@@\n-line 500 of a file the user cares about\n+line 500 " +
                                          longer + "\n"}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tools t;
        t.dir.write("f.txt", original);
        t.seen("f.txt");
        tools::Outcome out = [&] {
            SizeLimit limit(original.size());
            return c.run(t);
        }();
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.error().find("File too large"), std::string::npos) << out.error();
        EXPECT_TRUE(t.dir.read("f.txt") == original) << t.dir.read("f.txt").size() << " bytes";
        EXPECT_EQ(others(t.dir.path(), "f.txt"), (std::vector<std::string>{"home"}));
        // Without the limit the same call goes through.
        t.seen("f.txt");
        auto again = c.run(t);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_GT(t.dir.read("f.txt").size(), original.size());
    }
}

// A process killed at any moment of write_file leaves one of the two complete contents and no
// temporary file.
TEST(SafeWrite, AKilledWriterNeverLeavesAMix) {
    Tools t;
    const std::string a(4 << 20, 'a'), b(3 << 20, 'b');
    const fs::path file = t.dir / "big.txt";
    t.dir.write("big.txt", a);
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        Reaper reap{child};
        if (child == 0) {
            for (bool flip = false;; flip = !flip) {
                kit::json input = {{"path", file.string()}, {"content", flip ? a : b}};
                tools::note_read(t.ctx(), file.string());
                (void)tools::write_file(input, t.ctx());
            }
        }
        // Wait for the child's first write to show, then kill it at some moment of the writes that follow.
        const auto ceiling = std::chrono::steady_clock::now() + testkit::within(60);
        for (;;) {
            struct stat now {};
            if (::stat(file.c_str(), &now) == 0 &&
                (now.st_ino != before.st_ino || now.st_size != before.st_size ||
                 now.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), ceiling) << "the writer never finished a write";
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        reap.kill();
        const std::string now = t.dir.read("big.txt");
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, a mix";
        // The file being written had no name: nothing is left for git status to list.
        EXPECT_EQ(others(t.dir.path(), "big.txt"), (std::vector<std::string>{"home"})) << "round " << round;
    }
}

// ---- Which way a file is replaced, and what it keeps --------------------------------------------------

namespace {

// The ACL setfacl writes for "u::rw-,u:<user>:rw-,g::r--,m::rw-,o::r--": a named user may write, the
// owning group may not, and the mode shows the mask (0664).
std::string acl_with_user(uint32_t user) {
    std::string out;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);  // version
    const uint32_t none = 0xffffffffu;
    const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> entries = {
        {0x01, 6, none}, {0x02, 6, user}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    for (auto [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return out;
}

std::map<std::string, std::string> attributes(const fs::path& p) {
    std::map<std::string, std::string> out;
    char names[4096];
    ssize_t n = ::listxattr(p.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        ssize_t len = ::getxattr(p.c_str(), names + at, value, sizeof value);
        out[names + at] = len >= 0 ? std::string(value, static_cast<std::size_t>(len)) : "?";
    }
    return out;
}

struct Kept {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
    ino_t ino;
    std::map<std::string, std::string> attrs;
};

Kept kept(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return Kept{st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, st.st_ino, attributes(p)};
}

}  // namespace

// One name, and its owner, mode, ACL and attributes carried: a new file renamed over it, whoever holds
// it open. Two names: its old bytes copied beside it, the new ones written into it, the copy removed. Either way everything the file had is kept and nothing is left beside it.
TEST(ReplaceRules, EachFileTakesTheRuleThatLosesNothing) {
    const std::string old_text = numbered_lines(50), new_text = numbered_lines(80);
    const std::string long_name = std::string(251, 'n') + ".txt";  // 255 bytes, the longest a name may be
    struct Case {
        const char* what;
        std::string name;
        bool in_place;
        std::function<void(const fs::path&)> arrange;
        std::function<void(const fs::path&)> after;  // further checks
    };
    kit::fs::Fd holder;  // an open appender or reader, as a case sets it up
    const std::vector<Case> cases = {
        {"one name", "notes.txt", false, [](const fs::path&) {}, nullptr},
        {"two names", "notes.txt", true,
         [](const fs::path& p) { fs::create_hard_link(p, p.parent_path() / "other-name.txt"); },
         [&](const fs::path& p) { EXPECT_EQ(kit::fs::read_or_empty(p.parent_path() / "other-name.txt"), new_text); }},
        {"an ACL granting a named user", "notes.txt", false,
         [](const fs::path& p) {
             const std::string acl = acl_with_user(4242);
             ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
         },
         [](const fs::path& p) { EXPECT_EQ(kept(p).mode, 0664u); }},
        {"a user. attribute", "notes.txt", false,
         [](const fs::path& p) { ASSERT_EQ(::setxattr(p.c_str(), "user.origin", "mail", 4, 0), 0); },
         [](const fs::path& p) { EXPECT_EQ(attributes(p).at("user.origin"), "mail"); }},
        {"another owner, as root", "notes.txt", false,
         [](const fs::path& p) {
             ASSERT_EQ(::chown(p.c_str(), 4242, 4343), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
         },
         [](const fs::path& p) {
             EXPECT_EQ(kept(p).uid, 4242u);
             EXPECT_EQ(kept(p).gid, 4343u);
         }},
        // A program holding the file keeps the old one, as with every editor; the name has the new bytes.
        {"an open appender", "app.log", false,
         [&](const fs::path& p) { holder = kit::fs::Fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)); },
         [&](const fs::path& p) {
             ASSERT_EQ(::write(holder.get(), "later\n", 6), 6);
             EXPECT_EQ(kit::fs::read_or_empty(p), new_text);
         }},
        {"a reader holding it open (tail -f)", "app.log", false,
         [&](const fs::path& p) { holder = kit::fs::Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }, nullptr},
        {"a 255-byte name", long_name, false, [](const fs::path&) {}, nullptr},
        {"a 255-byte name with two names", long_name, true,
         [](const fs::path& p) { fs::create_hard_link(p, p.parent_path() / "short.txt"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        const fs::path file = dir / c.name;
        dir.write(c.name, old_text);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        c.arrange(file);
        const Kept before = kept(file);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());

        auto st = kit::fs::write_replacing(file, new_text);
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(kit::fs::read_or_empty(file), new_text);
        const Kept now = kept(file);
        EXPECT_EQ(now.ino == before.ino, c.in_place) << (c.in_place ? "renamed" : "written in place");
        EXPECT_EQ(now.uid, before.uid);
        EXPECT_EQ(now.gid, before.gid);
        EXPECT_EQ(now.mode, before.mode);
        EXPECT_EQ(now.links, before.links);
        EXPECT_EQ(now.attrs, before.attrs);
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(dir.path())) after.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, names) << "nothing left beside it";
        if (c.after) c.after(file);
        holder = kit::fs::Fd();
    }
}

// Written in place, a write that fails part-way puts the old bytes back and removes the copy; a writer
// killed meanwhile leaves the copy, under a name the user finds, holding the old bytes.
TEST(ReplaceRules, InPlaceFailuresKeepTheOldBytes) {
    {
        testkit::TempDir dir;
        const std::string original = numbered_lines(1000);
        dir.write("notes.txt", original);
        fs::create_hard_link(dir / "notes.txt", dir / "notes-link.txt");
        kit::Status st;
        {
            SizeLimit limit(original.size() + 100);
            st = kit::fs::write_replacing(dir / "notes.txt", original + std::string(200 << 10, 'x'));
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "File too large");
        EXPECT_TRUE(dir.read("notes.txt") == original);
        EXPECT_EQ(others(dir.path(), "notes.txt"), (std::vector<std::string>{"notes-link.txt"}));
    }
    testkit::TempDir dir;
    const std::string a(4 << 20, 'a'), b(3 << 20, 'b');
    const fs::path file = dir / "big.txt", backup = dir / "big.txt.pellary-backup";
    dir.write("big.txt", a);
    fs::create_hard_link(file, dir / "big-link.txt");
    std::mt19937 rng(777);
    int torn = 0;
    for (int round = 0; round < 12; ++round) {
        // Each round starts from a whole file, not the one the last kill tore.
        ASSERT_TRUE(kit::fs::write_replacing(file, a).ok());
        fs::remove(backup);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        Reaper reap{child};
        if (child == 0) {
            for (bool flip = false;; flip = !flip) (void)kit::fs::write_replacing(file, flip ? a : b);
        }
        const auto ceiling = std::chrono::steady_clock::now() + testkit::within(60);
        while (!fs::exists(backup)) {
            ASSERT_LT(std::chrono::steady_clock::now(), ceiling) << "the writer never started";
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        reap.kill();
        const std::string now = dir.read("big.txt");
        if (now == a || now == b) continue;
        ++torn;
        // Torn by the kill: the copy beside it holds one whole content.
        ASSERT_TRUE(fs::exists(backup)) << "round " << round;
        const std::string copy = dir.read("big.txt.pellary-backup");
        EXPECT_TRUE(copy == a || copy == b) << "round " << round << ": copy of " << copy.size() << " bytes";
    }
    std::cout << "kills that tore the file itself, its copy kept: " << torn << " of 12\n";
}
