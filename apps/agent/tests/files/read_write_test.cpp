// read_file windows and footers, the long-line cut, write_file, and the rule that a write needs a
// recent read.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/utf8.hpp"
#include "../tools/fixture.hpp"
#include "tools/files.hpp"
#include "tools/read_map.hpp"

using kit::json;

namespace {

// Every line gets the ending, the last one too, so lines_text(10, "\r\n") closes with a line end
// and must still be counted as 10 lines, not 11. Numbering starts at 1 to match the row numbers
// that read_file prints.
std::string lines_text(int n, const std::string& end = "\n") {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + end;
    return s;
}

// Moves a file's modification time, as another program writing it would.
void touch(const std::string& path, long sec, long nsec = 0) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value. A failed ASSERT in this helper returns from the helper alone, so the calling test
    // carries on, marked as failed.
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads and writes made through one object share its context, which is where a read is remembered;
// the freshness tests depend on that.
struct Files : CtxFixture {
    tools::Outcome read(const json& input) { return call(tools::read_file, input); }
    tools::Outcome write(const std::string& path, const std::string& content) {
        return call(tools::write_file, {{"path", path}, {"content", content}});
    }
    // Joins text only: the file need not exist and ".." stays in the result. An empty argument
    // gives the folder with a trailing slash.
    std::string abs(const std::string& rel) { return (dir.path() / rel).string(); }
};

}  // namespace

TEST(ReadFile, WindowsAndFooters) {
    Files f;
    f.dir.write("big.txt", lines_text(2500));
    f.dir.write("small.txt", lines_text(10, "\r\n"));
    f.dir.write("empty.txt", "");
    struct Case {
        std::string path;
        std::string extra;  // more input members, as JSON
        std::string first_row, last_row, footer;  // footer empty: none
    };
    const std::vector<Case> cases = {
        {"big.txt", "{}", "1|line 1", "2000|line 2000", "(lines 1-2000 of 2500; use offset to read more)"},
        {"big.txt", R"({"offset": 2001})", "2001|line 2001", "2500|line 2500", "(lines 2001-2500 of 2500; use offset to read more)"},
        {"big.txt", R"({"offset": 0, "limit": 3})", "1|line 1", "3|line 3", "(lines 1-3 of 2500; use offset to read more)"},
        {"big.txt", R"({"offset": 7, "limit": 2})", "7|line 7", "8|line 8", "(lines 7-8 of 2500; use offset to read more)"},
        {"big.txt", R"({"offset": -4, "limit": "x"})", "1|line 1", "2000|line 2000", "(lines 1-2000 of 2500; use offset to read more)"},
        {"small.txt", "{}", "1|line 1", "10|line 10", ""},
    };
    for (const auto& c : cases) {
        json input = *kit::parse(c.extra);
        input["path"] = c.path;
        auto out = f.read(input);
        ASSERT_TRUE(out.ok()) << out.error();
        std::string body = *out, footer;
        // Rows start with a number and a bar, so a newline followed by "(" can only open the
        // footer. Cutting at that newline leaves the last row at the end of the body for the check
        // below.
        if (auto cut = body.find("\n("); cut != std::string::npos) {
            footer = body.substr(cut + 1);
            body.resize(cut);
        }
        EXPECT_EQ(body.substr(0, body.find('\n')), c.first_row) << input.dump();
        EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last_row) << input.dump();
        EXPECT_EQ(footer, c.footer) << input.dump();
        // small.txt is written with CRLF endings, so this shows that the CR is dropped from the
        // rows.
        EXPECT_EQ(body.find('\r'), std::string::npos);
    }

    struct Empty {
        std::string path;
        std::string extra;
        std::string text;
    };
    // An empty window is a successful read whose whole text is the notice, with no rows. Three
    // ways lead there: an offset one past the last line, a limit of 0, and a file without lines.
    for (const auto& c : std::vector<Empty>{
             {"big.txt", R"({"offset": 2501})", "(no lines in that range; the file has 2500 lines)"},
             {"small.txt", R"({"limit": 0})", "(no lines in that range; the file has 10 lines)"},
             {"empty.txt", "{}", "(no lines in that range; the file has 0 lines)"},
         }) {
        json input = *kit::parse(c.extra);
        input["path"] = c.path;
        auto out = f.read(input);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, c.text);
    }
}

