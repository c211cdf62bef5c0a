// The plugins state: the cached skill list and the install thread with its shared progress.
#include <gtest/gtest.h>

#include <future>

#include "desk/desk.hpp"
#include "desk/system/services.hpp"
#include "kit/fs.hpp"
#include "github_support.hpp"
#include "testkit.hpp"

namespace plugins = desk::plugins;
namespace sys = desk::system;
using Kind = plugins::Install::Kind;
using testkit::Recorded;
using testkit::Reply;

using ghtest::body_reply;

namespace {

// Runs real installs from a Desk against one fake GitHub server, with the home folder in a
// temporary directory, so that skills and the token file are plain files the tests can write and
// delete.
class PluginsState : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("PELLARY_HOME", (dir / "home").string());
        // The copy kept here is put back in TearDown. Without that, later tests in the same
        // process would still hold the address of this fixture's server.
        saved = sys::services();
        auto s = saved;
        s.github_api = github.url("");
        s.github_raw = github.url("");
        sys::set_services(s);
    }
    void TearDown() override { sys::set_services(saved); }

    // Waits up to 30 seconds for the install to leave Busy. On a time-out the failure is recorded
    // and the state is still returned, so the caller's comparison shows it.
    plugins::Install settled() {
        auto slot = desk.plugins.install_state;
        EXPECT_TRUE(slot->wait_for(testkit::within(30),
                                   [](const plugins::Install& s) { return s.kind != Kind::Busy; }));
        return slot->get();
    }

    // Two skill folders, a and b, at the root of o/r.
    void serve_two_skills() {
        // The API and the raw files share one server, so the path tells them apart: /repos/... is
        // a listing, /o/r/main/... a file.
        github.on([this](const Recorded& r) {
            auto entry = [&](const std::string& name, const std::string& type) {
                return kit::json{{"name", name}, {"path", name}, {"type", type}};
            };
            if (r.path == "/repos/o/r/contents/")
                return Reply::json(200, kit::dump(kit::json::array({entry("a", "dir"), entry("b", "dir")})));
            for (std::string n : {"a", "b"})
                if (r.path == "/repos/o/r/contents/" + n)
                    return Reply::json(
                        200, kit::dump(kit::json::array({{{"name", "SKILL.md"},
                                                          {"type", "file"},
                                                          {"size", 3},
                                                          {"download_url", github.url("/o/r/main/" + n)}}})));
            // The prefix /o/r/main/ is 10 characters long, so /o/r/main/a gives the skill name a.
            if (r.path.starts_with("/o/r/main/")) return body_reply("---\nname: " + r.path.substr(10) + "\n---\n");
            return Reply::json(404, "{}");
        });
    }

    testkit::TempDir dir;
    testkit::EnvGuard env;
    testkit::FakeServer github;
    sys::Services saved;
    desk::Desk desk;
};

}  // namespace

TEST_F(PluginsState, BlankLinkStartsNothing) {
    // U+3000 is the ideographic space: blank covers more than the ASCII space and tab.
    desk.plugins.link_text = " \t\u3000 ";
    desk.start_install();
    EXPECT_EQ(desk.plugins.install_state->get(), plugins::Install{});
    EXPECT_EQ(github.request_count(), 0u);
}

TEST_F(PluginsState, InstallReportsEveryNameAndUsesTheConnectorToken) {
    serve_two_skills();
    dir.write("home/connectors/github.json", R"({"access_token":"gho_linked","account":"me"})");
    desk.plugins.link_text = "  https://github.com/o/r ";
    desk.start_install();
    auto done = settled();
    EXPECT_EQ(done, (plugins::Install{Kind::Done, "Installed a, b. Type /a in a chat to use it."}));
    // Both listings and file downloads are among these requests, so the token has to go out with
    // each kind.
    for (const auto& r : github.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer gho_linked") << r.path;

    // The folder is read off the frame: once at first use, at once after the program changed it, and
    // when its modification times show a change made elsewhere, looked at every few seconds.
    auto read = [&](double now) {
        // The first skills_cached call may start a read, settle waits for it to land, and the
        // second call returns what it brought.
        desk.now = now;
        (void)desk.skills_cached();
        EXPECT_TRUE(desk.plugins.skills.settle(60));
        return desk.skills_cached().size();
    };
    EXPECT_EQ(read(1), 2u);
    // The folder is changed here without invalidate, so its modification time is the one sign of
    // it.
    testkit::fs::remove_all(dir / "home" / "skills" / "b");
    EXPECT_EQ(read(2), 2u) << "not looked at again yet";
    EXPECT_EQ(read(2 + plugins::SkillList::RECHECK), 1u) << "the folder changed";
    const auto generation = desk.plugins.skills.generation();
    // This is RECHECK + 1 seconds after the last look, so the folder is looked at again; the equal
    // generation shows that looking does not mean reloading.
    EXPECT_EQ(read(3 + 2 * plugins::SkillList::RECHECK), 1u);
    EXPECT_EQ(desk.plugins.skills.generation(), generation) << "an unchanged folder is not taken in again";
    dir.write("home/skills/c/SKILL.md", "---\nname: c\ndescription: C\n---\n");
    desk.plugins.skills.invalidate();
    // One second after the last look is too soon for a recheck, so the new count comes from
    // invalidate.
    EXPECT_EQ(read(4 + 2 * plugins::SkillList::RECHECK), 2u) << "read at once after the program's own change";
}

TEST_F(PluginsState, TokenFileProblemsMeanNoToken) {
    serve_two_skills();
    // Text that doesn't parse, a token that isn't a string, and an array at the top level: each
    // must let the install go on without a token.
    for (std::string file : {"not json", R"({"access_token":7})", R"(["gho_x"])"}) {
        dir.write("home/connectors/github.json", file);
        desk.plugins.link_text = "https://github.com/o/r";
        desk.start_install();
        EXPECT_EQ(settled().kind, Kind::Done) << file;
    }
    for (const auto& r : github.requests()) EXPECT_FALSE(r.header("Authorization").has_value()) << r.path;
}

TEST_F(PluginsState, OneInstallAtATime) {
    std::promise<void> release;
    // Shared, so that several requests could wait on the same release if a second install did
    // start.
    auto released = release.get_future().share();
    std::atomic<int> listings{0};
    github.on([&](const Recorded& r) {
        ++listings;
        released.wait();
        return Reply::json(404, "{}");
    });
    desk.plugins.link_text = "https://github.com/o/r";
    desk.start_install();
    // Busy is set before start_install returns, which is what the second call below runs into.
    EXPECT_EQ(desk.plugins.install_state->get().kind, Kind::Busy);
    desk.plugins.link_text = "https://github.com/o/other";
    desk.start_install();  // Enter in the link field while the first one runs
    // Released after the second start: earlier, the first install might have ended and the second
    // would be allowed.
    release.set_value();
    EXPECT_EQ(settled(),
              (plugins::Install{Kind::Failed, "Not found on GitHub (is it private? Connect GitHub first)"}));
    EXPECT_EQ(listings.load(), 1);
    // The path is from the first link, though link_text had changed while that install ran.
    EXPECT_EQ(github.requests().at(0).path, "/repos/o/r/contents/");
}
