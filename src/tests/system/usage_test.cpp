// Usage and plan records: the plan through the account server, an OpenRouter key's spending, the hints.
#include "desk/system/usage.hpp"

#include <functional>

#include "desk/desk.hpp"
#include "desk/glass/glass.hpp"
#include "desk/settings/settings.hpp"
#include "integrations_support.hpp"
#include "ui/harness.hpp"

namespace sys = desk::system;
using testkit::Recorded;
using testkit::Reply;

namespace {

class UsageTest : public integ::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        auto s = sys::services();
        s.openrouter = openrouter.url("");
        s.anthropic_console = "https://console.example";
        sys::set_services(s);
    }
    std::string base() const { return account_server.url(""); }
    testkit::FakeServer openrouter;
};

using Rows = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(UsageFormats, MoneyPercentAndCredits) {
    EXPECT_EQ(sys::money(12.5), "$12.50");
    EXPECT_EQ(sys::percent_left(62.6), "63% left");
    EXPECT_EQ(sys::percent_left(0.4), "0% left");
    EXPECT_EQ(sys::credits(12), "12 credits");
    EXPECT_EQ(sys::credits(-0.2), "0 credits");
}

TEST(PlanUsage, RecordsFromTheAccountReply) {
    struct Case {
        kit::json reply;
        std::string title;
        Rows rows;
        float bar;
        std::string link;
    };
    const std::vector<Case> cases = {
        {{{"plan", {{"name", "Pro"}}},
          {"usage",
           {{"daily", {{"percent", 37.4}, {"extra", 1}}}, {"weekly", {{"percent", 80}}}, {"extra", 12}}},
          {"manageUrl", "https://pellary.example/billing"},
          {"user", {{"name", "Ada"}, {"email", "ada@example.com"}}}},
         "Your Pro plan",
         {{"Daily limit", "63% left"}, {"Weekly limit", "20% left"}, {"Credits", "12 credits"}},
         0.8f,
         "https://pellary.example/billing"},
        {{{"plan", {{"name", "Max"}}},
          {"usage", {{"daily", {{"percent", 120}}}, {"weekly", {{"percent", 10}}}}}},
         "Your Max plan",
         {{"Daily limit", "0% left"}, {"Weekly limit", "90% left"}, {"Credits", "0 credits"}},
         1.2f,
         "D"},
        {{{"plan", "Pro"}, {"usage", {{"daily", {{"percent", "37"}}}}}, {"manageUrl", 3}},
         "Your Pellary plan",
         {{"Daily limit", "100% left"}, {"Weekly limit", "100% left"}, {"Credits", "0 credits"}},
         0.0f,
         "D"},
    };
    for (const auto& c : cases) {
        auto u = sys::plan_usage(c.reply, "D");
        EXPECT_EQ(u.title, c.title);
        EXPECT_EQ(u.rows, c.rows) << c.title;
        ASSERT_TRUE(u.bar.has_value());
        EXPECT_FLOAT_EQ(*u.bar, c.bar) << c.title;
        EXPECT_EQ(u.link, c.link);
        EXPECT_FALSE(u.sign_out);
    }
    auto first = sys::plan_usage(cases[0].reply, "D");
    EXPECT_EQ(first.name, "Ada");
    EXPECT_EQ(first.email, "ada@example.com");
}

