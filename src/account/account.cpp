// Account server client and device-link sign-in.
#include "account/account.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <cstdlib>
#include <thread>

#include "desk/system/system.hpp"
#include "kit/clock.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/state_file.hpp"
#include "kit/utf8.hpp"
#include "store/home.hpp"

namespace account {

namespace {

// ---- token cache -------------------------------------------------------------------------------

struct TokenCache {
    // Guards both fields below. It is not recursive, so code holding it must not call token(),
    // set_cached() or forget_token().
    std::mutex mu;
    // True once the file has been looked at or a value set. It tells "no token" apart from "not
    // read yet", which an empty optional alone cannot do.
    bool read = false;
    std::optional<std::string> token;
};

// Never destroyed: threads still running at exit (sign-in polls, turns, checks) may read it.
TokenCache& cache() {
    static TokenCache* const c = new TokenCache;
    return *c;
}

// Setting nothing still marks the cache as read, so after a sign-out token() answers "none"
// without going back to the file.
void set_cached(std::optional<std::string> t) {
    std::lock_guard lock(cache().mu);
    cache().read = true;
    cache().token = std::move(t);
}

// ---- link state --------------------------------------------------------------------------------

void set_link(LinkSlot& slot, Link link) {
    {
        std::lock_guard lock(slot.mu);
        slot.link = std::move(link);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    slot.changed.notify_all();
}

Link failed(std::string message) {
    return Link{Link::State::failed, "", std::move(message)};
}

// The code identifies the attempt: a newer start puts its own code in the slot, and the older poll
// thread then gets false here and ends.
bool waits_with(LinkSlot& slot, const std::string& code) {
    std::lock_guard lock(slot.mu);
    return slot.link.state == Link::State::waiting && slot.link.code == code;
}

// Sets the link to failed unless the user has moved on to another attempt.
void fail_if_current(LinkSlot& slot, const std::string& code, std::string message) {
    {
        std::lock_guard lock(slot.mu);
        // The check and the write share one lock. With a gap between them, a newer attempt could
        // start and be marked failed by the older one.
        if (slot.link.state != Link::State::waiting || slot.link.code != code) return;
        slot.link = failed(std::move(message));
    }
    slot.changed.notify_all();
}

// Writes account.json (owner-only) and caches the token; the outcome of an approved link.
Link store_token(const std::string& token) {
    store::create_root(path().parent_path());
    // The file is written before the cache is set, so a failed save leaves the cached token as it
    // was and the link reports the error.
    auto written = kit::state_file::save_private(path(), kit::dump(kit::json{{"token", token}}));
    if (!written.ok()) return failed(written.error());
    set_cached(token);
    return Link{Link::State::signed_in, "", ""};
}

void poll_link(const std::string& code, const std::string& secret, LinkSlot& slot) {
    const double t0 = kit::steady_now();
    const std::string url = base() + std::string(LINK_POLL_PATH);
    kit::json reply;
    for (;;) {
        // Checked only between polls, so a request already under way can carry the total past the
        // limit. At 599.9 seconds the floor is 599 and one more poll runs; at 600 the link
        // expires.
        if (std::floor(kit::steady_now() - t0) >= LINK_LIMIT) {
            fail_if_current(slot, code, std::string(LINK_EXPIRED));
            return;
        }
        // Sleeping comes first, so the first poll goes out about two seconds after the start. The
        // user may have moved on during the sleep, hence the check before the secret is sent.
        kit::sleep(POLL_EVERY);
        if (!waits_with(slot, code)) return;
        auto r = post(url, kit::json{{"code", code}, {"secret", secret}}, std::nullopt, LINK_REQUEST_LIMIT);
        // A failed request does not end the sign-in: a short network loss only costs this round,
        // and the time limit still applies. A status other than the two below also means another
        // round.
        if (!r.ok()) continue;
        auto status = kit::get_str(*r, "status");
        if (status == "approved") {
            reply = std::move(*r);
            break;
        }
        if (status == "expired") {
            fail_if_current(slot, code, std::string(LINK_EXPIRED));
            return;
        }
    }
    auto token = kit::get_str(reply, "token");
    // An approval without a token string ends as a failure, not as signed in.
    set_link(slot, token ? store_token(*token) : failed(std::string(NO_TOKEN)));
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

std::string base() {
    const char* v = std::getenv("PELLARY_URL");
    if (v && kit::utf8::valid(v) && !kit::utf8::trim(v).empty()) {
        std::string url(v);
        while (!url.empty() && url.back() == '/') url.pop_back();
        return url;
    }
    return std::string(DEFAULT_BASE);
}

std::filesystem::path path() {
    return desk::system::home() / ACCOUNT_FILE;
}

std::optional<std::string> token() {
    // Held through the file read, so threads asking at the same time on first use wait for one
    // read instead of each doing their own.
    std::lock_guard lock(cache().mu);
    if (!cache().read) {
        // Set before parsing, so a missing file, bad JSON or a token with another prefix is
        // remembered as "none" until set_cached() or forget_token() runs.
        cache().read = true;
        cache().token.reset();
        if (auto j = kit::parse(kit::fs::read_or_empty(path())))
            if (auto t = kit::get_str(*j, "token"); t && t->starts_with(TOKEN_PREFIX)) cache().token = *t;
    }
    return cache().token;
}

void forget_token() {
    std::lock_guard lock(cache().mu);
    cache().read = false;
    cache().token.reset();
}

std::string err(const HttpError& e) {
    if (e.status == 401) return std::string(SIGNED_OUT);
    if (e.status != 0) return "The Pellary server returned HTTP " + std::to_string(e.status) + ".";
    return "Couldn't reach Pellary: " + kit::http::plain_error(e.text);
}

kit::Result<kit::json> read_json(kit::http::Request req, const std::function<std::string(const HttpError&)>& word) {
    long status = 0;
    bool too_large = false;
    std::string text;
    auto r = kit::http::stream(
        req,
        [&](const kit::http::Response& head) {
            status = head.status;
            // Returning false for an error status declines the body; only the status is needed to
            // word the error.
            return status < 400;
        },
        [&](std::string_view chunk) {
            // Tested before appending, so the text never grows past the limit. With 10,485,000
            // bytes held, a chunk of 1,000 is refused, while one of 760 still fits exactly.
            if (text.size() + chunk.size() > MAX_REPLY) {
                too_large = true;
                return false;
            }
            text.append(chunk);
            return true;
        });
    // The order matters: both callbacks can stop the transfer themselves, so their reasons are
    // reported before the client's own result is considered.
    if (status >= 400) return kit::err(word(HttpError{status, ""}));
    if (too_large) return kit::err(std::string(REPLY_TOO_LARGE));
    // Once a status arrived the server was reached; a later failure is the client's own text.
    if (!r.ok()) return kit::err(status ? r.error() : word(HttpError{0, r.error()}));
    return kit::parse_or_error(text);
}

namespace {

kit::http::Request request(std::string method, const std::string& url, const std::optional<std::string>& bearer,
                           long timeout) {
    kit::http::Request req;
    req.method = std::move(method);
    req.url = url;
    if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
    // Zero leaves the client's default limits in place.
    if (timeout > 0) {
        req.timeout = timeout;
        req.connect_timeout = timeout;
    }
    return req;
}

}  // namespace

kit::Result<kit::json> post(const std::string& url, const kit::json& body,
                            const std::optional<std::string>& bearer, long timeout) {
    kit::http::Request req = request("POST", url, bearer, timeout);
    req.headers.emplace(req.headers.begin(), "Content-Type", "application/json");
    req.body = kit::dump(body);
    return read_json(std::move(req), err);
}

kit::Result<kit::json> get(const std::string& url, const std::optional<std::string>& bearer, long timeout) {
    return read_json(request("GET", url, bearer, timeout), err);
}

kit::Result<kit::json> desktop_post(std::string_view path, const kit::json& body, long timeout) {
    // One copy is taken for both the check and the request, so a sign-out in between cannot leave
    // the request without a token.
    auto t = token();
    if (!t) return kit::err(std::string(SIGNED_OUT));
    return post(base() + std::string(path), body, t, timeout);
}

namespace {

// Logout requests still on their way; tests wait for them before their fake server goes. Each logout
// thread holds its own reference: one still running when the program exits must not touch a count
// that static destruction has already destroyed.
struct Logouts {
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu. It goes up before a logout thread starts and down exactly once, in the thread
    // or when the thread could not be created.
    int running = 0;

    void finished() {
        {
            std::lock_guard lock(mu);
            --running;
        }
        cv.notify_all();
    }
};
const std::shared_ptr<Logouts> LOGOUTS = std::make_shared<Logouts>();

}  // namespace

bool wait_logouts(double seconds) {
    std::unique_lock lock(LOGOUTS->mu);
    // Returns true at once when nothing is running; otherwise it waits for finished() to bring the
    // count to zero or for the time to run out.
    return LOGOUTS->cv.wait_for(lock, std::chrono::duration<double>(seconds), [] { return LOGOUTS->running == 0; });
}

void sign_out() {
    // Taken before the file and cache are cleared, since the server needs it to know which token
    // to end.
    auto t = token();
    std::error_code ec;
    std::filesystem::remove(path(), ec);
    set_cached(std::nullopt);
    if (!t) return;
    // The server is told on a thread of its own: a slow or unreachable server never holds up a frame.
    std::string url = base() + std::string(LOGOUT_PATH);
    std::shared_ptr<Logouts> logouts = LOGOUTS;
    {
        std::lock_guard lock(logouts->mu);
        // Counted before the thread exists, so a wait_logouts() call right after sign_out() cannot
        // miss it.
        ++logouts->running;
    }
    try {
        std::thread([url = std::move(url), t = *t, logouts] {
            try {
                (void)post(url, kit::json::object(), t, LOGOUT_LIMIT);
            } catch (...) {
                // The token is gone locally; the server forgets it on its own.
            }
            logouts->finished();
        }).detach();
    } catch (...) {
        // Reached when the thread could not be created; it takes back the count that no thread
        // would lower.
        logouts->finished();
    }
}

// ---- device-link sign-in -----------------------------------------------------------------------

bool on_server(std::string_view url) { return kit::http::same_origin(url, base()); }

void link_start(const SharedLink& link, long limit) {
    if (!link) return;
    auto r = post(base() + std::string(LINK_START_PATH), kit::json::object(), std::nullopt, limit);
    if (!r.ok()) {
        set_link(*link, failed(r.error()));
        return;
    }
    auto code = kit::get_str(*r, "code");
    auto secret = kit::get_str(*r, "secret");
    auto url = kit::get_str(*r, "url");
    // Presence is tested before each value is used, and an address off the account server is
    // refused before anything is polled or opened.
    if (!code || code->empty() || !secret || secret->empty() || !url || !on_server(*url)) {
        set_link(*link, failed(std::string(BAD_LINK)));
        return;
    }
    // The waiting state must be set before the poll thread starts, because that thread stops when
    // the slot does not hold its code.
    set_link(*link, Link{Link::State::waiting, *code, ""});
    start(*code, *secret, link);
    // With two starts racing, the older either opens its page before the newer gets this lock, or
    // finds its code replaced and opens nothing.
    std::lock_guard open(link->opening);
    if (!waits_with(*link, *code)) return;
    // Without a browser to open, the screen shows the address so the user can open it elsewhere.
    desk::system::open_in_browser(*url, [link, code = *code, url = *url](bool opened) {
        if (opened) return;
        {
            std::lock_guard lock(link->mu);
            // The browser's answer may come after the attempt has ended or been replaced, so the
            // address is stored only for the code it belongs to.
            if (link->link.state != Link::State::waiting || link->link.code != code) return;
            link->link.address = url;
        }
        link->changed.notify_all();
    });
}

void start(std::string code, std::string secret, SharedLink link) {
    if (!link) return;
    {
        std::lock_guard lock(link->mu);
        ++link->pollers;
    }
    auto finished = [](LinkSlot& slot) {
        {
            std::lock_guard lock(slot.mu);
            --slot.pollers;
        }
        slot.changed.notify_all();
    };
    // The copied shared pointer keeps the slot alive for the detached thread even when the screen
    // has let go of it.
    auto work = [code = std::move(code), secret = std::move(secret), link, finished] {
        // An exception leaving a thread's function would end the whole program, so each one
        // becomes a failed link instead.
        try {
            poll_link(code, secret, *link);
        } catch (const std::exception& e) {
            fail_if_current(*link, code, e.what());
        } catch (...) {
            fail_if_current(*link, code, "sign-in failed");
        }
        // Runs after the link has its last state from this thread, so whoever sees the poller
        // count drop also sees the outcome.
        finished(*link);
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        // No thread was started, so the count raised above is lowered here and the link shows why.
        finished(*link);
        set_link(*link, failed(e.what()));
    }
}

}  // namespace account
