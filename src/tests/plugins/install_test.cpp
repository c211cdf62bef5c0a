// The skills installer against a fake GitHub contents interface on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "desk/plugins/plugins.hpp"
#include "desk/system/services.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "store/home.hpp"
#include "github_support.hpp"
#include "testkit.hpp"

namespace plugins = desk::plugins;
namespace sys = desk::system;
using testkit::Recorded;
using testkit::Reply;

using ghtest::body_reply;

namespace {

// Runs the skill installer end to end against a loopback server that plays both GitHub hosts, the
// one for listings and the one for raw files. The fixture points the service addresses at that
// server, and its handler answers from an in-memory repository that a test fills before calling
// install. Tests then check three things: the returned names or error, what is on disk under the
// skills folder, and which requests the server recorded. Recorded requests pile up over a whole
// test, so counts taken after a second install include the first. Link parsing and skill naming
// are tested as plain tables without the server.
const std::string CONTENTS = "/repos/o/r/contents/";
const std::string RAW = "/o/r/main/";  // where the raw-content host keeps the repository's files

// Encodes segment by segment so that the slashes stay separators: "x y/a#b" becomes "x%20y/a%23b".
// On the last segment find returns npos, and substr then takes the rest of the string.
std::string encoded(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        out += kit::http::url_encode(path.substr(start, slash - start));
        if (slash == std::string::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// A repository as a map of file paths to contents, served the way GitHub's contents interface lists
// folders; extra raw entries can be added to any folder's listing.
struct FakeRepo {
    std::map<std::string, std::string> files;
    // Entries go out exactly as given, so a test can list names, sizes and addresses that the
    // files map could not produce.
    std::map<std::string, std::vector<kit::json>> extra;  // folder -> more listing entries
    std::map<std::string, int> status;                    // folder -> an error status for its listing
    // Keys are compared with the request path before decoding, unlike those of files, so they must
    // be names that need no percent-encoding.
    std::map<std::string, int> raw_status;                // file -> a status for its download

    // Lists direct children only, as one folder request would. A folder nobody defined gives an
    // empty array, not an error; a test that wants a failure sets status.
    kit::json listing(const std::string& folder, const std::string& raw_base) const {
        kit::json out = kit::json::array();
        std::set<std::string> dirs;
        // The trailing slash keeps "pack" from matching "package/x"; the root's empty prefix
        // matches every path.
        const std::string prefix = folder.empty() ? "" : folder + "/";
        // The map is sorted by path, so listings come in a fixed order. The tests of the folder
        // limits rely on it when they name the last skill installed.
        for (const auto& [path, body] : files) {
            if (!path.starts_with(prefix)) continue;
            std::string rest = path.substr(prefix.size());
            auto slash = rest.find('/');
            if (slash == std::string::npos) {
                out.push_back({{"name", rest},
                               {"path", path},
                               {"type", "file"},
                               {"size", body.size()},
                               {"download_url", raw_base + "/o/r/main/" + encoded(path)}});
            } else if (dirs.insert(rest.substr(0, slash)).second) {
                // A folder shows once however many files lie below it: "a/b/x" and "a/c/y" both
                // start with "a", and only the first insert into dirs succeeds.
                out.push_back({{"name", rest.substr(0, slash)},
                               {"path", prefix + rest.substr(0, slash)},
                               {"type", "dir"}});
            }
        }
        if (auto e = extra.find(folder); e != extra.end())
            for (const auto& entry : e->second) out.push_back(entry);
        return out;
    }
};

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept for TearDown, since the service addresses outlive the test and some tests replace
        // them again midway.
        saved = sys::services();
        auto s = saved;
        // Both hosts share one address here, so serve tells them apart by path alone: /repos/ for
        // listings, /o/r/main/ for files.
        s.github_api = server.url("");
        s.github_raw = server.url("");
        sys::set_services(s);
        server.on([this](const Recorded& r) { return serve(r); });
    }
    void TearDown() override { sys::set_services(saved); }

    // Answers a listing, then a raw file, then 404. Configured error statuses are looked up before
    // content, so a test can make a file that exists fail, or give a status to one that does not.
    Reply serve(const Recorded& r) {
        std::lock_guard lock(mu);
        // The ref in the query is dropped: the fake serves the same files for every branch, and
        // tests check the ref on the recorded requests instead.
        std::string path = r.path.substr(0, r.path.find('?'));
        // The root folder may be asked for with or without its final slash; the second comparison
        // accepts the form without it.
        if (path.starts_with(CONTENTS) || path + "/" == CONTENTS) {
            std::string folder =
                kit::http::url_decode(path.size() > CONTENTS.size() ? path.substr(CONTENTS.size()) : "");
            if (auto s = repo.status.find(folder); s != repo.status.end())
                return Reply::json(s->second, "{}");
            // Download addresses name this server unless a test sets raw_base to move the files to
            // another one.
            return Reply::json(200, kit::dump(repo.listing(folder, raw_base.empty() ? server.url("") : raw_base)));
        }
        if (path.starts_with(RAW)) {
            if (auto s = repo.raw_status.find(path.substr(RAW.size())); s != repo.raw_status.end())
                return Reply::json(s->second, "");
            auto f = repo.files.find(kit::http::url_decode(path.substr(RAW.size())));
            if (f != repo.files.end()) return body_reply(f->second);
        }
        return Reply::json(404, "{}");
    }

    // Counts listing requests since the fixture was set up, not since the last install.
    std::size_t listings() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path.starts_with("/repos/");
        return n;
    }

