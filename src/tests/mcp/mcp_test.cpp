// The connector manager: mcp.json, typed definitions, suggestions and import, and the status and tool
// tables driven by real connect and sign-in threads against the npm reference server and loopback fakes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "chatgpt/signin.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/system/system.hpp"
#include "desk/texts.hpp"
#include "kit/state_file.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "mcp/auth.hpp"
#include "mcp/call.hpp"
#include "platform/open_url.hpp"
#include "testkit.hpp"

using kit::json;
using testkit::Reply;
namespace dm = desk::mcp;

namespace {

std::filesystem::path source_dir() { return std::filesystem::path(PELLARY_SOURCE_DIR); }
// Builds the path without checking it; the test that starts this server skips itself when the file
// does not exist.
std::filesystem::path everything_peer() {
    return source_dir() / "scripts/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

// The struct starts zeroed, so a path that stat cannot examine normally gives 0, which matches
// neither 0600 nor 0700 and fails the comparison. The mask keeps the nine permission bits and
// drops the file type.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Waits on real background threads, bounded (`seconds` on an idle machine).
template <class Pred>
bool eventually(Pred done, double seconds = 60) {
    auto until = std::chrono::steady_clock::now() + testkit::within(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Everything but Connecting counts as settled, including Off for a name the manager does not know.
// Waiting on this right after a connect or a sign-in is therefore only meaningful because those
// calls set Connecting before they return.
bool settled(const std::string& name) { return !std::holds_alternative<dm::Connecting>(dm::status(name)); }

// A private home folder for the desktop. The manager's tables live as long as the process: every test
// starts and ends with none of its servers in them, also when the tests are repeated.
struct Home {
    // The order of these two members matters at the end of a test: the destructor's body runs
    // first, then env and dir are destroyed in that order, so the servers are disconnected while
    // the folder and PELLARY_HOME are still in place.
    testkit::TempDir dir;
    testkit::EnvGuard env;
    Home() {
        forget_servers();
        // The variable names a folder that is not created here, so a test can check which mode the
        // manager gives it when it makes it.
        env.set("PELLARY_HOME", (dir / "home").string());
    }
    ~Home() { forget_servers(); }
    // Collects the names first and disconnects afterwards with neither lock held, because
    // disconnect works on these same two tables. A name found in both is disconnected twice, and
    // the second call finds nothing left to do.
    static void forget_servers() {
        std::vector<std::string> names;
        {
            std::lock_guard lk(dm::STATUS.mu);
            for (const auto& entry : dm::STATUS.map) names.push_back(entry.first);
        }
        {
            std::lock_guard lk(dm::TOOLS.mu);
            for (const auto& entry : dm::TOOLS.map) names.push_back(entry.first);
        }
        for (const auto& name : names) dm::disconnect(name);  // late threads of a test publish nothing
        std::lock_guard lk(dm::STATUS.mu);
        // TOOLS needs no clearing of its own, since disconnect takes a server's tools out. A name
        // absent from this map reads as Off, so the next test starts as in a fresh process.
        dm::STATUS.map.clear();
    }
    std::string mcp_json() const { return kit::fs::read_or_empty(dir / "home/mcp.json"); }
    void write_mcp_json(const std::string& text) const { dir.write("home/mcp.json", text); }
};

// The default command does not exist, so connecting such a server ends in Failed without a process
// or a network, which is all that the tests about mcp.json need.
mcp::Config stdio(const std::string& name, const std::string& command = "pellary-no-such-program") {
    mcp::Config c;
    c.name = name;
    c.command = command;
    return c;
}

// Gives an empty string both when the target has no query and when the query lacks the name.
std::string param(const std::string& target, const std::string& name) {
    auto q = target.find('?');
    return q == std::string::npos ? "" : chatgpt::query_param(std::string_view(target).substr(q + 1), name).value_or("");
}

// A remote MCP server on loopback with its own authorization server: answers the handshake and the tool
// listing, optionally only with the bearer token, and can hold a listing until released.
struct Remote {
    testkit::FakeServer http;
    std::mutex mu;
    std::condition_variable cv;
    // The tests fill in these settings before they connect, because answer reads them on another
    // thread than the test's.
    json tools = json::array();
    bool need_token = false;
    // These two flags form a handshake under mu and cv: hold_list makes a listing wait, and
    // list_waiting tells the test that the request has arrived. list_waiting is not reset, so each
    // Remote serves for one such wait.
    bool hold_list = false;
    bool list_waiting = false;
    // Runs only when need_token is set and the request carried the right token, so it marks the
    // connection made after a sign-in. It is called without mu held.
    std::function<void()> on_authorized_init;

    Remote() {
        http.on([this](const testkit::Recorded& r) { return answer(r); });
    }
    mcp::Config config(const std::string& name) {
        mcp::Config c;
        c.name = name;
        c.url = http.url("/mcp");
        return c;
    }
    void release() {
        // The flag changes under the same lock that the waiting listing checks it with, so the
        // wake-up cannot fall between its check and its sleep.
        std::lock_guard lk(mu);
        hold_list = false;
        cv.notify_all();
    }

    // Plays both the MCP server and its authorization server. A sign-in walks through it in this
    // order: 401 at /mcp, /res, the metadata document, /register, /authorize with its redirect to
    // the client's callback, /token, and then /mcp again with the token.
    Reply answer(const testkit::Recorded& r) {
        // The route is chosen without the query, but r.path keeps it, since /authorize reads its
        // parameters from there.
        std::string path = r.path.substr(0, r.path.find('?'));
        if (path == "/mcp") {
            // The token accepted here is the one that /token hands out below, so a client gets
            // past this line only after a finished sign-in or with the token saved from one.
            if (need_token && r.header("Authorization") != "Bearer at") {
                Reply rep = Reply::json(401, "{}");
                // The header tells the client where discovery starts; /res then names this same
                // server as the authorization server.
                rep.headers.emplace_back("WWW-Authenticate", "Bearer resource_metadata=\"" + http.url("/res") + "\"");
                return rep;
            }
            auto msg = kit::parse(r.body).value_or(json());
            std::string method = kit::str_or(msg, "method");
            // JSON-RPC pairs a reply with its request by the id, so it is echoed unchanged. A
            // notification has no id, and one of a method not handled here ends at the 202 below.
            json id = msg.contains("id") ? msg["id"] : json();
            if (method == "initialize") {
                if (need_token && on_authorized_init) on_authorized_init();
                return Reply::json(200, kit::dump(json{{"id", id}, {"jsonrpc", "2.0"},
                                                       {"result", {{"capabilities", json::object()},
                                                                   {"protocolVersion", "2025-06-18"}}}}));
            }
            if (method == "tools/list") {
                // The lock also covers the reading of tools. While a listing is held, the wait
                // gives the mutex up, so the test can look at list_waiting and release() can get
                // in.
                std::unique_lock lk(mu);
                if (hold_list) {
                    list_waiting = true;
                    cv.notify_all();
                    cv.wait(lk, [&] { return !hold_list; });
                }
                return Reply::json(200, kit::dump(json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"tools", tools}}}}));
            }
            // Whatever is neither the handshake nor the listing is accepted with an empty body,
            // such as the notification a client sends once it is initialized.
            return Reply{202, {}, "", {}, 0, false};
        }
        if (path == "/res") return Reply::json(200, kit::dump(json{{"authorization_servers", {http.url("")}}}));
        if (path == "/.well-known/oauth-authorization-server")
            return Reply::json(200, kit::dump(json{{"authorization_endpoint", http.url("/authorize")},
                                                   {"token_endpoint", http.url("/token")},
                                                   {"registration_endpoint", http.url("/register")}}));
        if (path == "/register") return Reply::json(200, R"({"client_id":"cid"})");
        if (path == "/authorize") {
            // Stands for a user who agrees at once: the redirect goes straight to the client's
            // callback with a code and the state it sent. redirect_uri is used as the address
            // itself, while state becomes a query value again and so is encoded again.
            Reply rep{302, {}, "", {}, 0, false};
            rep.headers.emplace_back("Location", param(r.path, "redirect_uri") + "?code=c&state=" +
                                                     kit::http::url_encode(param(r.path, "state")));
            return rep;
        }
        // Any request gets the same pair of tokens; the code and the rest of the form are not
        // checked, as the tests are about the client's side.
        if (path == "/token") return Reply::json(200, R"({"access_token":"at","refresh_token":"rt"})");
        return Reply::json(404, "{}");
    }
};

