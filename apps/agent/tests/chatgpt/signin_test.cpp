// The browser sign-in: PKCE values, the authorize URL, the callback listener with the test playing the
// browser, and the token endpoint client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "chatgpt/auth.hpp"
#include "chatgpt/settings.hpp"
#include "chatgpt/signin.hpp"
#include "kit/http.hpp"
#include "support.hpp"
#include "testkit.hpp"

using chatgpt_test::jwt;
using chatgpt_test::PacedTime;
using chatgpt_test::SettingsGuard;
namespace text = chatgpt::text;

namespace {

// Shows up verbatim in the expected authorize URL and in the expected token form, so it must hold
// only characters that percent-encoding leaves alone.
constexpr const char* CLIENT = "app_TESTCLIENT0123456789abcd";

// The default port suits tests that only build URLs or post tokens. A test that runs a sign-in
// passes its own free port, because the listener really binds it.
chatgpt::Settings fake_settings(const std::string& issuer, int port = 1455) {
    chatgpt::Settings s;
    s.issuer = issuer;
    s.client_id = CLIENT;
    s.backend = "http://127.0.0.1:1";
    s.callback_port = port;
    return s;
}

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
// The -1 also serves as proof that no listener is left on a port.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes (at most ten seconds).
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // Each wait gets its own ten seconds, so the limit is on silence between chunks. A timeout
        // or poll error returns what has arrived so far, and a stuck listener then shows up as a
        // failed comparison instead of a hung test.
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Plays the browser: sends a raw request and returns the whole answer.
std::string browse(int port, const std::string& target) {
    int fd = connect_to(port);
    // A marker that no real answer can equal, so a refused connection reads differently in a
    // failure message from a listener that closed without answering.
    if (fd < 0) return "(refused)";
    // The target goes in as it stands, so callers must percent-encode it themselves. The answer
    // ends only when the listener closes the connection, which read_all waits for.
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string out = read_all(fd);
    ::close(fd);
    return out;
}

// Builds the complete expected response, headers included, since tests compare it byte for byte.
// The message is inserted unescaped: a caller expecting markup characters must pass them already
// escaped. Content-Length counts bytes, not characters.
std::string page_of(const std::string& message, const std::string& status = "200 OK") {
    std::string html =
        "<!doctype html><meta charset=utf-8><title>Pellary</title><body style=\"margin:0;min-height:100vh;"
        "display:grid;place-items:center;background:#1c1c1c;color:#eee;font:16px system-ui\"><p>" +
        message + "</p>";
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

// The one answer expected both for targets other than a callback with a query and for a connection
// that sends no request.
constexpr const char* NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// A sign-in running on its own thread; `url()` waits for the page it asked the browser to open.
class SignIn {
public:
    explicit SignIn(std::filesystem::path path) {
        // login blocks until the sign-in ends, so it needs its own thread while the test plays the
        // browser. std::launch::async matters: a deferred task would start only in result(), and
        // url() would wait forever. The path is captured by value because the thread outlives the
        // constructor's parameter.
        result_ = std::async(std::launch::async, [this, path] {
            return chatgpt::login(path, [this](const std::string& u) { url_.set_value(u); });
        });
    }
    std::string url() { return url_future_.get(); }
    std::string state() {
        // Goes through url(), so it also blocks until login has handed over its page. The
        // dereference needs a state parameter in that URL.
        std::string u = url();
        return *chatgpt::query_param(u.substr(u.find('?') + 1), "state");
    }
    // A std::future gives up its value once, so call this a single time per sign-in. It blocks
    // until login returns.
    kit::Result<chatgpt::Auth> result() { return result_.get(); }

private:
    // Fulfilled on the sign-in thread by the opener callback. A second set_value would throw, so
    // login may open only one page per run.
    std::promise<std::string> url_;
    // Shared, because url() and state() may both be called on one sign-in and a plain future could
    // be read only once. It must be declared after url_, which initialises it.
    std::shared_future<std::string> url_future_ = url_.get_future().share();
    // Declared last so that it is destroyed first: the destructor of a std::async future waits for
    // the thread, which still uses url_ through the captured this. A test that leaves early
    // therefore waits here until login ends.
    std::future<kit::Result<chatgpt::Auth>> result_;
};

// Spreads the facts as from_tokens expects to find them: the expiry in the access token's exp
// claim, the email and the nested account id in the id token.
kit::json token_reply(const std::string& email, std::uint64_t exp) {
    kit::json id = {{"email", email}, {std::string(chatgpt::AUTH_CLAIM), {{"chatgpt_account_id", "acct-9"}}}};
    return {{"access_token", jwt({{"exp", exp}})}, {"refresh_token", "r-1"}, {"id_token", jwt(id)}};
}

}  // namespace

// ---- encodings -----------------------------------------------------------------------------------

TEST(SignInCodes, PkceChallengeMatchesTheRfcVectorAndBase64IsCanonical) {
    // RFC 7636, appendix B.
    EXPECT_EQ(chatgpt::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const unsigned char verifier_bytes[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // The length is passed explicitly because the array has no terminator. Its 32 bytes are 256
    // bits, which at six bits a character give 43 characters without padding.
    EXPECT_EQ(chatgpt::base64url(std::string(reinterpret_cast<const char*>(verifier_bytes), sizeof verifier_bytes)),
              "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

    struct Case {
        std::string bytes, text;
    };
    // The lengths cover each remainder modulo three. "f" is 01100110, split into 011001 (Z) and 10
    // padded with zeros to 100000 (g). The last pair produces values 62 and 63, where the URL
    // alphabet has - and _ in place of + and /.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"},
                          Case{"\xfb\xff", "-_8"}}) {
        EXPECT_EQ(chatgpt::base64url(c.bytes), c.text);
        EXPECT_EQ(chatgpt::base64url_decode(c.text), c.bytes);
    }
    // Besides the stray bits, these cover a lone character (six bits cannot make a byte), the
    // standard alphabet, padding, and a space in the middle.
    for (const char* bad : {"Z", "Zh", "Zm9", "+/8", "Zg==", "Zm 9v"})
        EXPECT_FALSE(chatgpt::base64url_decode(bad)) << bad;  // "Zh" and "Zm9" leave stray bits

    auto r = chatgpt::random(600);  // more than one request to the source
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 600u);
    EXPECT_NE(*r, *chatgpt::random(600));
}

// Here a space becomes %20 and ~ stays as it is, unlike the form body of token_post, which writes
// + and %7E. The slash in the state has to be escaped as %2F, while the challenge passes through
// unchanged.
TEST(SignInCodes, AuthorizeUrlHasTheNinePairsInOrder) {
    SettingsGuard g(fake_settings("https://issuer.example"));
    EXPECT_EQ(chatgpt::authorize_url("chal-_.~", "st/ate"),
              std::string("https://issuer.example/oauth/authorize?response_type=code&client_id=") + CLIENT +
                  "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
                  "&scope=openid%20profile%20email%20offline_access&code_challenge=chal-_.~"
                  "&code_challenge_method=S256&id_token_add_organizations=true&codex_cli_simplified_flow=true"
                  "&state=st%2Fate");
}

TEST(SignInCodes, QueryParametersDecodeByExactName) {
    struct Case {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    };
    // Plus signs and valid escapes are decoded, broken escapes stay literal, and a byte that is
    // not UTF-8 becomes U+FFFD. The first pair with the name wins, even when its value is empty,
    // but a bare name without = is passed over. Names are compared undecoded, so st%61te does not
    // count as state.
    const Case cases[] = {
        {"code=a+b%2Fc&state=s", "code", "a b/c"},
        {"code=100%&x=1", "code", "100%"},
        {"code=%zz%4", "code", "%zz%4"},
        {"code=%e2%82%AC", "code", "\xe2\x82\xac"},
        {"code=%ff", "code", "\xef\xbf\xbd"},
        {"code&code=2", "code", "2"},
        {"code=&code=2", "code", ""},
        {"state=1&state=2", "state", "1"},
        {"st%61te=1", "state", std::nullopt},
        {"codex=1", "code", std::nullopt},
        {"", "code", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chatgpt::query_param(c.query, c.name), c.value) << c.query;
}

TEST(SignInCodes, ClaimsAreTheDecodedPayloadOrNull) {
    std::string payload = chatgpt::base64url(R"( {"email":"a@b"} )");
    struct Case {
        std::string token;
        kit::json claims;
    };
    // Only the middle part decides the outcome; the signature may be absent. The payload is 17
    // bytes, or 23 characters, so the == is more padding than it needs, yet claims accepts it
    // although base64url_decode refuses any. White space around the object is fine, but a second
    // JSON value after it gives null.
    const Case cases[] = {
        {"h." + payload + ".sig", {{"email", "a@b"}}},
        {"h." + payload, {{"email", "a@b"}}},
        {"h." + payload + "==.sig", {{"email", "a@b"}}},
        {"no-dot-here", nullptr},
        {"h.***.sig", nullptr},
        {"h." + chatgpt::base64url("not json") + ".s", nullptr},
        {"h." + chatgpt::base64url("{} {}") + ".s", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(chatgpt::claims(c.token), c.claims) << c.token;
}

TEST(SignInCodes, TokenRepliesBecomeCredentials) {
    // The half second shows that computed expiries are whole: 600 seconds from here is expected as
    // 1'700'000'600.
    testkit::FakeTime time(1'700'000'000.5);
    // Each field has its own recognisable value, so the comparisons below show which ones were
    // carried over.
    chatgpt::Auth prev{"old-acc", "old-ref", "old-acct", "old@x", 1, std::string("gpt-6-luna")};

    auto full = chatgpt::from_tokens(token_reply("new@x", 1'800'000'000), std::nullopt);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->refresh_token, "r-1");
    EXPECT_EQ(full->account_id, "acct-9");
    EXPECT_EQ(full->email, "new@x");
    EXPECT_EQ(full->expires_at, 1'800'000'000u);
    // A token reply says nothing about the model, so it stays unset unless a previous credential
    // supplies one.
    EXPECT_FALSE(full->model);

    // A refresh reply with only an access token keeps what the previous credential knew.
    kit::json bare = {{"access_token", "opaque"}, {"expires_in", 600}};
    auto kept = chatgpt::from_tokens(bare, prev);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, (chatgpt::Auth{"opaque", "old-ref", "old-acct", "old@x", 1'700'000'600, "gpt-6-luna"}));
    // With no previous credential the unknown fields are empty strings. A lifetime of -5 is not
    // used: the expiry falls back to 3600 seconds from now, 1'700'003'600.
    auto empty = chatgpt::from_tokens({{"access_token", "opaque"}, {"expires_in", -5}}, std::nullopt);
    EXPECT_EQ(*empty, (chatgpt::Auth{"opaque", "", "", "", 1'700'003'600, std::nullopt}));

    // The account id may come from the access token's claims alone.
    kit::json access_only = {
        {"access_token", jwt({{std::string(chatgpt::AUTH_CLAIM), {{"chatgpt_account_id", "from-access"}}}})}};
    // A fresh account id in the claims wins over the previous credential's "old-acct", even
    // without an id token.
    EXPECT_EQ(chatgpt::from_tokens(access_only, prev)->account_id, "from-access");

    struct Failure {
        kit::json reply;
        std::string text;
    };
    // The description is preferred to the bare error code. Fields of the wrong type count as
    // absent, and so does everything in a reply that is not an object. The previous credential is
    // passed in each time, yet its old access token never hides the failure.
    const Failure failures[] = {
        {{{"error", "invalid_grant"}}, "OpenAI sign-in failed: invalid_grant"},
        {{{"error", "invalid_grant"}, {"error_description", "Token used"}}, "OpenAI sign-in failed: Token used"},
        {{{"access_token", 5}, {"error", 3}}, "OpenAI sign-in failed: no access token"},
        {kit::json::array(), "OpenAI sign-in failed: no access token"},
    };
    for (const auto& f : failures) EXPECT_EQ(chatgpt::from_tokens(f.reply, prev).error(), f.text);
}

TEST(SignInCodes, TokenPostSendsTheFormAndReturnsAnyJsonReply) {
    testkit::FakeServer issuer;
    SettingsGuard g(fake_settings(issuer.url()));
    issuer.push(testkit::Reply::json(400, R"({"error":"invalid_grant"})"));
    auto r = chatgpt::token_post({{"grant_type", "refresh_token"}, {"x y", "a b*~!/\xc3\xa9"}});
    // Status 400 still counts as a reply: the JSON body carries the reason, which from_tokens
    // turns into the message for the user.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (kit::json{{"error", "invalid_grant"}}));
    auto req = issuer.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/oauth/token");
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
    // Form encoding applies to names as well as values: spaces become +, the asterisk stays, and
    // the two UTF-8 bytes of the accented letter are escaped one by one.
    EXPECT_EQ(req.body, "grant_type=refresh_token&x+y=a+b*%7E%21%2F%C3%A9");

    // The reverse case: a 200 whose body is not JSON is a failure, so the status alone does not
    // decide.
    issuer.push(testkit::Reply::json(200, "<html>"));
    auto bad = chatgpt::token_post({});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();

    // Guards nest: this one saves the settings g installed and is destroyed first, so the
    // originals come back last.
    SettingsGuard away(fake_settings("http://127.0.0.1:" + std::to_string(testkit::refusing_port())));
    auto gone = chatgpt::token_post({{"a", "b"}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "Couldn't reach OpenAI: no connection could be made");
}

// ---- the callback listener -----------------------------------------------------------------------

TEST(SignIn, SucceedsThroughTheBrowserAndSavesBeforeSayingSo) {
    // Declared before the sign-in so that it is destroyed after it; the sign-in thread must not
    // outlive the clock it sleeps on.
    PacedTime time;
    testkit::FakeServer issuer;
    int port = testkit::refusing_port();
    SettingsGuard g(fake_settings(issuer.url(), port));
    issuer.on([&](const testkit::Recorded&) { return testkit::Reply::json(200, kit::dump(token_reply("me@x", 1'900'000'000))); });
    testkit::TempDir dir;
    // The "home" directory does not exist yet, so saving has to create it.
    auto path = dir / "home" / "chatgpt.json";

    SignIn sign_in(path);
    std::string url = sign_in.url();
    std::string query = url.substr(url.find('?') + 1);
    std::string challenge = *chatgpt::query_param(query, "code_challenge");
    std::string state = *chatgpt::query_param(query, "state");
    // A SHA-256 digest is 32 bytes, hence 43 characters. The verifier checked further down has 86,
    // the length that 64 bytes encode to.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(state.size(), 43u);

    // Other targets get 404 and the wait goes on; so does a connection that never says anything.
    EXPECT_EQ(browse(port, "/favicon.ico"), NOT_FOUND);
    EXPECT_EQ(browse(port, "/auth/callback"), NOT_FOUND);
    // Connects but sends nothing. The listener has to give up on it with a 404; otherwise read_all
    // would return an empty string after ten silent seconds.
    int silent = connect_to(port);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(read_all(silent), NOT_FOUND);
    ::close(silent);

    // The code is decoded from the query and encoded again for the token form, so "the+code" must
    // survive the round trip. The extra scope parameter is ignored.
    std::string answer = browse(port, "/auth/callback?code=the+code&state=" + state + "&scope=x");
    EXPECT_EQ(answer, page_of(std::string(text::SIGNED_IN)));
    auto result = sign_in.result();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->email, "me@x");
    EXPECT_EQ(result->account_id, "acct-9");
    EXPECT_EQ(result->expires_at, 1'900'000'000u);
    EXPECT_EQ(chatgpt::load(path), *result);

    // Only the real callback led to a token exchange; the 404 requests before it did not.
    ASSERT_EQ(issuer.request_count(), 1u);
    std::string form = issuer.requests()[0].body;
    std::string verifier = *chatgpt::query_param(form, "code_verifier");
    EXPECT_EQ(verifier.size(), 86u);
    // Ties the two halves together: the authorize URL showed only the hash, and the token request
    // must reveal the verifier that produces it.
    EXPECT_EQ(chatgpt::code_challenge(verifier), challenge);
    EXPECT_EQ(form, "grant_type=authorization_code&code=the+code&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                        std::to_string(port) + "%2Fauth%2Fcallback&client_id=" + CLIENT +
                        "&code_verifier=" + verifier);

    // The listener is gone once the sign-in has returned.
    EXPECT_EQ(connect_to(port), -1);
}

TEST(SignIn, EveryCallbackOutcomeReachesBrowserAndCaller) {
    PacedTime time;
    testkit::FakeServer issuer;
    issuer.on([](const testkit::Recorded&) { return testkit::Reply::json(400, R"({"error":"bad_code"})"); });
    struct Case {
        std::string query;  // "{state}" stands for the right state
        std::string text;
    };
    // Each query has the right state, so each one ends its sign-in. An error beats a code sent
    // with it, which is why the second case never shows the issuer's bad_code. Only the last case
    // gets as far as the token exchange.
    const Case cases[] = {
        {"state={state}&error=access_denied", std::string(text::ACCESS_DENIED)},
        {"state={state}&error=server_error&code=c", "ChatGPT sign-in failed: server_error"},
        {"state={state}&error=%3Cb%3Eno%3C%2Fb%3E", "ChatGPT sign-in failed: <b>no</b>"},
        {"state={state}", std::string(text::NO_CODE)},
        {"state={state}&code=c", "OpenAI sign-in failed: bad_code"},
    };
    // A matching callback closes the listener, so each case needs a new port, directory and
    // sign-in.
    for (const auto& c : cases) {
        int port = testkit::refusing_port();
        SettingsGuard g(fake_settings(issuer.url(), port));
        testkit::TempDir dir;
        SignIn sign_in(dir / "chatgpt.json");
        std::string state = sign_in.state();  // also waits for the listener
        std::string query = c.query;
        // 7 is the length of "{state}".
        if (auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, state);
        std::string escaped;
        // The page is expected to escape < and leave > alone, so <b>no</b> becomes
        // &lt;b>no&lt;/b>. The caller's error below keeps the plain text.
        for (char ch : c.text) escaped += ch == '<' ? std::string("&lt;") : std::string(1, ch);
        // These failures are still served with status 200; a state mismatch is what gets a 400.
        EXPECT_EQ(browse(port, "/auth/callback?" + query), page_of(escaped)) << c.query;
        auto result = sign_in.result();
        ASSERT_FALSE(result.ok()) << c.query;
        EXPECT_EQ(result.error(), c.text);
        EXPECT_FALSE(std::filesystem::exists(dir / "chatgpt.json"));
    }
}

// A request without this sign-in's state (any page can send one with an image tag) gets an error page
// and does not end the sign-in: the real callback that follows completes it.
TEST(SignIn, StrayCallbacksDoNotEndTheSignIn) {
    PacedTime time;
    testkit::FakeServer issuer;
    issuer.on([](const testkit::Recorded&) { return testkit::Reply::json(200, kit::dump(token_reply("me@x", 1'900'000'000))); });
    int port = testkit::refusing_port();
    SettingsGuard g(fake_settings(issuer.url(), port));
    testkit::TempDir dir;
    SignIn sign_in(dir / "chatgpt.json");
    const std::string state = sign_in.state();
    const std::string stray_page = page_of(std::string(text::STATE_MISMATCH), "400 Bad Request");
    // Near misses on purpose: one character too many, the first character missing, an empty state
    // and none at all. A prefix or suffix match is not enough, and an error without the state
    // cannot cancel the sign-in.
    const std::string strays[] = {"code=c", "code=c&state=" + state + "x", "state=&error=access_denied",
                                  "error=access_denied", "state=" + state.substr(1) + "&code=c"};
    for (const std::string& query : strays)
        EXPECT_EQ(browse(port, "/auth/callback?" + query), stray_page) << query;
    EXPECT_EQ(issuer.request_count(), 0u);

    EXPECT_EQ(browse(port, "/auth/callback?code=real&state=" + state), page_of(std::string(text::SIGNED_IN)));
    auto result = sign_in.result();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->email, "me@x");
    EXPECT_EQ(chatgpt::load(dir / "chatgpt.json"), *result);
    ASSERT_EQ(issuer.request_count(), 1u);
    // The exchange used the code from the matching callback, not the "c" of the strays.
    EXPECT_EQ(chatgpt::query_param(issuer.requests()[0].body, "code"), "real");
}

TEST(SignIn, FailuresAroundTheWait) {
    PacedTime time;
    testkit::TempDir dir;

    // The issuer cannot be reached.
    {
        int port = testkit::refusing_port();
        SettingsGuard g(fake_settings("http://127.0.0.1:" + std::to_string(testkit::refusing_port()), port));
        SignIn sign_in(dir / "chatgpt.json");
        // The argument is evaluated before browse runs, so state() has already waited for the
        // listener when the connection is made.
        std::string answer = browse(port, "/auth/callback?code=c&state=" + sign_in.state());
        auto result = sign_in.result();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Couldn't reach OpenAI: ")) << result.error();
        EXPECT_EQ(answer, page_of(result.error()));
    }
    // The credential cannot be saved: the browser is told why, not that all went well.
    {
        testkit::FakeServer issuer;
        // An exp of 5 is long past on this clock, but the outcome expected below is the save
        // error, not one about expiry.
        issuer.on([](const testkit::Recorded&) { return testkit::Reply::json(200, kit::dump(token_reply("a@b", 5))); });
        int port = testkit::refusing_port();
        SettingsGuard g(fake_settings(issuer.url(), port));
        // The parent of this path is a regular file, so no directory can be made there and the
        // write fails with ENOTDIR.
        auto blocked = dir.write("file", "x") / "chatgpt.json";
        SignIn sign_in(blocked);
        std::string answer = browse(port, "/auth/callback?code=c&state=" + sign_in.state());
        auto result = sign_in.result();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Not a directory");
        EXPECT_EQ(answer, page_of("Not a directory"));
    }
    // Nobody comes back within ten minutes.
    {
        // No callback is sent. The paced clock jumps ahead with each sleep, and it keeps the time
        // spent in the blocks above, so the deadline has to count from this sign-in's own start.
        SettingsGuard g(fake_settings("http://127.0.0.1:1", testkit::refusing_port()));
        SignIn sign_in(dir / "chatgpt.json");
        EXPECT_FALSE(sign_in.url().empty());
        EXPECT_EQ(sign_in.result().error(), text::TIMED_OUT);
    }
}

TEST(SignIn, RefusesToStartWhenItCannotListenOrHasNoClient) {
    // Another program holds the port.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back. The socket
    // stays open until the first refusal has been checked.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    testkit::TempDir dir;
    bool opened = false;
    // Shared by both attempts. login runs directly on the test's thread, since it should return
    // without waiting for a browser.
    auto open = [&](const std::string&) { opened = true; };
    {
        SettingsGuard g(fake_settings("http://127.0.0.1:1", port));
        EXPECT_EQ(chatgpt::login(dir / "chatgpt.json", open).error(),
                  "Port " + std::to_string(port) +
                      " is in use (another ChatGPT sign-in may be open). Close it and try again.");
    }
    ::close(holder);
    {
        // The holder is closed and this port is free, so the empty client id is the only reason
        // left to refuse.
        chatgpt::Settings s = fake_settings("http://127.0.0.1:1", testkit::refusing_port());
        s.client_id.clear();
        SettingsGuard g(s);
        EXPECT_EQ(chatgpt::login(dir / "chatgpt.json", open).error(), text::NO_CLIENT_ID);
    }
    // Neither refusal may open a page, because nothing would be listening for the callback.
    EXPECT_FALSE(opened);
    EXPECT_EQ(text::port_in_use(1455),
              "Port 1455 is in use (another ChatGPT sign-in may be open). Close it and try again.");
}
