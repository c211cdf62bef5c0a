// The account server request of remote control, pairing and unpairing, and starting the threads.
#include "desk/remote/remote.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "account/account.hpp"
#include "kit/clock.hpp"
#include "kit/http.hpp"

namespace remote {

namespace {

// Runs `work` on a thread of its own that nobody joins. A failure to start the thread is swallowed
// like any other: remote control stays quiet about its own troubles.
template <class F>
void detach(F work) {
    // An exception that leaves a thread's function ends the whole process, so the inner catch
    // takes everything; the outer one covers the thread failing to start.
    try {
        std::thread([work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception&) {
    }
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

kit::Result<kit::json> call(std::string_view method, std::string_view path,
                            const std::optional<kit::json>& body, long seconds, const std::atomic<bool>* cancel) {
    auto token = account::token();
    if (!token) return kit::err(std::string(SIGNED_OUT));

    kit::http::Request req;
    req.method = std::string(method);
    req.url = account::base() + std::string(path);
    // Connecting may use up the whole allowance, since both limits are the same.
    req.timeout = seconds;
    req.connect_timeout = seconds;
    req.cancel = cancel;
    req.headers.emplace_back("Authorization", "Bearer " + *token);
    if (method != "GET") {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body ? kit::dump(*body) : "{}";
    }

    // A 401 gives the same text as a missing token, so pair_request needs only one comparison to
    // spot either. Status 0 means there was no HTTP answer to report, and the client's or reader's
    // own text is passed on.
    return account::read_json(std::move(req), [](const account::HttpError& e) {
        if (e.status == 401) return std::string(SIGNED_OUT);
        if (e.status != 0) return "HTTP " + std::to_string(e.status);
        return e.text;
    });
}

bool pause(Shared& shared, double seconds) {
    std::unique_lock lock(shared.mu);
    // The end is fixed once, so an early wake-up only waits out the remainder: woken 2 seconds
    // into a pause of 5, the loop waits 3 more.
    const double end = kit::steady_now() + seconds;
    while (!shared.stopping) {
        const double left = end - kit::steady_now();
        if (left <= 0) break;
        kit::wait(shared.woken, lock, left);
    }
    return !shared.stopping;
}

void pair_request(Shared& shared) {
    // The request runs before the lock is taken, because the user-interface thread takes `mu`
    // every frame and would otherwise stall for up to PAIR_LIMIT seconds.
    auto r = call("POST", PAIR_PATH, std::nullopt, PAIR_LIMIT, &shared.stopping);
    std::lock_guard lock(shared.mu);
    if (!r) {
        shared.error =
            r.error() == SIGNED_OUT ? std::string(SIGN_IN_FIRST) : std::string(NO_CODE) + r.error();
        return;
    }
    // The lifetime counts from the reply's arrival: a code received at steady time 1000 expires at
    // 1600, when remote_tick drops it.
    if (auto code = kit::get_str(*r, "code"))
        shared.code = Code{*code, kit::steady_now() + CODE_LIFETIME};
    else
        shared.code.reset();
    shared.error.reset();
}

void unpair_request(Shared& shared) {
    // A failed request leaves the phone count alone; at zero, remote_tick discards the phone's
    // commands instead of running them.
    if (!call("POST", UNPAIR_PATH, std::nullopt, PAIR_LIMIT, &shared.stopping)) return;
    std::lock_guard lock(shared.mu);
    shared.phones = 0;
}

// ---- the workspace's handle --------------------------------------------------------------------

namespace {

void stop_requests(Shared& shared) {
    {
        // Although the flag is atomic, it is set under `mu`: otherwise pause could test it, miss
        // the notification and sleep out its full time.
        std::lock_guard lock(shared.mu);
        shared.stopping = true;
    }
    shared.woken.notify_all();
}

// A thread whose body's failures end it quietly; nothing when the thread cannot be made.
template <class F>
void spawn(std::vector<std::thread>& threads, F work) {
    try {
        threads.emplace_back([work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
            }
        });
    } catch (const std::exception&) {
    }
}

}  // namespace

Remote::~Remote() {
    stop();
    // stop() returns early if remote control isn't started, so this is what cuts a pairing request
    // made in that state.
    stop_requests(*shared);
    join();
}

void Remote::start(std::function<void()> repaint) {
    if (started()) return;
    join();
    if (!shared) shared = std::make_shared<Shared>();
    auto [cmd_tx, cmd_rx] = runner::channel<kit::json>();
    auto [out_tx, out_rx] = runner::channel<kit::json>();
    commands = std::move(cmd_rx);
    out = std::move(out_tx);
    // Each thread holds its own reference to this Shared, so it still sees its `stopping` flag
    // after stop() swaps the member.
    spawn(threads, [shared = shared, tx = std::move(cmd_tx), repaint = std::move(repaint)]() mutable {
        poll_loop(std::move(shared), std::move(tx), std::move(repaint));
    });
    spawn(threads,
          [shared = shared, rx = std::move(out_rx)]() mutable { push_loop(std::move(rx), std::move(shared)); });
}

void Remote::stop() {
    if (!started()) return;
    stop_requests(*shared);
    commands.reset();
    out.reset();  // the push thread's last sender: it ends once its queue is empty
    // `stopping` is never cleared, so a restart needs a new Shared; a late pairing reply then
    // lands in the old one.
    shared = std::make_shared<Shared>();
    signin.reset();
    signin_index = 0;
    signin_at = 0;
    last_sessions = kit::json();
    mcp = kit::json();
    sent.clear();
    converted.clear();
    published_at.reset();
    refreshed_at.reset();
    connects.clear();
    held.clear();  // a signed-out desktop runs nothing the phone asked for earlier
}

void Remote::join() {
    // Call stop() first, or this waits on loops that are still running.
    for (auto& t : threads)
        if (t.joinable()) t.join();
    threads.clear();
}

void Remote::pair() const {
    detach([shared = shared] { pair_request(*shared); });
}

void Remote::unpair() const {
    detach([shared = shared] { unpair_request(*shared); });
}

}  // namespace remote
