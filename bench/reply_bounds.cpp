// What hostile peers cost the agent library: a local MCP server's reply of 27 MB of empty strings, a
// tool whose schema holds 25 MB of them, and a model stream that never ends. Each case runs in a
// process of its own, so its peak resident memory (VmHWM) is its own.
//   bench_reply_bounds            all cases, one line each
//   bench_reply_bounds CASE       one case: reply, schema or stream
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/json.hpp"
#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "model/anthropic.hpp"
#include "tools/tool.hpp"

// Handed to posix_spawn in main, so each case's process runs with the same environment as this
// one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReplyBytes = 27'000'000;
constexpr std::size_t kSchemaBytes = 25'000'000;
// A stream that has not ended by then is cut here, so the figure stays finite without a bound.
constexpr auto kStreamCeiling = std::chrono::seconds(40);
// Compared with the text bytes the callback has counted, while kStreamCeiling is watched by a
// separate thread. Whichever is passed first sets the same stop flag.
constexpr std::size_t kStreamCeilingBytes = 1'000'000'000;

// Scans the kernel's status listing for the line that begins with key and reads the number after
// it. The key must include the colon, because atol skips blanks but would stop at a colon and give
// 0. Without a matching line the result is -1, which report's division by 1024 turns into 0.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size());
    return -1;
}

// Reads memory at the moment of the call, so callers invoke it while the result they measure is
// still in scope. The peak covers the process from its start, but the seconds run only from the
// given time point.
void report(const char* name, const std::string& outcome, Clock::time_point start) {
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-7s peak %5ld MB, resident after %5ld MB, %6.1f s: %s\n", name, status_kb("VmHWM:") / 1024,
                status_kb("VmRSS:") / 1024, secs, outcome.c_str());
}

// The scripted stdio server of the MCP tests, answering one method with one step.
mcp::Config fake_server(const fs::path& dir, const std::string& method, const std::string& step) {
    const fs::path script = fs::path(PELLARY_SOURCE_DIR) / "apps/agent/tests/mcp/fake_server.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the configuration that names it is returned.
    std::ofstream(dir / "script.json") << kit::dump(kit::json{{method, kit::json::array({step})}});
    mcp::Config c;
    c.name = "fake";
    c.command = "python3";
    c.args = {"-S", script.string(), (dir / "script.json").string(), (dir / "log").string()};
    return c;
}

// A refused reply is a measurement like an accepted one: its error text becomes the outcome and
// the result is still 0. Only a failed connection returns 1.
int run_mcp(const char* name, const std::string& method, const std::string& step) {
    const fs::path dir = fs::temp_directory_path() / ("bench_reply_bounds_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto server = mcp::connect(fake_server(dir, method, step), dir / "mcp-auth", mcp::Limits{30, 120, 120});
    if (!server) {
        std::printf("%s: %s\n", name, server.error().c_str());
        return 1;
    }
    // Taken after the connection is up, so the time leaves out starting the server.
    const auto start = Clock::now();
    std::string outcome;
    // Listing goes through tools(), which also reports what it left out. Another method is sent as
    // a plain request, where only acceptance or the error matters.
    if (method == "tools/list") {
        std::vector<std::string> left_out;
        auto listed = (*server)->tools(nullptr, nullptr, &left_out);
        outcome = listed ? std::to_string(listed->size()) + " tools kept, " + std::to_string(left_out.size()) +
                               " left out"
                         : listed.error();
        report(name, outcome, start);
    } else {
        auto got = (*server)->request(method, kit::json::object(), 120);
        outcome = got ? "accepted" : got.error();
        report(name, outcome, start);
    }
    (*server).reset();
    // The directory holds the server's script and log, so it goes only after the connection has
    // been dropped.
    fs::remove_all(dir);
    return 0;
}

// An HTTP server on 127.0.0.1 that answers one request with a model stream that never ends.
int endless_stream_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, so bind takes a free one and getsockname writes it back.
    // Listening starts before the thread does, so a client can connect before accept is reached.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    // The thread outlives this function, hence the descriptor captured by value and the detach.
    std::thread([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[65536];
        // The blank line ending the request headers may arrive split over several reads, so the
        // search covers everything gathered so far.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        std::string out =
            "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n"
            R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
            "\n\n";
        std::string event = R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                            std::string(2000, 'x') + "\"}}\n\n";
        // Whole events are batched to keep the sender fast. One event is 2,088 bytes, so the loop
        // stops at 479 of them: 1,000,152 bytes carrying 958,000 bytes of text.
        std::string chunk;
        while (chunk.size() < 1'000'000) chunk += event;
        // Only the first round carries the response headers and the opening of the text block;
        // later rounds repeat the deltas alone.
        for (bool first = true;; first = false) {
            const std::string& piece = first ? out + chunk : chunk;
            for (std::size_t sent = 0; sent < piece.size();) {
                // send may take only part of the piece, so the loop advances by what went out.
                // MSG_NOSIGNAL makes a closed connection an error return here instead of a SIGPIPE
                // that would end the whole benchmark.
                ssize_t n = ::send(c, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
    }).detach();
    return ntohs(addr.sin_port);
}

int run_stream() {
    const int port = endless_stream_port();
    if (port < 0) return 1;
    auto backend = model::Anthropic::create("m", "high", "k", "http://127.0.0.1:" + std::to_string(port));
    // Shared by the ceiling thread, the delta callback and the request, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    const auto start = Clock::now();
    // Wakes every 50 ms, so it also finishes soon after the turn ends early and sets the flag
    // itself.
    std::thread ceiling([&] {
        while (!stop.load() && Clock::now() - start < kStreamCeiling)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    std::vector<kit::json> messages = {kit::json{{"content", "hi"}, {"role", "user"}}};
    model::ModelRequest req{"", messages, {}, &stop};
    auto got = backend.turn(req, [&](const model::Delta& d) {
        if (auto* t = std::get_if<model::Delta::Text>(&d.piece)) received += t->text.size();
        if (received.load() > kStreamCeilingBytes) stop = true;
    });
    // exchange tells whether a ceiling had already set the flag before this line did. Setting it
    // must come before the join, or the thread would sit out the rest of its 40 seconds.
    const bool cut = stop.exchange(true);
    ceiling.join();
    std::string outcome = std::to_string(received.load() / 1'000'000) + " MB passed on; ";
    // A successful result counts as ended even if the flag was set. An error counts as a cut when
    // a ceiling came first, and otherwise shows its own text.
    outcome += got ? "ended" : cut ? "still going when cut at the ceiling" : got.error();
    report("stream", outcome, start);
    return 0;
}

// The size is appended to the step's name, as in "@empties:27000000", for the scripted server to
// read. An unknown name returns 2.
int run_case(const std::string& which) {
    if (which == "reply") return run_mcp("reply", "tools/call", "@empties:" + std::to_string(kReplyBytes));
    if (which == "schema") return run_mcp("schema", "tools/list", "@schema:" + std::to_string(kSchemaBytes));
    if (which == "stream") return run_stream();
    std::fprintf(stderr, "unknown case %s\n", which.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return run_case(argv[1]);
    for (const char* which : {"reply", "schema", "stream"}) {
        std::vector<char*> args = {argv[0], const_cast<char*>(which), nullptr};
        pid_t pid = -1;
        // Runs this same executable again with the case name as its argument. The wait below keeps
        // the cases one after another, so they do not compete for memory or processor.
        if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 1;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return 0;
}