    kit::Result<std::vector<std::string>> install(const std::string& link,
                                                  const std::optional<std::string>& token = std::nullopt) {
        return plugins::install(link, skills(), token);
    }
    testkit::fs::path skills() const { return dir / "skills"; }
    // Must spell the name just as the installer does, with this process's id. If the two drift
    // apart, the checks that the folder is gone would pass without testing anything.
    testkit::fs::path temp_folder() const { return skills() / (".installing-" + std::to_string(::getpid())); }

    testkit::TempDir dir;
    testkit::FakeServer server;
    sys::Services saved;
    std::mutex mu;
    FakeRepo repo;
    std::string raw_base;  // where listings say the files are; the fake's own address when empty
};

// The name goes in unquoted, so a caller who wants quotes in the front matter passes them as part
// of the name.
std::string skill_md(const std::string& name) {
    return "---\nname: " + name + "\ndescription: d\n---\nbody\n";
}

using Names = std::vector<std::string>;

}  // namespace

TEST(LinkGrammar, Table) {
    struct Case {
        std::string text;
        std::optional<plugins::Link> link;
        std::string error;
    };
    using L = plugins::Link;
    const std::vector<Case> cases = {
        {"  https://www.github.com/o/r/  ", L{"o", "r", std::nullopt, ""}, ""},
        {"http://github.com/o/r.git.git", L{"o", "r", std::nullopt, ""}, ""},
        {"github.com/o//r", L{"o", "r", std::nullopt, ""}, ""},
        {"https://github.com/o/r/tree/main/skills/pdf", L{"o", "r", "main", "skills/pdf"}, ""},
        {"https://github.com/o/r/tree/feature/x/pdf", L{"o", "r", "feature", "x/pdf"}, ""},
        {"https://github.com/o/r/tree/v1", L{"o", "r", "v1", ""}, ""},
        {"https://github.com/o/r/blob/main/pdf/SKILL.md", L{"o", "r", "main", "pdf"}, ""},
        {"https://github.com/o/r/blob/main/Skill.MD", L{"o", "r", "main", ""}, ""},
        {"https://github.com/o/r/blob/main/README.md", std::nullopt,
         "Link to a skill's folder or its SKILL.md"},
        {"https://github.com/o/r/issues/3", std::nullopt, "Link to a repository, a folder or a SKILL.md"},
        {"https://github.com/o/r/tree", std::nullopt, "Link to a repository, a folder or a SKILL.md"},
        {"https://github.com/o", std::nullopt, "The link needs an owner and a repository"},
        {"https://github.com/o/", std::nullopt, "The link needs an owner and a repository"},
        {"https://github.com/", std::nullopt, std::string(plugins::text::NOT_GITHUB)},
        {"https://gitlab.com/o/r", std::nullopt, std::string(plugins::text::NOT_GITHUB)},
        {"HTTPS://github.com/o/r", std::nullopt, std::string(plugins::text::NOT_GITHUB)},
        {"https://github.com.evil.example/o/r", std::nullopt, std::string(plugins::text::NOT_GITHUB)},
    };
    for (const auto& c : cases) {
        auto r = plugins::parse_link(c.text);
        if (c.link) {
            // Stops the test before the result is dereferenced, as a failed parse has no link to
            // read.
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, *c.link) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(SkillName, Table) {
    // Each run of other characters becomes one dash, and dashes at the ends are dropped. Accented
    // letters are not transliterated: "Straße" ends as "stra-e". The cut at 64 comes before the
    // final trim: 63 x's and "-y" are cut to 63 x's and a dash, and the dash then goes, leaving
    // 63.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Skill!", "my-skill"},
        {"--PDF  tools--", "pdf-tools"},
        {"Ünïcode Straße", "n-code-stra-e"},
        {"a/../b", "a-b"},
        {"!!!", ""},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "-y", std::string(63, 'x')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(plugins::skill_name(in), out) << in;
}

// Files up to four folders below the skill are installed. Deeper ones are left out without failing
// the install, so a skill can arrive incomplete and still be reported as installed.
TEST_F(Installer, RootSkillNamedFromItsFrontMatter) {
    repo.files = {{"SKILL.md", "---\nname: \"My Skill!\"\n---\nbody"},
                  {"scripts/run.sh", "echo hi"},
                  {"a/b/c/d/deep.txt", "4 levels down"},
                  {"a/b/c/d/e/deeper.txt", "5 levels down"}};
    auto r = install("  https://www.github.com/o/r/  ", std::string("gho_tok"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Names{"my-skill"});
    const auto dest = skills() / "my-skill";
    EXPECT_EQ(kit::fs::read_or_empty(dest / "scripts/run.sh"), "echo hi");
    EXPECT_EQ(kit::fs::read_or_empty(dest / "a/b/c/d/deep.txt"), "4 levels down");
    EXPECT_FALSE(testkit::fs::exists(dest / "a/b/c/d/e/deeper.txt"));
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
    // Covers listings and downloads alike: both kinds of request carry the token and the same
    // headers.
    for (const auto& req : server.requests()) {
        EXPECT_EQ(req.header("Authorization"), "Bearer gho_tok") << req.path;
        EXPECT_EQ(req.header("User-Agent"), "Pellary");
        EXPECT_EQ(req.header("Accept"), "application/vnd.github+json");
    }
}

TEST_F(Installer, FolderOfSkillsStopsAtTwentyFound) {
    // Numbering from 100 keeps all names the same length, so sorted order is numeric order: twenty
    // from s100 end at s119.
    for (int i = 0; i < 25; ++i)
        repo.files["pack/s" + std::to_string(100 + i) + "/SKILL.md"] = "no front matter";
    auto r = install("https://github.com/o/r/tree/dev/pack");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 20u);
    EXPECT_EQ(r->front(), "s100");
    EXPECT_EQ(r->back(), "s119");
    for (const auto& req : server.requests()) {
        // Raw downloads carry no ref query. The fake's listings put them under main whatever
        // branch was asked for.
        if (!req.path.starts_with("/repos/")) continue;
        EXPECT_TRUE(req.path.ends_with("?ref=dev")) << req.path;
    }
    // Without a token the header is absent altogether, not sent empty.
    EXPECT_FALSE(server.requests().at(0).header("Authorization").has_value());
}

TEST_F(Installer, LooksAtThirtyFoldersAndFortySkillsFolders) {
    // 35 folders at the root, only the last five with a skill: beyond the thirty looked at.
    for (int i = 0; i < 35; ++i)
        repo.files["d" + std::to_string(100 + i) + (i >= 30 ? "/SKILL.md" : "/x.txt")] = "x";
    auto none = install("https://github.com/o/r");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "No SKILL.md found at that link");
    // One listing of the root and one for each of thirty folders. This must be read before the
    // next install adds its own requests.
    EXPECT_EQ(listings(), 31u);

    // A folder named skills holding 45 skill folders: forty of them.
    repo.files.clear();
    // The larger limit applies inside a folder named skills: forty names from k100 end at k139.
    for (int i = 0; i < 45; ++i) repo.files["skills/k" + std::to_string(100 + i) + "/SKILL.md"] = "x";
    auto many = install("https://github.com/o/r");
    ASSERT_TRUE(many.ok()) << many.error();
    EXPECT_EQ(many->size(), 40u);
    EXPECT_EQ(many->back(), "k139");
}

TEST_F(Installer, BlobLinkInstallsItsFolderAndReplacesTheOldOne) {
    // The file is found although its name is in lower case, and it is saved as SKILL.md. Its front
    // matter has no name, so the folder's name is used.
    repo.files = {{"pdf/skill.md", "---\ndescription: no name\n---\n"}, {"pdf/new.txt", "new"}};
    // Planted to show that the old folder is replaced, not merged: old.txt has to be gone
    // afterwards.
    ASSERT_TRUE(kit::fs::write_whole(skills() / "pdf" / "old.txt", "old").ok());
    auto r = install("https://github.com/o/r/blob/main/pdf/SKILL.md");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Names{"pdf"});
    EXPECT_FALSE(testkit::fs::exists(skills() / "pdf" / "old.txt"));
    EXPECT_EQ(kit::fs::read_or_empty(skills() / "pdf" / "SKILL.md"), "---\ndescription: no name\n---\n");
    EXPECT_FALSE(testkit::fs::exists(skills() / "pdf" / "skill.md"));
    EXPECT_EQ(kit::fs::read_or_empty(skills() / "pdf" / "new.txt"), "new");

    // A root skill without a name line is named after the repository.
    repo.files = {{"SKILL.md", "plain"}};
    auto root = install("https://github.com/o/r");
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(*root, Names{"r"});

    // A name that is nothing but punctuation installs nothing.
    repo.files = {{"SKILL.md", skill_md("\"!!!\"")}};
    auto unnamed = install("https://github.com/o/r");
    // A name that is present but reduces to nothing does not fall back to the repository's name,
    // as an absent one does.
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error(), "No skill could be installed from that link");
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
}

