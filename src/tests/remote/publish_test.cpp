// What the workspace publishes for the phone: the pace of publishing, the thread list, transcript
// patches, and the composer, plugins and repository descriptions.
#include <utime.h>

#include <functional>

#include "desk/mcp/mcp.hpp"
#include "desk/models.hpp"
#include "desk/remote/publish.hpp"
#include "desk_support.hpp"
#include "store/home.hpp"
#include "transcript/exports.hpp"

namespace {

using fake::thread;

class Publish : public fake::DeskTest {};

kit::json item_of(const kit::json& list, const std::string& id) {
    for (const auto& item : list)
        if (kit::str_or(item, "id") == id) return item;
    return nullptr;
}

// ---- pace --------------------------------------------------------------------------------------

TEST_F(Publish, AtMostEveryPointSixSecondsAndTheSlowPartsEveryFive) {
    d.chats.push_back(thread("a", "1-a"));
    tick(10);  // the first tick publishes and refreshes at once
    auto out = queued();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["sessions"].size(), 1u);
    EXPECT_EQ(shared([](auto& s) { return s.composer["model"]; }), "0");

    d.chats.push_back(thread("b", "2-b"));
    d.model = 3;
    tick(10.5);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(shared([](auto& s) { return s.sessions.size(); }), 1u);

    tick(10.61);
    out = queued();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["sessions"].size(), 2u);
    EXPECT_EQ(shared([](auto& s) { return s.composer["model"]; }), "0");  // not yet: slow part

    tick(11.3);
    EXPECT_TRUE(queued().empty()) << "an unchanged list is not queued again";
    tick(15.0);
    EXPECT_EQ(shared([](auto& s) { return s.composer["model"]; }), "0");
    tick(15.7);
    EXPECT_EQ(shared([](auto& s) { return s.composer["model"]; }), "3");
}

// ---- thread list -------------------------------------------------------------------------------

TEST_F(Publish, ThreadListItems) {
    auto chat = thread("Chat one", "10-c");
    chat.busy = true;
    chat.starred = true;
    chat.remote = true;
    chat.parent = "9-p";
    auto [reply, answer] = runner::channel<runner::Decision>();
    chat.pending = std::move(reply);
    d.chats.push_back(std::move(chat));
    d.chats.push_back(thread("never sent", std::nullopt));
    d.sessions.push_back(thread("code", "11-s", runner::Kind::code, "/work/proj/"));
    d.sessions.push_back(thread("root", "12-r", runner::Kind::code, "/"));
    d.remote.requests["11-s"] = "req-7";

    const auto file = dir.write("home/sessions/10-c.jsonl", "{}\n");
    utimbuf times{1'700'000'123, 1'700'000'123};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);

    tick(1);
    const kit::json list = shared([](auto& s) { return s.sessions; });
    ASSERT_EQ(list.size(), 3u) << list.dump();
    const kit::json want_chat = {{"id", "10-c"},      {"title", "Chat one"}, {"kind", "chat"},
                                 {"folder", nullptr}, {"busy", true},        {"waiting", true},
                                 {"starred", true},   {"remote", true},      {"updated", 1'700'000'123},
                                 {"parent", "9-p"},   {"req", nullptr}};
    EXPECT_EQ(list[0], want_chat);
    const kit::json code = item_of(list, "11-s");
    EXPECT_EQ(code["kind"], "code");
    EXPECT_EQ(code["folder"], "proj");
    EXPECT_EQ(code["updated"], nullptr) << "no session file";
    EXPECT_EQ(code["req"], "req-7");
    EXPECT_EQ(code["busy"], false);
    EXPECT_EQ(item_of(list, "12-r")["folder"], "");
}

TEST(PublishList, AtMostThreeHundredChatsFirst) {
    runner::Threads chats, sessions;
    for (int i = 0; i < 200; ++i) chats.push_back(thread("c", "c" + std::to_string(i)));
    for (int i = 0; i < 120; ++i) sessions.push_back(thread("s", "s" + std::to_string(i), runner::Kind::code));
    const kit::json list = remote::list(chats, sessions, {}, "/nonexistent");
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list[0]["id"], "c0");
    EXPECT_EQ(list[199]["id"], "c199");
    EXPECT_EQ(list[200]["id"], "s0");
    EXPECT_EQ(list[299]["id"], "s99");
}