// The names of the listed tools of one server (other tests' servers may share the process's tables).
std::vector<std::string> tools_of(const std::string& server) {
    // The server's name goes into the prefix as it is, so this works for names that stay unchanged
    // inside tool names, as docs does in mcp__docs__search.
    std::vector<std::string> out;
    for (const auto& t : dm::tools())
        if (t.name.starts_with("mcp__" + server + "__")) out.push_back(t.name);
    return out;
}

json tool(const std::string& name) {
    return json{{"name", name}, {"description", "d"}, {"inputSchema", {{"type", "object"}}}};
}

}  // namespace

// ---- mcp.json ----------------------------------------------------------------------------------

TEST(DeskMcp, AddCreatesTheFileWithAllSevenKeys) {
    Home home;
    // With no mcp.json yet the list is simply empty; that is not an error.
    EXPECT_TRUE(dm::saved().empty());
    mcp::Config c = stdio("fs");
    c.args = {"-y", "pkg"};
    // B is given twice to show that the later value wins, and the pairs are out of order to show
    // that the file lists them sorted: A is 1 and B is later.
    c.env = {{"B", "x"}, {"A", "1"}, {"B", "later"}};
    (void)dm::add(c);
    // Comparing the whole text fixes the indent, the sorted keys and that unset values are written
    // too: headers as an empty object and url as null.
    EXPECT_EQ(home.mcp_json(), R"({
  "servers": [
    {
      "args": [
        "-y",
        "pkg"
      ],
      "command": "pellary-no-such-program",
      "enabled": true,
      "env": {
        "A": "1",
        "B": "later"
      },
      "headers": {},
      "name": "fs",
      "url": null
    }
  ]
})");
    EXPECT_EQ(mode_of(home.dir / "home/mcp.json"), 0600u);
    EXPECT_EQ(mode_of(home.dir / "home"), 0700u) << "a home first made for mcp.json is the owner's only";
    ASSERT_TRUE(eventually([] { return settled("fs"); }));
    EXPECT_TRUE(std::holds_alternative<dm::Failed>(dm::status("fs")));

    auto list = dm::saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].enabled);
    // Reading back gives what the file holds, not what was passed in: two pairs instead of three.
    EXPECT_EQ(list[0].config.env, (mcp::Pairs{{"A", "1"}, {"B", "later"}}));
    EXPECT_EQ(list[0].config.args, c.args);
    EXPECT_FALSE(list[0].config.url);
}

TEST(DeskMcp, ReadingEdgeCases) {
    Home home;
    // Of five entries three survive. An entry is dropped when it is no object or its name is no
    // string, as with 7; any other value of the wrong type costs only itself.
    home.write_mcp_json(R"({"other": 1, "servers": [
        {"name": "a", "enabled": "false", "args": ["-y", 3, "pkg"], "env": {"B": "x", "A": 1}, "command": "npx"},
        {"name": 7, "command": "gone"},
        {"name": "b", "enabled": false, "url": "https://x/mcp", "headers": {"H": null}, "command": 5},
        "not an object",
        {"name": "c", "args": "nope", "env": [1], "url": 3}
    ]})");
    auto list = dm::saved();
    ASSERT_EQ(list.size(), 3u);
    // The text "false" is no boolean, so it does not turn the server off and the default, enabled,
    // stands.
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[0].config.args, (std::vector<std::string>{"-y", "pkg"}));
    // Lists and maps treat a wrong type differently: the 3 in args is dropped, while the 1 in env
    // keeps its key A with an empty value.
    EXPECT_EQ(list[0].config.env, (mcp::Pairs{{"A", ""}, {"B", "x"}}));
    EXPECT_EQ(list[0].config.command, "npx");
    EXPECT_FALSE(list[1].enabled);
    EXPECT_EQ(list[1].config.url, "https://x/mcp");
    EXPECT_FALSE(list[1].config.command);
    EXPECT_EQ(list[1].config.headers, (mcp::Pairs{{"H", ""}}));
    EXPECT_EQ(list[2].config.name, "c");
    EXPECT_TRUE(list[2].config.args.empty() && list[2].config.env.empty() && !list[2].config.url);

    // The next write drops what was skipped and writes the number as an empty string.
    (void)dm::set_enabled("b", true);
    auto root = kit::parse(home.mcp_json()).value();
    EXPECT_FALSE(root.contains("other"));
    ASSERT_EQ(root["servers"].size(), 3u);
    EXPECT_EQ(root["servers"][0]["env"], (json{{"A", ""}, {"B", "x"}}));
    // The write stores the value as it was understood, so the odd text "false" becomes a real
    // true.
    EXPECT_EQ(root["servers"][0]["enabled"], true);
    ASSERT_TRUE(eventually([] { return settled("b"); }));

    // An empty file, broken JSON, servers of the wrong type and a root that is no object all read
    // as an empty list.
    for (const char* bad : {"", "{not json", R"({"servers": {}})", "[]"}) {
        home.write_mcp_json(bad);
        EXPECT_TRUE(dm::saved().empty()) << bad;
    }
}