TEST_F(Installer, CapsStopTheInstallAndLeaveNoTemporaryFolder) {
    // With SKILL.md that makes 202 files of a few bytes each, so the limit on the number of files
    // is reached long before the one on size.
    for (int i = 0; i < 201; ++i) repo.files["big/f" + std::to_string(1000 + i) + ".txt"] = "x";
    repo.files["big/SKILL.md"] = skill_md("big");
    auto r = install("https://github.com/o/r/tree/main/big");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "That skill is too large to install (over 200 files or 5 MB)");
    std::size_t fetched = 0;
    for (const auto& req : server.requests()) fetched += req.path.starts_with(RAW + "big/");
    // Exactly 200 downloads, SKILL.md among them: the count is checked before each fetch, not
    // after.
    EXPECT_EQ(fetched, 200u);
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
    EXPECT_FALSE(testkit::fs::exists(skills() / "big"));

    // The declared size counts before anything is fetched.
    repo.files = {{"SKILL.md", skill_md("small")}};
    // 5 MB is 5 x 1,048,576 = 5,242,880 bytes, so this size is one byte over.
    repo.extra[""] = {{{"name", "huge.bin"},
                       {"path", "huge.bin"},
                       {"type", "file"},
                       {"size", 5'242'881},
                       {"download_url", server.url(RAW + "huge.bin")}}};
    auto huge = install("https://github.com/o/r");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "That skill is too large to install (over 200 files or 5 MB)");
    for (const auto& req : server.requests()) EXPECT_NE(req.path, RAW + "huge.bin");

    // The same repository without the large entry installs, so the failures before it left nothing
    // that blocks a later attempt.
    repo.extra.clear();
    auto ok = install("https://github.com/o/r");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
    EXPECT_TRUE(testkit::fs::exists(skills() / "small" / "SKILL.md"));
}

