// pellary-agent-harness: drives the agent library without a window, for end-to-end tests and debugging.
//   chat [options] MESSAGE     one agent run; every event as a JSON line on stdout, then the session id
//   tool NAME JSON [options]   one built-in tool's handler; its result or error text on stdout
//   mcp list|call|signin ...   an MCP server's tools, one call, or a server's sign-in (mcp.cpp)
// Commands, their options and the model backends are tables below; add a row to extend them.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "chatgpt/auth.hpp"
#include "chatgpt/chatgpt.hpp"
#include "chatgpt/settings.hpp"
#include "cli.hpp"
#include "mcp/server.hpp"
#include "kit/fs.hpp"
#include "kit/json.hpp"
#include "kit/utf8.hpp"
#include "model/anthropic.hpp"
#include "openai/openai.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/read_map.hpp"

namespace harness {

// ---- output -----------------------------------------------------------------------------------------------

void line(const kit::json& j) {
    std::cout << kit::dump(j) << '\n' << std::flush;
}

int failure(std::string_view text) {
    std::cerr << "pellary-agent-harness: " << text << '\n';
    return EXIT_FAILED;
}

// ---- arguments ------------------------------------------------------------------------------------------

namespace {

// Options may come before, between or after the positional arguments; "--" ends the options.
std::optional<Args> parse_args(const Command& cmd, const std::vector<std::string>& argv, std::string& error) {
    Args args;
    bool options_done = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        if (options_done || !a.starts_with("--")) {
            args.positional.push_back(a);
            continue;
        }
        const Option* opt = nullptr;
        for (const auto& o : cmd.options)
            if (o.name == a) opt = &o;
        if (!opt) {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
        if (i + 1 >= argv.size()) {
            error = "option '" + a + "' needs a value";
            return std::nullopt;
        }
        auto& values = args.options[a];
        if (!values.empty() && !opt->repeats) {
            error = "option '" + a + "' given twice";
            return std::nullopt;
        }
        values.push_back(argv[++i]);
    }
    if (args.positional.size() != cmd.positionals) {
        error = "expected " + std::to_string(cmd.positionals) + " argument(s), got " +
                std::to_string(args.positional.size());
        return std::nullopt;
    }
    return args;
}

std::optional<std::uint64_t> parse_u64(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19) return std::nullopt;
    return std::stoull(s);
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
    auto w = kit::utf8::words(text);
    return {w.begin(), w.end()};
}

store::Home open_home(const Args& args) {
    if (auto dir = args.get("--home")) return store::Home::at(*dir);
    return store::Home::open();
}

namespace {

std::string current_folder(const Args& args) {
    if (auto dir = args.get("--cwd")) return *dir;
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::string(".") : here.string();
}

// ---- events as JSON lines ---------------------------------------------------------------------------------

kit::json event_json(const agent::Event& e) {
    using E = agent::Event;
    return std::visit(
        [](const auto& v) -> kit::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, E::Text>) return {{"event", "text"}, {"text", v.text}};
            else if constexpr (std::is_same_v<T, E::Thinking>) return {{"event", "thinking"}, {"text", v.text}};
            else if constexpr (std::is_same_v<T, E::ToolStart>)
                return {{"event", "tool_start"}, {"id", v.id}, {"name", v.name}};
            else if constexpr (std::is_same_v<T, E::ToolCall>)
                return {{"event", "tool_call"}, {"id", v.id}, {"input", v.input}, {"name", v.name}};
            else if constexpr (std::is_same_v<T, E::ToolResult>)
                return {{"event", "tool_result"}, {"id", v.id}, {"is_error", v.is_error}, {"name", v.name}, {"text", v.text}};
            else if constexpr (std::is_same_v<T, E::Usage>) return {{"event", "usage"}, {"usage", v.usage}};
            else if constexpr (std::is_same_v<T, E::Notice>) return {{"event", "notice"}, {"text", v.text}};
            else if constexpr (std::is_same_v<T, E::Stop>) return {{"event", "stop"}, {"reason", v.reason}};
            else return {{"event", "error"}, {"text", v.text}};
        },
        e.value);
}

