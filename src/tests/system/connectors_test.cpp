// Account connectors against a fake account server, a fake GitHub API and a fake gh program.
#include "desk/system/connectors.hpp"

#include <future>

#include "integrations_support.hpp"
#include "kit/fs.hpp"

namespace sys = desk::system;
using Kind = sys::Conn::Kind;
using testkit::Recorded;
using testkit::Reply;

namespace {

// Kept as std::string so the handlers and requests_to() can compare them with a recorded path
// directly.
const std::string START = std::string(sys::CONNECT_START_PATH);
const std::string POLL = std::string(sys::CONNECT_POLL_PATH);

// Sign-in failures travel this way too: the HTTP status stays 200 and the "status" field of the
// body tells the outcome.
Reply json_reply(const kit::json& j) {
    return Reply::json(200, kit::dump(j));
}

// The state "st-1" is what the following polls must send back. The link is a parameter because
// connect() turns down links that are not https.
Reply start_reply(const std::string& url = "https://accounts.example/consent") {
    return json_reply({{"state", "st-1"}, {"url", url}});
}

class Connectors : public integ::HomeTest {
  protected:
    // Takes the services as they stand and changes only the GitHub address, so the other settings
    // survive. The base SetUp has to run first.
    void SetUp() override {
        HomeTest::SetUp();
        auto s = sys::services();
        s.github_api = github.url("");
        sys::set_services(s);
    }

    // Waits until none of the rows is Waiting or Checking and returns all rows.
    sys::ConnRows settled(std::vector<std::size_t> which = {0, 1, 2, 3, 4}) {
        // Looks only at the rows asked for. A sign-in touches its own provider's rows and the
        // others stay Checking, so waiting for all five after a connect() would run into the
        // limit; the default suits check_connectors().
        bool done = list->wait_for(testkit::within(30), [&](const sys::ConnRows& rows) {
            for (std::size_t i : which)
                if (rows[i].kind == Kind::Waiting || rows[i].kind == Kind::Checking) return false;
            return true;
        });
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // After a time-out the rows are still returned, so the caller's comparison shows where
        // they stuck.
        EXPECT_TRUE(done) << "the connector rows never settled";
        return list->get();
    }

    std::vector<Recorded> requests_to(const std::string& path) {
        std::vector<Recorded> out;
        for (auto& r : account_server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Serves the start request and answers polls with the given replies in turn (the last one repeats).
    void script(std::vector<Reply> polls) {
        // With two replies the polls get index 0, 1, then min(2, 1) = 1 from there on. The list
        // must not be empty, since size() - 1 would wrap around. poll_index is not reset here: a
        // test that scripts twice sets it to 0 itself.
        account_server.on([this, polls = std::move(polls)](const Recorded& r) {
            if (r.path == START) return start_reply();
            std::lock_guard lock(mu);
            std::size_t i = std::min(poll_index++, polls.size() - 1);
            return polls[i];
        });
    }

    // Records the waits between polls instead of spending them, so a sign-in of 300 polls can run
    // out within a test.
    testkit::FakeTime time;
    testkit::FakeServer github;
    // A new list starts with its rows at Checking. Tests use that as a mark: a row still Checking
    // was not touched by the call.
    sys::ConnList list = sys::make_conn_list();
    std::mutex mu;
    // Guarded by mu, as the server's handler and the test body both change it. It counts on past
    // the end of the scripted replies; script() does the clamping.
    std::size_t poll_index = 0;
};


}  // namespace

// Rows 0 to 2 share the Google provider, so connecting row 1 moves all three. Holding the poll
// back makes the Waiting state observable without a race.
TEST_F(Connectors, GmailWaitsThenConnectsAllGoogleRowsWithOneFile) {
    sign_in("pd_desk");
    // A shared future, because the handler waits on it again for every poll; once released, later
    // waits return at once.
    std::promise<void> release;
    auto released = release.get_future().share();
    account_server.on([&](const Recorded& r) {
        if (r.path == START) return start_reply();
        released.wait();  // keep the sign-in pending until the rows were looked at
        return json_reply(
            {{"status", "connected"}, {"token", {{"refresh_token", "r1"}, {"access_token", "a1"}}}});
    });
    auto url = sys::connect(1, list);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, "https://accounts.example/consent");
    // connect() has already marked the rows Waiting when it returns, while polling goes on in the
    // background. Row 3 belongs to another provider and keeps its first state.
    auto waiting = list->get();
    for (std::size_t row : {0, 1, 2}) EXPECT_EQ(waiting[row].kind, Kind::Waiting) << row;
    EXPECT_EQ(waiting[3].kind, Kind::Checking);
    release.set_value();