// An install that fails after SKILL.md arrived leaves no folder behind, and nothing shows as a skill.
TEST_F(Installer, FailedInstallsLeaveNothingHalfMade) {
    struct Case {
        std::string what;
        std::function<void(FakeRepo&)> arrange;
        std::string error;
    };
    const std::string too_large = "That skill is too large to install (over 200 files or 5 MB)";
    // The first case fails the listing of a subfolder, after SKILL.md was already seen beside it.
    // The last uses a name of 300 characters, beyond the 255 bytes that common Linux file systems
    // allow, so the download works and the write fails.
    const std::vector<Case> cases = {
        {"a file's download fails",
         [](FakeRepo& r) { r.files["sub/SKILL.md"] = "x"; r.status["sub/deep"] = 500; r.files["sub/deep/a"] = "a"; },
         "GitHub gave an unexpected answer (HTTP 500). Try again later"},
        {"a limit is reached",
         [](FakeRepo& r) {
             r.files["sub/SKILL.md"] = "x";
             // 6,000,000 is above the 5,242,880 limit. The size is judged before the address, or
             // "x" would give a different error.
             r.extra["sub"] = {{{"name", "big"}, {"path", "big"}, {"type", "file"}, {"size", 6'000'000},
                                {"download_url", "x"}}};
         },
         too_large},
        {"a file cannot be written",
         [](FakeRepo& r) { r.files["sub/SKILL.md"] = "x"; r.files["sub/" + std::string(300, 'n')] = "x"; },
         std::make_error_code(std::errc::filename_too_long).message()},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty repository, so a status or entry from the one before
        // cannot cause the failure.
        repo = FakeRepo{};
        c.arrange(repo);
        auto r = install("https://github.com/o/r/tree/main/sub");
        ASSERT_FALSE(r.ok()) << c.what;
        // Looks for the text within the error, because a failed write may say more than the
        // system's own message.
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
        EXPECT_FALSE(testkit::fs::exists(temp_folder())) << c.what;
        // Reads the folder as the rest of the program does, so a partial skill that would be shown
        // to the user fails the test.
        EXPECT_TRUE(store::Home::at(dir.path()).skills().empty()) << c.what;
    }
}

