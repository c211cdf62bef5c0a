// Connecting, the handshake, requests over a child's standard streams, and environment expansion.
#include "mcp/server.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
#include "mcp/message.hpp"
#include "mcp/texts.hpp"
#include "mcp/tools.hpp"

extern char** environ;

namespace mcp {

using kit::json;

// ---- environment expansion --------------------------------------------------------------------------

namespace {

// Longest slug kept in a token file name, so the name stays well under the file system's limit.
constexpr std::size_t kMaxSlugFileChars = 64;

void replace_all(std::string& text, const std::string& pattern, const std::string& value) {
    std::size_t pos = 0;
    while ((pos = text.find(pattern, pos)) != std::string::npos) {
        text.replace(pos, pattern.size(), value);
        pos += value.size();
    }
}

}  // namespace

std::string expand(std::string text) {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string name(entry.substr(0, eq));
        std::string value(entry.substr(eq + 1));
        replace_all(text, "%" + name + "%", value);
        replace_all(text, "${" + name + "}", value);
        replace_all(text, "$" + name, value);
    }
    return text;
}

std::filesystem::path auth_file(const std::filesystem::path& auth_dir, const std::string& server_name) {
    // A name that is its own slug (and has no "_") keeps it; any other name adds a digest of the exact
    // name after a "_", so two names never share a token file.
    std::string s = slug(server_name);
    if (!s.empty() && s == server_name && s.size() <= kMaxSlugFileChars && s.find('_') == std::string::npos)
        return auth_dir / (s + ".json");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(server_name.data()), server_name.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 16; ++i) {
        tag += hex[digest[i] >> 4];
        tag += hex[digest[i] & 15];
    }
    return auth_dir / (s.substr(0, kMaxSlugFileChars) + "_" + tag + ".json");
}

bool same_id(const json* a, const json* b) {
    if (!a || !b) return !a && !b;
    if (a->is_number_float() != b->is_number_float()) return false;
    return *a == *b;
}

// ---- the stdio transport ----------------------------------------------------------------------------

namespace {

// How often a wait looks at the stop flag and the closed state.
constexpr auto kPollStep = std::chrono::milliseconds(50);
// The server's requests held while nothing waits to answer them.
constexpr std::size_t kMaxQueuedRequests = 1000;

// Reads the child's output for as long as it lasts, whether or not a request waits, and hands on only
// what a request can use, deciding what a line is before building any of it; ends when the output ends,
// turns invalid, or nobody listens any more.
void read_lines(int fd, std::shared_ptr<LineChannel> lines, std::size_t max_message) {
    auto pass_on = [&](std::string&& line) {
        if (!kit::utf8::valid(line)) return false;
        Peek p = peek(line);
        if (!p.object) return true;  // chatter, or no message of ours
        if (p.has_method) {
            // A notification answers nothing; a request is answered from its id alone.
            if (!p.id || !p.method || !kit::json::accept(line)) return true;
            return lines->send_request(std::move(*p.id), *p.method == "roots/list");
        }
        if (p.has_id && !p.id) return true;  // an id longer than any of ours
        const kit::json* id = p.id ? &*p.id : nullptr;
        // A line that only looks like the reply is skipped, as any line that is not JSON.
        if (!lines->wants(id) || !kit::json::accept(line)) return true;
        return lines->send_reply(id, std::move(line));
    };
    try {
        LineSplitter splitter(max_message);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bool go_on = splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)), pass_on,
                                       [&] { lines->too_long(); });
            if (!go_on) break;
        }
        // A last line without its line feed is still a line.
        std::string& last = splitter.rest();
        if (!last.empty() && last.back() == '\r') last.pop_back();
        if (!last.empty()) pass_on(std::move(last));
    } catch (...) {
        // An allocation failure ends the stream like the end of the output would.
    }
    ::close(fd);
    lines->close_sender();
}