TEST(OpenRouterUsage, RecordsFromTheKeyAndCreditsReplies) {
    kit::json key = {
        {"data",
         {{"usage_daily", 0.5}, {"usage", 2}, {"limit", 10}, {"limit_remaining", 8}, {"label", "work"}}}};
    kit::json credits = {{"data", {{"total_credits", 20}, {"total_usage", 7.25}}}};
    auto u = sys::openrouter_usage(key, kit::Result<kit::json>(credits));
    EXPECT_EQ(u.title, "OpenRouter \u00B7 work");
    EXPECT_EQ(u.rows, (Rows{{"Today", "$0.50"},
                            {"This week", "\u2014"},
                            {"This month", "\u2014"},
                            {"Key limit left", "$8.00"},
                            {"Credits", "$12.75"}}));
    ASSERT_TRUE(u.bar.has_value());
    EXPECT_FLOAT_EQ(*u.bar, 0.2f);

    // No limit: no bar and no limit row; a failed credits request only drops its row.
    kit::json unlimited = {
        {"data", {{"usage_daily", 1}, {"usage_weekly", 2}, {"usage_monthly", 3}, {"limit", nullptr}}}};
    auto v = sys::openrouter_usage(unlimited, kit::Result<kit::json>(kit::err("HTTP error 500")));
    EXPECT_EQ(v.title, "OpenRouter \u00B7 key");
    EXPECT_EQ(v.rows, (Rows{{"Today", "$1.00"}, {"This week", "$2.00"}, {"This month", "$3.00"}}));
    EXPECT_FALSE(v.bar.has_value());
}

TEST_F(UsageTest, PlanThroughTheAccountServer) {
    sign_in("pd_desk");
    account_server.push(Reply::json(200, R"({"plan":{"name":"Pro"},"usage":{"daily":{"percent":37.4},
        "weekly":{"percent":80},"extra":12}})"));
    auto u = sys::load_usage();
    EXPECT_EQ(u.title, "Your Pro plan");
    EXPECT_EQ(u.link, base() + "/app");
    auto me = account_server.requests().at(0);
    EXPECT_EQ(me.method, "GET");
    EXPECT_EQ(me.path, "/api/desktop/me");
    EXPECT_EQ(me.header("Authorization"), "Bearer pd_desk");

    struct Case {
        Reply reply;
        sys::Usage expected;
    };
    const std::vector<Case> cases = {
        {Reply::json(401, "{}"), sys::Usage{"Signed out", {}, base() + "/app", "", "", std::nullopt, true}},
        {Reply::json(500, "{}"),
         sys::Usage{"Pellary account",
                    {{"Couldn't load usage", "The Pellary server returned HTTP 500."}},
                    base() + "/app",
                    "",
                    "",
                    std::nullopt,
                    false}},
    };
    for (const auto& c : cases) {
        account_server.push(c.reply);
        EXPECT_EQ(sys::load_usage(), c.expected) << c.expected.title;
    }
    // A reply that is not JSON is the reader's own text.
    account_server.push(Reply::json(200, "<html>"));
    auto bad = sys::load_usage();
    ASSERT_EQ(bad.rows.size(), 1u);
    EXPECT_EQ(bad.rows[0].first, "Couldn't load usage");
    EXPECT_NE(bad.rows[0].second.find("parse error"), std::string::npos) << bad.rows[0].second;
}

