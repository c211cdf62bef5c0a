// The harness's MCP commands: a server's tools, one tool call, a remote server's sign-in, and the servers
// a chat adds to its agent. A target is "[NAME=]URL" or "[NAME=]COMMAND ARGS..." in one argument.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "kit/fs.hpp"
#include "kit/http.hpp"
#include "kit/spawn.hpp"
#include "mcp/auth.hpp"
#include "mcp/call.hpp"
#include "mcp/server.hpp"
#include "mcp/texts.hpp"
#include "mcp/tools.hpp"
#include "tools/tool.hpp"

namespace harness {

namespace {

namespace fs = std::filesystem;

// How long one load of the sign-in address, redirects included, may take; and the note to the
// callback when it gave up.
constexpr long VISIT_LIMIT = 60;
constexpr long GIVE_UP_LIMIT = 10;
constexpr std::string_view LOOPBACK_CALLBACK = "http://127.0.0.1:";

bool is_web_address(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// "NAME=VALUE" with a name that is not empty.
std::optional<std::pair<std::string, std::string>> split_pair(const std::string& s) {
    auto eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    return std::pair{s.substr(0, eq), s.substr(eq + 1)};
}

// The host of a URL, for a server's default name.
std::string host_of(std::string_view url) {
    url.remove_prefix(url.find("://") + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
    return std::string(url.substr(0, url.find(':')));
}

kit::Result<mcp::Config> parse_target(const std::string& text) {
    mcp::Config c;
    std::string_view rest = text;
    auto eq = rest.find('=');
    if (eq != std::string_view::npos && eq > 0 && std::all_of(rest.begin(), rest.begin() + eq, is_name_char)) {
        c.name = rest.substr(0, eq);
        rest.remove_prefix(eq + 1);
    }
    auto parts = words(rest);
    if (parts.empty()) return kit::err("the MCP target '" + text + "' names no server");
    if (is_web_address(parts[0])) {
        if (parts.size() > 1) return kit::err("the MCP server URL in '" + text + "' takes no arguments");
        c.url = parts[0];
        if (c.name.empty()) c.name = host_of(parts[0]);
    } else {
        c.command = parts[0];
        c.args.assign(parts.begin() + 1, parts.end());
        if (c.name.empty()) c.name = fs::path(parts[0]).filename().string();
    }
    if (c.name.empty()) c.name = "mcp";
    return c;
}

// The target with the --header entries for a remote server and the --env entries for a local one.
kit::Result<mcp::Config> target_config(const std::string& text, const Args& args) {
    auto c = parse_target(text);
    if (!c) return c;
    for (const auto& h : args.all("--header")) {
        auto pair = split_pair(h);
        if (!pair) return kit::err("--header takes NAME=VALUE, not '" + h + "'");
        if (c->url) c->headers.push_back(std::move(*pair));
    }
    for (const auto& e : args.all("--env")) {
        auto pair = split_pair(e);
        if (!pair) return kit::err("--env takes NAME=VALUE, not '" + e + "'");
        if (!c->url) c->env.push_back(std::move(*pair));
    }
    return c;
}

fs::path auth_dir(const store::Home& home) { return home.root / "mcp-auth"; }

kit::Result<std::vector<tools::Tool>> server_tools(const mcp::Config& config, const fs::path& auth) {
    auto server = mcp::connect(config, auth);
    if (!server) return kit::err(server.error());
    bool more = false;
    std::vector<std::string> left_out;
    auto listed = (*server)->tools(nullptr, &more, &left_out);
    // Said once, beside the output, so the tool lines stay what they were.
    if (listed && more) std::cerr << mcp::texts::more_tools(config.name, mcp::kMaxTools) << '\n';
    if (listed && !left_out.empty()) std::cerr << mcp::texts::left_out(config.name, left_out) << '\n';
    return listed;
}

void print_tools(const std::vector<tools::Tool>& list) {
    for (const auto& t : list) line({{"description", t.description}, {"level", t.level}, {"name", t.name}});
}

// ---- openers of the sign-in address -------------------------------------------------------------------------

// The sign-in's own loopback callback named in the address, or empty.
std::string callback_of(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return "";
    auto redirect = kit::http::query_param(std::string_view(url).substr(q + 1), "redirect_uri");
    return redirect && redirect->starts_with(LOOPBACK_CALLBACK) ? *redirect : "";
}

// Ends a sign-in that cannot complete at once instead of leaving it to wait for the browser: the
// callback is told the reason as the redirect's error, which the sign-in reports.
void give_up(const std::string& url, const std::string& why) {
    const std::string callback = callback_of(url);
    if (callback.empty()) {
        std::cerr << "pellary-agent-harness: " << why << '\n';
        return;
    }
    kit::http::Request r;
    r.url = callback + "?error=" + kit::http::url_encode(why);
    r.timeout = GIVE_UP_LIMIT;
    (void)kit::http::send(r);
}

// Plays the browser for servers that approve without a person: loads the address and follows its
// redirects to the callback. On its own thread, because the sign-in only answers the callback once the
// opener has returned.
class Visitor {
public:
    mcp::Opener opener() {
        return [this](const std::string& url) {
            if (thread_.joinable()) thread_.join();
            thread_ = std::thread([url] {
                try {
                    visit(url);
                } catch (...) {
                }
            });
        };
    }
    ~Visitor() {
        if (thread_.joinable()) thread_.join();
    }

private:
    static void visit(const std::string& url) {
        kit::http::Request r;
        r.url = url;
        r.follow_redirects = true;
        r.timeout = VISIT_LIMIT;
        auto page = kit::http::send(r);
        const std::string callback = callback_of(url);
        if (page && !callback.empty() && page->effective_url.starts_with(callback)) return;
        give_up(url, page ? "the sign-in page did not come back without a person (HTTP " +
                                std::to_string(page->status) + "); sign in with --open"
                          : "couldn't load the sign-in page: " + page.error());
    }
    std::thread thread_;
};

// Runs the command with the address as its last argument, without a shell; only web addresses are passed.
mcp::Opener command_opener(std::vector<std::string> argv) {
    return [argv = std::move(argv)](const std::string& url) {
        if (!is_web_address(url)) return give_up(url, "the sign-in address is not a web address");
        kit::proc::Options o;
        o.argv = argv;
        o.argv.push_back(url);
        o.out = kit::proc::Stream::Null;
        o.err = kit::proc::Stream::Null;
        auto started = kit::proc::spawn(o);
        if (!started.ok()) return give_up(url, "Couldn't start " + argv[0] + ": " + kit::fs::errno_text(started.error));
        // Reaped in the background: a browser may stay open long after the sign-in.
        std::thread([pid = started.pid] { kit::proc::wait(pid); }).detach();
    };
}

}  // namespace

// ---- commands -----------------------------------------------------------------------------------------------

int run_mcp_list(const Args& args) {
    auto config = target_config(args.positional[0], args);
    if (!config) return usage_error(config.error());
    auto list = server_tools(*config, auth_dir(open_home(args)));
    if (!list) return failure(list.error());
    print_tools(*list);
    return EXIT_OK;
}

int run_mcp_call(const Args& args) {
    auto config = target_config(args.positional[0], args);
    if (!config) return usage_error(config.error());
    const std::string& name = args.positional[1];
    auto input = kit::parse(args.positional[2]);
    if (!input) return usage_error("the tool input is not valid JSON");
    auto list = server_tools(*config, auth_dir(open_home(args)));
    if (!list) return failure(list.error());
    // The server's own name of the tool, or the agent's.
    auto tool = std::find_if(list->begin(), list->end(),
                             [&](const tools::Tool& t) { return t.link && (t.link->name == name || t.name == name); });
    if (tool == list->end()) return failure("no tool '" + name + "' on " + config->name);
    auto out = tool->link->run(*input);
    std::cout << (out ? *out : out.error()) << '\n' << std::flush;
    return out ? EXIT_OK : EXIT_FAILED;
}

int run_mcp_signin(const Args& args) {
    auto config = parse_target(args.positional[0]);
    if (!config) return usage_error(config.error());
    if (!config->url) return usage_error("mcp signin takes the URL of a remote server");
    std::optional<std::vector<std::string>> command;
    if (auto open = args.get("--open")) {
        command = words(*open);
        if (command->empty()) return usage_error("--open takes a command");
    }
    const fs::path auth = auth_dir(open_home(args));
    kit::Status signed_in = kit::Status{};
    {
        Visitor visitor;
        signed_in = mcp::authorize(*config, auth, command ? command_opener(*command) : visitor.opener());
    }
    if (!signed_in) return failure(signed_in.error());
    auto list = server_tools(*config, auth);
    if (!list) return failure(list.error());
    print_tools(*list);
    return EXIT_OK;
}

kit::Result<std::vector<tools::Tool>> chat_mcp_tools(const Args& args, const store::Home& home, bool& usage) {
    std::vector<tools::Tool> all;
    for (const auto& target : args.all("--mcp")) {
        auto config = target_config(target, args);
        if (!config) {
            usage = true;
            return kit::err(config.error());
        }
        auto list = server_tools(*config, auth_dir(home));
        if (!list) return kit::err("MCP server " + config->name + ": " + list.error());
        std::move(list->begin(), list->end(), std::back_inserter(all));
    }
    return all;
}

}  // namespace harness
