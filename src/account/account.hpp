// Client of the product's account server: where it is, the stored desktop token, JSON POSTs with the
// server's error wording, sign-out, and the device-link sign-in (start request and poll thread).
#pragma once
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/http.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"

namespace account {

// ---- settings and fixed texts ------------------------------------------------------------------

// The account server unless PELLARY_URL says otherwise.
inline constexpr std::string_view DEFAULT_BASE = "https://pellary.app";
// Every desktop token the server issues begins with this.
inline constexpr std::string_view TOKEN_PREFIX = "pd_";
inline constexpr const char* ACCOUNT_FILE = "account.json";
inline constexpr std::size_t MAX_REPLY = 10'485'760;
// The link poll: one request every two seconds, given up after ten minutes.
inline constexpr double POLL_EVERY = 2;
inline constexpr double LINK_LIMIT = 600;
// Sign-out tells the server only when it answers quickly.
inline constexpr long LOGOUT_LIMIT = 5;
// One request of the device link (its start, each poll): a server that never answers ends it.
inline constexpr long LINK_REQUEST_LIMIT = 20;

inline constexpr std::string_view SIGNED_OUT = "signed_out";
inline constexpr std::string_view BAD_LINK = "The Pellary server returned an invalid sign-in link.";
inline constexpr std::string_view LINK_EXPIRED = "Sign-in expired. Try again.";
inline constexpr std::string_view NO_TOKEN = "No token returned.";
inline constexpr std::string_view REPLY_TOO_LARGE = "response body too large";

inline constexpr std::string_view LINK_START_PATH = "/api/desktop/link/start";
inline constexpr std::string_view LINK_POLL_PATH = "/api/desktop/link/poll";
inline constexpr std::string_view LOGOUT_PATH = "/api/desktop/logout";

// ---- requests ----------------------------------------------------------------------------------

// The server's base URL without a trailing "/".
std::string base();
// account.json in the home folder.
std::filesystem::path path();

// The desktop token, read from account.json on first use and cached for the run.
std::optional<std::string> token();
// Drops the cache so that the next token() reads the file again.
void forget_token();

// What went wrong with an exchange: a reply status (0 when there was no reply) or the client's text.
struct HttpError {
    long status = 0;
    std::string text;
};
// "signed_out" for 401, "The Pellary server returned HTTP <s>." for another status, else
// "Couldn't reach Pellary: <text>".
std::string err(const HttpError& e);

// POSTs the body as JSON, with a bearer token when given, and parses the JSON reply. `timeout` (seconds,
// 0 = the client's defaults) bounds the whole exchange.
kit::Result<kit::json> post(const std::string& url, const kit::json& body,
                            const std::optional<std::string>& bearer, long timeout = 0);

// GET with the same reading and wording as post().
kit::Result<kit::json> get(const std::string& url, const std::optional<std::string>& bearer, long timeout = 0);

// post() to base() + path with the stored token; "signed_out" without one.
kit::Result<kit::json> desktop_post(std::string_view path, const kit::json& body, long timeout = 0);

// Performs the request and parses its reply (at most MAX_REPLY bytes) as JSON. A status of 400 or above
// and a server that cannot be reached are worded by `word`; other failures are the client's own text.
kit::Result<kit::json> read_json(kit::http::Request req, const std::function<std::string(const HttpError&)>& word);

// Forgets the token at once (file and cache), then tells the server, briefly, on a thread of its own.
void sign_out();

// Waits up to `seconds` for the logout requests that sign-outs started; false when some still run.
bool wait_logouts(double seconds);

// ---- device-link sign-in -----------------------------------------------------------------------

struct Link {
    enum class State { idle, starting, waiting, signed_in, failed };  // starting: the start request is out
    State state = State::idle;
    std::string code;     // while waiting: the code the user approves
    std::string message;  // when failed
    std::string address;  // while waiting: the page to open by hand, as the browser could not be opened
};

// A link shared between the sign-in screen and its poll thread.
struct LinkSlot {
    std::mutex mu;
    Link link;
    int pollers = 0;                  // poll threads still running for this link
    std::condition_variable changed;  // notified on every change of `link` or `pollers`
    // Held while a start decides to open its page, so that a superseded start never opens after a newer one.
    std::mutex opening;
};
using SharedLink = std::shared_ptr<LinkSlot>;

// Whether a sign-in address lies on the account server: same scheme, host and port as base().
bool on_server(std::string_view url);

// Asks the server for a link code (blocking, within LINK_REQUEST_LIMIT). On success the link waits for
// that code, a poll thread runs and the address opens in the browser unless a newer start has replaced
// the code meanwhile; otherwise the link fails with the reason.
void link_start(const SharedLink& link, long limit = LINK_REQUEST_LIMIT);

// The poll thread of one link code: detached, it stores the token when the user approves.
void start(std::string code, std::string secret, SharedLink link);

}  // namespace account