// One stray comma or one spoilt entry costs only itself: the other servers, with their headers and
// environment, are read and survive adding one, which first keeps the damaged file aside byte for byte.
TEST(DeskMcp, ADamagedFileKeepsEveryGoodServerAndIsKeptAside) {
    const std::string a = R"({"name": "a", "enabled": false, "command": "a-mcp", "env": {"TOKEN": "secret-a"}})";
    const std::string b = R"({"name": "b", "enabled": false, "url": "https://b.example/mcp", "headers": {"Authorization": "Bearer b"}})";
    // The damage sits in different places on purpose. In the UTF-8 case the spoilt entry stands
    // between the good ones, so reading has to go on after it; in the cut one the half-written
    // third entry is lost. The expected count is two each time.
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"trailing comma", "{\"servers\": [" + a + ", " + b + ",]}"},
        {"invalid UTF-8 in another entry", "{\"servers\": [" + a + ", {\"name\": \"c\xff\"}, " + b + "]}"},
        {"cut short", "{\"servers\": [" + a + ", " + b + ", {\"name\": \"c\", \"comm"},
        {"byte-order mark and a stray member", "\xEF\xBB\xBF{\"servers\": [" + a + ", " + b + "], oops}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so the damaged copy kept by an earlier case cannot be taken
        // for this one's.
        Home home;
        home.write_mcp_json(c.file);
        EXPECT_EQ(dm::saved().size(), 2u);
        auto added = dm::add(stdio("new"));
        ASSERT_TRUE(added.ok()) << added.error();
        std::filesystem::path aside;
        // The end of the kept file's name is not known beforehand, so it is found by its prefix,
        // and the message below must name that very file.
        for (const auto& e : std::filesystem::directory_iterator(home.dir / "home"))
            if (e.path().filename().string().starts_with("mcp.json.damaged-")) aside = e.path();
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(kit::fs::read_or_empty(aside), c.file);
        // The add has succeeded, and its value carries the notice about the kept copy.
        EXPECT_EQ(*added, desk::texts::kept_aside("mcp.json", aside.filename().string()));
        auto list = dm::saved();
        ASSERT_EQ(list.size(), 3u);
        // Checks the values and not only the names: a repair that kept the entries but lost their
        // environment or headers would leave servers that cannot log in.
        EXPECT_EQ(list[0].config.env, (mcp::Pairs{{"TOKEN", "secret-a"}}));
        EXPECT_EQ(list[1].config.headers, (mcp::Pairs{{"Authorization", "Bearer b"}}));
        EXPECT_EQ(list[2].config.name, "new");
        EXPECT_EQ(mode_of(home.dir / "home/mcp.json"), 0600u);
        ASSERT_TRUE(eventually([] { return settled("new"); }));
    }
}

// An mcp.json that cannot be read is never saved over and nothing connects; a link stays a link.
TEST(DeskMcp, UnreadableFilesStayAndLinksAreFollowed) {
    Home home;
    // A directory in the file's place cannot be read as a file even by root, whom mode bits would
    // not stop, so the test works under any user.
    std::filesystem::create_directories(home.dir / "home/mcp.json/inside");
    auto added = dm::add(stdio("new"));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), kit::state_file::unreadable("mcp.json", "Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(home.dir / "home/mcp.json/inside"));
    // Off, and not Failed, shows that no connection was tried: a server that could not be saved is
    // not started either.
    EXPECT_EQ(dm::status("new"), dm::Status{dm::Off{}});

    std::filesystem::remove_all(home.dir / "home/mcp.json");
    ASSERT_TRUE(kit::fs::write_whole(home.dir / "dotfiles/mcp.json", R"({"servers": []})", 0600).ok());
    std::filesystem::create_symlink(home.dir / "dotfiles/mcp.json", home.dir / "home/mcp.json");
    ASSERT_TRUE(dm::add(stdio("new")).ok());
    // A save that renamed a new file over the link's own name would leave a plain file here and
    // the linked one unchanged. The write has to land on the link's target, which the next check
    // reads directly.
    EXPECT_TRUE(std::filesystem::is_symlink(home.dir / "home/mcp.json"));
    EXPECT_NE(kit::fs::read_or_empty(home.dir / "dotfiles/mcp.json").find("\"new\""), std::string::npos);
    EXPECT_EQ(mode_of(home.dir / "dotfiles/mcp.json"), 0600u);
    ASSERT_TRUE(eventually([] { return settled("new"); }));
}

