// The MCP sign-in: discovery, registration, PKCE, the loopback callback and the token file.
#include "mcp/auth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "chatgpt/signin.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "mcp/texts.hpp"

namespace mcp {

using kit::json;
namespace T = auth_texts;

namespace {

// This is 10 × 1024 × 1024 bytes, the cap on each reply body that is parsed as JSON: metadata,
// registration and token exchange.
constexpr std::size_t kMaxDocument = 10'485'760;
constexpr std::size_t kCallbackReadMax = 8192;
// Seconds to sleep after an accept that returned no connection; it is also about the longest delay
// before a waiting browser is noticed.
constexpr double kPollInterval = 0.2;
// The requests of the flow are bounded so a silent server cannot hold the sign-in thread for ever.
constexpr long kRequestTimeout = 60;
// The question mark is part of the match, so a request for the bare path without a query gets the
// 404 and does not end the wait.
constexpr std::string_view kCallbackPrefix = "/callback?";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

bool success(long status) { return status >= 200 && status <= 299; }

// Accepts space, tab and the codes 33 to 126; control characters and bytes of 127 or more fail the
// whole string. An empty string passes.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == ' ' || c == '\t' || (c > 32 && c < 127))) return false;
    return true;
}

std::string status_text(long status) { return "HTTP " + std::to_string(status); }

using kit::fs::Fd;

// Reads errno, so it has to be called straight after the failing system call, before anything else
// can overwrite the value.
std::string os_error() { return kit::fs::errno_text(errno); }

// One send may take only part of the data, so the loop drops what was accepted and goes on with
// the rest. An error or an expired send timeout ends it without a report. MSG_NOSIGNAL makes a
// closed peer an ordinary error here instead of a SIGPIPE.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The resource-metadata address named by a www-authenticate header, if any.
std::optional<std::string> resource_metadata_url(const kit::http::Response& resp) {
    auto value = resp.header("www-authenticate");
    if (!value || !visible_ascii(*value)) return std::nullopt;
    constexpr std::string_view key = "resource_metadata=\"";
    auto at = value->find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + key.size();
    // Takes the text up to the closing quote. Without one, find gives npos and the oversized count
    // is clamped by substr, so the rest of the header is taken.
    return value->substr(start, value->find('"', start) - start);
}

// Sends the request and parses the JSON reply; a failed exchange or status is worded by `failed`.
kit::Result<json> send_for_json(const kit::http::Request& req, std::string (*failed)(std::string_view)) {
    auto resp = kit::http::send(req);
    if (!resp) return kit::err(failed(kit::http::plain_error(resp.error())));
    if (!success(resp->status)) return kit::err(failed(status_text(resp->status)));
    // Here the parser's own error text is passed on; `failed` words only transport errors and
    // statuses outside 200 to 299.
    return kit::parse_or_error(resp->body);
}

// Builds the space-separated form that OAuth uses for scopes. Entries that are not strings are
// skipped, so ["read", 5, "write"] gives "read write", and a list without strings gives an empty
// text.
std::string join_scopes(const json& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!s.is_string()) continue;
        if (!out.empty()) out += ' ';
        out += s.get<std::string>();
    }
    return out;
}

// Registers a public client: the auth method "none" means no client secret is involved, and the
// later exchange proves itself with the PKCE verifier instead. The redirect address contains the
// listener's port, so the listener must be bound before this is called.
kit::Result<std::string> register_client(const std::string& endpoint, const std::string& redirect_uri) {
    json body = {{"client_name", std::string(texts::client_name)},
                 {"grant_types", {"authorization_code", "refresh_token"}},
                 {"redirect_uris", {redirect_uri}},
                 {"response_types", {"code"}},
                 {"token_endpoint_auth_method", "none"}};
    kit::http::Request req;
    req.method = "POST";
    req.url = endpoint;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = kit::dump(body);
    req.timeout = kRequestTimeout;
    req.max_body = kMaxDocument;
    auto reply = send_for_json(req, T::couldnt_register);
    if (!reply) return kit::err(reply.error());
    auto id = kit::get_str(*reply, "client_id");
    if (!id) return kit::err(std::string(T::no_client_id));
    return *id;
}