// Answers every approval the same way and shows it on stdout.
class FixedApprover final : public agent::Approver {
public:
    explicit FixedApprover(agent::Decision d) : decision_(d) {}
    agent::Decision approve(const std::string& name, const kit::json& input) override {
        const bool allow = decision_ == agent::Decision::Allow;
        line({{"approval", {{"decision", allow ? "allow" : "deny"}, {"input", input}, {"name", name}}}});
        return decision_;
    }

private:
    agent::Decision decision_;
};

// ---- model backends ---------------------------------------------------------------------------------------

// The options that only some backends take; each provider lists those it needs and those it allows.
constexpr std::string_view BACKEND_OPTIONS[] = {"--base-url", "--key-env", "--auth"};

struct Provider {
    std::string_view name;
    std::string_view default_model;  // empty: --model is needed
    std::vector<std::string_view> needs;
    std::vector<std::string_view> allows;  // besides those it needs
    kit::Result<model::SharedModel> (*make)(const Args& args, const std::string& model);
};

kit::Result<model::SharedModel> make_anthropic(const Args& args, const std::string& model) {
    auto backend = model::Anthropic::from_env(model, args.get("--effort").value_or("medium"));
    if (!backend) return kit::err(backend.error());
    return model::SharedModel(std::make_shared<model::Anthropic>(std::move(*backend)));
}

// An OpenAI-compatible chat-completions service; the key comes from the environment so that it never
// shows in the process list.
kit::Result<model::SharedModel> make_openai(const Args& args, const std::string& model) {
    const std::string var = *args.get("--key-env");
    const char* key = std::getenv(var.c_str());
    if (!key || !*key) return kit::err("Set " + var + " to the service's API key; it is unset or empty.");
    auto backend = openai::OpenAiCompat::create(model, *args.get("--base-url"), key);
    backend.set_openrouter(false);
    backend.set_effort(args.get("--effort"));
    return model::SharedModel(std::make_shared<openai::OpenAiCompat>(std::move(backend)));
}

// The ChatGPT subscription through a credential file written by its sign-in.
kit::Result<model::SharedModel> make_chatgpt(const Args& args, const std::string& model) {
    const std::string path = *args.get("--auth");
    if (!chatgpt::load(path))
        return kit::err("Couldn't load the ChatGPT credential file '" + path +
                        "': it is missing, unreadable or not a credential.");
    if (auto base = args.get("--base-url")) {
        auto settings = chatgpt::settings();
        settings.backend = *base;
        while (settings.backend.ends_with('/')) settings.backend.pop_back();
        chatgpt::set_settings(settings);
    }
    auto backend = chatgpt::ChatGpt::create(model, path);
    if (!backend) return kit::err(backend.error());
    backend->set_effort(args.get("--effort"));
    return model::SharedModel(std::make_shared<chatgpt::ChatGpt>(std::move(*backend)));
}

const Provider PROVIDERS[] = {
    {"anthropic", "claude-sonnet-5-5", {}, {}, make_anthropic},
    {"openai", "", {"--base-url", "--key-env"}, {}, make_openai},
    {"chatgpt", "auto", {"--auth"}, {"--base-url"}, make_chatgpt},
};

// The provider's options checked; a usage error text, or empty.
std::string check_backend_options(const Provider& p, const Args& args) {
    auto listed = [](const std::vector<std::string_view>& list, std::string_view o) {
        return std::find(list.begin(), list.end(), o) != list.end();
    };
    for (auto o : p.needs)
        if (!args.get(o)) return "--provider " + std::string(p.name) + " needs " + std::string(o);
    if (p.default_model.empty() && !args.get("--model"))
        return "--provider " + std::string(p.name) + " needs --model";
    for (auto o : BACKEND_OPTIONS)
        if (args.get(o) && !listed(p.needs, o) && !listed(p.allows, o))
            return "--provider " + std::string(p.name) + " does not take " + std::string(o);
    return "";
}

// ---- chat -------------------------------------------------------------------------------------------------

std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};  // a chat run is going, which a first Ctrl+C ends with its output

