// The ChatGPT sign-in: PKCE values, the authorize URL, the loopback callback listener, and the token
// endpoint client with its reply conversion.
#include "chatgpt/signin.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "chatgpt/settings.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/utf8.hpp"

namespace chatgpt {

// ---- encodings -----------------------------------------------------------------------------------

namespace {
// Runs a browser sign-in from start to saved credential, and turns token endpoint replies into an
// Auth. login binds the loopback port, makes a random verifier and state, hands the authorize URL
// to the opener, then polls its connections until one brings the state back. The code from that
// callback goes with the verifier through exchange to token_post, and from_tokens reads the reply.
// The verifier and state live only in login's locals, so a callback can finish only the login call
// that started it. Addresses and the client identifier come from settings().
constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char HEX[] = "0123456789ABCDEF";

// Inverse of the B64URL table. The '+', '/' and '=' of ordinary base64 give -1, which makes the
// decoder refuse the text.
int b64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// ASCII only and independent of the locale, so bytes of 0x80 and above get percent-escaped by both
// encoders.
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The byte must be unsigned: a negative char shifted right would index HEX out of range. A space
// (0x20) becomes "%20".
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// Query values of the authorize URL: unreserved characters stay, every other byte is escaped.
std::string query_encode(std::string_view s) {
    // "a b~" becomes "a%20b~" here, but "a+b%7E" in form_encode, so the two are not
    // interchangeable.
    std::string out;
    for (unsigned char c : s) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            percent(out, c);
    }
    return out;
}

// application/x-www-form-urlencoded as browsers write it.
std::string form_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            percent(out, c);
    }
    return out;
}

// A clock at or below zero gives 0, because converting a negative double to an unsigned integer is
// undefined.
std::uint64_t now_seconds() {
    double t = kit::now();
    return t > 0 ? static_cast<std::uint64_t>(std::floor(t)) : 0;
}

// A non-negative integer member, however the JSON value stores it.
std::optional<std::uint64_t> non_negative(const kit::json& j, std::string_view key) {
    if (auto u = kit::get_u64(j, key)) return u;
    if (auto i = kit::get_i64(j, key); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

// Compares b with the room left above a, since a + b itself would wrap. An absurdly large lifetime
// from the server thus ends at the maximum instead of at a time in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

// Each three bytes become four characters, and a rest of one or two bytes becomes two or three,
// with no '='. The reserved size is 4n/3 rounded up: 32 bytes give 43 characters.
std::string base64url(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending and spilling
    // ones into the neighbouring bits of v.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += B64URL[(v >> 18) & 63];
        out += B64URL[(v >> 12) & 63];
        out += B64URL[(v >> 6) & 63];
        out += B64URL[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte fills the first character and two bits of the second, the rest being zero: 0xFF
    // gives "_w".
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += B64URL[(v >> 18) & 63];
        out += B64URL[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += B64URL[(v >> 18) & 63];
        out += B64URL[(v >> 12) & 63];
        out += B64URL[(v >> 6) & 63];
    }
    return out;
}

// Accepts exactly what base64url writes: "_w" decodes to 0xFF, while "_x" is refused because its
// last four bits are 0001.
std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond a multiple of four carries just six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = b64url_value(c);
        if (v < 0) return std::nullopt;
        // Old bits are never cleared from acc. They move up and fall off the top, which is
        // harmless because at most the lowest twelve bits are read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Left-over bits must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Hashes the verifier's text as it is later sent to the token endpoint, not the random bytes
// behind it. The server repeats this hash to compare, so both sides must use the same characters.
std::string code_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Fills the string in steps of at most 256 bytes, so the length always fits the int that
// RAND_bytes takes. A failed step fails the whole call, and no partly filled string is returned.
kit::Result<std::string> random(std::size_t count) {
    std::string out(count, '\0');
    for (std::size_t off = 0; off < count;) {
        int n = static_cast<int>(std::min<std::size_t>(256, count - off));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + off), n) != 1) {
            unsigned long code = ERR_get_error();
            // Zero means OpenSSL queued no error, so there is no text to format.
            if (code == 0) return kit::err("the random source failed");
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            return kit::err(buf);
        }
        off += static_cast<std::size_t>(n);
    }
    return out;
}