// Waits for the browser's request to the callback path; every other request gets a 404 and the wait goes
// on. The connection of the callback is handed back open.
kit::Result<std::pair<std::string, Fd>> wait_for_callback(int listener) {
    const double deadline = kit::steady_now() + kSignInWait;
    for (;;) {
        // The deadline is looked at only between connections, so one that is slow to speak can
        // stretch the wait by its read limit.
        if (kit::steady_now() > deadline) return kit::err(std::string(T::timed_out));
        // The listener must already be non-blocking. Otherwise accept would sit here with no
        // browser connecting and the deadline above would never be checked.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            kit::sleep(kPollInterval);
            continue;
        }
        // From here the descriptor is owned, so it is closed at the end of each round unless it is
        // moved out to the caller.
        Fd conn(fd);
        // The timeouts set below act only on a blocking socket, so O_NONBLOCK is cleared in case
        // the connection has it.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // A connection that never speaks must not hold up the browser's own.
        timeval limit{static_cast<time_t>(kCallbackReadLimit), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string buf(kCallbackReadMax, '\0');
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        // A timeout, an error or a peer that closed at once all leave an empty buffer.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        std::string text = kit::utf8::make_valid(buf);
        std::string_view target = kit::http::request_target(text);
        // For "/callback?code=abc&state=xyz" the caller gets "code=abc&state=xyz". The query is
        // copied into a string of its own because the buffers of this round end with it.
        if (target.size() >= kCallbackPrefix.size() && target.starts_with(kCallbackPrefix))
            return std::pair{std::string(target.substr(kCallbackPrefix.size())), std::move(conn)};
        send_all(fd, kNotFound);
    }
}

// Content-Length counts bytes, which is what page.size() gives. Only the sending side is shut down
// here; closing the descriptor stays with the caller.
void answer_page(int fd, std::string_view page) {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
    send_all(fd, reply);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace

std::optional<json> get_json(const std::string& url) {
    kit::http::Request req;
    req.url = url;
    req.timeout = kRequestTimeout;
    req.max_body = kMaxDocument;
    auto resp = kit::http::send(req);
    // All failures collapse into an empty result, which lets authorize() simply try the next
    // well-known address.
    if (!resp || !success(resp->status) || !kit::utf8::valid(resp->body)) return std::nullopt;
    return kit::parse(resp->body);
}

std::optional<json> load_token_for(const std::filesystem::path& path, const std::string& url) {
    auto token = load_token(path);
    if (!token || kit::get_str(*token, kTokenServerUrl) != url) return std::nullopt;
    return token;
}

void sign_out(const std::filesystem::path& auth_dir, const std::string& server_name) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove(auth_file(auth_dir, server_name), ec);
}

// Whether the resource a metadata document names is the server being signed in to: the same origin,
// and the server's own path or a folder above it. Otherwise a token would be got for another server.
bool names_server(std::string_view resource, std::string_view server_url) {
    if (!kit::http::same_origin(resource, server_url)) return false;
    auto r = kit::http::url_path(resource), s = kit::http::url_path(server_url);
    if (!r || !s) return false;
    // Trailing slashes are cut from both paths before they are compared, so a resource at the root
    // becomes empty and covers every path of its origin.
    std::string_view rp = *r, sp = *s;
    while (!rp.empty() && rp.back() == '/') rp.remove_suffix(1);
    while (!sp.empty() && sp.back() == '/') sp.remove_suffix(1);
    // The slash check keeps the match on whole path segments: "/mcp" covers "/mcp/v1" but not
    // "/mcpx". Indexing at rp.size() stays in range because equal paths were accepted just before,
    // so sp is longer here.
    return rp.empty() || sp == rp || (sp.starts_with(rp) && sp[rp.size()] == '/');
}