// ---- patches -----------------------------------------------------------------------------------

std::vector<kit::json> numbered(std::size_t n) {
    std::vector<kit::json> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back({{"t", "user"}, {"n", i}});
    return v;
}

TEST(PublishPatch, FullOrIncremental) {
    struct Case {
        std::string name;
        std::optional<std::size_t> recorded;  // entries published before (none: never)
        std::vector<kit::json> now;
        bool busy_now = false;
        bool fresh = false;
        // expected: nothing, or a full patch from `offset`, or an incremental one from `from`
        bool none = false;
        std::optional<std::size_t> offset;
        std::optional<std::size_t> from;
        std::size_t count = 0;
    };
    auto changed_at = [](std::size_t n, std::size_t at) {
        auto v = numbered(n);
        v[at]["n"] = "changed";
        return v;
    };
    const std::vector<Case> cases = {
        {"new watch of 1000", std::nullopt, numbered(1000), false, false, false, 600, std::nullopt, 400},
        {"new watch of 3", std::nullopt, numbered(3), false, false, false, 0, std::nullopt, 3},
        {"last entry grew", 10, numbered(11), false, false, false, std::nullopt, 10, 1},
        {"only busy changed", 10, numbered(10), true, false, false, std::nullopt, 10, 0},
        {"got shorter", 10, numbered(7), false, false, false, std::nullopt, 7, 0},
        {"change before the window", 1000, changed_at(1000, 100), false, false, false, 600, std::nullopt, 400},
        {"change inside the window", 1000, changed_at(1000, 700), false, false, false, std::nullopt, 700, 300},
        {"unchanged", 10, numbered(10), false, false, true, std::nullopt, std::nullopt, 0},
        {"unchanged but fresh", 10, numbered(10), false, true, false, 0, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, remote::Sent> sent;
        auto meta = [](bool busy) { return kit::json{{"busy", busy}}; };
        if (c.recorded) sent["s"] = remote::Sent{numbered(*c.recorded), meta(false)};
        auto p = remote::patch("s", 0, c.now, meta(c.busy_now), c.fresh, sent);
        if (c.none) {
            EXPECT_FALSE(p);
            EXPECT_EQ(sent["s"].entries.size(), *c.recorded);
            continue;
        }
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)["session"], "s");
        EXPECT_EQ((*p)["meta"], meta(c.busy_now));
        ASSERT_EQ((*p)["entries"].size(), c.count);
        const std::size_t first = c.offset ? *c.offset : *c.from;
        if (c.count) {
            EXPECT_EQ((*p)["entries"][0], c.now[first]);
        }
        if (c.offset) {
            EXPECT_EQ((*p)["full"], true);
            EXPECT_EQ((*p)["offset"], *c.offset);
            EXPECT_FALSE(p->contains("from"));
        } else {
            EXPECT_FALSE(p->contains("full"));
            EXPECT_EQ((*p)["from"], *c.from);
        }
        // The record is replaced by the window.
        const std::size_t window = c.now.size() > remote::PATCH_WINDOW ? c.now.size() - remote::PATCH_WINDOW : 0;
        EXPECT_EQ(sent["s"].offset, window);
        EXPECT_EQ(sent["s"].entries, std::vector<kit::json>(c.now.begin() + static_cast<long>(window), c.now.end()));
    }
}