// ---- tokens --------------------------------------------------------------------------------------

kit::json claims(std::string_view token) {
    // The payload is what lies between the first dot and the second, or the end if there is no
    // second. Without a dot, or with a payload that is not base64url or JSON, the result is null
    // rather than an error.
    std::size_t dot = token.find('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string_view payload = token.substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto bytes = base64url_decode(payload);
    if (!bytes) return nullptr;
    auto value = kit::parse(*bytes);
    return value ? std::move(*value) : kit::json(nullptr);
}

kit::Result<kit::json> token_post(const Form& form) {
    Settings s = settings();
    kit::http::Request req;
    req.method = "POST";
    req.url = s.issuer + "/oauth/token";
    req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    for (const auto& [name, value] : form) {
        if (!req.body.empty()) req.body += '&';
        req.body += form_encode(name) + "=" + form_encode(value);
    }
    // Set once a response begins. It separates a failure to connect, which gets the "Couldn't
    // reach" text, from one that breaks off during the reply.
    bool answered = false;
    bool too_long = false;
    std::string body;
    auto res = kit::http::stream(
        req, [&](const kit::http::Response&) { return answered = true; },
        [&](std::string_view chunk) {
            // The assignment yields true, so the callback returns false to stop the transfer while
            // recording why. The check comes before the append, so body never grows past the
            // limit.
            if (body.size() + chunk.size() > TOKEN_REPLY_MAX) return !(too_long = true);
            body.append(chunk);
            return true;
        });
    // Tested before res, so that stopping the transfer on purpose is reported as an oversized
    // reply and not as a network error.
    if (too_long) return kit::err("response body too large");
    if (!res.ok()) return kit::err(answered ? res.error() : text::unreachable(res.error()));
    return kit::parse_or_error(body);
}

// Builds a credential from a token reply, filling gaps from the previous one when given. A first
// sign-in passes none, so fields the reply lacks keep Auth's defaults.
kit::Result<Auth> from_tokens(const kit::json& reply, const std::optional<Auth>& previous) {
    auto access = kit::get_str(reply, "access_token");
    if (!access) {
        // Error replies also arrive here as JSON, since token_post does not look at the status.
        // The longer description is preferred to the short error code.
        auto why = kit::get_str(reply, "error_description");
        if (!why) why = kit::get_str(reply, "error");
        return kit::err(text::token_failed(why ? *why : "no access token"));
    }
    kit::json id_claims = claims(kit::str_or(reply, "id_token"));
    kit::json access_claims = claims(*access);

    Auth a;
    a.access_token = *access;
    // A refresh reply may leave out the refresh token, which means the old one stays in use.
    // Dropping it would end the sign-in at the next refresh.
    if (auto r = kit::get_str(reply, "refresh_token"))
        a.refresh_token = *r;
    else if (previous)
        a.refresh_token = previous->refresh_token;

    auto account = [](const kit::json& c) -> std::optional<std::string> {
        const kit::json* ns = kit::get_obj(c, AUTH_CLAIM);
        return ns ? kit::get_str(*ns, "chatgpt_account_id") : std::nullopt;
    };
    // The ID token is asked first, then the access token, then the previous credential.
    if (auto id = account(id_claims))
        a.account_id = *id;
    else if (auto id2 = account(access_claims))
        a.account_id = *id2;
    else if (previous)
        a.account_id = previous->account_id;

    if (auto e = kit::get_str(id_claims, "email"))
        a.email = *e;
    else if (previous)
        a.email = previous->email;

    // The access token's own expiry is an absolute time and wins. Otherwise expires_in counts from
    // now, or an hour if that is missing too: at 1000 the result is 4600.
    if (auto exp = non_negative(access_claims, "exp"))
        a.expires_at = *exp;
    else
        a.expires_at = saturating_add(now_seconds(), non_negative(reply, "expires_in").value_or(3600));

    // The remembered model is not part of a token reply, so a refresh would forget it without this
    // copy.
    if (previous) a.model = previous->model;
    return a;
}

// Values are escaped and names are written as they stand, so names must need no escaping. With
// port 1455 the redirect value becomes "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback".
std::string authorize_url(std::string_view challenge, std::string_view state) {
    Settings s = settings();
    const std::pair<std::string_view, std::string> pairs[] = {
        {"response_type", "code"},
        {"client_id", s.client_id},
        {"redirect_uri", redirect_uri(s)},
        {"scope", "openid profile email offline_access"},
        {"code_challenge", std::string(challenge)},
        {"code_challenge_method", "S256"},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"state", std::string(state)},
    };
    std::string url = s.issuer + "/oauth/authorize?";
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url += '&';
        first = false;
        url += std::string(name) + "=" + query_encode(value);
    }
    return url;
}

