#include "kit/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "kit/fill.hpp"
#include "kit/library.hpp"
#include "kit/utf8.hpp"

namespace kit::http {

namespace {

// libcurl and the two dozen libraries it brings (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH…) are opened by
// the first exchange or URL reading, on whichever thread needs them first, not before `main`.
struct Curl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_free) free;
};

// The soname of libcurl's ABI, unchanged since 2006; tests name a file that is not there.
std::string& library_file() {
    static std::string file = "libcurl.so.4";
    return file;
}

const Result<Curl>& curl_lib() {
    static const Result<Curl> lib = []() -> Result<Curl> {
        const std::string file = library_file();
        auto h = library::open(file);
        if (!h) return err(std::string(LOAD_FAILED) + h.error());
        Curl c{};
        using library::bind;
        const bool all = bind(*h, "curl_global_init", c.global_init) && bind(*h, "curl_easy_init", c.easy_init) &&
                         bind(*h, "curl_easy_setopt", c.easy_setopt) && bind(*h, "curl_easy_getinfo", c.easy_getinfo) &&
                         bind(*h, "curl_easy_perform", c.easy_perform) &&
                         bind(*h, "curl_easy_cleanup", c.easy_cleanup) &&
                         bind(*h, "curl_easy_strerror", c.easy_strerror) &&
                         bind(*h, "curl_slist_append", c.slist_append) &&
                         bind(*h, "curl_slist_free_all", c.slist_free_all) && bind(*h, "curl_url", c.url) &&
                         bind(*h, "curl_url_cleanup", c.url_cleanup) && bind(*h, "curl_url_get", c.url_get) &&
                         bind(*h, "curl_url_set", c.url_set) && bind(*h, "curl_free", c.free);
        if (!all) return err(std::string(LOAD_FAILED) + file + " lacks a function");
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return lib;
}

// Only where curl_lib() has been seen to load.
const Curl& api() {
    return *curl_lib();
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

struct UrlHandle {
    CURLU* h = curl_lib() ? api().url() : nullptr;
    ~UrlHandle() {
        if (h) api().url_cleanup(h);
    }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        if (api().url_get(h, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string v(out);
        api().free(out);
        return v;
    }
};

// The URL parsed the way an absolute address is checked: a scheme libcurl knows, a host, no user info.
std::unique_ptr<UrlHandle> parse_absolute(std::string_view url) {
    auto u = std::make_unique<UrlHandle>();
    if (!u->h || url.find('\0') != std::string_view::npos) return nullptr;
    if (api().url_set(u->h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return nullptr;
    if (u->part(CURLUPART_USER) || u->part(CURLUPART_PASSWORD) || u->part(CURLUPART_ZONEID)) return nullptr;
    auto host = u->part(CURLUPART_HOST);
    if (!host || host->empty()) return nullptr;
    return u;
}

// The flags libcurl itself parses a request's URL with: a URL without a scheme ("localhost:8080/")
// gets the one libcurl guesses.
constexpr unsigned REQUEST_FLAGS = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

// The URL as a request reads it; the same handle is given to libcurl, so the request goes exactly
// where the checks made of it say.
std::unique_ptr<UrlHandle> parse_request(std::string_view url) {
    auto u = std::make_unique<UrlHandle>();
    if (!u->h || url.find('\0') != std::string_view::npos ||
        api().url_set(u->h, CURLUPART_URL, std::string(url).c_str(), REQUEST_FLAGS) != CURLUE_OK)
        return nullptr;
    return u;
}

// The host and port a request to this URL goes to, user information or not.
std::optional<std::pair<std::string, std::string>> url_host(const UrlHandle& u) {
    auto host = u.part(CURLUPART_HOST);
    auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port) return std::nullopt;
    return std::pair{*host, *port};
}

bool is_redirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Exchange {
    Response resp;
    const OnHead* on_head = nullptr;
    const OnData* on_data = nullptr;
    bool collect = false;
    std::size_t max_body = 0;
    bool head_sent = false;
    bool aborted = false;
    bool too_big = false;
    bool idle = false;
    CURL* curl = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* stop = nullptr;
    long idle_timeout = 0;
    curl_off_t seen_down = -1, seen_up = -1;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();

    bool follow = false;      // a redirect is followed by the caller, one request at a time
    bool redirected = false;  // this reply is such a redirect: nobody sees it

    bool send_head() {
        if (head_sent) return !redirected;
        head_sent = true;
        api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
        if (follow && is_redirect(resp.status) && resp.header("location")) {
            redirected = true;
            return false;
        }
        long version = 0;
        api().easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
        resp.http_version = version == CURL_HTTP_VERSION_1_0   ? 10
                            : version == CURL_HTTP_VERSION_1_1 ? 11
                            : version == CURL_HTTP_VERSION_2_0 ? 20
                            : version == CURL_HTTP_VERSION_3   ? 30
                                                               : 0;
        if (on_head && *on_head && !(*on_head)(resp)) {
            aborted = true;
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        ex->resp.headers.clear();  // a new response (after 100-continue or a redirect)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        ex->resp.headers.emplace_back(lower(strip(line.substr(0, colon))), strip(line.substr(colon + 1)));
    }
    return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view chunk(data, size * n);
    if (!ex->send_head()) return 0;  // aborted, or a redirect whose body nobody reads
    if (ex->collect) {
        if (ex->max_body && ex->resp.body.size() + chunk.size() > ex->max_body) {
            ex->too_big = true;
            return 0;
        }
        ex->resp.body.append(chunk);
        return chunk.size();
    }
    if (ex->on_data && *ex->on_data && !(*ex->on_data)(chunk)) {
        ex->aborted = true;
        return 0;
    }
    return chunk.size();
}

// Called by curl often, and about once a second while nothing moves: the place to notice a dead
// connection (nothing received for the idle limit, however slow a live stream is) and a cancel request.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(user);
    if ((ex->cancel && ex->cancel->load()) || (ex->stop && ex->stop->load())) {
        ex->aborted = true;
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    if (down != ex->seen_down || up != ex->seen_up) {
        ex->seen_down = down;
        ex->seen_up = up;
        ex->last_activity = now;
    } else if (ex->idle_timeout > 0 && now - ex->last_activity >= std::chrono::seconds(ex->idle_timeout)) {
        ex->idle = true;
        return 1;
    }
    return 0;
}

// Where a request to this URL connects when it bypasses the proxy: nothing for an address that is not
// this machine's; else the addresses a local name is pinned to (empty for an address literal). Names
// are looked up only with a resolver.
std::optional<std::vector<std::string>> local_target(const UrlHandle& u, const Resolver& resolver);
// The system's resolver, asked only while a proxy is set in the environment (otherwise nothing would
// go through one, and libcurl makes its own lookup).
Resolver proxy_resolver(const Request& req);
Result<std::string> resolve_reference(const std::string& base, std::string_view reference);

using Clock = std::chrono::steady_clock;

// One request, redirects not followed: the proxy is decided for this URL alone.
Result<Response> perform_one(const Request& req, Exchange& ex, std::optional<Clock::time_point> deadline) {
    if (auto why = refused_header(req.headers)) return err(*why);
    if (!curl_lib()) return err(curl_lib().error());
    CURL* c = api().easy_init();
    if (!c) return err("failed to start the HTTP client");
    ex.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // Parsed once: libcurl sends to the very reading that the proxy decision below is made from. What
    // this cannot parse, libcurl would not either: it reports its own error.
    auto url = parse_request(req.url);
    if (url)
        api().easy_setopt(c, CURLOPT_CURLU, url->h);
    else
        api().easy_setopt(c, CURLOPT_URL, req.url.c_str());
    api().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, req.connect_timeout);
    if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        api().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    ex.cancel = req.cancel;
    ex.stop = req.stop;
    ex.idle_timeout = req.idle_timeout;
    ex.last_activity = std::chrono::steady_clock::now();
    api().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api().easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    api().easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    api().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // This machine is never reached through a proxy (it would see the request's credentials), and a
    // local name is pinned to this machine's addresses, so no lookup can send it elsewhere.
    curl_slist* pinned = nullptr;
    std::optional<std::vector<std::string>> local;
    if (url) local = local_target(*url, proxy_resolver(req));
    if (local) {
        api().easy_setopt(c, CURLOPT_PROXY, "");
        if (auto at = url_host(*url); at && !local->empty()) {
            std::string addresses;
            for (const auto& a : *local)
                addresses += (addresses.empty() ? "" : ",") + (a.find(':') != std::string::npos && !a.starts_with('[') ? "[" + a + "]" : a);
            // With and without a final dot: the resolver's cache may hold either spelling.
            std::string name = at->first;
            if (name.ends_with('.')) name.pop_back();
            for (const std::string& n : {name, name + "."})
                pinned = api().slist_append(pinned, (n + ":" + at->second + ":" + addresses).c_str());
            api().easy_setopt(c, CURLOPT_RESOLVE, pinned);
        }
    }
    if (req.method == "GET") {
        api().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        api().easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method != "POST") api().easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        api().easy_setopt(c, CURLOPT_POST, 1L);
        api().easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        api().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_slist* hdrs = nullptr;
    bool has_expect = false;
    for (const auto& [k, v] : req.headers) {
        std::string line = k + ": " + v;
        if (v.empty()) line = k + ";";
        if (lower(k) == "expect") has_expect = true;
        hdrs = api().slist_append(hdrs, line.c_str());
    }
    if (!has_expect) hdrs = api().slist_append(hdrs, "Expect:");
    api().easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    api().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api().easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    api().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    api().easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    CURLcode rc = api().easy_perform(c);
    if (rc == CURLE_OK || ex.redirected) {
        ex.send_head();
        char* eff = nullptr;
        if (api().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) ex.resp.effective_url = eff;
    }
    api().easy_cleanup(c);
    api().slist_free_all(hdrs);
    api().slist_free_all(pinned);
    if (ex.redirected) return std::move(ex.resp);
    if (ex.aborted) return err("aborted");
    if (ex.idle)
        return err("no data received for " +
                   kit::count(static_cast<std::uint64_t>(req.idle_timeout), {"second", "seconds"}));
    if (ex.too_big) return err("response body too large");
    if (rc == CURLE_OPERATION_TIMEDOUT && req.timed_out) req.timed_out->store(true);
    if (rc != CURLE_OK) return err(errbuf[0] ? std::string(errbuf) : std::string(api().easy_strerror(rc)));
    return std::move(ex.resp);
}

constexpr int MAX_REDIRECTS = 10;

// The request, then each redirect as a request of its own (when asked to follow them), so every hop
// gets its own proxy decision. As libcurl would: web schemes only, at most 10 hops, a 303 (and a 301 or
// 302 after a POST) continues as a GET. No header the caller set goes on to another origin: any of them
// may carry a key (an API key header, a signed token), not only the ones named for credentials.
Result<Response> perform(const Request& first, Exchange& ex) {
    std::optional<Clock::time_point> deadline;
    if (first.timeout > 0) deadline = Clock::now() + std::chrono::seconds(first.timeout);
    Request req = first;
    for (int hops = 0;; ++hops) {
        Exchange hop;
        hop.on_head = ex.on_head;
        hop.on_data = ex.on_data;
        hop.collect = ex.collect;
        hop.max_body = ex.max_body;
        hop.follow = first.follow_redirects;
        auto r = perform_one(req, hop, deadline);
        if (!r || !hop.redirected) return r;
        if (hops == MAX_REDIRECTS)
            return err("Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed");
        auto next = resolve_reference(req.url, *r->header("location"));
        if (!next) return err(next.error());
        const long status = r->status;
        if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
            if (req.method != "HEAD") req.method = "GET";
            req.body.clear();
        }
        if (!same_origin(req.url, *next)) req.headers.clear();
        req.url = std::move(*next);
        if (deadline && Clock::now() >= *deadline) {
            if (first.timed_out) first.timed_out->store(true);
            return err("Operation timed out after following a redirect");
        }
    }
}

}  // namespace

std::optional<std::string> refused_header(const Headers& headers) {
    auto control = [](std::string_view s) {
        return std::any_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
    };
    for (const auto& [k, v] : headers)
        if (control(k) || control(v)) return "the " + k + " header holds a control character";  // never the value: it may be a key
    return std::nullopt;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return std::nullopt;
}

Result<Response> send(const Request& req) {
    Exchange ex;
    ex.collect = true;
    ex.max_body = req.max_body;
    return perform(req, ex);
}

Result<Response> stream(const Request& req, const OnHead& on_head, const OnData& on_data) {
    Exchange ex;
    ex.on_head = &on_head;
    ex.on_data = &on_data;
    return perform(req, ex);
}

namespace {

// An address of this machine: loopback, "this host" (0.0.0.0/8, ::), IPv4 in IPv6, or an address of
// one of its network interfaces.
bool local_v4(const in_addr& a) {
    const std::uint32_t v = ntohl(a.s_addr);
    return (v >> 24) == 127 || (v >> 24) == 0;
}

bool interface_address(int family, const void* addr) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    for (ifaddrs* i = all; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family) continue;
        if (family == AF_INET)
            found = std::memcmp(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, addr, sizeof(in_addr)) == 0;
        else
            found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, addr, sizeof(in6_addr)) == 0;
    }
    ::freeifaddrs(all);
    return found;
}