TEST_F(UsageTest, KeySourcesWhenSignedOut) {
    // The OpenRouter key from the environment, with both endpoints answered.
    env.set("OPENROUTER_API_KEY", "sk-or-123456");
    openrouter.on([](const Recorded& r) {
        if (r.path == "/api/v1/key")
            return Reply::json(
                200,
                R"({"data":{"usage_daily":0.5,"usage":2,"limit":10,"limit_remaining":8,"label":"work"}})");
        if (r.path == "/api/v1/credits")
            return Reply::json(200, R"({"data":{"total_credits":20,"total_usage":7.25}})");
        return Reply::json(404, "{}");
    });
    auto u = sys::load_usage();
    EXPECT_EQ(u.title, "OpenRouter \u00B7 work");
    EXPECT_EQ(u.rows.back(), (std::pair<std::string, std::string>{"Credits", "$12.75"}));
    EXPECT_EQ(u.link, openrouter.url("/settings/credits"));
    for (const auto& r : openrouter.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer sk-or-123456");

    // A rejected key is a row, with the client's wording.
    openrouter.on([](const Recorded&) { return Reply::json(401, "{}"); });
    auto rejected = sys::load_usage();
    EXPECT_EQ(rejected.title, "OpenRouter key");
    EXPECT_EQ(rejected.rows, (Rows{{"Couldn't load usage", "HTTP error 401"}}));
    EXPECT_FALSE(rejected.sign_out);

    env.unset("OPENROUTER_API_KEY").set("ANTHROPIC_API_KEY", "sk-ant-123456");
    EXPECT_EQ(sys::load_usage(), (sys::Usage{"Anthropic API key",
                                             {{"Spend and limits", "In the Console"}},
                                             "https://console.example/settings/usage",
                                             "",
                                             "",
                                             std::nullopt,
                                             false}));

    env.unset("ANTHROPIC_API_KEY");
    EXPECT_EQ(sys::load_usage(), (sys::Usage{"No API key",
                                             {{"Set OPENROUTER_API_KEY", "or ANTHROPIC_API_KEY"}},
                                             openrouter.url("/settings/keys"),
                                             "",
                                             "",
                                             std::nullopt,
                                             false}));
}

TEST_F(UsageTest, FetchFillsTheSlotOnce) {
    sign_in();
    account_server.push(Reply::json(401, "{}"));
    auto slot = sys::make_shared_slot<std::optional<sys::Usage>>();
    sys::fetch_usage(slot);
    ASSERT_TRUE(slot->wait_for(testkit::within(30),
                               [](const std::optional<sys::Usage>& u) { return u.has_value(); }));
    EXPECT_TRUE(slot->get()->sign_out);
}

namespace {

// Signing out empties the usage; the workspace drawn after the next sign-in asks the account server
// again, with the new account's token, whichever way the sign-out came.
TEST_F(UsageTest, AskedAgainAfterASignOutAndASignIn) {
    // The account server knows two accounts by their tokens; any other token is signed out.
    account_server.on([](const Recorded& r) {
        if (!r.path.starts_with("/api/desktop/me")) return Reply::json(404, "{}");
        const auto auth = r.header("Authorization").value_or("");
        for (const auto& [token, who] : {std::pair{"pd_first", "Ann"}, std::pair{"pd_second", "Bea"}})
            if (auth == std::string("Bearer ") + token)
                return Reply::json(200, R"({"plan":{"name":"Pro"},"user":{"name":")" + std::string(who) +
                                            R"(","email":"x@example.com"}})");
        return Reply::json(401, "{}");
    });
    const auto asked_with = [&](const std::string& token) {
        std::size_t n = 0;
        for (const auto& r : account_server.requests())
            n += r.path.starts_with("/api/desktop/me") && r.header("Authorization") == "Bearer " + token;
        return n;
    };
    struct Case {
        const char* name;
        std::function<void(desk::Desk&)> sign_out;
    };
    const std::vector<Case> cases = {
        {"from the account menu", [](desk::Desk& d) { desk::settings::sign_out(d); }},
        {"the server no longer knows the token",
         [&](desk::Desk& d) {
             sign_in("pd_forgotten");
             desk::system::fetch_usage(d.usage);
             ASSERT_TRUE(
                 d.usage->wait_for(testkit::within(30), [](const auto& u) { return u && u->sign_out; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Harness h({1200, 800});
        desk::glass::install_fonts(h.ui().fonts());
        desk::Desk d;
        d.sky = false;
        const auto frame = [&] { h.frame([&](ui::Ui& ui) { d.ui(ui); }); };
        const auto named = [&](const std::string& who) {
            return d.usage->wait_for(testkit::within(30),
                                     [&](const auto& u) { return u && u->name == who; });
        };
        sign_in("pd_first");
        frame();
        ASSERT_TRUE(named("Ann"));

        c.sign_out(d);
        if (!d.signed_out) frame();  // the frame that notices the server's answer
        EXPECT_TRUE(d.signed_out);
        EXPECT_FALSE(d.usage->get().has_value());
        d.signed_out = false;  // as the application does when it shows the sign-in screen

        const std::size_t before = asked_with("pd_second");
        sign_in("pd_second");
        frame();
        ASSERT_TRUE(named("Bea"));
        frame();
        EXPECT_EQ(asked_with("pd_second"), before + 1) << "asked once per sign-in";
    }
}

}  // namespace