    auto rows = settled({0, 1, 2});
    for (std::size_t row : {0, 1, 2})
        EXPECT_EQ(rows[row], (sys::Conn{Kind::Connected, "Google account"})) << row;

    const auto file = home() / "connectors" / "google.json";
    // Only the token object is stored, not the whole reply, and its keys come out in alphabetical
    // order although the server sent refresh_token first.
    EXPECT_EQ(kit::fs::read_or_empty(file), R"({"access_token":"a1","refresh_token":"r1"})");
    // The file holds account credentials, so only its owner may read or write it.
    EXPECT_EQ(integ::mode_of(file), 0600u);
    // One file in the folder means that the three rows share it and that no temporary file stayed
    // behind.
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : testkit::fs::directory_iterator(home() / "connectors")) ++files;
    EXPECT_EQ(files, 1u);

    auto start = requests_to(START).at(0);
    EXPECT_EQ(start.body, R"({"provider":"google"})");
    EXPECT_EQ(start.header("Authorization"), "Bearer pd_desk");
    // The poll identifies the sign-in by the state that the start reply gave.
    EXPECT_EQ(requests_to(POLL).at(0).body, R"({"state":"st-1"})");
}

TEST_F(Connectors, SignInOutcomesLeaveTheRowsInSetup) {
    struct Case {
        std::vector<Reply> polls;
        std::string message;
        std::size_t poll_requests;
    };
    // The server's error text is shown only when it is a string: 7 or a missing field gives
    // "Sign-in failed", while an empty string is kept as it is.
    const std::vector<Case> cases = {
        {{json_reply({{"status", "pending"}}), json_reply({{"status", "failed"}, {"error", "denied"}})},
         "denied",
         2},
        {{json_reply({{"status", "failed"}})}, "Sign-in failed", 1},
        {{json_reply({{"status", "failed"}, {"error", 7}})}, "Sign-in failed", 1},
        {{json_reply({{"status", "failed"}, {"error", ""}})}, "", 1},
        // Errors of a poll are ignored; an expired sign-in ends with the time-out text.
        {{Reply::json(500, "{}"), Reply::json(401, "{}"), json_reply({{"status", "expired"}})},
         "Sign-in timed out. Try again.",
         3},
    };
    sign_in();
    for (const auto& c : cases) {
        {
            // Each case must start at its first reply. Without the reset, the last case would
            // begin at index 5 after the 2 + 1 + 1 + 1 polls before it, be clamped to index 2 and
            // see "expired" at once, with one poll instead of three.
            std::lock_guard lock(mu);
            poll_index = 0;
        }
        // The server keeps the requests of earlier cases, so the polls of this case are counted as
        // a difference.
        const std::size_t before = requests_to(POLL).size();
        script(c.polls);
        ASSERT_TRUE(sys::connect(4, list).ok());
        // From the second case on, row 4 still holds the last outcome, but connect() sets it to
        // Waiting before returning, so this cannot pick up the old one.
        auto rows = settled({4});
        EXPECT_EQ(rows[4], (sys::Conn{Kind::Setup, c.message})) << c.message;
        EXPECT_EQ(rows[0].kind, Kind::Checking);
        // The count shows both that polling stops at a final status and that the 500 and 401
        // replies did not stop it.
        EXPECT_EQ(requests_to(POLL).size() - before, c.poll_requests) << c.message;
        EXPECT_FALSE(testkit::fs::exists(home() / "connectors" / "notion.json"));
    }
}

TEST_F(Connectors, UnansweredSignInTimesOutAfterThreeHundredPolls) {
    sign_in();
    script({json_reply({{"status", "pending"}})});
    ASSERT_TRUE(sys::connect(3, list).ok());
    auto rows = settled({3});
    EXPECT_EQ(rows[3], (sys::Conn{Kind::Setup, "Sign-in timed out. Try again."}));
    // 300 polls with a 2 second wait for each make a limit of 600 seconds, ten minutes, on the
    // fake clock.
    EXPECT_EQ(requests_to(POLL).size(), 300u);
    auto sleeps = time.sleeps();
    EXPECT_EQ(sleeps.size(), 300u);
    for (double s : sleeps) EXPECT_EQ(s, 2.0);
}

