// Remote control's link to the account server: the one request function, the state that the poll, push,
// pair and unpair threads share with the user-interface thread, pairing, the long poll with its push
// thread, and the three-way sync of the memory files.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "account/account.hpp"
#include "desk/runner/chan.hpp"
#include "desk/system/connectors.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"
#include "transcript/transcript.hpp"

namespace remote {

// ---- settings and fixed texts ------------------------------------------------------------------

inline constexpr std::string_view SIGNED_OUT = account::SIGNED_OUT;
inline constexpr std::string_view SIGN_IN_FIRST = "Sign in to Pellary first.";
inline constexpr std::string_view NO_CODE = "Couldn't get a code: ";
inline constexpr std::string_view BAD_MEMORY_REPLY = "the memory store's reply is not an object";
// A memory text on the server that the memory tool would never have written.
inline std::string memory_too_big(std::string_view file, std::size_t budget) {
    return std::string(file) + " on your account is over its " + std::to_string(budget) +
           "-byte budget, so this computer keeps its own. Shorten it where it was written.";
}

inline constexpr std::string_view PAIR_PATH = "/api/desktop/remote/host/pair";
inline constexpr std::string_view UNPAIR_PATH = "/api/desktop/remote/host/unpair";
inline constexpr std::string_view POLL_PATH = "/api/desktop/remote/host/poll";
inline constexpr std::string_view PUSH_PATH = "/api/desktop/remote/host/push";
inline constexpr std::string_view MEMORY_PATH = "/api/desktop/memory";
inline constexpr const char* SYNC_FILE = "memory-sync.json";

// Whole-request time limits, seconds.
inline constexpr long PAIR_LIMIT = 15;
inline constexpr long POLL_LIMIT = 40;
inline constexpr long PUSH_LIMIT = 30;
inline constexpr long MEMORY_LIMIT = 15;

inline constexpr double CODE_LIFETIME = 600;    // a pairing code, seconds
inline constexpr double NO_TOKEN_PAUSE = 5;     // between looks for a token
inline constexpr double SIGNED_OUT_PAUSE = 30;  // after a poll the server refused (401)
inline constexpr double FAILED_POLL_PAUSE = 5;  // after any other failed poll
inline constexpr double SYNC_EVERY = 30;        // at most one memory sync per this many seconds
inline constexpr double POLL_GAP = 0.5;         // at least this long from one poll's start to the next
// A phone watches threads it was shown, and it is shown at most 300: more ids, or one id twice, are noise.
inline constexpr std::size_t MAX_WATCHED = 300;
// Commands taken from one poll reply, and commands handed to the interface and not yet run (queued or
// held back for a free run) past which the poll takes none. What is not taken is not acknowledged, so
// the server hands it over again later: a flood waits there, not in this process.
inline constexpr std::size_t MAX_COMMANDS_PER_REPLY = 32;
inline constexpr std::size_t MAX_COMMANDS_WAITING = 64;
// Agent runs that the phone's commands may have going at once; later ones wait for one to end.
inline constexpr std::size_t MAX_REMOTE_RUNS = 4;

inline constexpr std::string_view OS = "linux";
// Command types beyond the basic set that this desktop understands.
inline const std::vector<std::string> CAPS = {"new"};
// The memory files, in the order they are synced.
inline constexpr std::string_view MEMORY_FILES[] = {"memory", "user"};

// ---- shared state ------------------------------------------------------------------------------

// A pairing code and the monotonic instant (kit::steady_now seconds) at which it expires.
struct Code {
    std::string text;
    double expires = 0;
};

// Everything remote control's threads share, behind `mu`. Hold the lock briefly: never across a
// request, a file operation or a frame.
struct Shared {
    std::mutex mu;
    std::vector<std::string> watch;    // sessions the phone shows; replaced by every successful poll
    std::vector<std::string> folders;  // published by the user-interface thread, sent with every poll
    std::optional<Code> code;          // the pairing code on show
    std::optional<std::string> error;  // why the last pair request failed
    kit::json sessions;                // latest published values, sent with every poll
    kit::json composer;
    kit::json repos;
    kit::json plugins;
    std::set<std::string> fresh;  // sessions whose next patch must carry the whole transcript
    std::uint64_t phones = 0;     // paired phones, as of the last poll
    std::optional<std::string> notice;  // for the user, from the poll thread; the interface toasts it once
    std::size_t held = 0;  // commands the interface holds back until a remote run ends

    // Set once, when remote control stops: a request in flight is cut, a pause ends, no request starts.
    std::atomic<bool> stopping{false};
    std::condition_variable woken;  // with `mu`; notified when `stopping` is set
};
using SharedRef = std::shared_ptr<Shared>;

// Waits `seconds` on the process's clock, or less when remote control stops; false once it has stopped.
bool pause(Shared& shared, double seconds);

// ---- requests ----------------------------------------------------------------------------------

// One authenticated request to the account server, blocking for at most `seconds`. Errors: "signed_out"
// without a token (nothing is sent) or on 401, "HTTP <status>" for another status of 400 or above, else
// the HTTP client's or JSON reader's own text. A POST or PUT without a body sends "{}". `cancel`, once
// true, cuts the request short.
kit::Result<kit::json> call(std::string_view method, std::string_view path,
                            const std::optional<kit::json>& body, long seconds,
                            const std::atomic<bool>* cancel = nullptr);

// The bodies of the pair and unpair threads, blocking.
void pair_request(Shared& shared);
void unpair_request(Shared& shared);

// ---- poll loop and push thread -----------------------------------------------------------------

// The poll thread's state and one turn of its loop.
class Poller {
  public:
    Poller(SharedRef shared, runner::Sender<kit::json> commands, std::function<void()> repaint,
           std::string name);

