// The shared kit: UTF-8 helpers, non-throwing JSON, atomic file writes and the HTTP client.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fold.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/json.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "testkit.hpp"
#include "url_cases.hpp"

namespace u = kit::utf8;

TEST(Utf8, CountsClipsAndTrims) {
    EXPECT_TRUE(u::valid("h\xc3\xa9llo \xf0\x9f\x98\x80"));
    EXPECT_FALSE(u::valid("\xc3"));
    EXPECT_FALSE(u::valid("\xed\xa0\x80"));  // surrogate
    EXPECT_EQ(u::make_valid("a\xffz"), "a\xef\xbf\xbdz");
    EXPECT_EQ(u::char_count("h\xc3\xa9\xf0\x9f\x98\x80"), 3u);
    EXPECT_EQ(u::clip("h\xc3\xa9llo", 2), "h\xc3\xa9\xe2\x80\xa6");
    EXPECT_EQ(u::clip("abc", 3), "abc");
    EXPECT_EQ(u::last_chars("h\xc3\xa9llo", 4), "\xc3\xa9llo");
    EXPECT_EQ(u::floor_boundary("\xc3\xa9", 1), 0u);
    EXPECT_EQ(u::ceil_boundary("\xc3\xa9", 1), 2u);
    EXPECT_EQ(u::trim("\xe3\x80\x80 \t x y\xc2\xa0\n"), "x y");
    using W = std::vector<std::string_view>;
    EXPECT_EQ(u::words("  GET\xe2\x80\x83/cb?x=1 \xc2\xa0HTTP/1.1\r\n"), (W{"GET", "/cb?x=1", "HTTP/1.1"}));
    EXPECT_EQ(u::words("a b c", 2), (W{"a", "b"}));
    EXPECT_EQ(u::words(" \t\xe3\x80\x80"), W{});
    EXPECT_EQ(u::words("caf\xc3\xa9"), W{"caf\xc3\xa9"});
    EXPECT_EQ(u::to_lower("STRASSE \xc4\xb0"), "strasse i\xcc\x87");
    EXPECT_EQ(u::to_upper("stra\xc3\x9f" "e"), "STRASSE");
}