TEST_F(Connectors, StartErrorsLeaveTheListAlone) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // 401 and 503 have wordings of their own and 500 is reported by number. A 200 reply must carry
    // an https link and a state that is not empty; failing either gives the same message.
    const std::vector<Case> cases = {
        {Reply::json(401, "{}"), "Sign in to Pellary first"},
        {Reply::json(503, "{}"), "This connector isn't available yet"},
        {Reply::json(500, "{}"), "The Pellary server returned HTTP 500."},
        {start_reply("http://accounts.example/consent"), "Pellary returned an invalid sign-in link"},
        {start_reply("ftp://accounts.example/x"), "Pellary returned an invalid sign-in link"},
        {json_reply({{"state", ""}, {"url", "https://accounts.example/x"}}),
         "Pellary returned an invalid sign-in link"},
        {json_reply({{"url", "https://accounts.example/x"}}), "Pellary returned an invalid sign-in link"},
    };
    sign_in();
    for (const auto& c : cases) {
        account_server.push(c.reply);
        auto r = sys::connect(0, list);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // The rows turn Waiting only after a valid start reply, so a refused start leaves nothing
        // to undo.
        for (const auto& row : list->get()) EXPECT_EQ(row.kind, Kind::Checking) << c.error;
    }
    EXPECT_TRUE(requests_to(POLL).empty());

    // Without a product account nothing is asked of the server.
    const std::size_t starts = requests_to(START).size();
    // The message equals the one for a 401, so the unchanged request count is what proves that the
    // check was made locally.
    sign_out();
    auto r = sys::connect(3, list);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Sign in to Pellary first");
    EXPECT_EQ(requests_to(START).size(), starts);
}

TEST_F(Connectors, GitHubTokenGetsTheLoginName) {
    struct Case {
        Reply user;
        kit::json token;
        std::string file;
        std::string shown;
    };
    // The name lookup is optional. When it fails or is not JSON, the token is stored without an
    // account; JSON without a login stores null. A missing token still yields a file with the
    // account, and a token that is not an object is written unchanged. Without a stored login the
    // row reads "GitHub account".
    const std::vector<Case> cases = {
        {json_reply({{"login", "octocat"}, {"id", 1}}),
         {{"access_token", "gho_1"}},
         R"({"access_token":"gho_1","account":"octocat"})",
         "octocat"},
        {Reply::json(500, "{}"),
         {{"access_token", "gho_1"}},
         R"({"access_token":"gho_1"})",
         "GitHub account"},
        {Reply::json(200, "not json"),
         {{"access_token", "gho_1"}},
         R"({"access_token":"gho_1"})",
         "GitHub account"},
        {json_reply({{"id", 1}}),
         {{"access_token", "gho_1"}},
         R"({"access_token":"gho_1","account":null})",
         "GitHub account"},
        {json_reply({{"login", "octocat"}}), nullptr, R"({"account":"octocat"})", "octocat"},
        {json_reply({{"login", "octocat"}}), "just-a-string", R"("just-a-string")", "GitHub account"},
    };
    sign_in();
    for (const auto& c : cases) {
        // Queued before connect(), because the lookup of the user follows in the background as
        // soon as a poll says connected.
        github.push(c.user);
        account_server.on([&](const Recorded& r) {
            if (r.path == START) return start_reply();
            kit::json reply = {{"status", "connected"}};
            // For a null token the field is left out of the reply altogether, rather than sent as
            // null.
            if (!c.token.is_null()) reply["token"] = c.token;
            return json_reply(reply);
        });
        ASSERT_TRUE(sys::connect(3, list).ok());
        auto rows = settled({3});
        EXPECT_EQ(rows[3], (sys::Conn{Kind::Connected, c.shown})) << c.file;
        // The exact match also shows that each sign-in replaces the file: the second case has no
        // account although the first one wrote "octocat".
        EXPECT_EQ(kit::fs::read_or_empty(home() / "connectors" / "github.json"), c.file);
    }
    auto user = github.requests().at(0);
    EXPECT_EQ(user.path, "/user");
    EXPECT_EQ(user.header("Authorization"), "Bearer gho_1");
    // GitHub's API refuses requests that have no User-Agent.
    EXPECT_EQ(user.header("User-Agent"), "Pellary");
}