// The order of steps matters: discovery yields the endpoints, the bound listener yields the port
// for the redirect address, registration needs that address, and the sign-in address needs the
// client id. The token file is written last, so a failure in any earlier step leaves an existing
// one as it was.
kit::Status authorize(const Config& config, const std::filesystem::path& auth_dir, const Opener& open) {
    if (!config.url) return kit::err(std::string(T::only_remote));
    const std::string& url = *config.url;
    const auto origin_of_url = kit::http::origin_text(url);
    if (!origin_of_url) return kit::err(std::string(T::bad_url));
    const std::string& origin = *origin_of_url;

    // Discovery: the resource's metadata through its challenge, else at the origin's well-known path.
    kit::http::Request probe;
    // A plain "initialize" sent without a token, meant to draw the server's www-authenticate
    // challenge. If the exchange fails, `head` stays empty and discovery goes on with the
    // well-known path.
    probe.method = "POST";
    probe.url = url;
    probe.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
    probe.body = kit::dump(json{{"id", 0},
                                {"jsonrpc", "2.0"},
                                {"method", "initialize"},
                                {"params",
                                 {{"capabilities", json::object()},
                                  {"clientInfo", {{"name", "Pellary"}, {"version", "1"}}},
                                  {"protocolVersion", std::string(texts::protocol_version)}}}});
    probe.timeout = kRequestTimeout;
    // Only the head matters: the exchange stops there, so a streaming body cannot hold the sign-in.
    std::optional<kit::http::Response> head;
    (void)kit::http::stream(
        probe,
        [&](const kit::http::Response& r) {
            head = r;
            return false;
        },
        [](std::string_view) { return false; });
    std::optional<json> resource;
    if (head)
        if (auto where = resource_metadata_url(*head)) resource = get_json(*where);
    if (!resource) resource = get_json(origin + "/.well-known/oauth-protected-resource");
    // Checked before the authorization server is read from the same document, so a document naming
    // another resource cannot choose where the user signs in. A "resource" that is not a string is
    // refused too.
    if (resource)
        if (const json* named = kit::member(*resource, "resource"))
            if (!named->is_string() || !names_server(named->get<std::string>(), url))
                return kit::err(std::string(T::other_resource));

    // Without a usable list of authorization servers, the server's own origin is taken as the
    // issuer. Only the first entry counts. Trailing slashes are cut so that the appended paths
    // don't begin with two.
    std::string issuer = origin;
    if (resource)
        if (const json* servers = kit::get_arr(*resource, "authorization_servers");
            servers && !servers->empty() && (*servers)[0].is_string())
            issuer = (*servers)[0].get<std::string>();
    while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();

    auto meta = get_json(issuer + "/.well-known/oauth-authorization-server");
    // The members read below have the same names in an OpenID configuration, so either document
    // will do.
    if (!meta) meta = get_json(issuer + "/.well-known/openid-configuration");
    if (!meta) return kit::err(std::string(T::no_metadata));
    auto auth_endpoint = kit::get_str(*meta, "authorization_endpoint");
    if (!auth_endpoint) return kit::err(std::string(T::no_sign_in_page));
    auto token_endpoint = kit::get_str(*meta, "token_endpoint");
    if (!token_endpoint) return kit::err(std::string(T::no_token_endpoint));

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return kit::err(os_error());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below then writes the chosen port back
    // into `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return kit::err(os_error());
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/callback";

    auto registration_endpoint = kit::get_str(*meta, "registration_endpoint");
    if (!registration_endpoint) return kit::err(std::string(T::no_registration));
    auto client_id = register_client(*registration_endpoint, redirect_uri);
    if (!client_id) return kit::err(client_id.error());

    // One draw serves two values: the first 32 bytes become the verifier and the other 16 the
    // state. Base64url of 32 bytes takes 43 characters, the shortest verifier PKCE allows.
    auto bytes = chatgpt::random(48);
    if (!bytes) return kit::err(bytes.error());
    const std::string verifier = chatgpt::base64url(std::string_view(*bytes).substr(0, 32));
    const std::string state = chatgpt::base64url(std::string_view(*bytes).substr(32));
    // Only this digest travels through the browser; the verifier itself is first sent with the
    // code exchange.
    const std::string challenge = chatgpt::code_challenge(verifier);

    // The resource's own scope list goes before the authorization server's. The pointer refers
    // into `resource` or `meta`, which must outlive it.
    const json* scopes = resource ? kit::get_arr(*resource, "scopes_supported") : nullptr;
    if (!scopes) scopes = kit::get_arr(*meta, "scopes_supported");
    const std::string scope = scopes ? join_scopes(*scopes) : "";

    std::vector<std::pair<std::string_view, std::string>> pairs = {
        {"response_type", "code"},      {"client_id", *client_id},        {"redirect_uri", redirect_uri},
        {"code_challenge", challenge},  {"code_challenge_method", "S256"}, {"state", state},
        {"resource", url}};
    if (!scope.empty()) pairs.emplace_back("scope", scope);
    std::string sign_in_url = *auth_endpoint + (auth_endpoint->find('?') != std::string::npos ? "&" : "?");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) sign_in_url += '&';
        sign_in_url += std::string(pairs[i].first) + "=" + kit::http::url_encode(pairs[i].second);
    }

    try {
        open(sign_in_url);
    } catch (...) {
        // The browser is best effort; the user can still follow the address by hand.
    }
    // Set after the browser was opened without losing anything: the socket is already listening,
    // so an early connection waits in its queue.
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return kit::err(os_error());

    auto callback = wait_for_callback(listener.get());
    if (!callback) return kit::err(callback.error());
    const std::string& query = callback->first;
    auto got_state = kit::http::query_param(query, "state");
    auto code = kit::http::query_param(query, "code");
    // The state ties the callback to this sign-in; a code that arrives with a different or missing
    // state is not exchanged.
    bool ok = got_state && *got_state == state && code;
    // The page reflects only this check. How the exchange below turns out is reported to the
    // caller, not to the tab.
    answer_page(callback->second.get(), ok ? T::page_ok : T::page_failed);
    // Lets go of the browser's connection now instead of holding it through the exchange, which
    // may take up to kRequestTimeout. `query` stays valid, as it refers to the other half of the
    // pair.
    callback->second = Fd();
    if (!ok) {
        // When the user declines, the server's "error" value, such as "access_denied", becomes the
        // error text.
        auto error = kit::http::query_param(query, "error");
        return kit::err(error ? *error : std::string(T::not_completed));
    }

    kit::http::Request exchange;
    exchange.method = "POST";
    exchange.url = *token_endpoint;
    exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    const std::pair<std::string_view, std::string> form[] = {
        {"grant_type", "authorization_code"}, {"code", *code},           {"redirect_uri", redirect_uri},
        {"client_id", *client_id},            {"code_verifier", verifier}, {"resource", url}};
    for (const auto& [name, value] : form) {
        if (!exchange.body.empty()) exchange.body += '&';
        exchange.body += std::string(name) + "=" + kit::http::url_encode(value);
    }
    exchange.timeout = kRequestTimeout;
    exchange.max_body = kMaxDocument;
    auto reply = send_for_json(exchange, T::sign_in_failed);
    if (!reply) return kit::err(reply.error());
    // The assignments below need an object. They add what refresh_token() later reads from the
    // file, the token endpoint and client id, and the server URL that load_token_for() compares.
    if (!reply->is_object() || !kit::get_str(*reply, "access_token")) return kit::err(std::string(T::no_access));

    (*reply)["token_endpoint"] = *token_endpoint;
    (*reply)["client_id"] = *client_id;
    (*reply)[std::string(kTokenServerUrl)] = url;
    std::error_code ec;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(auth_dir, ec);
    if (ec) return kit::err(ec.message());
    // Mode 0600 lets only the owner read the file, which holds the access token and any refresh
    // token in plain JSON.
    return kit::fs::write_whole(auth_file(auth_dir, config.name), kit::dump(*reply), 0600);
}

}  // namespace mcp