// A folder left by an install that died is cleared when the next one starts; one of a running process
// stays. Until then the listing does not count it.
TEST_F(Installer, LeftoverTemporaryFoldersAreClearedAndNeverListed) {
    // This number is above the highest process id Linux hands out, so no running process can own
    // the folder.
    const auto dead = skills() / ".installing-999999999";
    // The parent process is certain to be another one that is still running. This process's own id
    // would not do, as the install uses that folder itself.
    const auto live = skills() / (".installing-" + std::to_string(::getppid()));
    for (const auto& p : {dead, live}) ASSERT_TRUE(kit::fs::write_whole(p / "SKILL.md", skill_md("ghost")).ok());
    // The listing skips any folder whose name starts with a dot, not just the installer's own.
    ASSERT_TRUE(kit::fs::write_whole(skills() / ".hidden" / "SKILL.md", skill_md("hidden")).ok());
    EXPECT_TRUE(store::Home::at(dir.path()).skills().empty());

    repo.files = {{"SKILL.md", skill_md("real")}};
    ASSERT_TRUE(install("https://github.com/o/r").ok());
    EXPECT_FALSE(testkit::fs::exists(dead));
    EXPECT_TRUE(testkit::fs::exists(live));
    EXPECT_EQ(store::Home::at(dir.path()).skills(), (std::vector<store::SkillEntry>{{"real", "d"}}));
}

// A listing whose folders name the folder itself would grow with every level: one bound counts every
// request of the install, listings included.
TEST_F(Installer, SelfReferencingListingStopsAsTooLarge) {
    repo.files = {{"loop/SKILL.md", "x"}};
    std::vector<kit::json> self;
    // Ten entries lead back to the same folder under different names, so each level is ten times
    // the last: four levels would mean 10 + 100 + 1,000 + 10,000 = 11,110 more listings. The limit
    // on depth alone would not hold that down.
    for (int i = 0; i < 10; ++i) self.push_back({{"name", "d" + std::to_string(i)}, {"path", "loop"}, {"type", "dir"}});
    repo.extra["loop"] = self;
    auto r = install("https://github.com/o/r/tree/main/loop");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "That skill is too large to install (over 200 files or 5 MB)");
    // Only the upper bound is checked, since where exactly the install gives up depends on the
    // order in which it walks.
    EXPECT_LE(server.request_count(), plugins::MAX_REQUESTS);
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
}