TEST_F(Connectors, TokenFileThatCannotBeWrittenIsTheMessage) {
    sign_in();
    // A plain file takes the folder's name, so no token file can be created beneath it.
    dir.write("home/connectors", "a file where the folder should be");
    script({json_reply({{"status", "connected"}, {"token", {{"workspace_name", "Team"}}}})});
    ASSERT_TRUE(sys::connect(4, list).ok());
    auto rows = settled({4});
    // The server did report the account as connected, but without a stored token the row goes back
    // to Setup with the system's error text.
    EXPECT_EQ(rows[4], (sys::Conn{Kind::Setup, "Not a directory"}));
}

TEST_F(Connectors, TokenNames) {
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> name;
    };
    // "account" goes before "workspace_name" whenever it is a string, even an empty one. A value
    // of another type is passed over, and an unreadable file gives no name, like a missing one.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {R"({"account":"me","workspace_name":"Team"})", "me"},
        {R"({"account":"","workspace_name":"Team"})", ""},
        {R"({"account":5,"workspace_name":"Team"})", "Team"},
        {R"({"workspace_name":["x"]})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        testkit::fs::remove(home() / "connectors" / "notion.json");
        if (c.file) dir.write("home/connectors/notion.json", *c.file);
        EXPECT_EQ(sys::token_name("notion"), c.name) << (c.file ? *c.file : "(none)");
    }
    EXPECT_EQ(sys::token_path("github"), home() / "connectors" / "github.json");
}