TEST(DeskMcp, DuplicateNames) {
    Home home;
    home.write_mcp_json(R"({"servers": [
        {"name": "X", "enabled": false, "command": "one"},
        {"name": "Y", "command": "y"},
        {"name": "X", "enabled": true, "command": "two"}]})");
    (void)dm::set_enabled("X", false);
    // Only the first entry of the name is changed. The first X was off already, so what this shows
    // is that the third entry, also X, stays on.
    auto list = dm::saved();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].enabled);
    EXPECT_TRUE(list[2].enabled);
    EXPECT_EQ(dm::status("X"), dm::Status{dm::Off{}});

    // Unknown names change nothing at all.
    const std::string before = home.mcp_json();
    // A marker: had set_enabled connected or disconnected the unknown name, this text would be
    // gone from its status.
    dm::set_status("Z", dm::Failed{"kept"});
    (void)dm::set_enabled("Z", true);
    EXPECT_EQ(home.mcp_json(), before);
    EXPECT_EQ(dm::status("Z"), dm::Status{dm::Failed{"kept"}});

    (void)dm::add(stdio("X"));
    // Adding replaces every entry of the name and appends the new one at the end, so X, Y, X
    // becomes Y, X.
    list = dm::saved();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].config.name, "Y");
    EXPECT_EQ(list[1].config.name, "X");
    EXPECT_TRUE(list[1].enabled);
    ASSERT_TRUE(eventually([] { return settled("X"); }));

    (void)dm::remove("X");
    // Removing also goes by name, and the server's status falls back to Off with it.
    list = dm::saved();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].config.name, "Y");
    EXPECT_EQ(dm::status("X"), dm::Status{dm::Off{}});
}

// Two running copies adding servers at the same time: every server of both is kept.
TEST(DeskMcp, TwoCopiesAddingAtOnceKeepEveryServer) {
    Home home;
    // Written, not added: an add starts the server's connection on a thread, and a copy forked while that
    // thread held the connections' lock would wait for it for ever.
    home.write_mcp_json(R"({"servers": [{"name": "first", "command": "pellary-no-such-program"}]})");
    // Each add reads the file, changes the list and writes it back, so two processes that
    // overlapped between reading and writing would lose one of the servers. Thirty rounds in each
    // copy give that many chances to collide.
    EXPECT_TRUE(testkit::in_copies(2, [](int c) {
        for (int i = 0; i < 30; ++i) (void)dm::add(stdio("copy" + std::to_string(c) + "-" + std::to_string(i)));
        return true;
    }));
    std::set<std::string> names;
    for (const auto& s : dm::saved()) names.insert(s.config.name);
    // One server written beforehand plus two copies with thirty each make 61. The set counts
    // different names, so an entry saved twice could not make up for a lost one.
    EXPECT_EQ(names.size(), 61u);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30; ++i) EXPECT_TRUE(names.count("copy" + std::to_string(c) + "-" + std::to_string(i)));
}

// A change to the list reads mcp.json and replaces it within the file's turn: an agent's edit made while
// the change waits for that turn is read in, not written over.
TEST(DeskMcp, AChangeBesideAnEditOfTheFileKeepsTheEdit) {
    Home home;
    home.write_mcp_json(R"({"servers": [{"name": "first", "command": "pellary-no-such-program"}]})");
    bool changed = false;
    ASSERT_TRUE(testkit::edit_while_save_waits(
        home.dir / "home/mcp.json",
        R"({"servers": [{"name": "first", "command": "pellary-no-such-program"},)"
        R"( {"name": "edited", "command": "pellary-no-such-program"}]})",
        [&] { changed = dm::set_enabled("first", false).ok(); }));
    EXPECT_TRUE(changed);
    // Both changes must show. A list read before the wait and written after it would lack
    // "edited", and a change dropped in favour of the edit would leave "first" on.
    const auto list = dm::saved();
    ASSERT_EQ(list.size(), 2u) << home.mcp_json();
    EXPECT_EQ(list[0].config.name, "first");
    EXPECT_FALSE(list[0].enabled);
    EXPECT_EQ(list[1].config.name, "edited");
}

TEST(DeskMcp, RemoveAndMovedServersDropTheirTokens) {
    Home home;
    // Removing deletes exactly the server's own token file, signed in or not.
    const std::string name = "My Docs.v2";
    // The two names differ only in case and punctuation. If token paths were made from a
    // simplified form of the name, both servers would share one file, and removing one would sign
    // out the other.
    auto token = mcp::auth_file(dm::auth_dir(), name);
    auto other = mcp::auth_file(dm::auth_dir(), "my docs v2");
    ASSERT_TRUE(kit::fs::write_whole(token, "{}", 0600).ok());
    ASSERT_TRUE(kit::fs::write_whole(other, "{}", 0600).ok());
    home.write_mcp_json(R"({"servers": [{"name": "My Docs.v2", "enabled": false, "url": "http://127.0.0.1:1/mcp"}]})");
    (void)dm::remove(name);
    EXPECT_FALSE(std::filesystem::exists(token));
    EXPECT_TRUE(std::filesystem::exists(other));
    // The last removal leaves an empty list under servers and does not delete the file or the key.
    EXPECT_EQ(kit::parse(home.mcp_json()), (json{{"servers", json::array()}}));
    (void)dm::remove(name);  // nothing to delete

    // Adding again at the same address keeps the token; at another address it is deleted.
    struct Case {
        const char* what;
        std::optional<std::string> url;
        bool kept;
    };
    // A token was issued for one address and must not be sent to another. Only the first case
    // keeps the address ending in port 1; the second changes the port, and the third has no
    // address at all.
    for (const Case& c : {Case{"same address", "http://127.0.0.1:1/mcp", true},
                          Case{"other address", "http://127.0.0.1:2/mcp", false},
                          Case{"now local", std::nullopt, false}}) {
        SCOPED_TRACE(c.what);
        home.write_mcp_json(R"({"servers": [{"name": "My Docs.v2", "url": "http://127.0.0.1:1/mcp"}]})");
        ASSERT_TRUE(kit::fs::write_whole(token, "{}", 0600).ok());
        // The command is the same in every case, so the address alone decides what happens to the
        // token.
        mcp::Config next = stdio(name);
        next.url = c.url;
        (void)dm::add(next);
        EXPECT_EQ(std::filesystem::exists(token), c.kept);
        // Ends the connecting of this case before the next one rewrites mcp.json and plants its
        // token again.
        ASSERT_TRUE(eventually([&] { return settled(name); }));
    }
}

// ---- typed input, suggestions, import --------------------------------------------------------------

TEST(DeskMcp, CustomInput) {
    struct Case {
        std::string name, text;
        std::optional<std::string> command;
        std::vector<std::string> args;
        std::optional<std::string> url;
        bool error = false;
    };
    // A no-break space in UTF-8, two bytes that a check for ASCII spaces would miss. The cases
    // expect it to be trimmed at the ends and to separate words like a plain space.
    const std::string nbsp = "\xc2\xa0";
    std::vector<Case> cases = {
        {"  fs ", "npx -y @scope/pkg  /tmp/a", "npx", {"-y", "@scope/pkg", "/tmp/a"}, std::nullopt},
        {"s", "say \"hello world\"", "say", {"hello world"}, std::nullopt},
        {"s", "a\"b c\"d", "ab cd", {}, std::nullopt},
        {"s", "HTTP://x/mcp", "HTTP://x/mcp", {}, std::nullopt},
        {"s", nbsp + "https://" + nbsp, std::nullopt, {}, "https://"},
        {"s", "http://h/mcp?a b", std::nullopt, {}, "http://h/mcp?a b"},
        {"s", "run \"open end", "run", {"open end"}, std::nullopt},
        {"s", "C:\\x\\y.exe" + nbsp + "z", "C:\\x\\y.exe", {"z"}, std::nullopt},
        {"s", "\"\"", std::nullopt, {}, std::nullopt, true},
        {nbsp, "npx", std::nullopt, {}, std::nullopt, true},
        {"s", "  ", std::nullopt, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.text);
        auto got = dm::custom(c.name, c.text);
        if (c.error) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), "Give it a name and a command or URL");
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        // One case has a name with spaces around it, which must come out trimmed; the other
        // accepted names come back unchanged.
        EXPECT_EQ(got->name, c.name == "  fs " ? "fs" : c.name);
        EXPECT_EQ(got->command, c.command);
        EXPECT_EQ(got->args, c.args);
        EXPECT_EQ(got->url, c.url);
        EXPECT_TRUE(got->env.empty() && got->headers.empty());
    }
}

