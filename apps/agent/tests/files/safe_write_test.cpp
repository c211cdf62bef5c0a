// The file tools never destroy the file they change: a write that fails part-way (a full disk, a size
// limit) or a process killed while writing leaves the old bytes or the new ones, never a mix.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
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

// Files in the folder other than `keep`: a failed or killed write must leave no temporary file behind
// once the next write has run.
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

// A process killed at any moment of write_file leaves one of the two complete contents, and the
// temporary file it left is cleaned away by the next write.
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
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    }
    ASSERT_TRUE(kit::fs::write_replacing(file, "done\n").ok());
    EXPECT_EQ(others(t.dir.path(), "big.txt"), (std::vector<std::string>{"home"}));
}
