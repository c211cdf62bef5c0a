// The streamable HTTP transport: one POST per message, answered by a JSON body or an event stream (read
// with the model backends' event reader), with the session id, the bearer token of the server's token
// file and one token refresh on 401.
#include <chrono>
#include <cmath>

#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "mcp/auth.hpp"
#include "mcp/server.hpp"
#include "mcp/texts.hpp"
#include "model/model.hpp"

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
bool refresh_token(const std::filesystem::path& token_file, const std::string& url, double timeout) {
    auto old = load_token_for(token_file, url);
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
    (*fresh)[std::string(kTokenServerUrl)] = url;
    if (!fresh->contains("refresh_token") || (*fresh)["refresh_token"].is_null()) (*fresh)["refresh_token"] = *refresh;
    return kit::fs::write_whole(token_file, kit::dump(*fresh), 0600).ok();
}

// A response body that fails once it grows past the limit.
class Limited final : public model::ByteSource {
public:
    Limited(model::ByteSource& inner, std::size_t limit) : inner_(inner), left_(limit) {}
    kit::Result<std::size_t> read(char* buf, std::size_t n) override {
        auto got = inner_.read(buf, n);
        if (!got) return got;
        if (*got > left_) return kit::err(std::string(texts::reply_too_large));
        left_ -= *got;
        return got;
    }

private:
    model::ByteSource& inner_;
    std::size_t left_;
};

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
        // A token goes only to the server it was issued for.
        auto token = load_token_for(http.token_file, http.url);
        if (token) req.headers.emplace_back("Authorization", "Bearer " + kit::str_or(*token, "access_token"));
        req.body = body;

        // The whole exchange is bounded, so a hung server cannot hold its caller for ever.
        model::HttpAgent agent;
        agent.connect_timeout = kConnectTimeout;
        agent.idle_timeout = 0;
        agent.timeout = whole_seconds(timeout);
        auto started = std::chrono::steady_clock::now();
        auto silent = [&] { return std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(timeout); };
        auto opened = model::open_stream(agent, std::move(req));
        if (!opened) return kit::err(silent() ? texts::didnt_answer(name) : texts::couldnt_reach(name, opened.error()));
        std::unique_ptr<model::BodyReader> response = std::move(*opened);
        long status = response->status();

        if (status == 401) {
            response.reset();
            if (token && !refreshed && refresh_token(http.token_file, http.url, timeout)) {
                refreshed = true;
                continue;
            }
            return kit::err(std::string(texts::auth_required));
        }
        if (status == 202) return std::vector<json>{};
        if (!is_success(status)) return kit::err(texts::returned_http(name, status));

        for (const auto& [k, v] : response->headers())
            if (k == "mcp-session-id" && printable(v)) {
                http.session_id = v;
                break;
            }

        auto type = response->header("content-type");
        if (type && printable(*type) && type->find("event-stream") != std::string::npos) {
            // Read only up to the reply; a stream cut short gives what it had, one that went silent did
            // not answer. The stream may go on for the whole call, so one event is bounded, notifications
            // (which answer nothing) are dropped and what is kept is bounded too.
            model::SseReader events(*response, limits.max_message);
            std::vector<json> messages;
            std::size_t kept = 0;
            for (;;) {
                auto payload = events.next();
                if (!payload) {
                    if (silent()) return kit::err(texts::didnt_answer(name));
                    if (payload.error().ends_with(model::text::LINE_TOO_LONG))
                        return kit::err(texts::too_long(name, limits.max_message));
                    break;
                }
                if (!*payload) break;
                if (!kit::refuse_before_parse(**payload).empty()) return kit::err(texts::unreadable_reply(name));
                const std::size_t bytes = (*payload)->size();
                auto msg = kit::parse(**payload);
                if (!msg) continue;
                const json* id = kit::member(*msg, "id");
                bool reply = !msg->contains("method") && same_id(id, sent_id);
                if (!id || (!reply && kept + bytes > limits.max_message)) continue;
                kept += bytes;
                messages.push_back(std::move(*msg));
                if (reply) break;
            }
            return messages;
        }
        Limited body(*response, kMaxBody);

        std::string text;
        char buf[8192];
        for (;;) {
            auto n = body.read(buf, sizeof buf);
            if (!n) return kit::err(silent() ? texts::didnt_answer(name) : n.error());
            if (*n == 0) break;
            text.append(buf, *n);
        }
        if (!kit::utf8::valid(text)) return kit::err(std::string(texts::reply_not_utf8));
        auto parsed = kit::parse(text);
        if (!parsed) return kit::err(texts::unreadable_reply(name));
        if (parsed->is_array()) return std::vector<json>(parsed->begin(), parsed->end());
        return std::vector<json>{std::move(*parsed)};
    }
}

}  // namespace mcp