TEST(DeskMcp, CatalogueNamesExactVersions) {
    auto rows = dm::catalogue();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first.name, "Higgsfield");
    EXPECT_EQ(rows[1].first.name, "Notion");
    EXPECT_EQ(rows[1].second, "Search and edit your Notion workspace");
    // The first two suggestions are remote servers: an https address and no command to run.
    for (int i : {0, 1}) {
        ASSERT_TRUE(rows[i].first.url);
        EXPECT_TRUE(rows[i].first.url->starts_with("https://") && rows[i].first.url->ends_with("/mcp"));
        EXPECT_FALSE(rows[i].first.command);
    }
    const auto& pw = rows[2].first;
    EXPECT_EQ(pw.name, "Playwright");
    EXPECT_EQ(pw.command, "npx");
    ASSERT_EQ(pw.args.size(), 2u);
    EXPECT_EQ(pw.args[0], "-y");
    EXPECT_TRUE(pw.args[1].starts_with("@playwright/mcp@"));
    // The prefix checked above is 16 characters long, so what is left is the version alone.
    std::string version = pw.args[1].substr(16);
    EXPECT_FALSE(version.empty());
    // Digits and dots only: a tag such as latest or a range such as ^1.2 fails here, since either
    // would let npx start a different release from one day to the next.
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_EQ(rows[2].second, "Drive a real browser to test sites (needs Node.js)");
}

TEST(DeskMcp, ImportFromTheOtherAssistant) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.unset("USERPROFILE").set("HOME", (dir / "home").string());
    EXPECT_TRUE(dm::claude_servers().empty());
    // Only mcpServers at the top level is read. The server under projects is there to show that it
    // stays out of the result.
    dir.write("home/.claude.json", R"({"projects": {"/p": {"mcpServers": {"hidden": {"command": "x"}}}},
        "mcpServers": {
          "zeta": {"type": "stdio", "command": "npx", "args": ["-y", "z"], "env": {"K": "v"}},
          "Alpha": {"type": "http", "url": "https://a/mcp", "command": "ignored-by-nothing"},
          "beta": 5}})");
    auto got = dm::claude_servers();
    // The order is by byte value, so the capital A of Alpha comes before beta. The entry beta is a
    // number, yet it is still returned, with its name and neither a command nor an address.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "Alpha");
    EXPECT_EQ(got[0].url, "https://a/mcp");
    EXPECT_EQ(got[1].name, "beta");
    EXPECT_FALSE(got[1].command || got[1].url);
    EXPECT_EQ(got[2].name, "zeta");
    EXPECT_EQ(got[2].command, "npx");
    EXPECT_EQ(got[2].args, (std::vector<std::string>{"-y", "z"}));
    EXPECT_EQ(got[2].env, (mcp::Pairs{{"K", "v"}}));

    // USERPROFILE wins over HOME; a malformed file gives nothing.
    env.set("USERPROFILE", (dir / "profile").string());
    dir.write("profile/.claude.json", "{broken");
    EXPECT_TRUE(dm::claude_servers().empty());
}

// ---- the status machine ------------------------------------------------------------------------

TEST(DeskMcp, StatusOfUnknownAndDisconnectWithoutTools) {
    EXPECT_EQ(dm::status("never-seen"), dm::Status{dm::Off{}});
    dm::set_status("quiet", dm::Failed{"x"});
    // GENERATION moves when the tool table changes. This server has a status but no entry among
    // the tools, so disconnecting it must leave the counter alone.
    auto before = dm::GENERATION.load();
    dm::disconnect("quiet");
    EXPECT_EQ(dm::status("quiet"), dm::Status{dm::Off{}});
    EXPECT_EQ(dm::GENERATION.load(), before);
}

TEST(DeskMcp, ConnectedWithoutToolsBumpsOnce) {
    Home home;
    Remote r;
    auto before = dm::GENERATION.load();
    dm::connect(r.config("empty"));
    ASSERT_TRUE(eventually([] { return settled("empty"); }));
    // The status and the counter are awaited separately, so the test does not depend on which of
    // them the connect thread publishes first.
    ASSERT_TRUE(eventually([&] { return dm::GENERATION.load() == before + 1; }));
    EXPECT_EQ(dm::status("empty"), dm::Status{dm::Connected{0}});
    {
        std::lock_guard lk(dm::TOOLS.mu);
        // A server without tools still gets an entry with an empty list. That is why disconnecting
        // it moves the counter once more, giving before + 2.
        ASSERT_TRUE(dm::TOOLS.map.count("empty"));
        EXPECT_TRUE(dm::TOOLS.map["empty"].empty());
    }
    dm::disconnect("empty");
    EXPECT_EQ(dm::GENERATION.load(), before + 2);
    EXPECT_EQ(dm::status("empty"), dm::Status{dm::Off{}});
}