TEST_F(Installer, GitHubErrorsInTheirOwnWords) {
    struct Case {
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {403, "GitHub rate limit reached. Connect GitHub, or try later"},
        {404, "Not found on GitHub (is it private? Connect GitHub first)"},
        {502, "GitHub gave an unexpected answer (HTTP 502). Try again later"},
    };
    for (const auto& c : cases) {
        // Set on the root listing, the first thing this link needs, so each status is met before
        // any file is fetched.
        repo.status[""] = c.status;
        auto r = install("https://github.com/o/r");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    sys::Services s = sys::services();
    // Nothing listens on this port, so the connection itself fails and there is no HTTP status to
    // report.
    s.github_api = "http://127.0.0.1:" + std::to_string(testkit::refusing_port());
    sys::set_services(s);
    auto unreachable = install("https://github.com/o/r");
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error(),
              "Couldn't reach GitHub: no connection could be made. Check your internet connection, then "
              "try again");
}

TEST_F(Installer, HostileListingEntries) {
    repo.files = {{"SKILL.md", skill_md("safe")}, {"ok.txt", "fine"}};
    // Each entry points at a file that can be downloaded, so only its name can keep it from being
    // written.
    auto file = [&](const std::string& name) {
        return kit::json{{"name", name},
                         {"path", "ok.txt"},
                         {"type", "file"},
                         {"size", 4},
                         {"download_url", server.url(RAW + "ok.txt")}};
    };
    // Dot names, an empty name, both kinds of slash, a colon, a name that is not text and an
    // unknown type. Such entries are skipped and the rest of the skill still installs.
    repo.extra[""] = {file(".."),
                      file("."),
                      file(""),
                      file("../escape.txt"),
                      file("c:evil"),
                      file("a\\b"),
                      kit::json{{"name", 5}, {"type", "file"}},
                      kit::json{{"name", "gone"}, {"type", "symlink"}}};
    auto r = install("https://github.com/o/r");
    ASSERT_TRUE(r.ok()) << r.error();
    std::set<std::string> names;
    for (auto& e : testkit::fs::directory_iterator(skills() / "safe"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"SKILL.md", "ok.txt"}));
    // These are the two places "../escape.txt" could land: relative to the finished skill, and one
    // level further up.
    EXPECT_FALSE(testkit::fs::exists(skills() / "escape.txt"));
    EXPECT_FALSE(testkit::fs::exists(dir / "escape.txt"));

    // A folder whose path climbs out of the repository is refused, not requested.
    repo.extra[""] = {{{"name", "up"}, {"path", "../../other/repo"}, {"type", "dir"}}};
    auto up = install("https://github.com/o/r");
    // Unlike a bad file name, which is skipped, a bad folder path fails the whole install.
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error(), plugins::text::BAD_PATH);
}