TEST(GhLogin, ReadsTheLoginFromEitherWording) {
    struct Case {
        std::string output;
        std::string login;
    };
    // The login is the word after "account" or "as", without surrounding parentheses. The first
    // match in a line counts, so "as a as b" gives "a".
    const std::vector<Case> cases = {
        {"github.com\n  \u2713 Logged in to github.com account octocat (keyring)\n  - Active account: true\n",
         "octocat"},
        {"github.com\n  \u2713 Logged in to github.com as hubot (oauth_token)\n", "hubot"},
        {"\u2713 Logged in to github.com account (octo) (keyring)", "octo"},
        {"x account  \n y as z", ""},  // the first matching line decides, even when it names nobody
        {"Logged in to github.com as a as b", "a"},
        {"You are not logged into any GitHub hosts.", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::gh_login(c.output), c.login) << c.output;
}

TEST_F(Connectors, CheckReadsTokenFilesAndAsksGh) {
    // A fake gh first on PATH: it records its arguments and prints what the case asks.
    const auto bin = dir / "bin";
    const auto args_file = dir / "gh-args";
    // The text goes to stderr and stands in single quotes in the script, so a case's text must not
    // contain one. The '%s' keeps printf from interpreting it.
    auto fake_gh = [&](const std::string& stderr_text, int status) {
        dir.write("bin/gh", "#!/bin/sh\necho \"$@\" > '" + args_file.string() + "'\nprintf '%s' '" +
                                stderr_text + "' >&2\nexit " + std::to_string(status) + "\n");
        // The script has to be executable to be found and run through PATH.
        testkit::fs::permissions(bin / "gh", testkit::fs::perms::owner_all);
    };
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    // A token file that cannot be parsed still counts as connected; only the name falls back to
    // "Google account".
    dir.write("home/connectors/google.json", "broken {");
    dir.write("home/connectors/notion.json", R"({"workspace_name":"Team"})");

    struct Case {
        std::string gh_says;
        int gh_status;
        bool signed_in;
        sys::Conn github;
        sys::Conn notion;
    };
    // A gh login is enough without a product account, as the second case shows. The product
    // account matters only when gh has no login: the row is then Off if signed in, and Setup with
    // a hint if not.
    const std::vector<Case> cases = {
        {"  \u2713 Logged in to github.com account octocat (keyring)",
         0,
         true,
         {Kind::Connected, "octocat"},
         {Kind::Connected, "Team"}},
        {"  \u2713 Logged in to github.com as hubot (oauth_token)",
         0,
         false,
         {Kind::Connected, "hubot"},
         {Kind::Connected, "Team"}},
        {"You are not logged into any GitHub hosts.", 1, true, {Kind::Off, ""}, {Kind::Connected, "Team"}},
        {"You are not logged into any GitHub hosts.",
         1,
         false,
         {Kind::Setup, "Sign in to Pellary to connect"},
         {Kind::Connected, "Team"}},
    };
    for (const auto& c : cases) {
        fake_gh(c.gh_says, c.gh_status);
        if (c.signed_in)
            sign_in();
        else
            sign_out();
        // Wipes the previous case's rows, so that its answers cannot pass for this one's.
        list->set(sys::ConnRows{});
        sys::check_connectors(list);
        auto rows = settled();
        for (std::size_t i : {0, 1, 2}) EXPECT_EQ(rows[i], (sys::Conn{Kind::Connected, "Google account"}));
        EXPECT_EQ(rows[3], c.github) << c.gh_says;
        EXPECT_EQ(rows[4], c.notion);
        EXPECT_EQ(kit::fs::read_or_empty(args_file), "auth status --hostname github.com\n");
    }

    // A linked GitHub token file wins over gh, which is then not asked; no files at all read as Off.
    testkit::fs::remove(args_file);
    dir.write("home/connectors/github.json", R"({"account":"from-file"})");
    testkit::fs::remove(home() / "connectors" / "google.json");
    testkit::fs::remove(home() / "connectors" / "notion.json");
    sign_in();
    sys::check_connectors(list);
    // The rows still hold the settled answers of the last case, so settled() could return before
    // the check has done anything. Row 0 going from Connected to Off marks the new result.
    list->wait_for(testkit::within(30),
                   [](const sys::ConnRows& rows) { return rows[0].kind == Kind::Off; });
    auto rows = list->get();
    EXPECT_EQ(rows[3], (sys::Conn{Kind::Connected, "from-file"}));
    EXPECT_EQ(rows[4], (sys::Conn{Kind::Off, ""}));
    EXPECT_FALSE(testkit::fs::exists(args_file));
}

TEST_F(Connectors, DisconnectDeletesTheProviderFile) {
    dir.write("home/connectors/google.json", "{}");
    dir.write("home/connectors/github.json", "{}");
    // The rows are set by hand, with no check run, so any change seen below comes from
    // disconnect().
    list->set(sys::ConnRows{sys::Conn{Kind::Connected, "g"}, sys::Conn{Kind::Connected, "g"},
                            sys::Conn{Kind::Connected, "g"}, sys::Conn{Kind::Connected, "h"},
                            sys::Conn{Kind::Off, ""}});
    // Row 2 stands for the whole provider: the shared file goes and all three Google rows turn
    // Off.
    ASSERT_TRUE(sys::disconnect(2, list).ok());
    auto rows = list->get();
    for (std::size_t i : {0, 1, 2}) EXPECT_EQ(rows[i], (sys::Conn{Kind::Off, ""}));
    EXPECT_EQ(rows[3], (sys::Conn{Kind::Connected, "h"}));
    EXPECT_FALSE(testkit::fs::exists(home() / "connectors" / "google.json"));
    EXPECT_TRUE(testkit::fs::exists(home() / "connectors" / "github.json"));
    // Nothing to delete is not a failure.
    EXPECT_TRUE(sys::disconnect(4, list).ok());

    // A token file that cannot be deleted is reported, and the row still shows the account.
    testkit::fs::remove(home() / "connectors" / "github.json");
    // Makes github.json a folder with a file in it, which a plain delete refuses.
    dir.write("home/connectors/github.json/inside", "x");
    auto st = sys::disconnect(3, list);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Directory not empty");
    EXPECT_EQ(list->get()[3], (sys::Conn{Kind::Connected, "h"}));
}

TEST_F(Connectors, StartConnectDeliversTheOutcome) {
    sign_in();
    // "expired" ends the sign-in at its first poll, which keeps the background work short.
    script({json_reply({{"status", "expired"}})});
    auto outcome = sys::make_shared_slot<sys::ConnectOutcome>();
    sys::start_connect(3, list, outcome);
    ASSERT_TRUE(outcome->wait_for(testkit::within(30),
                                  [](const sys::ConnectOutcome& o) { return o.has_value(); }));
    auto got = outcome->get();
    ASSERT_TRUE(got->ok()) << got->error();
    // Two steps: the first * opens the optional outcome, the second the result inside it, which is
    // the sign-in link and not how the sign-in ended.
    EXPECT_EQ(**got, "https://accounts.example/consent");
    // Lets the background sign-in finish while the list and the fake servers still exist.
    settled({3});
}