TEST_F(Publish, WatchedThreadsArePatchedBeforeTheList) {
    d.chats.push_back(thread("a", "1-a"));
    d.chats[0].entries.emplace_back(transcript::Entry::User{"hi"});
    // Read from the index at start-up: its transcript is loaded before it is published.
    d.sessions.push_back(thread("stored", "2-s", runner::Kind::code, "/w"));
    d.sessions[0].loaded = false;
    ASSERT_TRUE(store::Home::open().append("2-s", {{"role", "user"}, {"content", "stored words"}}).ok());
    watch({"1-a", "2-s", "nobody"});
    shared([](auto& s) { return s.fresh.insert("not-watched"); });

    tick(1);
    auto out = queued();
    // The stored transcript is read on a thread of its own; it goes out with this tick only when that thread
    // happened to land before the tick looked (a descheduled test), else with a later one.
    const bool landed = d.sessions[0].loaded;
    ASSERT_EQ(out.size(), landed ? 3u : 2u);
    EXPECT_EQ(out[0]["patch"]["session"], "1-a");
    EXPECT_EQ(out[0]["patch"]["full"], true);
    EXPECT_EQ(out[0]["patch"]["meta"]["title"], "a");
    EXPECT_TRUE(out.back().contains("sessions")) << "the list goes out after the patches";
    EXPECT_TRUE(shared([](auto& s) { return s.fresh.empty(); })) << "fresh is taken whole";
    double t = 1;
    if (!landed) {
        ASSERT_TRUE(fake::eventually([&] {
            tick(t += 0.01);
            return d.sessions[0].loaded;
        }));
        out = queued();
        ASSERT_EQ(out.size(), 1u);
    }
    const kit::json& stored = landed ? out[1] : out[0];
    EXPECT_EQ(stored["patch"]["session"], "2-s");
    EXPECT_EQ(stored["patch"]["full"], true);
    EXPECT_NE(stored["patch"]["entries"].dump().find("stored words"), std::string::npos) << stored.dump();

    // Growth goes out as a tail; an unwatched thread is forgotten and comes back whole.
    d.chats[0].entries.emplace_back(transcript::Entry::Notice{"more"});
    tick(t + 0.7);
    out = queued();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["patch"]["from"], 1);
    EXPECT_EQ(out[0]["patch"]["entries"].size(), 1u);

    watch({"2-s"});
    tick(t + 1.4);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(d.remote.sent.count("1-a"));
    watch({"1-a"});
    shared([](auto& s) { return s.fresh.insert("1-a"); });
    tick(t + 2.1);
    out = queued();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["patch"]["full"], true);
    EXPECT_EQ(out[0]["patch"]["entries"].size(), 2u);
}

// A long watched thread costs what changed: only its patch window is kept converted, growth and a
// change to its last entry go out from where they start, and a tick with nothing new sends nothing.
TEST_F(Publish, AWatchedThreadPublishesOnlyWhatChangedSinceTheLastTick) {
    d.chats.push_back(thread("long", "1-l"));
    for (int i = 0; i < 1000; ++i) d.chats[0].entries.emplace_back(transcript::Entry::Notice{"n" + std::to_string(i)});
    watch({"1-l"});
    tick(1);
    auto out = queued();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["patch"]["offset"], 600);
    EXPECT_EQ(out[0]["patch"]["entries"].size(), 400u);
    EXPECT_EQ(d.remote.converted["1-l"].raw.size(), remote::PATCH_WINDOW);

    struct Step {
        const char* name;
        std::function<void(std::vector<transcript::Entry>&)> change;
        std::optional<std::size_t> from;  // none: nothing is sent
        std::size_t count;
    } steps[] = {
        {"one more", [](auto& e) { e.emplace_back(transcript::Entry::Notice{"new"}); }, 1000, 1},
        {"the last one changed", [](auto& e) { e.back() = transcript::Entry::Notice{"newer"}; }, 1000, 1},
        {"nothing", [](auto&) {}, std::nullopt, 0},
        {"two more", [](auto& e) { e.resize(e.size() + 2, transcript::Entry::Notice{"x"}); }, 1001, 2},
    };
    double t = 1;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(d.chats[0].entries);
        tick(t += 0.7);
        out = queued();
        if (!s.from) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["patch"]["from"], *s.from);
        EXPECT_EQ(out[0]["patch"]["entries"].size(), s.count);
        EXPECT_EQ(out[0]["patch"]["entries"].back(), transcript::entry_json(d.chats[0].entries.back()));
    }
}

// ---- composer ----------------------------------------------------------------------------------