TEST_F(Installer, TokenGoesOnlyToGitHubHosts) {
    // This server differs from the fake only in its port, so comparing host names without the port
    // would take it for GitHub.
    testkit::FakeServer elsewhere;
    elsewhere.on([](const Recorded&) { return body_reply("payload"); });
    repo.files = {{"SKILL.md", skill_md("s")}};
    repo.extra[""] = {{{"name", "x.txt"},
                       {"path", "x.txt"},
                       {"type", "file"},
                       {"size", 7},
                       {"download_url", elsewhere.url("/x.txt")}}};
    auto r = install("https://github.com/o/r", std::string("gho_secret"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), plugins::text::OUTSIDE_GITHUB);
    // The refusal comes before any contact, so neither the token nor the request itself reaches
    // the other server.
    EXPECT_EQ(elsewhere.request_count(), 0u);

    // The raw-content host is one of GitHub's: downloads of the repository's files carry the token.
    testkit::FakeServer raw;
    // The bodies differ from those in repo.files, so the installed text shows which server it came
    // from.
    raw.on([](const Recorded& r) { return body_reply(r.path.ends_with("SKILL.md") ? skill_md("s") : "raw body"); });
    auto s = sys::services();
    s.github_raw = raw.url("");
    sys::set_services(s);
    // Moves the addresses in the listings to the new raw host; changing the service setting alone
    // would leave them pointing at the old one.
    raw_base = raw.url("");
    repo.extra.clear();
    repo.files = {{"SKILL.md", "served by the raw host"}, {"x.txt", "served by the raw host"}};
    auto ok = plugins::install("https://github.com/o/r", skills(), std::string("gho_secret"));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(kit::fs::read_or_empty(skills() / "s" / "x.txt"), "raw body");
    ASSERT_EQ(raw.request_count(), 2u);
    for (const auto& req : raw.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer gho_secret");

    // A file of the repository named on the API host is not a download the installer makes.
    raw_base.clear();
    // Listings name the first server again, which is now only the API host. The host is
    // recognised, so the error is about the repository and not about GitHub.
    auto api_file = plugins::install("https://github.com/o/r", skills(), std::string("gho_secret"));
    ASSERT_FALSE(api_file.ok());
    EXPECT_EQ(api_file.error(), plugins::text::OUTSIDE_REPO);
}

// libcurl reads everything before "@" as user information, a backslash included: an address that looks
// like the raw-content host's before the backslash is another server's, and is refused unrequested.
TEST_F(Installer, BackslashAddressIsRefusedBeforeAnyRequest) {
    testkit::FakeServer elsewhere;
    elsewhere.on([](const Recorded&) { return body_reply("payload"); });
    // The text begins with the fake's own address, so a plain prefix comparison would accept it.
    const std::string sneaky =
        server.url("") + "\\@127.0.0.1:" + std::to_string(elsewhere.port()) + "/x.txt";
    repo.files = {{"SKILL.md", skill_md("s")}};
    repo.extra[""] = {{{"name", "x.txt"}, {"path", "x.txt"}, {"type", "file"}, {"size", 7}, {"download_url", sneaky}}};
    auto r = install("https://github.com/o/r", std::string("gho_secret"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), plugins::text::OUTSIDE_GITHUB);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
}

TEST_F(Installer, PathSegmentsArePercentEncoded) {
    // Unencoded, "#" would end the path and "?" would start a query: another folder would be listed.
    repo.files = {{"x y/a#b?c/SKILL.md", skill_md("odd")}};
    // The link itself holds a bare space; encoding is the installer's task, not the user's.
    auto r = install("https://github.com/o/r/tree/main/x y");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Names{"odd"});
    std::set<std::string> paths;
    for (const auto& req : server.requests()) paths.insert(req.path);
    // The server records paths as sent, so these show the encoding itself: slashes stay, while the
    // space, "#" and "?" inside names are escaped.
    EXPECT_TRUE(paths.count(CONTENTS + "x%20y?ref=main"));
    EXPECT_TRUE(paths.count(CONTENTS + "x%20y/a%23b%3Fc?ref=main"));
}

