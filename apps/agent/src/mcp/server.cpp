// Connecting, the handshake, requests over a child's standard streams, and environment expansion.
#include "mcp/server.hpp"

#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kit/fs.hpp"
#include "kit/utf8.hpp"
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

// Reads the child's output for as long as it lasts, whether or not a request waits, and hands on only
// what a request can use; ends when the output ends, turns invalid, or nobody listens any more.
void read_lines(int fd, std::shared_ptr<LineChannel> lines, std::size_t max_message) {
    // Other lines that are not JSON may be a server's chatter; nesting too deep to handle is not.
    auto pass_on = [&](std::string&& line) {
        if (!kit::utf8::valid(line)) return false;
        if (!kit::refuse_before_parse(line).empty()) {
            lines->fail(Incoming::Kind::unreadable);
            return true;
        }
        const std::size_t bytes = line.size();
        auto msg = kit::parse(line);
        line = std::string();
        return !msg || lines->send(std::move(*msg), bytes);
    };
    try {
        LineSplitter splitter(max_message);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bool go_on = splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)), pass_on,
                                       [&] { lines->fail(Incoming::Kind::too_long); });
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

}  // namespace

Stdio::Stdio(Stdio&& o) noexcept
    : child(std::move(o.child)), input(std::exchange(o.input, -1)), lines(std::move(o.lines)) {}

Stdio::~Stdio() {
    if (child) child->end();
    if (input >= 0) ::close(input);
    if (lines) lines->close_receiver();
}

Server::Server(std::string name, Conn conn, Limits limits)
    : name(std::move(name)), limits(limits), conn_(std::move(conn)) {}

kit::Result<json> Server::exchange_stdio(Stdio& io, const json& req, double timeout) {
    const json* id = kit::member(req, "id");
    LineChannel::Waiting waiting(*io.lines, id);
    if (!kit::fs::write_all(io.input, kit::dump(req) + "\n").ok()) return kit::err(texts::stopped(name));
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeout));
    for (;;) {
        Incoming got;
        if (std::chrono::steady_clock::now() >= deadline ||
            io.lines->recv_until(deadline, got) != LineChannel::Got::item)
            return kit::err(texts::didnt_answer(name));
        if (got.kind == Incoming::Kind::too_long) return kit::err(texts::too_long(name, limits.max_message));
        if (got.kind == Incoming::Kind::unreadable) return kit::err(texts::unreadable_reply(name));
        json& msg = got.message;
        bool has_method = msg.is_object() && msg.contains("method");
        if (!has_method && same_id(kit::member(msg, "id"), id)) return std::move(msg);
        if (has_method && msg["method"].is_string() && msg.contains("id")) {
            // The server asks us something (roots, sampling, ...): answer at once so it can go on.
            json result = msg["method"] == "roots/list" ? json{{"roots", json::array()}} : json::object();
            json answer{{"id", msg["id"]}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
            (void)kit::fs::write_all(io.input, kit::dump(answer) + "\n");
        }
    }
}

kit::Result<json> Server::exchange_http(Http& http, const json& req, double timeout) {
    auto messages = post(http, req, timeout);
    if (!messages) return kit::err(messages.error());
    const json* id = kit::member(req, "id");
    for (auto& m : *messages)
        if (same_id(kit::member(m, "id"), id)) return std::move(m);
    return kit::err(std::string(texts::no_reply));
}

kit::Result<json> Server::request(const std::string& method, json params, double timeout) {
    json req{{"id", next_id_.fetch_add(1)}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    std::lock_guard lk(mutex_);
    auto reply = std::visit(
        [&](auto& conn) -> kit::Result<json> {
            if constexpr (std::is_same_v<std::decay_t<decltype(conn)>, Stdio>)
                return exchange_stdio(conn, req, timeout);
            else
                return exchange_http(conn, req, timeout);
        },
        conn_);
    if (!reply) return reply;
    if (!reply->is_object()) return json();
    if (reply->contains("error")) {
        auto text = kit::get_str((*reply)["error"], "message");
        return kit::err(text ? *text : std::string(texts::mcp_error));
    }
    if (auto it = reply->find("result"); it != reply->end()) return std::move(*it);
    return json();
}

kit::Status Server::notify_initialized() {
    json note{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    std::lock_guard lk(mutex_);
    if (auto* io = std::get_if<Stdio>(&conn_)) return kit::fs::write_all(io->input, kit::dump(note) + "\n");
    auto sent = post(std::get<Http>(conn_), note, limits.handshake);
    if (!sent) return kit::err(sent.error());
    return {};
}

// ---- connecting -------------------------------------------------------------------------------------

kit::Result<std::shared_ptr<Server>> connect(const Config& config, const std::filesystem::path& auth_dir,
                                             const Limits& limits) {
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
        if (!child) return kit::err(texts::couldnt_start(program, child.error()));
        Stdio io;
        io.child = std::move(*child);
        io.input = io.child->take_stdin();
        if (io.input < 0) return kit::err(std::string(texts::no_stdin));
        int output = io.child->take_stdout();
        if (output < 0) return kit::err(std::string(texts::no_stdout));
        io.lines = std::make_shared<LineChannel>(limits.max_message);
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
    auto init = server->request("initialize", std::move(params), limits.handshake);
    if (!init) return kit::err(init.error());
    auto note = server->notify_initialized();
    if (!note) return kit::err(note.error());
    return server;
}

}  // namespace mcp
