// The MCP client's session: a server definition becomes a connected, shared Server that speaks
// JSON-RPC 2.0 over a child's standard streams or over streamable HTTP.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "mcp/child.hpp"
#include "mcp/lines.hpp"

namespace tools {
struct Tool;
}

namespace mcp {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One server definition. A definition with a url is remote, whether or not it has a command.
struct Config {
    std::string name;
    std::optional<std::string> command;
    std::vector<std::string> args;
    Pairs env;      // added for the child; values may hold environment references
    Pairs headers;  // added to every HTTP request; values may hold environment references
    std::optional<std::string> url;
};

// How long one exchange may take, in seconds, writing the request included; a server that stays silent
// longer "didn't answer". How long one message may be, in bytes: large enough for big tool results. And
// how much memory the reply kept from one exchange may take once built, in estimated bytes.
struct Limits {
    double handshake = 60;
    double list = 60;
    double call = 600;
    std::size_t max_message = 50'000'000;
    std::size_t max_built = 150'000'000;
};

// The transport of a local server: its process, the write end of its input (non-blocking) with the rest
// of an earlier message the server has taken only part of, and its output lines.
struct Stdio {
    std::unique_ptr<Child> child;
    int input = -1;
    std::string unsent;
    std::size_t unsent_from = 0;
    std::shared_ptr<LineChannel> lines;

    Stdio() = default;
    Stdio(Stdio&& o) noexcept;
    Stdio& operator=(Stdio&&) = delete;
    ~Stdio();
};

// The transport of a remote server.
struct Http {
    std::string url;
    Pairs headers;  // values are expanded at each request
    std::filesystem::path token_file;
    std::optional<std::string> session_id;
};

using Conn = std::variant<Stdio, Http>;

class Server;

// Starts or reaches the server and performs the handshake. `auth_dir` holds the token files of remote
// servers. A set `stop` ends the handshake at once.
kit::Result<std::shared_ptr<Server>> connect(const Config& config, const std::filesystem::path& auth_dir,
                                             const Limits& limits, const std::atomic<bool>* stop = nullptr);

// Ends the process group of every local server still running and refuses to start new ones: the
// program is exiting, and a server that does not read its input would otherwise outlive it.
void end_all();

// A connected server, always held through a shared handle; the connection (and a local server's
// process group) ends when the last handle is released.
class Server : public std::enable_shared_from_this<Server> {
public:
    Server(std::string name, Conn conn, Limits limits);

    using Clock = std::chrono::steady_clock;

    // Sends a request and returns the reply's result. `timeout` is in seconds and bounds the whole
    // request: waiting for an earlier exchange, writing and waiting for the reply. A set `stop` ends it
    // at once.
    kit::Result<kit::json> request(const std::string& method, kit::json params, double timeout,
                                   const std::atomic<bool>* stop = nullptr);

    // One HTTP exchange of a message; the JSON-RPC messages found in the response that a caller can use
    // (the reply to the message's id, and the server's requests without their parameters). The caller
    // holds the conn mutex. `timeout` bounds the whole exchange, in seconds.
    kit::Result<std::vector<kit::json>> post(Http& http, const kit::json& message, double timeout,
                                             const std::atomic<bool>* stop = nullptr);

    // The server's tools as agent tool records, in the server's order, at most kMaxTools of them; `more`
    // tells whether the server offered more than that, `left_out` names the tools too large to use.
    kit::Result<std::vector<tools::Tool>> tools(const std::atomic<bool>* stop = nullptr, bool* more = nullptr,
                                                std::vector<std::string>* left_out = nullptr);

    // Ends the connection now, from any thread: a local server's process group is killed, and the
    // request in flight and every later one fail at once.
    void close();

    const std::string name;
    const Limits limits;

private:
    friend kit::Result<std::shared_ptr<Server>> connect(const Config&, const std::filesystem::path&, const Limits&,
                                                        const std::atomic<bool>*);
    // The reply's text, as it came.
    kit::Result<std::string> request_text(const std::string& method, kit::json params, double timeout,
                                          const std::atomic<bool>* stop);
    kit::Result<std::string> exchange_stdio(Stdio& io, const kit::json& req, Clock::time_point deadline,
                                            const std::atomic<bool>* stop);
    kit::Result<std::string> exchange_http(Http& http, const kit::json& req, Clock::time_point deadline,
                                           const std::atomic<bool>* stop);
    kit::Result<std::vector<std::string>> post_text(Http& http, const kit::json& message, Clock::time_point deadline,
                                                    const std::atomic<bool>* stop);
    // Writes `bytes` after the rest of an earlier message, until the deadline. When the request ends
    // first, its message is dropped unless the server has begun to read it; that rest goes out first
    // with the next message.
    kit::Status write_stdio(Stdio& io, std::string_view bytes, Clock::time_point deadline,
                            const std::atomic<bool>* stop);
    // Why a request must end now (stopped, closed or past its deadline), or nothing.
    std::optional<std::string> must_end(Clock::time_point deadline, const std::atomic<bool>* stop) const;
    kit::Status notify_initialized(Clock::time_point deadline, const std::atomic<bool>* stop);

    std::timed_mutex mutex_;  // held for a whole exchange
    Conn conn_;
    std::atomic<std::uint64_t> next_id_{1};
    std::atomic<bool> closed_{false};
    // Set once at construction, for close() on another thread.
    pid_t pid_ = -1;
    std::shared_ptr<LineChannel> lines_;
};

inline kit::Result<std::shared_ptr<Server>> connect(const Config& config, const std::filesystem::path& auth_dir) {
    return connect(config, auth_dir, Limits{});
}

// The text with %NAME%, ${NAME} and $NAME replaced for every variable of the environment, in the order
// the environment lists them.
std::string expand(std::string text);

// The token file of a server in the auth folder: the name's slug, with a digest of the name unless the
// name is its own slug, and ".json". Distinct names get distinct files.
std::filesystem::path auth_file(const std::filesystem::path& auth_dir, const std::string& server_name);

// The token file's JSON, or nothing when it cannot be read or is not JSON.
std::optional<kit::json> load_token(const std::filesystem::path& path);


}  // namespace mcp
