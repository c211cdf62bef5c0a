// The MCP sign-in against a loopback resource server and authorization server, with the test playing
// the browser: discovery, registration, PKCE, the callback listener, failures and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fake_auth.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "mcp/auth.hpp"
#include "testkit.hpp"
#include "url_cases.hpp"

using kit::json;
using testkit::Reply;
using namespace mcp_auth_test;

namespace {

// A definition with a URL and no command, which makes it a remote server. The same URL comes back
// in the tests as the "resource" parameter and as "server_url" in the token file.
mcp::Config remote(const Fake& f, const std::string& path = "/mcp") {
    mcp::Config c;
    c.name = "Docs Server";
    c.url = f.http.url(path);
    return c;
}

// The mask drops the file type bits and keeps the permissions. The struct starts zeroed, so a file
// that can't be read gives 0 and fails a comparison with 0600.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

// Follows one sign-in from end to end and pins the order of its requests: probe, resource
// metadata, authorization server metadata, registration, and last the token exchange. The bodies
// are compared as exact text, so a changed, added or missing member fails here.
TEST(McpAuth, WholeSignInWritesThePrivateTokenFile) {
    Fake f;
    // The 7 isn't text and must be dropped from the scopes, which is why the address is expected
    // to end in "scope=read%20write".
    f.meta->emplace("scopes_supported", json{"read", 7, "write"});
    testkit::TempDir home;
    Browser browser;
    browser.favicon = true;
    // Neither folder exists yet, so the sign-in has to create the whole path before it can write
    // the file.
    auto dir = home / "deep/mcp-auth";
    auto done = mcp::authorize(remote(f), dir, browser.opener());
    // Joined before the browser's results are read, and before the first ASSERT, which could leave
    // the test early.
    browser.thread.join();
    ASSERT_TRUE(done.ok()) << done.error();

    // The icon request got a 404 and the wait went on.
    ASSERT_TRUE(browser.icon && browser.icon->ok());
    EXPECT_EQ((*browser.icon)->status, 404);
    ASSERT_TRUE(browser.page && browser.page->ok());
    EXPECT_EQ((*browser.page)->status, 200);
    EXPECT_EQ((*browser.page)->body, "Connected to Pellary. You can close this tab.");
    EXPECT_EQ((*browser.page)->header("content-type"), "text/plain; charset=utf-8");

    auto reqs = f.http.requests();
    // Guards the fixed indexes below against reading past the end when the sign-in took fewer
    // steps.
    ASSERT_GE(reqs.size(), 6u);
    // The probe: an initialize request without the definition's headers.
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body,
              R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Pellary","version":"1"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(reqs[1].path, "/meta/res");
    EXPECT_EQ(reqs[2].path, "/.well-known/oauth-authorization-server");

    // Registration, exactly.
    const std::string redirect = param(browser.url, "redirect_uri");
    EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;
    EXPECT_EQ(reqs[3].path, "/register");
    EXPECT_EQ(reqs[3].body, R"({"client_name":"Pellary","grant_types":["authorization_code","refresh_token"],"redirect_uris":[")" +
                                redirect + R"("],"response_types":["code"],"token_endpoint_auth_method":"none"})");

    // The sign-in address: after the endpoint's own query, pairs in order, scopes joined by an encoded blank.
    const std::string prefix = f.http.url("/authorize?tenant=t1&response_type=code&client_id=cid-1&redirect_uri=");
    // The endpoint already has a query, "?tenant=t1", so the sign-in's own pairs must follow with
    // "&" instead of starting a second "?".
    ASSERT_TRUE(browser.url.starts_with(prefix)) << browser.url;
    EXPECT_NE(browser.url.find("&code_challenge_method=S256&state="), std::string::npos);
    EXPECT_TRUE(browser.url.ends_with("&resource=" + kit::http::url_encode(*remote(f).url) + "&scope=read%20write"))
        << browser.url;
    // The S256 challenge is a SHA-256 hash in unpadded base64url: 256 bits at 6 per character make
    // 42.7, so 43 characters.
    EXPECT_EQ(param(browser.url, "code_challenge").size(), 43u);
    EXPECT_EQ(param(browser.url, "state").size(), 22u);

    // The exchange: the verifier matches the challenge.
    const auto& token_req = reqs.back();
    EXPECT_EQ(token_req.path, "/token");
    // The helper reads pairs from the query of an address, so a "?" is put in front of the form
    // body to reuse it. 43 characters is also the shortest verifier that PKCE allows.
    const std::string verifier = param("?" + token_req.body, "code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(f.verified(), "ok");
    // The code is "c+1". It has to be decoded from the redirect and encoded again, as a bare "+"
    // in a form body would reach the server as a blank.
    EXPECT_EQ(token_req.body, "grant_type=authorization_code&code=c%2B1&redirect_uri=" + kit::http::url_encode(redirect) +
                                  "&client_id=cid-1&code_verifier=" + verifier +
                                  "&resource=" + kit::http::url_encode(*remote(f).url));

    const auto file = mcp::auth_file(dir, "Docs Server");
    // The file holds more than the tokens: the client id and the token endpoint are kept with
    // them, and the server's URL ties them to one server.
    EXPECT_EQ(kit::fs::read_or_empty(file),
              R"({"access_token":"at","client_id":"cid-1","expires_in":3600,"refresh_token":"rt","server_url":")" +
                  *remote(f).url + R"(","token_endpoint":")" + f.http.url("/token") + R"("})");
    // Readable and writable by the owner only, since the file holds the access and refresh tokens
    // in plain text.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(mcp::load_token_for(file, *remote(f).url));
    // Same host and port but another path: the stored token isn't handed out when the definition's
    // URL has changed.
    EXPECT_FALSE(mcp::load_token_for(file, f.http.url("/other")));

    mcp::sign_out(dir, "Docs Server");
    EXPECT_FALSE(std::filesystem::exists(file));
    mcp::sign_out(dir, "Docs Server");  // a missing file is fine
}