Server::Clock::time_point deadline_after(double seconds) {
    // Far enough for any limit a caller means, near enough not to overflow the clock.
    seconds = std::clamp(seconds, 0.0, 1e9);
    return Server::Clock::now() +
           std::chrono::duration_cast<Server::Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Stdio::Stdio(Stdio&& o) noexcept
    : child(std::move(o.child)),
      input(std::exchange(o.input, -1)),
      unsent(std::move(o.unsent)),
      unsent_from(o.unsent_from),
      lines(std::move(o.lines)) {}

Stdio::~Stdio() {
    if (child) child->end();
    if (input >= 0) ::close(input);
    if (lines) lines->close_receiver();
}

Server::Server(std::string name, Conn conn, Limits limits)
    : name(std::move(name)), limits(limits), conn_(std::move(conn)) {
    if (auto* io = std::get_if<Stdio>(&conn_)) {
        if (io->child) pid_ = io->child->pid();
        lines_ = io->lines;
    }
}

void Server::close() {
    closed_ = true;
    if (pid_ > 0) {
        // Not reaped before the last handle goes, so the pid cannot name another process yet.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    // Something outside the group may still hold the output open: wake the waiting request now.
    if (lines_) lines_->close_sender();
}

std::optional<std::string> Server::must_end(Clock::time_point deadline, const std::atomic<bool>* stop) const {
    if (stop && stop->load()) return std::string(texts::stopped_by_user);
    if (closed_.load()) return texts::stopped(name);
    if (Clock::now() >= deadline) return texts::didnt_answer(name);
    return std::nullopt;
}

kit::Status Server::write_stdio(Stdio& io, std::string_view bytes, Clock::time_point deadline,
                                const std::atomic<bool>* stop) {
    if (io.unsent_from == io.unsent.size()) {
        io.unsent.clear();
        io.unsent_from = 0;
    }
    // What is still unsent is the rest of one earlier message the server has taken part of: it goes
    // first, or the server would read a broken line.
    const std::size_t ours = io.unsent.size();
    io.unsent.append(bytes);
    while (io.unsent_from < io.unsent.size()) {
        if (auto why = must_end(deadline, stop)) {
            // A message the server has not begun to read goes with its request: nobody waits for its
            // answer any more. Only a message cut in the middle stays, so the queue never holds more
            // than the rest of one.
            if (io.unsent_from <= ours) io.unsent.resize(ours);
            io.unsent.erase(0, io.unsent_from);
            io.unsent_from = 0;
            io.unsent.shrink_to_fit();
            return kit::err(std::move(*why));
        }
        ssize_t n = ::write(io.input, io.unsent.data() + io.unsent_from, io.unsent.size() - io.unsent_from);
        if (n > 0) {
            io.unsent_from += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            io.unsent = std::string();  // nobody will read it
            io.unsent_from = 0;
            return kit::err(texts::stopped(name));
        }
        // The pipe is full: the server is not reading. Wait a little, then look at the limits again.
        pollfd pfd{io.input, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ::poll(&pfd, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollStep.count())));
    }
    io.unsent = std::string();
    io.unsent_from = 0;
    return {};
}

kit::Result<std::string> Server::exchange_stdio(Stdio& io, const json& req, Clock::time_point deadline,
                                                const std::atomic<bool>* stop) {
    const json* id = kit::member(req, "id");
    LineChannel::Waiting waiting(*io.lines, id);
    if (auto wrote = write_stdio(io, kit::dump(req) + "\n", deadline, stop); !wrote) return kit::err(wrote.error());
    for (;;) {
        if (auto why = must_end(deadline, stop)) return kit::err(std::move(*why));
        Incoming got;
        auto state = io.lines->recv_until(std::min(deadline, Clock::now() + kPollStep), got);
        if (state == LineChannel::Got::timed_out) continue;
        if (state == LineChannel::Got::closed)
            return kit::err(closed_.load() ? texts::stopped(name) : texts::didnt_answer(name));
        if (got.kind == Incoming::Kind::too_long) return kit::err(texts::too_long(name, limits.max_message));
        if (got.kind == Incoming::Kind::reply) return std::move(got.text);
        // The server asks us something (roots, sampling, ...): answer at once so it can go on. The
        // answer shares the request's deadline; a server that does not read fails the request there.
        json result = got.roots ? json{{"roots", json::array()}} : json::object();
        json answer{{"id", std::move(got.id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
        if (auto wrote = write_stdio(io, kit::dump(answer) + "\n", deadline, stop);
            !wrote && wrote.error() != texts::stopped(name))
            return kit::err(wrote.error());
    }
}

kit::Result<std::string> Server::exchange_http(Http& http, const json& req, Clock::time_point deadline,
                                               const std::atomic<bool>* stop) {
    auto messages = post_text(http, req, deadline, stop);
    if (!messages) return kit::err(messages.error());
    const json* id = kit::member(req, "id");
    for (auto& m : *messages) {
        Peek p = peek(m);
        if (!p.has_method && (!p.has_id || p.id) && same_id(p.id ? &*p.id : nullptr, id)) return std::move(m);
    }
    return kit::err(std::string(texts::no_reply));
}

kit::Result<std::string> Server::request_text(const std::string& method, json params, double timeout,
                                              const std::atomic<bool>* stop) {
    const auto deadline = deadline_after(timeout);
    json req{{"id", next_id_.fetch_add(1)}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    // Another exchange may hold the connection; waiting for it counts against this request's limit.
    std::unique_lock lk(mutex_, std::defer_lock);
    while (!lk.try_lock_for(kPollStep))
        if (auto why = must_end(deadline, stop)) return kit::err(std::move(*why));
    return std::visit(
        [&](auto& conn) -> kit::Result<std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(conn)>, Stdio>)
                return exchange_stdio(conn, req, deadline, stop);
            else
                return exchange_http(conn, req, deadline, stop);
        },
        conn_);
}

kit::Result<json> Server::request(const std::string& method, json params, double timeout,
                                  const std::atomic<bool>* stop) {
    auto text = request_text(method, std::move(params), timeout, stop);
    if (!text) return kit::err(text.error());
    auto reply = parse_bounded(*text, limits.max_built);
    *text = std::string();
    if (!reply) return kit::err(reply.error() == kTooBig ? texts::too_big(name) : texts::unreadable_reply(name));
    if (!reply->is_object()) return json();
    if (reply->contains("error")) {
        auto message = kit::get_str((*reply)["error"], "message");
        return kit::err(message ? *message : std::string(texts::mcp_error));
    }
    if (auto it = reply->find("result"); it != reply->end()) return std::move(*it);
    return json();
}

kit::Status Server::notify_initialized(Clock::time_point deadline, const std::atomic<bool>* stop) {
    json note{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    std::unique_lock lk(mutex_, std::defer_lock);
    while (!lk.try_lock_for(kPollStep))
        if (auto why = must_end(deadline, stop)) return kit::err(std::move(*why));
    if (auto* io = std::get_if<Stdio>(&conn_)) return write_stdio(*io, kit::dump(note) + "\n", deadline, stop);
    auto sent = post_text(std::get<Http>(conn_), note, deadline, stop);
    if (!sent) return kit::err(sent.error());
    return {};
}

void end_all() { end_children(); }

namespace {

// The interpreter named on the first line of the script the program is ("#!/usr/bin/python3 -u" gives
// "/usr/bin/python3"), found as the system finds it (through PATH for a bare name); nothing when the
// program is not such a script.
std::optional<std::string> script_interpreter(const std::string& program) {
    std::vector<std::filesystem::path> found;
    if (program.find('/') != std::string::npos) {
        found.emplace_back(program);
    } else if (const char* path = std::getenv("PATH")) {
        std::string_view dirs(path);
        for (std::size_t at = 0; at <= dirs.size();) {
            std::size_t end = std::min(dirs.find(':', at), dirs.size());
            std::string_view dir = dirs.substr(at, end - at);
            found.push_back(std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program);
            at = end + 1;
        }
    }
    for (const auto& file : found) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        char head[256];
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const ssize_t n = ::read(fd, head, sizeof head);
        ::close(fd);
        if (n < 3 || head[0] != '#' || head[1] != '!') return std::nullopt;
        std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
        line = line.substr(0, line.find('\n'));
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        line.remove_prefix(start);
        line = line.substr(0, line.find_first_of(" \t\r"));
        if (line.empty() || !kit::utf8::valid(line)) return std::nullopt;
        return std::string(line);
    }
    return std::nullopt;
}

}  // namespace

// ---- connecting -------------------------------------------------------------------------------------

kit::Result<std::shared_ptr<Server>> connect(const Config& config, const std::filesystem::path& auth_dir,
                                             const Limits& limits, const std::atomic<bool>* stop) {
    std::optional<Conn> conn;
    if (config.url) {
        conn.emplace(Http{*config.url, config.headers, auth_file(auth_dir, config.name), std::nullopt});
    } else if (config.command) {
        std::string program = expand(*config.command);
        std::vector<std::string> args;
        for (const auto& a : config.args) args.push_back(expand(a));
        Child::Env env;
        for (const auto& [k, v] : config.env) env.emplace_back(k, expand(v));
        auto child = Child::spawn(program, args, env);
        if (!child) {
            if (child.error() == std::strerror(ENOENT))
                if (auto interpreter = script_interpreter(program))
                    return kit::err(texts::no_interpreter(program, *interpreter));
            return kit::err(texts::couldnt_start(program, child.error()));
        }
        Stdio io;
        io.child = std::move(*child);
        io.input = io.child->take_stdin();
        if (io.input < 0) return kit::err(std::string(texts::no_stdin));
        // Writes wait with poll() under the request's deadline, never in write() itself.
        if (int flags = ::fcntl(io.input, F_GETFL); flags < 0 || ::fcntl(io.input, F_SETFL, flags | O_NONBLOCK) < 0)
            return kit::err(kit::fs::errno_text(errno));
        int output = io.child->take_stdout();
        if (output < 0) return kit::err(std::string(texts::no_stdout));
        io.lines = std::make_shared<LineChannel>(kMaxQueuedRequests);
        try {
            std::thread(read_lines, output, io.lines, limits.max_message).detach();
        } catch (const std::exception& e) {
            ::close(output);
            return kit::err(e.what());
        }
        conn.emplace(std::move(io));
    } else {
        return kit::err(std::string(texts::no_command_or_url));
    }

    // From here on a failure releases the server, which ends a child.
    auto server = std::make_shared<Server>(config.name, std::move(*conn), limits);
    json params{{"capabilities", json::object()},
                {"clientInfo", {{"name", texts::client_name}, {"version", texts::client_version}}},
                {"protocolVersion", texts::protocol_version}};
    const auto deadline = deadline_after(limits.handshake);
    auto init = server->request("initialize", std::move(params), limits.handshake, stop);
    if (!init) return kit::err(init.error());
    auto note = server->notify_initialized(deadline, stop);
    if (!note) return kit::err(note.error());
    return server;
}

}  // namespace mcp