TEST(ReadFile, LineCountIgnoresTheFinalNewline) {
    EXPECT_EQ(kit::utf8::lines("a\nb\n").size(), 2u);
    EXPECT_EQ(kit::utf8::lines("a\nb").size(), 2u);
    // The blank line in the middle counts, giving "a", "" and "b\r".
    EXPECT_EQ(kit::utf8::lines("a\r\n\r\nb\r").size(), 3u);
    EXPECT_EQ(kit::utf8::lines("a\r\n\r\nb\r")[2], "b\r");  // only a CR before LF goes
    EXPECT_TRUE(kit::utf8::lines("").empty());
}

TEST(ReadFile, LongLinesAreCutOnACharacterBoundary) {
    // The limit is 2000 bytes of line text, not counting the row number; a line of exactly 2000 is
    // left whole.
    const std::string exact(2000, 'x');
    const std::string over = std::string(1999, 'y') + "é";  // 2001 bytes; the cut would split é
    const std::string ascii_over(2001, 'z');
    auto rows = tools::numbered(exact + "\n" + over + "\n" + ascii_over, 1, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "1|" + exact);
    // The é fills bytes 2000 and 2001, so a cut at 2000 would keep half of it; the cut moves back
    // to 1999. The marker is added after the cut, on top of the limit.
    EXPECT_EQ(rows[1], "2|" + std::string(1999, 'y') + "... [truncated]");
    EXPECT_EQ(rows[2], "3|" + std::string(2000, 'z') + "... [truncated]");
}

TEST(ReadFile, UnreadableFilesAreErrorsNamingThePath) {
    Files f;
    // The explicit length keeps the NUL byte, where a plain C string would end. The byte 0xff
    // cannot occur in UTF-8.
    f.dir.write("bin.dat", std::string("\xff\xfe\x00", 3));
    std::filesystem::create_directories(f.dir / "folder");
    struct Case {
        std::string path, error;
    };
    // The paths go in relative, while the errors name the absolute path.
    for (const auto& c : std::vector<Case>{
             {"missing.txt", f.abs("missing.txt") + ": No such file or directory"},
             {"folder", f.abs("folder") + ": Is a directory"},
             {"bin.dat", f.abs("bin.dat") + ": stream did not contain valid UTF-8"},
         }) {
        auto out = f.read({{"path", c.path}});
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error(), c.error);
    }
}

// A named pipe with nobody at the other end would block an open for ever: every tool that reads or
// writes files refuses it at once instead.
TEST(FileTools, NamedPipesAreRefusedWithoutWaiting) {
    Files f;
    ASSERT_EQ(::mkfifo(f.abs("pipe").c_str(), 0644), 0);
    std::filesystem::create_directories(f.home.root / "skills/piped");
    ASSERT_EQ(::mkfifo((f.home.root / "skills/piped/SKILL.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((f.home.root / "MEMORY.md").c_str(), 0644), 0);
    const std::string refused = f.abs("pipe") + ": not a regular file";

    auto read = f.read({{"path", "pipe"}});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), refused);

    // Marks the pipe as read, so that the refusal tested is the one about the file type and not
    // the one about a missing read.
    tools::note_read(f.ctx(), f.abs("pipe"));
    auto written = f.write("pipe", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refused);

    auto patched = f.call(tools::patch_tool, {{"patch", "*** Update File: pipe\n@@\n-a\n+b\n"}});
    ASSERT_FALSE(patched.ok());
    EXPECT_NE(patched.error().find("pipe: not a regular file"), std::string::npos) << patched.error();

    auto skill = f.call(tools::skill_view, {{"name", "piped"}});
    EXPECT_FALSE(skill.ok());
    // A skill whose file can't be read is left out of the list.
    EXPECT_TRUE(f.home.skills().empty());

    auto memory = f.call(tools::memory, {{"action", "add"}, {"file", "memory"}, {"text", "x"}});
    ASSERT_FALSE(memory.ok());
    EXPECT_EQ(memory.error(),
              "MEMORY.md couldn't be read (not a regular file); it is left as it is and nothing was saved.");
    // stat looks at the pipe without opening it, so the check itself cannot block.
    struct stat st {};
    ASSERT_EQ(::stat((f.home.root / "MEMORY.md").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left in place, not replaced
}

TEST(WriteFile, CreatesFoldersAndCountsLines) {
    Files f;
    auto out = f.write("a/b/c/new.txt", "one\ntwo");
    ASSERT_TRUE(out.ok()) << out.error();
    // Text after the last newline counts as a line, so "one\ntwo" is 2 lines. The file is new, so
    // no read is needed first.
    EXPECT_EQ(*out, "wrote " + f.abs("a/b/c/new.txt") + " (2 lines)");
    EXPECT_EQ(f.dir.read("a/b/c/new.txt"), "one\ntwo");
    // an absolute path is used as given
    auto again = f.write(f.abs("x.txt"), "");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, "wrote " + f.abs("x.txt") + " (0 lines)");
}

TEST(WriteFile, FailuresReportTheSystemText) {
    Files f;
    // A regular file stands where a parent folder is needed, so the failure comes before the
    // target itself can be opened.
    f.dir.write("plain", "a file, not a folder");
    auto nested = f.write("plain/sub/x.txt", "x");
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error().find(f.abs("")), std::string::npos) << "parent errors are the error text alone";
    EXPECT_NE(nested.error().find("Not a directory"), std::string::npos) << nested.error();

    std::filesystem::create_directories(f.dir / "adir");
    auto onto_folder = f.write("adir", "x");
    ASSERT_FALSE(onto_folder.ok());
    // the folder exists and was never read
    EXPECT_EQ(onto_folder.error(), tools::texts::never_read(f.abs("adir")));
    // With the read noted, the write gets past the freshness rule and fails on the folder itself,
    // this time with the path in front of the system text.
    tools::note_read(f.ctx(), f.abs("adir"));
    auto after = f.write("adir", "x");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), f.abs("adir") + ": Is a directory");
}