// Each case changes the fake before the sign-in and then checks which metadata addresses were
// asked and which scope was sent.
TEST(McpAuth, DiscoveryAndScopeRules) {
    struct Case {
        const char* what;
        std::function<void(Fake&)> setup;
        std::vector<std::string> paths;  // the discovery requests after the probe
        std::string scope;               // "" when no scope is sent
    };
    // A scope list in the resource document wins even when it is empty, and then no scope is sent.
    // Entries are joined by blanks as they are, so "x y" and "z" give "x y z". The last two cases
    // show that a resource may name the server itself or a folder above it, and that capitals in
    // scheme and host don't matter.
    std::vector<Case> cases = {
        {"challenge header names the metadata", [](Fake&) {}, {"/meta/res", "/.well-known/oauth-authorization-server"}, ""},
        {"200 probe: well-known on the origin, no path added; origin is the issuer; openid fallback",
         [](Fake& f) {
             // A 200 carries no challenge, so nothing names the metadata's address and the
             // well-known ones have to be tried. With both documents removed, each of them fails
             // in turn.
             f.probe = Reply::json(200, "{}");
             f.resource.reset();
             f.meta.reset();
         },
         {}, ""},
        {"empty resource scopes win over the server's",
         [](Fake& f) {
             (*f.resource)["scopes_supported"] = json::array();
             (*f.meta)["scopes_supported"] = {"a"};
         },
         {"/meta/res", "/.well-known/oauth-authorization-server"}, ""},
        {"resource scopes", [](Fake& f) { (*f.resource)["scopes_supported"] = {"x y", "z"}; },
         {"/meta/res", "/.well-known/oauth-authorization-server"}, "x y z"},
        {"resource naming the server itself", [](Fake& f) { (*f.resource)["resource"] = f.http.url("/mcp"); },
         {"/meta/res", "/.well-known/oauth-authorization-server"}, ""},
        {"resource naming a folder above it, host in capitals",
         [](Fake& f) { (*f.resource)["resource"] = "HTTP://127.0.0.1:" + std::to_string(f.http.port()) + "/"; },
         {"/meta/res", "/.well-known/oauth-authorization-server"}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        c.setup(f);
        testkit::TempDir home;
        Browser browser;
        auto done = mcp::authorize(remote(f), home.path(), browser.opener());
        // The browser thread starts only if the sign-in got as far as opening the page. A failure
        // during discovery leaves nothing to join.
        if (browser.thread.joinable()) browser.thread.join();
        if (!f.meta) {
            // Nothing publishes metadata: every discovery address was tried, in order, then the failure.
            EXPECT_EQ(done.ok() ? "" : done.error(), "The server doesn't publish how to sign in");
            std::vector<std::string> paths;
            for (auto& r : f.http.requests()) paths.push_back(r.path);
            // After the probe at "/mcp" the addresses sit at the origin without that path. No
            // resource document names an authorization server, so the origin stands in for it,
            // first with the OAuth document and then with the OpenID one.
            EXPECT_EQ(paths, (std::vector<std::string>{"/mcp", "/.well-known/oauth-protected-resource",
                                                       "/.well-known/oauth-authorization-server",
                                                       "/.well-known/openid-configuration"}));
            continue;
        }
        ASSERT_TRUE(done.ok()) << done.error();
        auto reqs = f.http.requests();
        // The offset of one skips the probe, and at() throws if there were fewer requests than
        // expected.
        for (std::size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(reqs.at(i + 1).path, c.paths[i]);
        EXPECT_EQ(param(browser.url, "scope"), c.scope);
        // The helper gives "" both for an empty and for a missing parameter, so this looks for the
        // name itself: without scopes it must be left out, not sent empty.
        EXPECT_EQ(browser.url.find("&scope=") != std::string::npos, !c.scope.empty());
    }
}

TEST(McpAuth, ServerUrlWithPathAndIssuerWithSlash) {
    // No challenge: the well-known document is looked for at the origin; the issuer loses its slashes.
    Fake f;
    f.probe = Reply::json(405, "{}");
    testkit::FakeServer issuer;
    // Answers only the OpenID address, so the OAuth one has to be tried first and fail. The
    // metadata still points at the endpoints of `f`, which is why this server sees just two
    // requests.
    issuer.on([&](const testkit::Recorded& r) {
        if (r.path == "/tenant/.well-known/openid-configuration") return Reply::json(200, kit::dump(*f.meta));
        return Reply::json(404, "{}");
    });
    // Replaces the fake's handler for one path and passes the rest on to its usual answers. The
    // document has no "resource" member, and the sign-in must accept that; the check applies only
    // when the member is there.
    f.http.on([&](const testkit::Recorded& r) {
        if (r.path == "/.well-known/oauth-protected-resource")
            return Reply::json(200, kit::dump(json{{"authorization_servers", {issuer.url("/tenant//")}}}));
        return f.answer(r);
    });
    testkit::TempDir home;
    Browser browser;
    auto done = mcp::authorize(remote(f, "/deep/mcp"), home.path(), browser.opener());
    if (browser.thread.joinable()) browser.thread.join();
    ASSERT_TRUE(done.ok()) << done.error();
    auto reqs = issuer.requests();
    // Both addresses keep "/tenant" and have a single slash after it, although the issuer was
    // given as "/tenant//".
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/tenant/.well-known/oauth-authorization-server");
    EXPECT_EQ(reqs[1].path, "/tenant/.well-known/openid-configuration");
    EXPECT_EQ(f.http.requests().at(1).path, "/.well-known/oauth-protected-resource");
}

// Each case breaks one step, in roughly the order in which the sign-in reaches them. Whatever
// fails, the token file from an earlier sign-in must stay as it was.
TEST(McpAuth, FailuresWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(Fake&, mcp::Config&)> setup;
        std::string want;
        std::string page;  // what the browser was shown, "" when it never reached the callback
    };
    // Resource paths are compared by whole segments: "/mc" is a textual prefix of "/mcp" but
    // doesn't name it, and neither does "/mcp/other" below it. A code with the wrong state is
    // refused, while an "error" in the redirect is reported by its own name. The two token cases
    // show "Connected" although the sign-in fails, because that page answers the redirect and not
    // the exchange that follows.
    std::vector<Case> cases = {
        {"local server", [](Fake&, mcp::Config& c) { c.url.reset(), c.command = "npx"; }, "Only remote servers sign in", ""},
        {"no scheme", [](Fake&, mcp::Config& c) { c.url = "127.0.0.1/mcp"; }, "Bad server URL", ""},
        {"no sign-in page", [](Fake& f, mcp::Config&) { f.meta->erase("authorization_endpoint"); }, "No sign-in page", ""},
        {"resource on another port",
         [](Fake& f, mcp::Config&) { (*f.resource)["resource"] = "http://127.0.0.1:" + std::to_string(f.http.port() + 1) + "/mcp"; },
         std::string(mcp::auth_texts::other_resource), ""},
        {"resource whose path only shares a prefix",
         [](Fake& f, mcp::Config&) { (*f.resource)["resource"] = f.http.url("/mc"); },
         std::string(mcp::auth_texts::other_resource), ""},
        {"resource below the server's path",
         [](Fake& f, mcp::Config&) { (*f.resource)["resource"] = f.http.url("/mcp/other"); },
         std::string(mcp::auth_texts::other_resource), ""},
        {"resource that is not text", [](Fake& f, mcp::Config&) { (*f.resource)["resource"] = 1; },
         std::string(mcp::auth_texts::other_resource), ""},
        {"no token endpoint", [](Fake& f, mcp::Config&) { (*f.meta)["token_endpoint"] = 5; }, "No token endpoint", ""},
        {"no registration endpoint", [](Fake& f, mcp::Config&) { f.meta->erase("registration_endpoint"); },
         "This server needs an app registered by hand; add its token as a header instead", ""},
        {"registration refused", [](Fake& f, mcp::Config&) { (*f.meta)["registration_endpoint"] = f.http.url("/nope"); },
         "Couldn't register with the server: HTTP 404", ""},
        {"wrong state", [](Fake& f, mcp::Config&) { f.redirect_query = "code=c&state=forged"; },
         "Sign-in was not completed", "Sign-in failed. You can close this tab and try again."},
        {"wrong state with an error", [](Fake& f, mcp::Config&) { f.redirect_query = "state=x&error=server_error"; },
         "server_error", "Sign-in failed. You can close this tab and try again."},
        {"access denied", [](Fake& f, mcp::Config&) { f.redirect_query = "error=access_denied"; }, "access_denied",
         "Sign-in failed. You can close this tab and try again."},
        {"token refused", [](Fake& f, mcp::Config&) { f.token = Reply::json(400, R"({"error":"invalid_grant"})"); },
         "Sign-in failed: HTTP 400", "Connected to Pellary. You can close this tab."},
        {"no access token", [](Fake& f, mcp::Config&) { f.token = Reply::json(200, R"({"token":"x"})"); },
         "The server didn't return access", "Connected to Pellary. You can close this tab."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        mcp::Config config = remote(f);
        // Runs after the config is built, since some cases replace its URL or turn it into a local
        // server.
        c.setup(f, config);
        testkit::TempDir home;
        const auto file = mcp::auth_file(home / "mcp-auth", config.name);
        // Stands in for the tokens of an earlier sign-in. Starting with no file would miss a
        // failure that empties or deletes an existing one.
        ASSERT_TRUE(kit::fs::write_whole(file, "earlier", 0600).ok());
        Browser browser;
        auto done = mcp::authorize(config, home / "mcp-auth", browser.opener());
        if (browser.thread.joinable()) browser.thread.join();
        // A sign-in that succeeds by mistake gives "" here and so doesn't match the wanted error.
        EXPECT_EQ(done.ok() ? "" : done.error(), c.want);
        EXPECT_EQ(kit::fs::read_or_empty(file), "earlier");
        if (c.page.empty()) {
            EXPECT_FALSE(browser.page);
        } else {
            ASSERT_TRUE(browser.page && browser.page->ok());
            EXPECT_EQ((*browser.page)->body, c.page);
        }
    }
}

// The wait for the redirect is a loop of short sleeps, which the fake clock collects, so the full
// wait can be added up from them.
TEST(McpAuth, NoRedirectWithinTheWaitTimesOut) {
    Fake f;
    testkit::FakeTime time;
    testkit::TempDir home;
    Browser browser;
    // The sign-in address is opened but the callback is never requested, so only the time limit
    // can end the wait.
    browser.load = false;
    auto done = mcp::authorize(remote(f), home.path(), browser.opener());
    EXPECT_EQ(done.ok() ? "" : done.error(), "Sign-in timed out");
    auto sleeps = time.sleeps();
    ASSERT_FALSE(sleeps.empty());
    double total = 0;
    for (double s : sleeps) total += s;
    // The wait is 600 seconds, or 3000 sleeps of 0.2. The range leaves room for the rounding error
    // of adding 0.2 that often and for a few extra rounds.
    EXPECT_GT(total, 599.9);
    EXPECT_LT(total, 601.0);
    EXPECT_DOUBLE_EQ(sleeps.front(), 0.2);
}

// The resource check reads addresses the way the HTTP client does: the shared address table, against a
// server at the root of its origin, then paths.
TEST(McpAuth, ResourceNamesTheServerAsTheClientReadsIt) {
    // The server is the root of its origin, so paths can't decide anything here and the result
    // depends on how scheme, host and port are read.
    for (const auto& c : urltest::url_cases())
        EXPECT_EQ(mcp::names_server(c.url, urltest::kServer + "/"), urltest::reaches_server(c)) << c.url;
    struct Case {
        std::string resource, server;
        bool same;
    };
    const Case cases[] = {
        {"https://a.example/", "https://a.example/x/mcp", true},
        {"https://a.example/x", "https://a.example/x/mcp", true},
        {"https://a.example/x/mcp/", "https://a.example/x/mcp", true},
        {"https://a.example/x/m", "https://a.example/x/mcp", false},
        {"https://a.example/x/mcp/y", "https://a.example/x/mcp", false},
        {"https://a.example?/x", "https://a.example/x/mcp", true},
        {"https://a.example\\@b.example/", "https://b.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::names_server(c.resource, c.server), c.same) << c.resource;
}

// Each path fails for one reason of its own, and they all give an empty result, so a caller can't
// tell them apart.
TEST(McpAuth, GetJsonGivesNothingForBadReplies) {
    testkit::FakeServer http;
    http.on([](const testkit::Recorded& r) {
        if (r.path == "/ok") return Reply::json(200, R"({"a":[1]})");
        // The body is valid JSON, so the status alone has to rule it out.
        if (r.path == "/status") return Reply::json(500, R"({"a":1})");
        if (r.path == "/bad") return Reply::json(200, "{nope");
        // The byte 0xFF can't occur in UTF-8, so this string isn't valid JSON even though its
        // quotes are in order.
        if (r.path == "/binary") return Reply::json(200, "\"\xff\"");
        // One letter more than 10 MiB (10 × 1,048,576 = 10,485,760), and the quotes add two bytes.
        // The JSON itself is valid, so only the size can reject it.
        if (r.path == "/big") return Reply::json(200, "\"" + std::string(10'485'761, 'a') + "\"");
        return Reply::json(404, "{}");
    });
    EXPECT_EQ(mcp::get_json(http.url("/ok")), (json{{"a", {1}}}));
    for (const char* p : {"/status", "/bad", "/binary", "/big", "/missing"}) EXPECT_FALSE(mcp::get_json(http.url(p))) << p;
    // Nothing accepts connections on this port: a failed connection also gives an empty result.
    EXPECT_FALSE(mcp::get_json("http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/x"));
}

TEST(McpAuth, RedirectValuesDecodeFormStyle) {
    // A "%" without two hex digits stays, with what follows it; "+" is a blank.
    Fake f;
    // The decoder is seen through the error text, which the sign-in returns as it was decoded. In
    // "%zz" no digit is hex, and in "%4+" only the first is, so both keep their "%"; the "+" after
    // the 4 is still read as a blank, and "%41" becomes "A".
    f.redirect_query = "error=bad%zz%4+x%41";
    testkit::TempDir home;
    Browser browser;
    auto done = mcp::authorize(remote(f), home.path(), browser.opener());
    if (browser.thread.joinable()) browser.thread.join();
    EXPECT_EQ(done.ok() ? "" : done.error(), "bad%zz%4 xA");
}