kit::Result<Auth> exchange(std::string_view code, std::string_view verifier) {
    Settings s = settings();
    // OAuth requires the same redirect_uri here as in the authorize request, so both take it from
    // redirect_uri(s).
    auto reply = token_post({{"grant_type", "authorization_code"},
                             {"code", std::string(code)},
                             {"redirect_uri", redirect_uri(s)},
                             {"client_id", s.client_id},
                             {"code_verifier", std::string(verifier)}});
    if (!reply.ok()) return kit::err(reply.error());
    return from_tokens(*reply, std::nullopt);
}

// ---- the callback listener -----------------------------------------------------------------------

namespace {

using kit::fs::Fd;

constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view CALLBACK_PATH = "/auth/callback?";

// Builds the whole HTTP response. The message may hold the callback's own error value, so '<' is
// escaped to keep it from starting a tag. Content-Length is taken after that, from the final HTML.
std::string page(std::string_view message, std::string_view status = "200 OK") {
    std::string escaped;
    for (char c : message) {
        if (c == '<')
            escaped += "&lt;";
        else
            escaped += c;
    }
    std::string html =
        "<!doctype html><meta charset=utf-8><title>Pellary</title><body style=\"margin:0;min-height:100vh;"
        "display:grid;place-items:center;background:#1c1c1c;color:#eee;font:16px system-ui\"><p>" +
        escaped + "</p>";
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

// Sends what it can within a few seconds, then closes; the browser's fate does not change the outcome.
void answer_and_close(Fd conn, std::string_view reply) {
    int fd = conn.get();
    // Accepted sockets are non-blocking. Clearing the flag lets send wait for a slow browser, up
    // to the five-second limit set below for each call.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (!reply.empty()) {
        ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        reply.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    // Unread request bytes would turn the close into a reset that can swallow the answer.
    char sink[4096];
    // Takes only bytes that have already arrived and never waits for more.
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// An accepted connection that has not been read yet, with the steady-clock time at which waiting
// for it ends.
struct Pending {
    Fd conn;
    double deadline;
};

}  // namespace

kit::Result<Auth> login(const std::filesystem::path& path, const std::function<void(const std::string&)>& open) {
    Settings s = settings();
    if (s.client_id.empty()) return kit::err(std::string(text::NO_CLIENT_ID));

    // The port is bound and listening before the browser opens, so even an immediate callback
    // finds it. The loopback address keeps other machines from connecting.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(s.callback_port));
    // Lets a new sign-in bind the port while closed connections of an earlier one still linger in
    // TIME_WAIT.
    int one = 1;
    if (listener.get() < 0 || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return kit::err(text::port_in_use(s.callback_port));
    // Without O_NONBLOCK the accept loop below would hang once no connection is waiting, and the
    // deadline would never be checked.
    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return kit::err(kit::fs::errno_text(errno));

    // 64 bytes encode to 86 characters, within the 43 to 128 that PKCE allows for a verifier.
    auto verifier_bytes = random(64);
    if (!verifier_bytes.ok()) return kit::err(verifier_bytes.error());
    auto state_bytes = random(32);
    if (!state_bytes.ok()) return kit::err(state_bytes.error());
    const std::string verifier = base64url(*verifier_bytes);
    const std::string state = base64url(*state_bytes);

    try {
        // Only the hash of the verifier goes through the browser. The verifier itself is first
        // sent in exchange, so a code alone cannot be redeemed.
        open(authorize_url(code_challenge(verifier), state));
    } catch (...) {
        // Opening a browser is best effort; the user can still follow the link by hand.
    }

    const double deadline = kit::steady_now() + SIGN_IN_DEADLINE;
    // Connections are served side by side, so one that never speaks cannot hold up the browser's.
    std::vector<Pending> pending;
    while (true) {
        // Checked once per pass, so an exchange already under way is not cut short by it.
        if (kit::steady_now() >= deadline) return kit::err(std::string(text::TIMED_OUT));
        bool busy = false;
        while (true) {
            int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            pending.push_back({Fd(fd), kit::steady_now() + CONNECTION_READ_LIMIT});
            busy = true;
        }
        // Erasing moves the next connection into slot i, so i advances only when a connection is
        // left in place.
        for (std::size_t i = 0; i < pending.size();) {
            pollfd p{pending[i].conn.get(), POLLIN, 0};
            bool readable = ::poll(&p, 1, 0) > 0;
            // A silent connection stays until its own deadline, then is taken out like a readable
            // one, but with nothing read from it.
            if (!readable && kit::steady_now() < pending[i].deadline) {
                ++i;
                continue;
            }
            busy = true;
            // Moved out first, because the erase would otherwise destroy the connection that still
            // has to be answered.
            Fd conn = std::move(pending[i].conn);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            std::string buf(CALLBACK_READ_MAX, '\0');
            ssize_t n = readable ? ::recv(conn.get(), buf.data(), buf.size(), 0) : 0;
            buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            std::string request = kit::utf8::make_valid(buf);
            std::string_view target = kit::http::request_target(request);
            // The path constant includes the '?', so a callback without a query gets the 404 as
            // well, as do the browser's side requests such as one for an icon.
            if (!target.starts_with(CALLBACK_PATH)) {
                answer_and_close(std::move(conn), NOT_FOUND);
                continue;
            }
            std::string_view query = target.substr(CALLBACK_PATH.size());

            // Any page the user visits can send a request here: one without this sign-in's state is
            // answered and otherwise ignored, and the wait for the real callback goes on.
            auto got_state = query_param(query, "state");
            if (!got_state || *got_state != state) {
                answer_and_close(std::move(conn), page(text::STATE_MISMATCH, "400 Bad Request"));
                continue;
            }
            // A placeholder that each of the three branches below replaces.
            kit::Result<Auth> outcome = kit::err("");
            auto error = query_param(query, "error");
            auto code = query_param(query, "code");
            if (error)
                outcome = kit::err(*error == "access_denied" ? std::string(text::ACCESS_DENIED)
                                                             : text::sign_in_failed(*error));
            else if (!code)
                outcome = kit::err(std::string(text::NO_CODE));
            else
                outcome = chatgpt::exchange(*code, verifier);

            // The browser hears of success only once the credential is safely on disk.
            if (outcome.ok()) {
                // A failed save turns the success into an error, so the browser page and the
                // caller report the same outcome.
                auto saved = save(path, *outcome);
                if (!saved.ok()) outcome = kit::Err{saved.error()};
            }
            answer_and_close(std::move(conn), page(outcome.ok() ? text::SIGNED_IN : outcome.error()));
            return outcome;
        }
        // Sleeps only after a pass that accepted and handled nothing, so a burst of connections is
        // served without the pause between them.
        if (!busy) kit::sleep(POLL_INTERVAL);
    }
}

}  // namespace chatgpt
