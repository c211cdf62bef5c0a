// The streamable HTTP transport: one POST per message, answered by a JSON body or an event stream (read
// with the model backends' event reader), with the session id, the bearer token of the server's token
// file and one token refresh on 401.
#include <chrono>
#include <cmath>

#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"
#include "mcp/auth.hpp"
#include "mcp/message.hpp"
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

namespace {

// The seconds left until the deadline, whole, at least one.
long seconds_until(Server::Clock::time_point deadline) {
    return whole_seconds(std::chrono::duration<double>(deadline - Server::Clock::now()).count());
}

// The server's requests kept from one response, without their parameters.
constexpr std::size_t kMaxKeptRequests = 1000;

// What of one message a caller can use, decided before building any of it: the reply to `sent_id`
// whole, a request as its id and method, nothing else. True once the reply is there.
bool keep(std::string_view text, const json* sent_id, std::vector<std::string>& kept, std::size_t& requests) {
    Peek p = peek(text);
    if (!p.object) return false;
    if (p.has_method) {
        if (p.id && p.method && requests < kMaxKeptRequests && json::accept(text)) {
            ++requests;
            kept.push_back(kit::dump(json{{"id", *p.id}, {"jsonrpc", "2.0"}, {"method", *p.method}}));
        }
        return false;
    }
    if (p.has_id && !p.id) return false;  // an id longer than any of ours
    if (!same_id(p.id ? &*p.id : nullptr, sent_id) || !json::accept(text)) return false;
    kept.emplace_back(text);
    return true;
}

}  // namespace

kit::Result<std::vector<json>> Server::post(Http& http, const json& message, double timeout,
                                            const std::atomic<bool>* stop) {
    auto raw = post_text(http, message, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(timeout)),
                           stop);
    if (!raw) return kit::err(raw.error());
    std::vector<json> out;
    for (auto& t : *raw) {
        auto built = parse_bounded(t, limits.max_built);
        if (!built) return kit::err(built.error() == kTooBig ? texts::too_big(name) : texts::unreadable_reply(name));
        out.push_back(std::move(*built));
    }
    return out;
}

kit::Result<std::vector<std::string>> Server::post_text(Http& http, const json& message, Clock::time_point deadline,
                                                        const std::atomic<bool>* stop) {
    const json* sent_id = kit::member(message, "id");
    const std::string body = kit::dump(message);
    bool refreshed = false;
    for (;;) {
        if (auto why = must_end(deadline, stop)) return kit::err(std::move(*why));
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
        req.stop = stop;

        // The whole exchange is bounded, so a hung server cannot hold its caller for ever. Whether it
        // ran out is the client's verdict: its limit and a clock read here need not agree to the
        // millisecond.
        model::HttpAgent agent;
        agent.connect_timeout = kConnectTimeout;
        agent.idle_timeout = 0;
        agent.timeout = seconds_until(deadline);
        bool timed_out = false;
        auto opened = model::open_stream(agent, std::move(req), &timed_out);
        if (!opened) {
            if (stop && stop->load()) return kit::err(std::string(texts::stopped_by_user));
            return kit::err(timed_out ? texts::didnt_answer(name) : texts::couldnt_reach(name, opened.error()));
        }
        std::unique_ptr<model::BodyReader> response = std::move(*opened);
        auto read_failed = [&](const std::string& why) {
            if (stop && stop->load()) return std::string(texts::stopped_by_user);
            return response->timed_out() ? texts::didnt_answer(name) : why;
        };
        long status = response->status();

        if (status == 401) {
            response.reset();
            if (token && !refreshed && refresh_token(http.token_file, http.url, seconds_until(deadline))) {
                refreshed = true;
                continue;
            }
            return kit::err(std::string(texts::auth_required));
        }
        if (status == 202) return std::vector<std::string>{};
        if (!is_success(status)) return kit::err(texts::returned_http(name, status));

        for (const auto& [k, v] : response->headers())
            if (k == "mcp-session-id" && printable(v)) {
                http.session_id = v;
                break;
            }

        std::vector<std::string> kept;
        std::size_t requests = 0;
        auto type = response->header("content-type");
        if (type && printable(*type) && type->find("event-stream") != std::string::npos) {
            // Read only up to the reply; a stream cut short gives what it had, one that went silent did
            // not answer. The stream may go on for the whole call, so one event is bounded and only
            // what a caller can use is kept, decided before it is built.
            model::SseReader events(*response, limits.max_message);
            for (;;) {
                auto payload = events.next();
                if (!payload) {
                    std::string why = read_failed(payload.error());
                    if (why != payload.error()) return kit::err(std::move(why));
                    if (payload.error().ends_with(model::text::LINE_TOO_LONG))
                        return kit::err(texts::too_long(name, limits.max_message));
                    break;
                }
                if (!*payload) break;
                if (keep(**payload, sent_id, kept, requests)) break;
            }
            return kept;
        }
        Limited body(*response, kMaxBody);

        std::string text;
        char buf[8192];
        for (;;) {
            auto n = body.read(buf, sizeof buf);
            if (!n) return kit::err(read_failed(n.error()));
            if (*n == 0) break;
            text.append(buf, *n);
        }
        if (!kit::utf8::valid(text)) return kit::err(std::string(texts::reply_not_utf8));
        if (!json::accept(text)) return kit::err(texts::unreadable_reply(name));
        if (auto elements = array_elements(text)) {
            for (auto e : *elements)
                if (keep(e, sent_id, kept, requests)) break;
        } else {
            keep(text, sent_id, kept, requests);
        }
        return kept;
    }
}

}  // namespace mcp