TEST(DeskMcp, RealServerToolsComeAndGo) {
    if (!std::filesystem::exists(everything_peer())) GTEST_SKIP() << "npm test peers are missing; run scripts/deps.sh";
    Home home;
    auto before = dm::GENERATION.load();
    mcp::Config c = stdio("everything", "node");
    c.args = {everything_peer().string(), "stdio"};
    dm::connect(c);
    ASSERT_TRUE(eventually([] { return std::holds_alternative<dm::Connected>(dm::status("everything")); }));
    ASSERT_TRUE(eventually([&] { return !tools_of("everything").empty(); }));
    auto n = std::get<dm::Connected>(dm::status("everything")).tools;
    // A copy of the table. The iterator echo below points into it, so it stays valid after the
    // disconnect has emptied the manager's own table.
    auto listed = dm::tools();
    EXPECT_EQ(tools_of("everything").size(), n);
    auto echo = std::find_if(listed.begin(), listed.end(), [](const tools::Tool& t) { return t.name == "mcp__everything__echo"; });
    ASSERT_NE(echo, listed.end());
    auto said = echo->link->run(json{{"message", "hi"}});
    ASSERT_TRUE(said.ok()) << said.error();
    EXPECT_EQ(*said, "Echo: hi");

    auto generation = dm::GENERATION.load();
    EXPECT_GT(generation, before);
    dm::disconnect("everything");
    // One step for the whole server, however many tools it had.
    EXPECT_EQ(dm::GENERATION.load(), generation + 1);
    EXPECT_TRUE(tools_of("everything").empty());
    // Turned off is off: copies held elsewhere (an agent's tools) no longer reach the server.
    said = echo->link->run(json{{"message", "still"}});
    ASSERT_FALSE(said.ok());
    EXPECT_EQ(said.error(), "everything stopped");
}

TEST(DeskMcp, AuthRequiredIsExact) {
    Home home;
    Remote r;
    r.need_token = true;
    dm::connect(r.config("locked"));
    ASSERT_TRUE(eventually([] { return settled("locked"); }));
    EXPECT_EQ(dm::status("locked"), dm::Status{dm::NeedsSignIn{}});

    // A text that merely contains the sentinel is a plain failure.
    dm::connect(stdio("auth", "pellary-auth_required-missing"));
    ASSERT_TRUE(eventually([] { return settled("auth"); }));
    // The status is kept in a variable because get_if returns a pointer into it, which would
    // dangle with a temporary.
    auto auth_status = dm::status("auth");
    auto failed = std::get_if<dm::Failed>(&auth_status);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->text, "auth_required");
    // The error text names the program, and the program's name holds the sentinel. So the status
    // must come from the whole text being equal, not from the sentinel being found somewhere in
    // it.
    EXPECT_NE(failed->text.find("auth_required"), std::string::npos);

    // A failed reconnect keeps the earlier tools.
    Remote ok;
    ok.tools = json::array({tool("t")});
    dm::connect(ok.config("keep"));
    ASSERT_TRUE(eventually([] { return dm::status("keep") == dm::Status{dm::Connected{1}}; }));
    ASSERT_TRUE(eventually([] { return tools_of("keep").size() == 1; }));
    auto down = ok.config("keep");
    // Same server name, but a port that refuses connections, so the second connect fails while the
    // first one's tools are in the table.
    down.url = "http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/mcp";
    dm::connect(down);
    ASSERT_TRUE(eventually([] { return settled("keep"); }));
    EXPECT_TRUE(std::holds_alternative<dm::Failed>(dm::status("keep")));
    EXPECT_EQ(tools_of("keep").size(), 1u);
}

TEST(DeskMcp, SignInPassesThroughConnectingTwice) {
    Home home;
    Remote r;
    r.need_token = true;
    r.tools = json::array({tool("search")});
    // Filled by the hook on the fake server's thread and read by the test, hence the mutex beside
    // it.
    std::vector<dm::Status> seen_at_init;
    std::mutex seen_mu;
    r.on_authorized_init = [&] {
        std::lock_guard lk(seen_mu);
        seen_at_init.push_back(dm::status("docs"));
    };
    // The opener plays the browser: it follows the sign-in address to the loopback callback.
    std::vector<std::string> opened;
    std::thread browser;
    platform::set_spawner([&](const std::vector<std::string>& argv) -> kit::Status {
        opened = argv;
        // The fetch gets a thread of its own so that the opener returns at once, as a real one
        // does. Its last redirect goes to the sign-in's callback, and waiting for that here could
        // block the very side that has to answer it.
        browser = std::thread([url = argv.back()] {
            kit::http::Request req;
            req.url = url;
            req.follow_redirects = true;
            req.timeout = 30;
            (void)kit::http::send(req);
        });
        return {};
    });

    dm::sign_in("docs");  // not saved: nothing happens
    EXPECT_EQ(dm::status("docs"), dm::Status{dm::Off{}});

    (void)dm::add(r.config("docs"));
    ASSERT_TRUE(eventually([] { return settled("docs"); }));
    ASSERT_EQ(dm::status("docs"), dm::Status{dm::NeedsSignIn{}});

    dm::sign_in("docs");
    // Connecting is already set when sign_in returns, so nobody sees the old NeedsSignIn once the
    // sign-in has begun.
    EXPECT_EQ(dm::status("docs"), dm::Status{dm::Connecting{}});
    ASSERT_TRUE(eventually([] { return dm::status("docs") == dm::Status{dm::Connected{1}}; }));
    // A std::thread destroyed while still joinable ends the program, so it is joined as soon as
    // the sign-in is through.
    if (browser.joinable()) browser.join();
    // The opener refers to local variables of this test, so it must not stay installed after the
    // test has returned.
    platform::set_spawner(nullptr);

    // The program and the address are two separate arguments, with no shell in between that could
    // act on the & signs in the address.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "xdg-open");
    EXPECT_TRUE(opened[1].starts_with(r.http.url("/authorize?response_type=code&client_id=cid&")));
    {
        std::lock_guard lk(seen_mu);
        // Exactly one handshake got past the token check. The status at that moment was
        // Connecting, so the sign-in led into an ordinary connect before Connected was shown.
        ASSERT_EQ(seen_at_init.size(), 1u);
        EXPECT_EQ(seen_at_init[0], dm::Status{dm::Connecting{}});
    }
    // The lookup takes the server's address besides the file, so this also shows that the token
    // was saved for the right address.
    auto token = mcp::load_token_for(mcp::auth_file(dm::auth_dir(), "docs"), *r.config("docs").url);
    ASSERT_TRUE(token);
    EXPECT_EQ(kit::str_or(*token, "access_token"), "at");
    EXPECT_EQ(mode_of(mcp::auth_file(dm::auth_dir(), "docs")), 0600u);
    ASSERT_TRUE(eventually([] { return tools_of("docs").size() == 1; }));
    EXPECT_EQ(tools_of("docs"), std::vector<std::string>{"mcp__docs__search"});

    // A failing sign-in shows its text.
    mcp::Config local = stdio("local");
    (void)dm::add(local);
    ASSERT_TRUE(eventually([] { return settled("local"); }));
    dm::sign_in("local");
    ASSERT_TRUE(eventually([] { return settled("local"); }));
    // A server with a command has no address to sign in at, and the reason replaces its earlier
    // failure text.
    EXPECT_EQ(dm::status("local"), dm::Status{dm::Failed{"Only remote servers sign in"}});
}