TEST_F(Publish, ComposerDescription) {
    for (const char* v : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "XAI_API_KEY", "GEMINI_API_KEY", "DEEPSEEK_API_KEY"})
        env.unset(v);
    env.set("OPENROUTER_API_KEY", "sk-or-test-key");
    d.model = 3;
    d.code_model = 21;
    d.effort = 3;
    d.perm = 2;
    std::vector<store::SkillEntry> skills;
    for (int i = 0; i < 250; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "skill-%03d", i);
        skills.emplace_back(name, std::string(300, 'd'));
    }
    d.plugins.skills.assign(skills);
    tick(1);
    const kit::json c = shared([](auto& s) { return s.composer; });

    ASSERT_EQ(c["models"].size(), 22u);
    EXPECT_EQ(c["models"][0], (kit::json{{"id", "0"}, {"label", "GLM 5.3 Flash"}, {"sub", "Included with your plan"},
                                         {"ready", true}}));
    for (std::size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(c["models"][i]["id"], std::to_string(i));
        const bool want = i == 0 || desk::MODELS[i].provider == desk::provider::OPENROUTER;
        EXPECT_EQ(c["models"][i]["ready"], want) << i;
    }
    EXPECT_EQ(c["model"], "3");
    EXPECT_EQ(c["codeModel"], "21");
    EXPECT_EQ(c["efforts"], (kit::json{"low", "medium", "high", "max"}));
    EXPECT_EQ(c["effort"], "max");
    EXPECT_EQ(c["mode"], "plan");
    ASSERT_EQ(c["modes"].size(), 4u);
    EXPECT_EQ(c["modes"][1], (kit::json{{"id", "auto-edit"}, {"label", "Accept edits"},
                                        {"sub", "Automatically accept all file edits"}}));

    // 250 skills: the five commands and the first 195 skills here; the first 200 skills on the plugins side.
    const auto& cmds = c["commands"];
    ASSERT_EQ(cmds.size(), 200u);
    EXPECT_EQ(cmds[0], (kit::json{{"name", "plan"}, {"sub", "Plan the work before changing anything"},
                                  {"builtin", true}}));
    EXPECT_EQ(cmds[5]["name"], "skill-000");
    EXPECT_EQ(cmds[5]["builtin"], false);
    EXPECT_EQ(cmds[5]["sub"].get<std::string>().size(), 120u);
    EXPECT_EQ(cmds[199]["name"], "skill-194");

    const kit::json p = shared([](auto& s) { return s.plugins; });
    const auto& listed = p["skills"];
    ASSERT_EQ(listed.size(), 200u);
    EXPECT_EQ(listed[0]["name"], "skill-000");
    EXPECT_EQ(listed[0]["desc"].get<std::string>().size(), 200u);
    EXPECT_EQ(listed[199]["name"], "skill-199");
    for (const auto& s : listed) EXPECT_EQ(s["builtin"], false);
}

// ---- plugins -----------------------------------------------------------------------------------

