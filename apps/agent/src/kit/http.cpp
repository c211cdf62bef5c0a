#include "kit/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "kit/utf8.hpp"

namespace kit::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
        long version = 0;
        curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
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
    if (!ex->send_head()) return 0;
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

bool is_loopback(std::string_view url);

Result<Response> perform(const Request& req, Exchange& ex) {
    if (auto why = refused_header(req.headers)) return err(*why);
    global_init();
    CURL* c = curl_easy_init();
    if (!c) return err("failed to start the HTTP client");
    ex.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, req.connect_timeout);
    if (req.timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, req.timeout);
    ex.cancel = req.cancel;
    ex.stop = req.stop;
    ex.idle_timeout = req.idle_timeout;
    ex.last_activity = std::chrono::steady_clock::now();
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Only web schemes, for the first request and for every redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (is_loopback(req.url)) curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_slist* hdrs = nullptr;
    bool has_expect = false;
    for (const auto& [k, v] : req.headers) {
        std::string line = k + ": " + v;
        if (v.empty()) line = k + ";";
        if (lower(k) == "expect") has_expect = true;
        hdrs = curl_slist_append(hdrs, line.c_str());
    }
    if (!has_expect) hdrs = curl_slist_append(hdrs, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        ex.send_head();
        char* eff = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) ex.resp.effective_url = eff;
    }
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    if (ex.aborted) return err("aborted");
    if (ex.idle) return err("no data received for " + std::to_string(req.idle_timeout) + " seconds");
    if (ex.too_big) return err("response body too large");
    if (rc != CURLE_OK) return err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return std::move(ex.resp);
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

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string v(out);
        curl_free(out);
        return v;
    }
};

// The URL parsed the way an absolute address is checked: a scheme libcurl knows, a host, no user info.
std::unique_ptr<UrlHandle> parse_absolute(std::string_view url) {
    auto u = std::make_unique<UrlHandle>();
    if (!u->h || url.find('\0') != std::string_view::npos) return nullptr;
    if (curl_url_set(u->h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return nullptr;
    if (u->part(CURLUPART_USER) || u->part(CURLUPART_PASSWORD) || u->part(CURLUPART_ZONEID)) return nullptr;
    auto host = u->part(CURLUPART_HOST);
    if (!host || host->empty()) return nullptr;
    return u;
}

// The host the request goes to, user information or not, as libcurl reads the URL.
bool is_loopback(std::string_view url) {
    UrlHandle u;
    if (!u.h || url.find('\0') != std::string_view::npos ||
        curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return false;
    std::string host = lower(u.part(CURLUPART_HOST).value_or(""));
    return host.starts_with("127.") || host == "localhost" || host == "[::1]";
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
        if (curl_url_set(u->h, p, nullptr, 0) != CURLUE_OK) return std::nullopt;
    auto text = u->part(CURLUPART_URL);
    if (!text) return std::nullopt;
    while (text->ends_with('/')) text->pop_back();
    return text;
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