TEST(DeskMcp, StaleConnectPublishesNothing) {
    Home home;
    Remote slow;
    slow.tools = json::array({tool("old")});
    slow.hold_list = true;
    auto before = dm::GENERATION.load();
    dm::connect(slow.config("late"));
    {
        // Waits until the listing request is really at the server. Without this the disconnect
        // could come before the connection got that far, and the late answer would never be put to
        // the test.
        std::unique_lock lk(slow.mu);
        ASSERT_TRUE(slow.cv.wait_for(lk, testkit::within(60), [&] { return slow.list_waiting; }));
    }
    dm::disconnect("late");  // the user disconnects while the listing is still on its way

    Remote fresh;
    fresh.tools = json::array({tool("new1"), tool("new2")});
    dm::connect(fresh.config("late"));
    // The old server has one tool and the new one two, so the count tells which connection was
    // published.
    ASSERT_TRUE(eventually([] { return dm::status("late") == dm::Status{dm::Connected{2}}; }));
    ASSERT_TRUE(eventually([] { return tools_of("late").size() == 2; }));
    auto generation = dm::GENERATION.load();
    // One step only: the disconnect found no tools to take out, and the held connection has
    // published nothing, so the step belongs to the new server.
    EXPECT_EQ(generation, before + 1);

    // Lets the old connection finish while the new one is in place under the same name. The check
    // that follows expects its wait to run out, as any change of the counter or of the tools would
    // be the old thread's doing.
    slow.release();
    // The late listing arrives; give its thread time to (not) publish.
    EXPECT_FALSE(eventually([&] { return dm::GENERATION.load() != generation || tools_of("late").size() != 2; }, 1.5));
    EXPECT_EQ(dm::status("late"), dm::Status{dm::Connected{2}});
    EXPECT_EQ(tools_of("late"), (std::vector<std::string>{"mcp__late__new1", "mcp__late__new2"}));
}

// Whether the process is gone or a zombie (its parent, not the process, decides when it is reaped).
bool ended(pid_t pid) {
    // The line reads like "12 (name) S 1", with the state two characters after the closing
    // bracket. The name may hold brackets itself, so the last one is searched for. A process that
    // is gone has no such file, which leaves the string empty and counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() || all[close + 2] == 'Z';
}

// Turning a server off ends its process group at once, also while agents still hold its tools, and
// also while it is still in its handshake.
TEST(DeskMcp, TurningAServerOffEndsItsProcesses) {
    // Kept as text and quoted into the script by kit::dump, because with the bare {id} in it the
    // line is not valid JSON. The newline at its end is part of the message, as the stdio
    // transport separates messages by lines.
    const std::string listing = R"({"id":{id},"jsonrpc":"2.0","result":{"tools":[{"name":"t"}]}})" "\n";
    struct Case {
        const char* what;
        std::string script;
        bool lists;  // whether it gets as far as its tools
    };
    const std::vector<Case> cases = {
        {"connected, its tools held elsewhere",
         R"({"@start":["@spawn"],"tools/list":[)" + kit::dump(json(listing)) + "]}", true},
        {"never answering its handshake", R"({"@start":["@spawn"],"initialize":[]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home home;
        testkit::TempDir dir;
        dir.write("script.json", c.script);
        dir.write("log", "");
        home.env.set("FAKE_PIDFILE", (dir / "pids").string());
        mcp::Config config = stdio("srv", "python3");
        config.args = {"-S", (source_dir() / "apps/agent/tests/mcp/fake_server.py").string(),
                       (dir / "script.json").string(), (dir / "log").string()};
        dm::connect(config);
        std::vector<pid_t> pids;
        // Both processes must have written their pid before the disconnect, or one of them would
        // go unchecked. The list is cleared and the file read from its start on every poll, so no
        // pid is counted twice.
        ASSERT_TRUE(eventually([&] {
            pids.clear();
            std::ifstream in(dir / "pids");
            for (pid_t p; in >> p;) pids.push_back(p);
            return pids.size() == 2;
        }));
        std::vector<tools::Tool> held;
        if (c.lists) {
            ASSERT_TRUE(eventually([] { return dm::status("srv") == dm::Status{dm::Connected{1}}; }));
            // These copies outlive the disconnect and stand for an agent that still holds the
            // tools. They must neither keep the processes alive nor reach them afterwards.
            held = dm::tools();
            ASSERT_EQ(held.size(), 1u);
        }
        const auto start = std::chrono::steady_clock::now();
        dm::disconnect("srv");
        for (pid_t p : pids)
            EXPECT_TRUE(eventually([&] { return ended(p); }, 30)) << p;
        // Measured from before the disconnect until both processes are gone. The bound is fixed
        // and does not go through testkit::within, so it is tighter than the waits above it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        if (c.lists) {
            auto called = held[0].link->run(json::object());
            ASSERT_FALSE(called.ok());
            EXPECT_EQ(called.error(), "srv stopped");
        }
    }
}