TEST_F(Publish, ConnectorsInstallAndSignInLink) {
    d.plugins.skills.assign({});
    tick(1);
    kit::json p = shared([](auto& s) { return s.plugins; });
    ASSERT_EQ(p["connectors"].size(), 5u);
    EXPECT_EQ(p["connectors"][3], (kit::json{{"index", 3}, {"name", "GitHub"}, {"maker", "GitHub"},
                                             {"desc", "Repositories, issues and pull requests"},
                                             {"state", "checking"}, {"who", ""}}));
    for (const auto& c : p["connectors"]) EXPECT_EQ(c["state"], "checking");
    EXPECT_EQ(p["install"], (kit::json{{"state", "idle"}}));
    EXPECT_EQ(p["signin"], nullptr);
    EXPECT_EQ(p["skills"].size(), 5u) << "only the built-in commands";

    using K = desk::system::Conn::Kind;
    d.connectors->set({desk::system::Conn{K::Connected, "Ada"}, {K::Off, ""}, {K::Setup, "Sign in first"},
                       {K::Waiting, ""}, {K::Checking, ""}});
    d.plugins.install_state->set({desk::plugins::Install::Kind::Failed, "No SKILL.md found at that link"});
    d.remote.signin = "https://accounts.example/link";
    d.remote.signin_index = 2;
    d.remote.signin_at = 10;
    tick(100);
    p = shared([](auto& s) { return s.plugins; });
    const std::vector<std::pair<std::string, std::string>> want = {
        {"connected", "Ada"}, {"off", ""}, {"setup", "Sign in first"}, {"waiting", ""}, {"checking", ""}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p["connectors"][i]["state"], want[i].first) << i;
        EXPECT_EQ(p["connectors"][i]["who"], want[i].second) << i;
    }
    EXPECT_EQ(p["install"], (kit::json{{"state", "failed"}, {"message", "No SKILL.md found at that link"}}));
    EXPECT_EQ(p["signin"], (kit::json{{"index", 2}, {"url", "https://accounts.example/link"}}));

    tick(310.5);  // more than 300 s after the link was stored
    p = shared([](auto& s) { return s.plugins; });
    EXPECT_EQ(p["signin"], nullptr);
    EXPECT_FALSE(d.remote.signin) << "an old link is forgotten";
}

TEST_F(Publish, McpDescription) {
    namespace dm = desk::mcp;
    auto server = [](std::string name, std::optional<std::string> command, std::optional<std::string> url) {
        ::mcp::Config c;
        c.name = std::move(name);
        c.command = std::move(command);
        c.url = std::move(url);
        return c;
    };
    dm::save({{server("web", std::nullopt, "https://mcp.example/x/mcp?key=secret#frag"), true},
              {server("local", "/usr/local/bin/tool-server", std::nullopt), false},
              {server("bare", std::nullopt, std::nullopt), true},
              {server("Notion", std::nullopt, "https://mcp.notion.com/mcp"), true},
              {server("busy", "node", std::nullopt), true},
              {server("gated", "x", std::nullopt), true}});
    dm::set_status("web", dm::Connected{4});
    dm::set_status("local", dm::Failed{"spawn failed: no such file\r\nsecond line\nthird"});
    dm::set_status("busy", dm::Connecting{});
    dm::set_status("gated", dm::NeedsSignIn{});
    dm::set_status("bare", dm::Failed{std::string(300, 'e')});
    kit::json claude = {{"mcpServers", kit::json::object()}};
    for (int i = 0; i < 25; ++i) claude["mcpServers"]["c" + std::to_string(100 + i)] = {{"command", "x"}};
    claude["mcpServers"]["busy"] = {{"command", "y"}};
    dir.write(".claude.json", claude.dump());

    tick(1);
    const kit::json m = shared([](auto& s) { return s.plugins["mcp"]; });
    const auto& servers = m["servers"];
    ASSERT_EQ(servers.size(), 6u);
    EXPECT_EQ(servers[0], (kit::json{{"name", "web"}, {"kind", "url"}, {"target", "https://mcp.example/x/mcp"},
                                     {"enabled", true}, {"status", "ready"}, {"tools", 4}, {"error", ""}}));
    EXPECT_EQ(servers[1], (kit::json{{"name", "local"}, {"kind", "command"}, {"target", "tool-server"},
                                     {"enabled", false}, {"status", "failed"}, {"tools", 0},
                                     {"error", "spawn failed: no such file"}}));
    EXPECT_EQ(servers[2]["target"], "");
    EXPECT_EQ(servers[2]["error"].get<std::string>().size(), 160u);
    EXPECT_EQ(servers[3]["status"], "off");
    EXPECT_EQ(servers[4]["status"], "connecting");
    EXPECT_EQ(servers[5]["status"], "auth");

    // A saved suggestion is not suggested again; the other assistant's servers skip saved names, at most 20.
    for (const auto& s : m["catalogue"]) EXPECT_NE(s["name"], "Notion");
    ASSERT_FALSE(m["catalogue"].empty());
    EXPECT_TRUE(m["catalogue"][0].contains("desc"));
    EXPECT_TRUE(m["catalogue"][0].contains("kind"));
    ASSERT_EQ(m["claude"].size(), 20u);
    for (const auto& name : m["claude"]) EXPECT_NE(name, "busy");
}