int run_chat(const Args& args) {
    const std::string provider_name = args.get("--provider").value_or("anthropic");
    const Provider* provider = nullptr;
    for (const auto& p : PROVIDERS)
        if (p.name == provider_name) provider = &p;
    if (!provider) return usage_error("unknown provider '" + provider_name + "'");
    if (auto wrong = check_backend_options(*provider, args); !wrong.empty()) return usage_error(wrong);

    agent::AgentConfig config;
    if (auto v = args.get("--max-calls")) {
        auto n = parse_u64(*v);
        if (!n) return usage_error("--max-calls takes a non-negative integer");
        config.max_calls = *n;
    }
    if (auto v = args.get("--mode")) {
        auto n = parse_u64(*v);
        if (!n || *n > 255) return usage_error("--mode takes 0 (ask), 1 (auto-edit) or 2 (auto)");
        config.mode = static_cast<std::uint8_t>(*n);
    }
    agent::Decision decision = agent::Decision::Deny;
    if (auto v = args.get("--approve")) {
        if (*v == "allow") decision = agent::Decision::Allow;
        else if (*v != "deny") return usage_error("--approve takes allow or deny");
    }

    auto backend = provider->make(args, args.get("--model").value_or(std::string(provider->default_model)));
    if (!backend) {
        line({{"event", "error"}, {"text", backend.error()}});
        return EXIT_FAILED;
    }

    store::Home home = open_home(args);
    bool usage = false;
    auto mcp_tools = chat_mcp_tools(args, home, usage);
    if (!mcp_tools) {
        if (usage) return usage_error(mcp_tools.error());
        line({{"event", "error"}, {"text", mcp_tools.error()}});
        return EXIT_FAILED;
    }
    const std::string cwd = current_folder(args);
    std::optional<agent::Agent> agent;
    if (auto id = args.get("--resume")) {
        auto resumed = agent::Agent::resume(*backend, home, cwd, config, *id);
        if (!resumed) {
            line({{"event", "error"}, {"text", resumed.error()}});
            return EXIT_FAILED;
        }
        agent.emplace(std::move(*resumed));
    } else {
        agent.emplace(agent::Agent::create(*backend, home, cwd, config));
    }
    agent->add_tools(std::move(*mcp_tools));

    g_running.store(true);
    FixedApprover approver(decision);
    auto out = agent->run(kit::json(args.positional[0]), approver, g_stop,
                          [](agent::Event e) { line(event_json(e)); });
    if (out) line({{"final", *out}});
    else line({{"failed", out.error()}});
    line({{"session", agent->session.value_or("")}});
    return out ? EXIT_OK : EXIT_FAILED;
}

// ---- one tool -----------------------------------------------------------------------------------------------

int run_tool(const Args& args) {
    const std::string& name = args.positional[0];
    auto input = kit::parse(args.positional[1]);
    if (!input) return usage_error("the tool input is not valid JSON");

    std::optional<tools::Tool> tool;
    for (auto& t : tools::builtin())
        if (t.name == name) tool = std::move(t);
    if (!tool) {
        std::cout << "unknown tool '" << name << "'\n";
        return EXIT_FAILED;
    }

    store::Home home = open_home(args);
    tools::SharedState state;
    const tools::ToolCtx ctx{current_folder(args), home, state, nullptr};
    // Files named with --read count as read, so write tools accept them.
    for (const auto& path : args.all("--read")) tools::note_read(ctx, tools::resolve(ctx, path));

    tools::Outcome out = kit::err("");
    if (auto valid = tool->validate(*input); !valid) out = kit::err(valid.error());
    else out = tool->handler(*input, ctx);
    std::cout << (out ? *out : out.error()) << '\n' << std::flush;
    return out ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

// ---- dispatch -------------------------------------------------------------------------------------------------

namespace {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"chat",
         {{"--home"}, {"--cwd"}, {"--provider"}, {"--model"}, {"--effort"}, {"--mode"}, {"--max-calls"},
          {"--approve"}, {"--resume"}, {"--base-url"}, {"--key-env"}, {"--auth"}, {"--mcp", true},
          {"--header", true}, {"--env", true}},
         1,
         run_chat,
         "chat [--home DIR] [--cwd DIR] [--provider anthropic|openai|chatgpt] [--model ID] [--effort E] "
         "[--mode 0|1|2] [--max-calls N] [--approve allow|deny] [--resume ID] [--mcp TARGET]... "
         "[--header NAME=VALUE]... [--env NAME=VALUE]... MESSAGE\n"
         "      openai: --base-url URL --key-env VAR (the key is read from that variable), --model ID\n"
         "      chatgpt: --auth FILE (a ChatGPT credential file) [--base-url URL]"},
        {"tool", {{"--home"}, {"--cwd"}, {"--read", true}}, 2, run_tool,
         "tool NAME JSON [--home DIR] [--cwd DIR] [--read PATH]..."},
        {"mcp list", {{"--home"}, {"--header", true}, {"--env", true}}, 1, run_mcp_list,
         "mcp list TARGET [--home DIR] [--header NAME=VALUE]... [--env NAME=VALUE]..."},
        {"mcp call", {{"--home"}, {"--header", true}, {"--env", true}}, 3, run_mcp_call,
         "mcp call TARGET TOOL JSON [--home DIR] [--header NAME=VALUE]... [--env NAME=VALUE]..."},
        {"mcp signin", {{"--home"}, {"--open"}}, 1, run_mcp_signin,
         "mcp signin [NAME=]URL [--home DIR] [--open CMD]"},
    };
    return table;
}