// Requests with the token stay in the chosen repository: a listing may name any address of GitHub's
// hosts, but only that repository's contents and raw files are fetched; a redirect is a failure.
TEST_F(Installer, RequestsStayInTheChosenRepository) {
    const std::string secret = "gho_secret";
    // The user's skill has the name the install would use, plus a line of its own, so any
    // overwrite shows in the comparison below.
    ASSERT_TRUE(kit::fs::write_whole(skills() / "s" / "SKILL.md", skill_md("s") + "mine\n").ok());
    const std::string before = kit::fs::read_or_empty(skills() / "s" / "SKILL.md");
    struct Case {
        std::string download_url;  // on the fake, which is both GitHub hosts
        std::string error;
    };
    // The first three name other paths on an accepted host. The next two start inside the
    // repository and climb out, once with plain dots and once with encoded ones in both letter
    // cases. In "/o/r%2fx" the repository's name does not end after "r", so matching only the
    // first characters is not enough. The last two stay inside, and get a status that is neither
    // followed nor taken as success.
    const std::vector<Case> cases = {
        {"/user/emails", std::string(plugins::text::OUTSIDE_REPO)},
        {"/repos/o/other/contents/x.txt", std::string(plugins::text::OUTSIDE_REPO)},
        {"/o/other/main/x.txt", std::string(plugins::text::OUTSIDE_REPO)},
        {"/o/r/../../user/emails", std::string(plugins::text::OUTSIDE_REPO)},  // read as /user/emails
        {"/o/r/%2e%2e/%2E%2E/user/emails", std::string(plugins::text::OUTSIDE_REPO)},
        {"/o/r%2fx/main/x.txt", std::string(plugins::text::OUTSIDE_REPO)},
        {"/o/r/main/moved.txt", "GitHub gave an unexpected answer (HTTP 302). Try again later"},
        {"/o/r/main/seen.txt", "GitHub gave an unexpected answer (HTTP 304). Try again later"},
    };
    // Neither file is in the repository; the handler looks up statuses first, so the request gets
    // this answer and not a 404.
    repo.raw_status["moved.txt"] = 302;
    repo.raw_status["seen.txt"] = 304;
    for (const auto& c : cases) {
        // Resets everything but the two statuses, which are copied from the old value before the
        // assignment replaces it.
        repo = FakeRepo{.files = {{"SKILL.md", skill_md("s")}}, .raw_status = repo.raw_status};
        repo.extra[""] = {{{"name", "x.txt"}, {"path", "x.txt"}, {"type", "file"}, {"size", 1},
                           {"download_url", server.url(c.download_url)}}};
        // Marks where this case's requests begin, as the server keeps those of earlier cases too.
        const std::size_t seen = server.request_count();
        auto r = install("https://github.com/o/r", secret);
        ASSERT_FALSE(r.ok()) << c.download_url;
        EXPECT_EQ(r.error(), c.error) << c.download_url;
        const auto requests = server.requests();
        for (std::size_t i = seen; i < requests.size(); ++i) {
            const auto& path = requests[i].path;
            // SKILL.md may be fetched before the bad address is met, so requests are allowed as
            // long as they stay under these two prefixes.
            EXPECT_TRUE(path.starts_with(CONTENTS) || path.starts_with(RAW)) << c.download_url << " reached " << path;
        }
        EXPECT_EQ(kit::fs::read_or_empty(skills() / "s" / "SKILL.md"), before) << c.download_url;
        EXPECT_FALSE(testkit::fs::exists(skills() / "s" / "x.txt")) << c.download_url;
    }
}

// Every file of an install arrives before anything of the user's is replaced: a later file failing
// leaves a same-named skill the user wrote byte for byte as it was, and installs nothing.
TEST_F(Installer, AFailedInstallChangesNothingTheUserHad) {
    // The second file exists only in the user's copy, so a merge and a full replacement give
    // different results.
    const std::map<std::string, std::string> mine = {{"SKILL.md", skill_md("alpha") + "my own notes\n"},
                                                     {"notes/a.txt", "keep me"}};
    for (const auto& [rel, body] : mine) ASSERT_TRUE(kit::fs::write_whole(skills() / "alpha" / rel, body).ok());
    // Maps each file's relative path to its text, so one comparison catches changed, added and
    // removed files together.
    auto contents = [&](const testkit::fs::path& folder) {
        std::map<std::string, std::string> out;
        for (auto& e : testkit::fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) out[testkit::fs::relative(e.path(), folder).string()] = kit::fs::read_or_empty(e.path());
        return out;
    };
    repo.files = {{"pack/alpha/SKILL.md", skill_md("alpha")},
                  {"pack/beta/SKILL.md", skill_md("beta")},
                  {"pack/beta/big.txt", "x"}};
    // Listings are sorted, so alpha comes before beta, and this file is the last of all. An
    // installer that put each skill in place as it finished would already have replaced the user's
    // alpha.
    repo.raw_status["pack/beta/big.txt"] = 500;
    auto r = install("https://github.com/o/r/tree/main/pack");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "GitHub gave an unexpected answer (HTTP 500). Try again later");
    EXPECT_EQ(contents(skills() / "alpha"), mine);
    EXPECT_FALSE(testkit::fs::exists(skills() / "beta"));
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));

    // Once every file arrives, both are installed and the user's folder is replaced.
    repo.raw_status.clear();
    auto ok = install("https://github.com/o/r/tree/main/pack");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, (Names{"alpha", "beta"}));
    // The user's notes are gone as well: a successful install replaces the folder as a whole and
    // keeps no extra files.
    EXPECT_EQ(contents(skills() / "alpha"), (std::map<std::string, std::string>{{"SKILL.md", skill_md("alpha")}}));
    EXPECT_EQ(kit::fs::read_or_empty(skills() / "beta" / "big.txt"), "x");
    EXPECT_FALSE(testkit::fs::exists(temp_folder()));
}