// A server's address reaches the phone without a user, password or key, however the URL spells them.
TEST_F(Publish, McpTargetsCarryNoCredentials) {
    namespace dm = desk::mcp;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://alice:S3CRET-PASS@mcp.example.com/mcp?key=S3CRET-KEY", "https://mcp.example.com/mcp"},
        {"https://alice@mcp.example.com:8443", "https://mcp.example.com:8443"},
        {"https://a:S3CRET@b@mcp.example.com/x@y", "https://mcp.example.com/x@y"},
        {"https://alice:S3CRET\\@mcp.example.com/mcp", "https://mcp.example.com/mcp"},
        {"https://mcp.example.com/mcp#alice:S3CRET@x", "https://mcp.example.com/mcp"},
        {"https://mcp.example.com/users/@me", "https://mcp.example.com/users/@me"},
        {"https:/alice:S3CRET@mcp.example.com/mcp", "https://mcp.example.com/mcp"},
        {"alice:S3CRET@mcp.example.com/a://b", "http://mcp.example.com/a://b"},
    };
    std::vector<dm::Saved> saved;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ::mcp::Config c;
        c.name = "s" + std::to_string(i);
        c.url = cases[i].first;
        saved.push_back({std::move(c), i % 2 == 0});  // off ones too
    }
    dm::save(saved);

    tick(1);
    const kit::json plugins = shared([](auto& s) { return s.plugins; });
    const auto& servers = plugins["mcp"]["servers"];
    ASSERT_EQ(servers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(servers[i]["target"], cases[i].second) << cases[i].first;
    EXPECT_EQ(plugins.dump().find("S3CRET"), std::string::npos);
    EXPECT_EQ(plugins.dump().find("alice"), std::string::npos);
}

// ---- repositories and folders ------------------------------------------------------------------

TEST_F(Publish, FoldersAndRepositories) {
    const auto cached = dir.path() / "cached";
    const auto plain = dir.path() / "plain";
    std::filesystem::create_directories(cached);
    std::filesystem::create_directories(plain);
    d.recent_folders = {cached, dir.path() / "gone", plain};
    desk::system::Repo known;
    known.path = cached;
    known.git = true;
    known.branch = "main";
    known.branches = {"a", "b", "c", "d", "e", "f", "g", "main"};
    d.repos[cached] = known;

    tick(1);
    EXPECT_EQ(shared([](auto& s) { return s.folders; }),
              (std::vector<std::string>{cached.string(), plain.string()}));
    const kit::json item = {{"path", cached.string()}, {"git", true}, {"branch", "main"},
                            {"branches", {"a", "b", "c", "d", "e", "f"}}};
    EXPECT_EQ(shared([](auto& s) { return s.repos; }), kit::json::array({item}))
        << "a folder not read yet waits for git, which answers off the frame";

    // Its facts land through the workspace's frame, and the next refresh publishes them.
    ASSERT_TRUE(fake::eventually([&] {
        d.take_changes();
        return d.repos.count(plain) > 0;
    }));
    tick(1 + remote::REFRESH_EVERY + 0.1);
    const kit::json repos = shared([](auto& s) { return s.repos; });
    ASSERT_EQ(repos.size(), 2u);
    EXPECT_EQ(repos[0], item);
    EXPECT_EQ(repos[1]["path"], plain.string());
    EXPECT_EQ(repos[1]["git"], false);
    EXPECT_TRUE(d.code_pane.repos_read->get().empty());
}

TEST_F(Publish, AnExpiredPairingCodeIsCleared) {
    testkit::FakeTime time(1000);
    shared([](auto& s) { return s.code = remote::Code{"ABC", 1000 + 5}; });
    tick(1);
    EXPECT_TRUE(shared([](auto& s) { return s.code.has_value(); }));
    time.advance(6);
    tick(1.1);  // also within the publish throttle
    EXPECT_FALSE(shared([](auto& s) { return s.code.has_value(); }));
}

}  // namespace