// Text from outside that must stay one bounded line: whatever it holds cannot start a line of its own.
TEST(Utf8, OneLine) {
    struct Case {
        std::string in;
        std::size_t most;
        std::string out;
    };
    const Case cases[] = {
        {"plain", 100, "plain"},
        {"a\nb\rc\vd\fe\tf\x1b[0m\x7fg", 100, "a b c d e f [0m g"},
        {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d\xc2\x9f" "e", 100, "a b c d e"},
        {"bad\xff byte", 100, "bad\xef\xbf\xbd byte"},
        {"\xc2\xa0kept\xe2\x80\x83", 100, "\xc2\xa0kept\xe2\x80\x83"},  // white space that is not a break
        {"abcd", 4, "abcd"},
        {"abcde", 4, "abc\xe2\x80\xa6"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xe2\x80\xa6"},  // cut between characters, never inside one
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(u::one_line(c.in, c.most), c.out) << c.in;
}

// Search compares folded text: how a text was typed (composed or not, full width, case) does not matter,
// and a place in the folded text leads back to the characters it came from.
TEST(Fold, OneFormHoweverTypedAndThePlaceInTheOriginal) {
    const struct {
        std::string typed, folded;
    } forms[] = {
        {"Hello World", "hello world"},
        {"Caf\u00E9", "caf\u00E9"},
        {"Cafe\u0301", "caf\u00E9"},                                   // decomposed: composed
        {"\uFF37\uFF2F\uFF32\uFF2C\uFF24", "world"},                      // full width
        {"\uFB01le", "file"},                                             // a ligature
        {"\u212A", "k"},                                                  // the Kelvin sign
        {"STRASSE stra\u00DFe", "strasse strasse"},                       // case folding, not lower case
        {"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3 \u03BF\u03B4\u03BF\u03C3"},
        {"wor\u00ADld", "world"},                                         // a soft hyphen is dropped
        {"\u4E2D\u6587 \u05E9\u05DC\u05D5\u05DD", "\u4E2D\u6587 \u05E9\u05DC\u05D5\u05DD"},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(kit::fold::fold(f.typed), f.folded) << f.typed;
        EXPECT_EQ(kit::fold::Mapped(f.typed).text(), f.folded) << f.typed;
    }
    EXPECT_TRUE(kit::fold::contains("Trip to the CAFE\u0301", kit::fold::fold("caf\u00E9")));
    EXPECT_FALSE(kit::fold::contains("Trip to the cafe", kit::fold::fold("caf\u00E9")));

    // Where each match of "ab" stands in the original: after full-width letters, a decomposed accent, a
    // ligature and a dropped soft hyphen, and inside a changed character its start.
    const struct {
        std::string original;
        size_t folded_at, original_at;
    } places[] = {
        {"xyab", 2, 2},
        {"\uFF58\uFF59ab", 2, 6},
        {"e\u0301ab", 2, 3},
        {"\uFB01ab", 2, 3},
        {"\u00ADab", 0, 2},
        {"\uFB01ab", 1, 0},  // the "i" of a ligature
    };
    for (const auto& p : places)
        EXPECT_EQ(kit::fold::Mapped(p.original).source_of(p.folded_at), p.original_at) << p.original;
    for (char32_t c : {U'\uFF21', U'\u212A', U'\uFB01', U'\u00AD', U'\u00B2', U'\U0001D400'})
        EXPECT_TRUE(kit::fold::folds_to_ascii(c)) << uint32_t(c);
    for (char32_t c : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600', U'\u05E9'})
        EXPECT_FALSE(kit::fold::folds_to_ascii(c)) << uint32_t(c);
}

TEST(Json, AccessorsNeverThrowAndDumpReplaces) {
    auto j = kit::parse(R"({"s":"x","n":-1,"u":3,"f":1.0,"b":true,"o":{},"a":[]})");
    ASSERT_TRUE(j);
    EXPECT_EQ(kit::get_str(*j, "s"), "x");
    EXPECT_FALSE(kit::get_str(*j, "n"));
    EXPECT_FALSE(kit::get_u64(*j, "n"));
    EXPECT_EQ(kit::get_i64(*j, "n"), -1);
    EXPECT_EQ(kit::get_u64(*j, "u"), 3u);
    EXPECT_FALSE(kit::get_u64(*j, "f"));
    EXPECT_EQ(kit::get_u64(kit::json{{"k", 5}}, "k"), 5u);
    EXPECT_TRUE(kit::get_obj(*j, "o"));
    EXPECT_FALSE(kit::get_arr(*j, "o"));
    EXPECT_FALSE(kit::get_str(kit::json::array(), "s"));
    EXPECT_FALSE(kit::parse("{bad"));
    EXPECT_EQ(kit::dump(kit::json("a\xff")), "\"a\xef\xbf\xbd\"");
    EXPECT_EQ(kit::dump(kit::json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
}

// Nesting deep enough to overflow the stack of a recursive copy or dump, and a NUL byte the library's
// reader would stop at, are refused before parsing.
TEST(Json, DeepNestingAndNulBytesAreRefused) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        bool parses;
    };
    const std::vector<Case> cases = {
        {nested(kit::MAX_DEPTH), true},
        {nested(kit::MAX_DEPTH + 1), false},
        {nested(100'000), false},
        {"[\"" + std::string(1000, '[') + "\"]", true},  // brackets inside a string do not nest
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {std::string("{\"a\":1}\0junk", 12), false},
        {std::string("{\"a\":1}\0", 8), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kit::parse(c.text).has_value(), c.parses) << c.text.substr(0, 40);
        auto r = kit::parse_or_error(c.text);
        EXPECT_EQ(r.ok(), c.parses) << c.text.substr(0, 40);
    }
    EXPECT_EQ(kit::parse_or_error(nested(100'000)).error(), "nesting deeper than 256 levels");
}

// Only a true start of a document is a cut: a token that could never stand where it is makes the text
// damaged, even when the text ends inside it.
TEST(Json, CutShortIsATruePrefixOfADocument) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"a":)", true},
        {R"({"a":[1,{"b":)", true},
        {R"({"a":"x\u00)", true},
        {"{\"a\":\"\xc3", true},
        {"{\"a\":\"\xf0\x9f\x98", true},
        {"{\"a\":\"\xff", false},
        {"{\"a\":\"\xed\xa0", false},
        // Surrogate escapes: a high half may still get its low half; a lone one never becomes valid.
        {R"({"a":"\ud83d)", true},
        {R"({"a":"\ud83d\)", true},
        {R"({"a":"\ud83d\uDE)", true},
        {R"({"a":"\ud83d\ude00 and)", true},
        {R"({"a":"\udc00)", false},
        {R"({"a":"\uDFFF tail)", false},
        {R"({"a":"\ud83dx)", false},
        {R"({"a":"\ud83d\n)", false},
        {R"({"a":"\ud83d\u0041)", false},
        {R"({"a":"\ud83d\ud83d)", false},
        {R"({"a":"\ud83d")", false},
        {R"({"a":-)", true},
        {R"({"a":1.)", true},
        {R"({"a":1e+)", true},
        {R"({"a":12)", true},
        {R"({"a":tr)", true},
        {R"({"a":1,)", true},
        {R"({"a" : [ )", true},
        {"[", true},
        {R"({"a"-)", false},
        {R"({"note":"x" "and more)", false},
        {R"({"count":12 tr)", false},
        {R"({"a":01)", false},
        {R"({"a":1.x)", false},
        {R"({"a":nul1)", false},
        {R"({"a":"\q)", false},
        {"{\"a\":\"\x01", false},
        {std::string_view("{\"a\":\"x\0", 8), false},
        {R"({"a":1})", false},
        {R"({"a":1}})", false},
        {R"({"a":1]})", false},
        {R"([1,])", false},
        {"12", false},
        {"", false},
        {"  ", false},
    };
    for (const auto& [text, cut] : cases) EXPECT_EQ(kit::cut_short(text), cut) << text;
}

TEST(Fs, WriteWholeReplacesWithModeAndReportsErrors) {
    testkit::TempDir dir;
    auto p = dir / "sub" / "f.json";
    ASSERT_TRUE(kit::fs::write_whole(p, "one", 0600).ok());
    ASSERT_TRUE(kit::fs::write_whole(p, "two", 0600).ok());
    EXPECT_EQ(kit::fs::read_or_empty(p), "two");
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
    // A path component that is a file cannot hold a child.
    auto bad = kit::fs::write_whole(p / "child", "x");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(kit::fs::read(dir / "missing").error(), "No such file or directory");
}

// Every whole-file writer writes through a symbolic link to the file it names (a dotfiles link stays a
// link), with the mode each gives.
TEST(Fs, WholeFileWritersFollowLinks) {
    struct Case {
        const char* what;
        std::function<kit::Status(const std::filesystem::path&)> write;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"write_whole", [](const auto& p) { return kit::fs::write_whole(p, "new", 0600); }, 0600},
        {"state_file::save", [](const auto& p) { return kit::state_file::save(p, "new"); }, 0640},
        {"state_file::save_private", [](const auto& p) { return kit::state_file::save_private(p, "new"); }, 0600},
        {"write_replacing", [](const auto& p) { return kit::fs::write_replacing(p, "new"); }, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        dir.write("dotfiles/account.json", "old");
        ::chmod((dir / "dotfiles/account.json").c_str(), 0640);
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_symlink("../dotfiles/account.json", dir / "home/account.json");
        ASSERT_TRUE(c.write(dir / "home/account.json").ok());
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "home/account.json"));
        EXPECT_EQ(dir.read("dotfiles/account.json"), "new");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "dotfiles/account.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST(Http, SendsHeadersInOrderAndStreams) {
    testkit::FakeServer server;
    server.push(testkit::Reply::json(201, R"({"ok":true})"));
    server.push(testkit::Reply::sse({"data: 1\n\n", "data: 2\n\n"}, 20));
    kit::http::Request req;
    req.method = "POST";
    req.url = server.url("/v1/x?q=1");
    req.headers = {{"content-type", "application/json"}, {"b-header", "2"}, {"a-header", "1"}};
    req.body = "{}";
    auto r = kit::http::send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    auto got = server.requests().at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/v1/x?q=1");
    EXPECT_EQ(got.body, "{}");
    std::vector<std::string> names;
    for (auto& h : got.headers) names.push_back(h.first);
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("content-type"), pos("b-header"));
    EXPECT_LT(pos("b-header"), pos("a-header"));

    std::string streamed;
    long status = 0;
    auto s = kit::http::stream(
        req, [&](const kit::http::Response& h) { status = h.status; return true; },
        [&](std::string_view d) { streamed += d; return true; });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(streamed, "data: 1\n\ndata: 2\n\n");
}

TEST(Http, RefusedAndAbortedAreErrors) {
    kit::http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(testkit::refusing_port()) + "/";
    auto r = kit::http::send(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();

    testkit::FakeServer server;
    server.push(testkit::Reply::sse({"a", "b"}));
    req.url = server.url("/");
    auto s = kit::http::stream(req, [](const kit::http::Response&) { return false; },
                               [](std::string_view) { return true; });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "aborted");
}

TEST(Http, HeadersWithControlCharactersAreNeverSent) {
    testkit::FakeServer server;
    kit::http::Request req;
    req.url = server.url("/");
    for (const std::string& value : {std::string("Bearer t\r\nX-Injected: 1"), std::string("Bearer t\n"), std::string("a\0b", 3)}) {
        req.headers = {{"Authorization", value}};
        auto r = kit::http::send(req);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "the Authorization header holds a control character");
    }
    req.headers = {{"X-Bad\r\nName", "v"}};
    EXPECT_FALSE(kit::http::send(req).ok());
    EXPECT_TRUE(server.requests().empty());
    req.headers = {{"X-Tab", "a\tb"}};  // a tab is allowed inside a value
    server.push(testkit::Reply::json(200, "{}"));
    EXPECT_TRUE(kit::http::send(req).ok());
}

// libcurl's words for the usual failures, as a user reads them after "Couldn't reach …: ".
TEST(Http, ClientErrorsInPlainWords) {
    const struct {
        const char* error;
        const char* said;
    } cases[] = {
        {"Could not resolve host: api.github.com", "the address api.github.com could not be found"},
        {"Could not resolve proxy: proxy.lan", "the proxy proxy.lan could not be found"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "no connection could be made"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Could not connect to server", "no connection could be made"},
        {"CONNECT tunnel failed, response 502", "the proxy could not connect to the server (it answered 502)"},
        {"Received HTTP code 403 from proxy after CONNECT",
         "the proxy could not connect to the server (it answered 403)"},
        {"Recv failure: Connection reset by peer", "the connection was cut off"},
        {"Operation timed out after 30001 milliseconds with 0 bytes received", "the server did not answer in time"},
        {"SSL certificate problem: unable to get local issuer certificate",
         "the secure connection failed (SSL certificate problem: unable to get local issuer certificate)"},
        {"response body too large", "response body too large"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::http::plain_error(c.error), c.said) << c.error;
}

TEST(Http, OriginIsLibcurlsReading) {
    for (const auto& c : urltest::url_cases()) EXPECT_EQ(kit::http::origin(c.url), c.reads) << c.url;
    EXPECT_TRUE(kit::http::same_origin("https://ACCT.example:443/a", "https://acct.example/b?c"));
    EXPECT_FALSE(kit::http::same_origin("https://acct.example\\@evil.example/", "https://evil.example/"));
    EXPECT_EQ(kit::http::url_path("https://acct.example"), "/");
    EXPECT_EQ(kit::http::url_path("https://acct.example/a%20b/c?x#y"), "/a%20b/c");
    EXPECT_EQ(kit::http::origin_text("https://acct.example:8443/mcp?x#y"), "https://acct.example:8443");
    EXPECT_EQ(kit::http::origin_text("https://a.example?x"), "https://a.example");
    EXPECT_EQ(kit::http::origin_text("https://u@a.example/"), std::nullopt);
}

// The reading matches where the request really goes: each address names two loopback servers, and only
// the one origin() reads gets the request. The backslash form is refused because it reaches the second.
TEST(Http, RequestsGoWhereOriginSays) {
    testkit::FakeServer a, b;
    for (auto* s : {&a, &b}) s->on([](const testkit::Recorded&) { return testkit::Reply::json(200, "{}"); });
    const std::string pa = std::to_string(a.port()), pb = std::to_string(b.port());
    struct Case {
        std::string url;
        testkit::FakeServer* reached;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + pa + "#@127.0.0.1:" + pb + "/", &a},
        {"http://127.0.0.1:" + pa + "?@127.0.0.1:" + pb + "/", &a},
        {"http://127.0.0.1:" + pa + "\\@127.0.0.1:" + pb + "/", &b},
    };
    for (const auto& c : cases) {
        const std::size_t before_a = a.request_count(), before_b = b.request_count();
        kit::http::Request req;
        req.url = c.url;
        req.timeout = 10;
        ASSERT_TRUE(kit::http::send(req).ok()) << c.url;
        EXPECT_EQ(a.request_count() - before_a, c.reached == &a ? 1u : 0u) << c.url;
        EXPECT_EQ(b.request_count() - before_b, c.reached == &b ? 1u : 0u) << c.url;
        auto read = kit::http::origin(c.url);
        if (c.reached == &a) {
            ASSERT_TRUE(read) << c.url;
            EXPECT_EQ(read->port, a.port());
        } else {
            EXPECT_EQ(read, std::nullopt) << c.url;
        }
    }
}

// Whether an address is this machine is libcurl's reading of the host, never its spelling.
TEST(Http, LocalAddressesAsLibcurlReadsThem) {
    struct Case {
        std::string url;
        bool local;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8/", true},
        {"http://127.1/", true},             // libcurl reads 127.0.0.1
        {"http://2130706433/", true},        // and this too
        {"http://0x7f.0.0.1/", true},
        {"http://127.255.0.9/", true},
        {"http://0.0.0.0:8/", true},         // what many local servers print as their address
        {"http://0/", true},
        {"http://[::1]:8/", true},
        {"http://[::]:8/", true},
        {"http://[::ffff:127.0.0.1]:8/", true},
        {"http://[0:0:0:0:0:ffff:7f00:1]/", true},
        {"http://localhost:8/", true},
        {"http://LocalHost./", true},
        {"http://localhost.:8/", true},
        {"http://foo.localhost:8/", true},
        {"http://a.b.localhost./", true},
        {"http://127.0.0.1./", true},
        {"http://127.1./", true},            // the resolver reads these short forms as loopback too
        {"http://2130706433.:8/", true},
        {"http://0x7f.1./", true},
        {"localhost:8/", true},              // no scheme: libcurl guesses one and goes here
        {"127.0.0.1:8/a", true},
        {"LOCALHOST./x", true},
        {"http://127.1.example/", false},
        {"http://1.2.3.4.5/", false},
        {"http://user:pw@127.0.0.1/", true},  // where it goes, whatever else the URL holds
        {"http://127.example.invalid/", false},
        {"http://127.0.0.1.example/", false},
        {"http://0.example/", false},
        {"http://localhost.example/", false},
        {"http://notlocalhost/", false},
        {"http://[::ffff:8.8.8.8]/", false},
        {"http://[2001:db8::1]/", false},
        {"https://example.com/", false},
        {"http://128.0.0.1/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::http::is_local(c.url), c.local) << c.url;
}

// A name is this machine's when every address the resolver gives it is; no lookup is made without one.
TEST(Http, ANameIsLocalWhenAllItsAddressesAre) {
    const std::map<std::string, std::vector<std::string>> hosts = {
        {"myhost", {"127.0.1.1"}},
        {"dual.test", {"127.0.0.1", "::1"}},
        {"mixed.test", {"127.0.0.1", "192.0.2.7"}},
        {"far.test", {"192.0.2.7"}},
        {"mapped.test", {"::ffff:127.0.0.1"}},
    };
    std::vector<std::string> asked;
    const kit::http::Resolver resolver = [&](const std::string& name) {
        asked.push_back(name);
        auto it = hosts.find(name.ends_with('.') ? name.substr(0, name.size() - 1) : name);
        return it == hosts.end() ? std::vector<std::string>{} : it->second;
    };
    const std::pair<std::string, bool> cases[] = {
        {"http://myhost:8/", true},       {"http://myhost./", true},     {"myhost:8/x", true},
        {"http://dual.test/", true},      {"http://mapped.test/", true}, {"http://mixed.test/", false},
        {"http://far.test/", false},      {"http://nowhere.test/", false},
    };
    for (const auto& [url, local] : cases) {
        EXPECT_EQ(kit::http::is_local(url, resolver), local) << url;
        EXPECT_FALSE(kit::http::is_local(url)) << url << ": looked up without a resolver";
    }
    // Addresses and localhost are read, never looked up.
    asked.clear();
    for (const char* url : {"http://127.1./", "http://localhost/", "http://[::1]/", "http://2130706433./"})
        EXPECT_TRUE(kit::http::is_local(url, resolver)) << url;
    EXPECT_TRUE(asked.empty());
}

namespace {

// A proxy that answers every request itself and keeps what it was asked: where a request went shows.
struct ProxyFixture {
    testkit::FakeServer proxy, server;
    testkit::EnvGuard env;
    // This machine's host name as /etc/hosts might give it, and a name elsewhere.
    kit::http::Resolver resolver = [](const std::string& name) {
        if (name == "myhost" || name == "myhost.") return std::vector<std::string>{"127.0.0.1"};
        if (name == "mixed.test") return std::vector<std::string>{"127.0.0.1", "192.0.2.7"};
        return std::vector<std::string>{};
    };
    ProxyFixture() {
        proxy.on([](const testkit::Recorded&) { return testkit::Reply::json(200, "\"proxy\""); });
        server.on([](const testkit::Recorded&) { return testkit::Reply::json(200, "\"server\""); });
        const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port());
        env.set("http_proxy", at).set("https_proxy", at).unset("NO_PROXY").unset("no_proxy").unset("ALL_PROXY")
            .unset("all_proxy");
    }
    kit::Result<kit::http::Response> get(const std::string& url) {
        kit::http::Request req;
        req.url = url;
        req.timeout = 20;
        req.follow_redirects = true;
        req.headers = {{"Authorization", "Bearer secret"}, {"X-Api-Key", "key-1"}};
        req.resolver = resolver;
        return kit::http::send(req);
    }
};

bool ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// With a proxy set, every spelling of this machine goes straight to it with its credentials, read as
// libcurl reads the request (a missing scheme guessed, short numeric forms); so does a name whose
// addresses are all this machine's. Any other name goes to the proxy.
TEST(Http, ThisMachineIsNeverReachedThroughTheProxy) {
    ProxyFixture f;
    const std::string port = std::to_string(f.server.port());
    std::vector<std::string> direct = {"http://127.0.0.1:" + port + "/a", "http://0.0.0.0:" + port + "/a",
                                       "http://localhost:" + port + "/a", "http://localhost.:" + port + "/a",
                                       "http://foo.localhost:" + port + "/a", "http://127.0.0.1.:" + port + "/a",
                                       "localhost:" + port + "/a", "127.0.0.1:" + port + "/a",
                                       "http://127.1.:" + port + "/a", "http://2130706433.:" + port + "/a",
                                       "http://myhost:" + port + "/a", "myhost.:" + port + "/a"};
    if (ipv6_loopback()) direct.push_back("http://[::ffff:127.0.0.1]:" + port + "/a");
    for (const auto& url : direct) {
        const std::size_t before = f.server.request_count();
        auto r = f.get(url);
        ASSERT_TRUE(r.ok()) << url << ": " << r.error();
        EXPECT_EQ(r->body, "\"server\"") << url;
        ASSERT_EQ(f.server.request_count(), before + 1) << url;
        EXPECT_EQ(f.server.requests().back().header("authorization"), "Bearer secret") << url;
    }
    EXPECT_EQ(f.proxy.request_count(), 0u);

    // A name with any address elsewhere, or none, is the proxy's to look up.
    for (const std::string url : {"http://127.example.invalid:" + port + "/b", "http://mixed.test:" + port + "/b"}) {
        const std::size_t before = f.proxy.request_count();
        auto r = f.get(url);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->body, "\"proxy\"") << url;
        ASSERT_EQ(f.proxy.request_count(), before + 1) << url;
        EXPECT_EQ(f.proxy.requests().back().path, url);
    }
}

// The proxy is decided for each request of a redirect chain: a local server that sends the client
// elsewhere does not take the proxy out of the way, and the credentials stay with their origin.
TEST(Http, EveryRedirectGetsItsOwnProxyDecision) {
    ProxyFixture f;
    testkit::FakeServer second;
    second.on([](const testkit::Recorded&) { return testkit::Reply::json(200, "\"second\""); });
    const std::string outside = "http://127.example.invalid:" + std::to_string(second.port()) + "/far";
    const std::string local_second = "http://localhost:" + std::to_string(second.port()) + "/near";
    testkit::FakeServer first;
    first.on([&](const testkit::Recorded& rec) {
        testkit::Reply r;
        r.status = rec.path == "/out" ? 302 : rec.path == "/post" ? 303 : 307;
        r.headers = {{"Location", rec.path == "/in" ? local_second : rec.path == "/self" ? "/again?x=1" : outside}};
        if (rec.path == "/again?x=1") return testkit::Reply::json(200, "\"first\"");
        return r;
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(first.port());

    // Out: the second request goes to the proxy, without the Authorization header.
    auto r = f.get(base + "/out");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "\"proxy\"");
    EXPECT_EQ(r->effective_url, outside);
    ASSERT_EQ(f.proxy.request_count(), 1u);
    EXPECT_EQ(f.proxy.requests()[0].path, outside);
    EXPECT_EQ(f.proxy.requests()[0].header("authorization"), std::nullopt);
    EXPECT_EQ(f.proxy.requests()[0].header("x-api-key"), std::nullopt) << "every header the caller set stays";
    EXPECT_EQ(second.request_count(), 0u);

    // In: another local origin is reached directly, also without the credentials of the first.
    r = f.get(base + "/in");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "\"second\"");
    ASSERT_EQ(second.request_count(), 1u);
    EXPECT_EQ(second.requests()[0].header("authorization"), std::nullopt);
    EXPECT_EQ(second.requests()[0].header("x-api-key"), std::nullopt);
    EXPECT_EQ(f.proxy.request_count(), 1u);

    // Same origin: a relative Location keeps the credentials.
    r = f.get(base + "/self");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "\"first\"");
    EXPECT_EQ(first.requests().back().header("authorization"), "Bearer secret");
    EXPECT_EQ(first.requests().back().header("x-api-key"), "key-1");

    // A 303 after a POST goes on as a GET without the body; a stream sees only the last reply.
    kit::http::Request post;
    post.method = "POST";
    post.url = base + "/post";
    post.body = "x=1";
    post.follow_redirects = true;
    std::vector<long> heads;
    std::string body;
    auto s = kit::http::stream(
        post, [&](const kit::http::Response& h) { return heads.push_back(h.status), true; },
        [&](std::string_view d) { return body.append(d), true; });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(heads, std::vector<long>{200});
    EXPECT_EQ(body, "\"proxy\"");
    EXPECT_EQ(f.proxy.requests().back().method, "GET");
    EXPECT_EQ(f.proxy.requests().back().body, "");
}

// What may be shown of a server's address: no user information, query or fragment, however spelled,
// as libcurl reads the address for a request.
TEST(Http, PublicUrlDropsCredentials) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://alice:SECRET@mcp.example.com/mcp?key=SECRET", "https://mcp.example.com/mcp"},
        {"https://alice@mcp.example.com:8443", "https://mcp.example.com:8443"},
        {"https://alice:SECRET\\@mcp.example.com/", "https://mcp.example.com"},
        {"http://127.0.0.1:8?@evil/", "http://127.0.0.1:8"},
        {"https://mcp.example.com/users/@me#a@SECRET", "https://mcp.example.com/users/@me"},
        {"alice:SECRET@mcp.example.com/mcp", "http://mcp.example.com/mcp"},
        {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp"},
        // Forms libcurl reads with user information although they do not look like it.
        {"https:/u:SECRET@mcp.example.com", "https://mcp.example.com"},
        {"http:///u:SECRET@mcp.example.com/x", "http://mcp.example.com/x"},
        {"HTTPS:/SECRET@mcp.example.com", "https://mcp.example.com"},
        {"u:SECRET@mcp.example.com/a://b", "http://mcp.example.com/a://b"},
        {"https://u:SECRET;opt@mcp.example.com/", "https://mcp.example.com"},
        // What libcurl cannot read (nor send): nothing before the last "@" ahead of the path.
        {"https://a:SECRET@c@mcp.example.com/x@y", "https://mcp.example.com/x@y"},
        {"https://u:SECRET@[::1/", "https://[::1/"},
        {"", ""},
    };
    constexpr unsigned kRequestFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    auto read = [&](std::string_view url, CURLUPart part, unsigned flags = 0) -> std::optional<std::string> {
        CURLU* h = curl_url();
        std::optional<std::string> out;
        char* got = nullptr;
        if (curl_url_set(h, CURLUPART_URL, std::string(url).c_str(), kRequestFlags) == CURLUE_OK &&
            curl_url_get(h, part, &got, flags) == CURLUE_OK && got)
            out = got;
        curl_free(got);
        curl_url_cleanup(h);
        return out;
    };
    for (const auto& [url, shown] : cases) {
        SCOPED_TRACE(url);
        const std::string got = kit::http::public_url(url);
        EXPECT_EQ(got, shown);
        EXPECT_EQ(got.find("SECRET"), std::string::npos);
        // libcurl reads what is shown as the same server, with nothing of the rest.
        if (!read(url, CURLUPART_HOST)) continue;
        EXPECT_EQ(read(got, CURLUPART_HOST), read(url, CURLUPART_HOST));
        EXPECT_EQ(read(got, CURLUPART_PORT, CURLU_DEFAULT_PORT), read(url, CURLUPART_PORT, CURLU_DEFAULT_PORT));
        for (CURLUPart p : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
            EXPECT_EQ(read(got, p), std::nullopt) << p;
    }
}

TEST(Http, UrlEncoding) {
    EXPECT_EQ(kit::http::url_encode("a b&c/é"), "a%20b%26c%2F%C3%A9");
    EXPECT_EQ(kit::http::url_decode("a%20b+c%2f%zz"), "a b c/%zz");
}

TEST(Http, RequestTargetOfALoopbackRequest) {
    struct Case {
        std::string_view request, target;
    };
    const Case cases[] = {
        {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=1"},
        {"  GET\t\t/a  HTTP/1.1", "/a"},
        {"GET\xc2\xa0/nbsp HTTP/1.1", "/nbsp"},  // Unicode white space separates words too
        {"GET", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::http::request_target(c.request), c.target) << c.request;
}
