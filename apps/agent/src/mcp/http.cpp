// The streamable HTTP transport: one POST per message, answered by a JSON body or an event stream, with
// the session id, the bearer token of the server's token file and one token refresh on 401.
#include <chrono>
#include <cmath>

#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "mcp/server.hpp"
#include "mcp/texts.hpp"

namespace mcp {

using kit::json;

namespace {

constexpr std::size_t kMaxBody = 50'000'000;
constexpr std::size_t kMaxTokenReply = 10 * 1024 * 1024;
constexpr long kConnectTimeout = 30;

bool printable(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

long whole_seconds(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds))); }

bool is_success(long status) { return status >= 200 && status <= 299; }

// Exchanges the refresh token for a new access token and rewrites the token file. Any failure means the
// user has to sign in again, so no reason is kept.
bool refresh_token(const std::filesystem::path& token_file, double timeout) {
    auto old = load_token(token_file);
    if (!old) return false;
    auto refresh = kit::get_str(*old, "refresh_token");
    auto endpoint = kit::get_str(*old, "token_endpoint");
    auto client_id = kit::get_str(*old, "client_id");
    if (!refresh || !endpoint || !client_id) return false;

    kit::http::Request req;
    req.method = "POST";
    req.url = *endpoint;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = "grant_type=refresh_token&refresh_token=" + kit::http::url_encode(*refresh) +
               "&client_id=" + kit::http::url_encode(*client_id);
    req.timeout = whole_seconds(timeout);
    req.idle_timeout = 0;
    req.max_body = kMaxTokenReply;
    auto resp = kit::http::send(req);
    if (!resp || !is_success(resp->status) || !kit::utf8::valid(resp->body)) return false;
    auto fresh = kit::parse(resp->body);
    if (!fresh || !kit::get_str(*fresh, "access_token")) return false;

    (*fresh)["token_endpoint"] = *endpoint;
    (*fresh)["client_id"] = *client_id;
    if (!fresh->contains("refresh_token") || (*fresh)["refresh_token"].is_null()) (*fresh)["refresh_token"] = *refresh;
    return kit::fs::write_whole(token_file, kit::dump(*fresh), 0600).ok();
}

// What one HTTP attempt found while the response streamed in.
struct Reading {
    enum class Body { skip, events, plain };
    bool have_head = false;
    long status = 0;
    kit::http::Headers headers;
    Body body = Body::skip;
    std::size_t bytes = 0;
    bool too_big = false;
    bool found_reply = false;
    std::string plain;
    LineSplitter splitter;
    std::vector<json> messages;
};

// Takes one "data:" line of an event stream; false once reading should stop.
bool take_event_line(Reading& r, const json* sent_id, std::string&& line) {
    if (!kit::utf8::valid(line)) return false;
    if (line.size() < 5 || !line.starts_with("data:")) return true;
    auto msg = kit::parse(kit::utf8::trim(std::string_view(line).substr(5)));
    if (!msg) return true;
    bool reply = same_id(kit::member(*msg, "id"), sent_id);
    r.messages.push_back(std::move(*msg));
    if (reply) r.found_reply = true;
    return !reply;
}

}  // namespace

std::optional<json> load_token(const std::filesystem::path& path) {
    auto text = kit::fs::read(path);
    if (!text) return std::nullopt;
    return kit::parse(*text);
}

kit::Result<std::vector<json>> Server::post(Http& http, const json& message, double timeout) {
    const json* sent_id = kit::member(message, "id");
    const std::string body = kit::dump(message);
    bool refreshed = false;
    for (;;) {
        kit::http::Request req;
        req.method = "POST";
        req.url = http.url;
        req.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"MCP-Protocol-Version", std::string(texts::protocol_version)}};
        for (const auto& [k, v] : http.headers) req.headers.emplace_back(k, expand(v));
        if (http.session_id) req.headers.emplace_back("Mcp-Session-Id", *http.session_id);
        auto token = load_token(http.token_file);
        if (token) req.headers.emplace_back("Authorization", "Bearer " + kit::str_or(*token, "access_token"));
        req.body = body;
        req.connect_timeout = kConnectTimeout;
        req.timeout = whole_seconds(timeout);
        req.idle_timeout = 0;

        Reading r;
        auto on_head = [&](const kit::http::Response& head) {
            r.have_head = true;
            r.status = head.status;
            r.headers = head.headers;
            if (!is_success(head.status) || head.status == 202) return false;
            auto type = head.header("content-type");
            bool events = type && printable(*type) && type->find("event-stream") != std::string::npos;
            r.body = events ? Reading::Body::events : Reading::Body::plain;
            return true;
        };
        auto on_data = [&](std::string_view chunk) {
            r.bytes += chunk.size();
            if (r.bytes > kMaxBody) {
                r.too_big = true;
                return false;
            }
            if (r.body == Reading::Body::plain) {
                r.plain.append(chunk);
                return true;
            }
            return r.splitter.feed(chunk, [&](std::string&& line) { return take_event_line(r, sent_id, std::move(line)); });
        };
        auto started = std::chrono::steady_clock::now();
        auto result = kit::http::stream(req, on_head, on_data);
        bool timed_out = !result && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(timeout);

        if (!r.have_head) {
            if (timed_out) return kit::err(texts::didnt_answer(name));
            return kit::err(texts::couldnt_reach(name, result.error()));
        }
        if (r.status == 401) {
            if (token && !refreshed && refresh_token(http.token_file, timeout)) {
                refreshed = true;
                continue;
            }
            return kit::err(std::string(texts::auth_required));
        }
        if (r.status == 202) return std::vector<json>{};
        if (!is_success(r.status)) return kit::err(texts::returned_http(name, r.status));

        for (const auto& [k, v] : r.headers)
            if (k == "mcp-session-id" && printable(v)) {
                http.session_id = v;
                break;
            }

        if (r.body == Reading::Body::events) {
            // A stream that ends without the reply gives what it had; one that goes silent did not answer.
            if (!r.found_reply) {
                if (timed_out) return kit::err(texts::didnt_answer(name));
                if (result || !r.too_big)
                    r.splitter.feed("\n", [&](std::string&& line) { return take_event_line(r, sent_id, std::move(line)); });
            }
            return std::move(r.messages);
        }
        if (r.too_big) return kit::err(std::string(texts::reply_too_large));
        if (!result) return kit::err(timed_out ? texts::didnt_answer(name) : result.error());
        if (!kit::utf8::valid(r.plain)) return kit::err(std::string(texts::reply_not_utf8));
        auto parsed = kit::parse(r.plain);
        if (!parsed) return kit::err(texts::unreadable_reply(name));
        if (parsed->is_array()) return std::vector<json>(parsed->begin(), parsed->end());
        return std::vector<json>{std::move(*parsed)};
    }
}

}  // namespace mcp