constexpr std::string_view NOTES =
    "MCP TARGET: [NAME=]URL for a remote server (http or https), or [NAME=]COMMAND ARGS... in one argument,\n"
    "  cut at white space, for a local one; NAME defaults to the URL's host or the command's file name.\n"
    "  --header goes to remote servers, --env to local ones; tokens of signed-in servers are in DIR/mcp-auth.\n"
    "mcp signin: --open runs CMD (cut at white space, no shell) with the sign-in address as its last argument;\n"
    "  without it the address is loaded and its redirects followed, for servers that sign in without a person.\n";

}  // namespace

int usage_error(std::string_view text) {
    std::cerr << "pellary-agent-harness: " << text << "\nusage:\n";
    for (const auto& c : commands()) std::cerr << "  pellary-agent-harness " << c.usage << '\n';
    std::cerr << NOTES;
    return EXIT_USAGE;
}

namespace {

// A command's words must lead the arguments ("mcp" "list" for "mcp list").
std::optional<std::size_t> matches(const Command& cmd, int argc, char** argv) {
    std::size_t n = 0;
    std::string_view rest = cmd.name;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        std::string_view word = rest.substr(0, space);
        if (1 + static_cast<int>(n) >= argc || argv[1 + n] != word) return std::nullopt;
        ++n;
        rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
    }
    return n;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) return usage_error("no command");
    for (const auto& cmd : commands()) {
        auto used = matches(cmd, argc, argv);
        if (!used) continue;
        std::string error;
        auto args = parse_args(cmd, std::vector<std::string>(argv + 1 + *used, argv + argc), error);
        if (!args) return usage_error(error);
        return cmd.run(*args);
    }
    return usage_error("unknown command '" + std::string(argv[1]) + "'");
}

// ---- signals ----------------------------------------------------------------------------------------------
// One thread takes the signals that end the harness, so that ending the local servers may lock and wait,
// which a handler could not. Blocked before any thread starts, so only that thread receives them.

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void die_of(int sig) {
    // The local servers and what they started go first; then the harness ends as the signal would have
    // ended it, so its caller sees why.
    mcp::end_all();
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

void take_signals() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                // A chat run ends itself on the first Ctrl+C and reports; a second one, any other signal
                // or a Ctrl+C at any other time (connecting to a server) ends the harness now.
                if (sig == SIGINT && g_running.load() && !g_stop.exchange(true)) continue;
                die_of(sig);
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no thread to take them: they end the harness as before
    }
}

}  // namespace
}  // namespace harness

int main(int argc, char** argv) {
    harness::take_signals();
    kit::fs::survive_file_limit();
    try {
        int status = harness::dispatch(argc, argv);
        // A local MCP server that does not read its input would outlive the harness.
        mcp::end_all();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "pellary-agent-harness: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "pellary-agent-harness: unexpected failure\n";
    }
    return harness::EXIT_FAILED;
}