TEST(Freshness, WritesNeedARecentRead) {
    Files f;
    const std::string path = f.abs("notes.txt");
    f.dir.write("notes.txt", "old\n");
    touch(path, 1'700'000'000);

    auto before = f.write("notes.txt", "new\n");
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error(), path + " exists but has not been read in this session. Read it with read_file first, then edit it.");
    EXPECT_EQ(f.dir.read("notes.txt"), "old\n");

    ASSERT_TRUE(f.read({{"path", "notes.txt"}}).ok());
    ASSERT_TRUE(f.write("notes.txt", "new\n").ok());
    // the write recorded its own time: a second write needs no read
    ASSERT_TRUE(f.write("notes.txt", "newer\n").ok());

    // another program changes the file, one nanosecond is enough
    auto t = tools::mtime_of(path);
    ASSERT_TRUE(t);
    // Moves the time by one nanosecond within the same second, 500 to 499 for example, and 0 to 1
    // because nanoseconds can't be negative. The time mostly goes backwards, so the freshness
    // check must look for a different time, not just a newer one.
    touch(path, t->sec, t->nsec == 0 ? 1 : t->nsec - 1);
    auto stale = f.write("notes.txt", "lost?\n");
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), path + " changed on disk since you last read it. Read it again before editing.");
    EXPECT_EQ(f.dir.read("notes.txt"), "newer\n");

    // Reading by absolute path also clears the way for a write by relative path.
    ASSERT_TRUE(f.read({{"path", path}}).ok());
    EXPECT_TRUE(f.write("notes.txt", "fine\n").ok());
}

TEST(Freshness, PathsCompareByComponents) {
    EXPECT_EQ(tools::path_key("/a//b/./c/"), "/a/b/c");
    // The key is made from the text alone. Dropping ".." that way could name another file when the
    // component before it is a symbolic link, so it stays.
    EXPECT_EQ(tools::path_key("/a/b/../c"), "/a/b/../c");
    EXPECT_EQ(tools::path_key("a/./b"), "a/b");

    Files f;
    f.dir.write("sub/f.txt", "x\n");
    ASSERT_TRUE(f.read({{"path", "sub//./f.txt"}}).ok());
    EXPECT_TRUE(f.write(f.abs("sub/f.txt"), "y\n").ok());
    // ".." is a different key, even though it names the same file
    ASSERT_TRUE(f.read({{"path", "sub/f.txt"}}).ok());
    // The system resolves this to the existing file, but no read was recorded under this key, so
    // the write is refused despite the read just above.
    auto via_parent = f.write("sub/../sub/f.txt", "z\n");
    ASSERT_FALSE(via_parent.ok());
    EXPECT_EQ(via_parent.error(), tools::texts::never_read(f.abs("sub/../sub/f.txt")));
}