bool local_address(std::string_view literal) {
    const std::string text(literal);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return local_v4(v4) || interface_address(AF_INET, &v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return local_v4(v4) || interface_address(AF_INET, &v4);
    }
    return interface_address(AF_INET6, &v6);
}

// The resolver's own reading of a name made of numbers ("127.1", "2130706433", "0x7f.1"), which it
// takes for an IPv4 address without a lookup; the address as text.
std::optional<std::string> numeric_v4(const std::string& name) {
    in_addr a{};
    if (name.empty() || ::inet_aton(name.c_str(), &a) == 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {0};
    if (!::inet_ntop(AF_INET, &a, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

std::vector<std::string> system_lookup(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        const void* at = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                         : a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                                    : nullptr;
        if (at && ::inet_ntop(a->ai_family, at, text, sizeof text)) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return out;
}

bool proxy_in_environment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

Resolver proxy_resolver(const Request& req) {
    if (!proxy_in_environment()) return {};
    return req.resolver ? req.resolver : Resolver(system_lookup);
}

std::optional<std::vector<std::string>> local_target(const UrlHandle& u, const Resolver& resolver) {
    auto at = url_host(u);
    if (!at || at->first.empty()) return std::nullopt;
    std::string h = lower(at->first);
    if (h.front() == '[' && h.back() == ']') {
        if (local_address(std::string_view(h).substr(1, h.size() - 2))) return std::vector<std::string>{};
        return std::nullopt;
    }
    if (local_address(h)) return std::vector<std::string>{};
    // A name: the resolver would read these as the address or as this machine, so they are pinned there.
    if (h.back() == '.') h.pop_back();
    if (h.empty()) return std::nullopt;
    if (auto v4 = numeric_v4(h)) {
        if (local_address(*v4)) return std::vector<std::string>{*v4};
        return std::nullopt;
    }
    if (h == "localhost" || h.ends_with(".localhost")) return std::vector<std::string>{"127.0.0.1", "[::1]"};
    // Any other name is this machine's when every address it has is (a host name in /etc/hosts): it
    // is connected to exactly the addresses looked at, so a second lookup cannot send it elsewhere.
    if (!resolver) return std::nullopt;
    std::vector<std::string> addresses = resolver(at->first);
    if (addresses.empty() || !std::all_of(addresses.begin(), addresses.end(), [](const std::string& a) { return local_address(a); }))
        return std::nullopt;
    return addresses;
}

}  // namespace

void prepare() {
    (void)curl_lib();
}

Status load() {
    if (const auto& lib = curl_lib(); !lib) return err(lib.error());
    return {};
}

void use_library(std::string file) {
    library_file() = std::move(file);
}

std::string plain_error(std::string_view error) {
    constexpr std::string_view NO_HOST = "Could not resolve host: ";
    constexpr std::string_view NO_PROXY = "Could not resolve proxy: ";
    auto has = [&](std::string_view part) { return error.find(part) != std::string_view::npos; };
    if (error.starts_with(NO_HOST))
        return "the address " + std::string(error.substr(NO_HOST.size())) + " could not be found";
    if (error.starts_with(NO_PROXY))
        return "the proxy " + std::string(error.substr(NO_PROXY.size())) + " could not be found";
    // The proxy answered the tunnel request with an error status of its own (libcurl 7.88 and older
    // spellings).
    constexpr std::string_view TUNNEL = "CONNECT tunnel failed, response ";
    constexpr std::string_view TUNNEL_OLD = "Received HTTP code ";
    if (error.starts_with(TUNNEL))
        return "the proxy could not connect to the server (it answered " + std::string(error.substr(TUNNEL.size())) +
               ")";
    if (error.starts_with(TUNNEL_OLD) && has(" from proxy after CONNECT"))
        return "the proxy could not connect to the server (it answered " +
               std::string(error.substr(TUNNEL_OLD.size(), error.find(' ', TUNNEL_OLD.size()) - TUNNEL_OLD.size())) +
               ")";
    if (has("Couldn't connect to server") || has("Could not connect to server") || error.starts_with("Failed to connect"))
        return "no connection could be made";
    if (has("Connection reset")) return "the connection was cut off";
    if (has("timed out") || has("Timeout was reached")) return "the server did not answer in time";
    if (has("SSL") || has("certificate")) return "the secure connection failed (" + std::string(error) + ")";
    return std::string(error);
}

bool is_local(std::string_view url, const Resolver& resolver) {
    auto u = parse_request(url);
    return u && local_target(*u, resolver).has_value();
}

namespace {

// A reference (a redirect's Location) resolved against the URL it came from, as libcurl would.
Result<std::string> resolve_reference(const std::string& base, std::string_view reference) {
    UrlHandle u;
    if (!u.h || reference.find('\0') != std::string_view::npos ||
        api().url_set(u.h, CURLUPART_URL, base.c_str(), REQUEST_FLAGS) != CURLUE_OK ||
        api().url_set(u.h, CURLUPART_URL, std::string(reference).c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return err("a redirect to an address that cannot be read");
    auto scheme = lower(u.part(CURLUPART_SCHEME).value_or(""));
    if (scheme != "http" && scheme != "https")
        return err("Protocol \"" + scheme + "\" not supported or disabled in libcurl");
    auto url = u.part(CURLUPART_URL);
    if (!url) return err("a redirect to an address that cannot be read");
    return *url;
}

}  // namespace

std::optional<Origin> origin(std::string_view url) {
    auto u = parse_absolute(url);
    if (!u) return std::nullopt;
    auto scheme = u->part(CURLUPART_SCHEME);
    auto host = u->part(CURLUPART_HOST);
    auto port = u->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    Origin o;
    o.scheme = lower(*scheme);
    o.host = lower(*host);
    char* end = nullptr;
    o.port = std::strtol(port->c_str(), &end, 10);
    if (end == port->c_str() || *end) return std::nullopt;
    return o;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto x = origin(a);
    auto y = origin(b);
    return x && y && *x == *y;
}

std::optional<std::string> url_path(std::string_view url) {
    auto u = parse_absolute(url);
    if (!u) return std::nullopt;
    return u->part(CURLUPART_PATH);
}

std::optional<std::string> origin_text(std::string_view url) {
    auto u = parse_absolute(url);
    if (!u) return std::nullopt;
    for (CURLUPart p : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        if (api().url_set(u->h, p, nullptr, 0) != CURLUE_OK) return std::nullopt;
    auto text = u->part(CURLUPART_URL);
    if (!text) return std::nullopt;
    while (text->ends_with('/')) text->pop_back();
    return text;
}

std::string public_url(std::string_view url) {
    // Read as the request reads it, so whatever libcurl would send as user information is dropped
    // however it is spelled.
    if (auto u = parse_request(url)) {
        bool cleared = true;
        for (CURLUPart p : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
            cleared = cleared && api().url_set(u->h, p, nullptr, 0) == CURLUE_OK;
        auto text = cleared ? u->part(CURLUPART_URL) : std::nullopt;
        if (text) {
            if (u->part(CURLUPART_PATH) == "/" && text->ends_with('/')) text->pop_back();
            return *text;
        }
    }
    // An address the request cannot read either: nothing before the last "@" ahead of the path.
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    return std::string(url.substr(0, start)) + std::string(url.substr(at == std::string_view::npos ? start : start + at + 1));
}

std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string_view request_target(std::string_view text) {
    auto w = utf8::words(text, 2);
    return w.size() == 2 ? w[1] : std::string_view();
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == name)
            return utf8::make_valid(url_decode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace kit::http