// ---- threads still running at exit -------------------------------------------------------------

namespace {

// Runs after every other static object of the program is destroyed (constructed before all of them),
// so it can let threads go on while the program is already exiting.
struct AfterStatics {
    // Empty except in the forked child of the test below, so at a normal exit the destructor does
    // nothing.
    std::function<void()> run;
    ~AfterStatics() {
        if (run) run();
    }
};
// 101 is the earliest priority open to programs, as lower ones are reserved. Static objects are
// destroyed in the reverse order of their construction, so the first one made goes last.
__attribute__((init_priority(101))) AfterStatics AFTER_STATICS;

// Signal 0 only asks whether the process exists, and ESRCH is the one error that says it does not.
// A zombie still exists here, unlike in ended above, so this turns true only once the process has
// been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

// A connect thread waits at the login shell's start gate when the program exits; the shell answers only
// once every static object is gone, then the thread starts its server and publishes its result. In a
// sanitizer build any touch of freed state fails the exiting process.
TEST(DeskMcp, ThreadsStillRunningAtExitTouchNothingDestroyed) {
    Home home;
    testkit::TempDir dir;
    const auto go = dir / "go";
    const auto pids = dir / "pids";
    // This stands in for the login shell: it sleeps until the file go appears and then prints
    // PATH. Creating that file is thus the one signal that lets the connect thread go on.
    auto shell = dir.write("shell", "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.01; done\n"
                                    "printf %s \"$PATH\"\n");
    ::chmod(shell.c_str(), 0755);
    // The listing is answered with an error, so the connection fails after the server has run. The
    // reply is JSON inside a JSON string, hence the escaped quotes.
    dir.write("script.json", R"({"tools/list":["{\"error\":{\"message\":\"no tools\"},\"id\":{id},\"jsonrpc\":\"2.0\"}\n"]})");
    dir.write("log", "");
    // Set before the fork, so the child inherits both variables.
    home.env.set("SHELL", shell.string()).set("FAKE_PIDFILE", pids.string());
    mcp::Config config = stdio("late", "python3");
    config.args = {"-S", (source_dir() / "apps/agent/tests/mcp/fake_server.py").string(),
                   (dir / "script.json").string(), (dir / "log").string()};

    // The exit itself is under test, so it happens in a child, while the parent goes on running
    // the test program and judges the result.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        desk::system::begin_login_path(60);
        dm::connect(config);
        AFTER_STATICS.run = [go, pids] {
            std::ofstream(go) << "";
            // The server runs, fails its listing and is ended by the thread once it has published.
            const auto until = std::chrono::steady_clock::now() + testkit::within(30);
            // Stays 0 until the file holds a pid. The check for a positive number below matters
            // because kill with pid 0 would ask about the caller's own process group and never
            // report it gone.
            pid_t server = 0;
            while (std::chrono::steady_clock::now() < until) {
                if (server == 0) std::ifstream(pids) >> server;
                // The thread that started the server is the one to reap it, so its disappearance
                // shows that the thread got to its end. If that does not happen, the loop gives up
                // in time and the process exits anyway.
                if (server > 0 && process_gone(server)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        // std::exit does not destroy local variables, so the child neither disconnects the server
        // nor removes the folder that the parent still reads.
        std::exit(0);  // main's end: every static object is destroyed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Both parts are needed: the first rules out death by a signal, the second an exit with an
    // error, which is how a sanitizer reports what it found.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Proves that the thread went past the gate and talked to its server. A child that left before
    // that would also exit with 0 and show nothing.
    EXPECT_NE(kit::fs::read_or_empty(dir / "log").find("tools/list"), std::string::npos);
}

// Names for the model that coincide hide the later tools, as the agents' table does; which ones, and
// whose tools took their names, is kept per server while the set of servers changes.
TEST(DeskMcp, ToolsWhoseNamesCollideAreNamedWithTheServerThatKeepsTheName) {
    Home home;
    // The prefix mcp__own__ takes 10 of the 64 characters, which leaves room for 54 of the 70 x,
    // so the a and b added below never reach the final name.
    const std::string long_name(70, 'x');  // cut at 64 characters with the prefix: the endings are lost
    Remote first, second, own;
    first.tools = json::array({tool("read"), tool("write"), tool("only-first")});
    second.tools = json::array({tool("read"), tool("write"), tool("only-second")});
    // Two pairs that collide within one server: read_file with read.File, and the two long names
    // with each other.
    own.tools = json::array({tool("read_file"), tool("read.File"), tool(long_name + "a"), tool(long_name + "b")});
    dm::connect(first.config("My Tools"));
    dm::connect(second.config("my_tools"));
    dm::connect(own.config("own"));
    for (const char* s : {"My Tools", "my_tools", "own"})
        ASSERT_TRUE(eventually([&] { return std::holds_alternative<dm::Connected>(dm::status(s)); })) << s;
    // Three, three and four tools: the manager's list holds all ten, including those whose names
    // are taken.
    ASSERT_TRUE(eventually([] { return dm::tools().size() == 10; }));

    // "My Tools" sorts first and keeps the names; the other server loses the two it shares.
    EXPECT_TRUE(dm::hidden("My Tools").empty());
    EXPECT_EQ(dm::hidden("my_tools"), (std::vector<dm::Hidden>{{"read", "My Tools"}, {"write", "My Tools"}}));
    // A server can also hide its own tools. The earlier one in its listing keeps the name, so the
    // second of each pair is reported, with the server itself as the keeper.
    EXPECT_EQ(dm::hidden("own"), (std::vector<dm::Hidden>{{"read.File", "own"}, {long_name + "b", "own"}}));
    // The same count the agents' table ends with.
    auto table = tools::extend(nullptr, dm::tools());
    // The four lost tools are two of my_tools and two of own, so six are left.
    EXPECT_EQ(table->tools.size(), 10u - 4u);

    // With the first server gone its names are free again.
    dm::disconnect("My Tools");
    EXPECT_TRUE(dm::hidden("my_tools").empty());
    // The collisions within own do not depend on the other servers, so they remain until own is
    // disconnected too.
    EXPECT_EQ(dm::hidden("own").size(), 2u);
    dm::disconnect("own");
    EXPECT_TRUE(dm::hidden("own").empty());
}