    // Waits for a token, or sends one long poll and applies its reply (handing commands over, syncing
    // memory when due); pauses after a failure. Does nothing once remote control is stopping.
    void step();

    // The poll request as it would go out now.
    kit::json request() const;
    const kit::json& epoch() const { return epoch_; }
    std::uint64_t ack() const { return ack_; }

  private:
    void apply(const kit::json& reply);

    SharedRef shared_;
    runner::Sender<kit::json> commands_;
    std::function<void()> repaint_;
    std::string name_;
    kit::json epoch_;
    std::uint64_t ack_ = 0;
    std::optional<double> synced_at_;  // start of the last memory sync, monotonic seconds
    std::optional<double> polled_at_;  // start of the last poll, monotonic seconds
    std::string noticed_;              // what the last sync told the user, so it is told once
};

// The poll thread: Poller::step until remote control stops.
void poll_loop(SharedRef shared, runner::Sender<kit::json> commands, std::function<void()> repaint);

// The push request for queued state items ({"patch": …} or {"sessions": …}): every patch in order, the
// last sessions list.
kit::json push_body(const std::vector<kit::json>& items);

// The push thread: sends what is queued, merged into one request per turn, while a phone is paired;
// after a failed or skipped push every watched session is marked fresh. Returns once every sender of
// `out` is gone; once remote control is stopping, sends nothing more.
void push_loop(runner::Receiver<kit::json> out, SharedRef shared);

// ---- memory sync -------------------------------------------------------------------------------

// Merges MEMORY.md and USER.md three ways with the account server's copies, the base kept in
// memory-sync.json in the home folder. Any failure ends the sync where it stands; the error is only
// for tests. A server text over the memory budget is not taken: that file is left as it is on both
// sides, and a line for the user saying so goes into `notices`. `cancel` as for call().
kit::Status sync_memory(const std::atomic<bool>* cancel = nullptr, std::vector<std::string>* notices = nullptr);

// ---- the workspace's handle --------------------------------------------------------------------

// What was last published of one watched thread: its entries from `offset` on (the patch window).
struct Sent {
    std::vector<kit::json> entries;
    kit::json meta;
    std::size_t offset = 0;
};

// The entries of a watched thread's patch window as the last tick converted them.
struct Converted {
    std::size_t offset = 0;
    std::vector<transcript::Entry> raw;
    std::vector<kit::json> json;
};

// Owned by the user-interface thread. The channel ends are absent until start(); the rest belongs to
// the publishing tick and the remote commands.
struct Remote {
    Remote() = default;
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    // Stops, cuts pairing requests still out, and waits for every thread this handle started.
    ~Remote();

    std::optional<runner::Receiver<kit::json>> commands;  // command objects from the poll thread
    std::optional<runner::Sender<kit::json>> out;         // state items for the push thread
    SharedRef shared = std::make_shared<Shared>();

    std::optional<std::string> signin;  // a connector's sign-in link started from the phone
    std::uint64_t signin_index = 0;     // its connector row
    double signin_at = 0;               // frame time it was stored
    kit::json last_sessions;            // the thread list last queued
    kit::json mcp;                      // the MCP description, rebuilt by the slow refresh
    std::map<std::string, Sent> sent;   // by session id, for watched threads
    std::map<std::string, Converted> converted;  // likewise
    // Watched threads whose saved transcripts are being read off the frame, by session id.
    std::map<std::string, desk::system::Shared<std::optional<std::vector<transcript::Entry>>>> loading;
    std::map<std::string, std::string> requests;  // session id -> the request id of the "new" that made it
    std::set<std::string> runs;         // sessions whose running turn a command started
    std::deque<kit::json> held;         // commands that would start a run, waiting for a free one
    std::optional<double> published_at;  // frame time of the last publish tick; none yet
    std::optional<double> refreshed_at;  // of the last slow refresh; none forces one at the next tick
    // Connector sign-ins asked for by the phone, each started off the user-interface thread: the row
    // and the slot its outcome (the link to offer, or the error) lands in.
    std::vector<std::pair<std::uint64_t, desk::system::Shared<desk::system::ConnectOutcome>>> connects;

    std::vector<std::thread> threads;  // poll and push threads started and not yet joined

    bool started() const { return commands.has_value(); }
    // Makes both channels and starts the poll and push threads (after joining those of an earlier stop).
    // Does nothing while started. `repaint` asks the window for a frame; it is called from the poll
    // thread.
    void start(std::function<void()> repaint);
    // Ends remote control without waiting: its threads leave their request or pause at once and end,
    // the channels close, and what was published or paired is forgotten, so that the next start (maybe
    // for another account) begins afresh. The ids of requests that made threads stay with the threads.
    void stop();
    // Waits until the threads of every earlier stop have ended.
    void join();
    // Each starts a detached thread and returns at once.
    void pair() const;
    void unpair() const;
};

}  // namespace remote
