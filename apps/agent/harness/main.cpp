// pellary-agent-harness: drives the agent library without a window, for end-to-end tests and debugging.
//   chat [options] MESSAGE   one agent run; every event as a JSON line on stdout, then the session id
//   tool NAME JSON [options] one built-in tool's handler; its result or error text on stdout
// Commands and their options are tables below; add a row to extend them.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.hpp"
#include "kit/json.hpp"
#include "model/anthropic.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"
#include "tools/read_map.hpp"

namespace {

// ---- exit codes and output ------------------------------------------------------------------------------

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the run or the tool gave an error
constexpr int EXIT_USAGE = 2;

void line(const kit::json& j) {
    std::cout << kit::dump(j) << '\n' << std::flush;
}

int usage_error(std::string_view text);

// ---- arguments ------------------------------------------------------------------------------------------

struct Option {
    std::string_view name;
    bool repeats = false;  // may be given more than once; every value is kept
};

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>, std::less<>> options;

    std::optional<std::string> get(std::string_view name) const {
        auto it = options.find(name);
        if (it == options.end() || it->second.empty()) return std::nullopt;
        return it->second.back();
    }
    std::vector<std::string> all(std::string_view name) const {
        auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>{} : it->second;
    }
};

struct Command {
    std::string_view name;
    std::vector<Option> options;  // every option takes a value
    std::size_t positionals;
    int (*run)(const Args&);
    std::string_view usage;
};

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

store::Home open_home(const Args& args) {
    if (auto dir = args.get("--home")) return store::Home::at(*dir);
    return store::Home::open();
}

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

struct Provider {
    std::string_view name;
    kit::Result<model::SharedModel> (*make)(const Args& args, const std::string& model, const std::string& effort);
};

kit::Result<model::SharedModel> make_anthropic(const Args&, const std::string& model, const std::string& effort) {
    auto backend = model::Anthropic::from_env(model, effort);
    if (!backend) return kit::err(backend.error());
    return model::SharedModel(std::make_shared<model::Anthropic>(std::move(*backend)));
}

const Provider PROVIDERS[] = {
    {"anthropic", make_anthropic},
};

// ---- chat -------------------------------------------------------------------------------------------------

std::atomic<bool> g_stop{false};

extern "C" void on_interrupt(int) { g_stop.store(true); }

int run_chat(const Args& args) {
    const std::string provider_name = args.get("--provider").value_or("anthropic");
    const Provider* provider = nullptr;
    for (const auto& p : PROVIDERS)
        if (p.name == provider_name) provider = &p;
    if (!provider) return usage_error("unknown provider '" + provider_name + "'");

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

    auto backend = provider->make(args, args.get("--model").value_or("claude-sonnet-5-5"),
                                  args.get("--effort").value_or("medium"));
    if (!backend) {
        line({{"event", "error"}, {"text", backend.error()}});
        return EXIT_FAILED;
    }

    store::Home home = open_home(args);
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

    std::signal(SIGINT, on_interrupt);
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

// ---- dispatch -------------------------------------------------------------------------------------------------

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"chat",
         {{"--home"}, {"--cwd"}, {"--provider"}, {"--model"}, {"--effort"}, {"--mode"}, {"--max-calls"},
          {"--approve"}, {"--resume"}},
         1,
         run_chat,
         "chat [--home DIR] [--cwd DIR] [--provider anthropic] [--model ID] [--effort E] [--mode 0|1|2] "
         "[--max-calls N] [--approve allow|deny] [--resume ID] MESSAGE"},
        {"tool", {{"--home"}, {"--cwd"}, {"--read", true}}, 2, run_tool,
         "tool NAME JSON [--home DIR] [--cwd DIR] [--read PATH]..."},
    };
    return table;
}

int usage_error(std::string_view text) {
    std::cerr << "pellary-agent-harness: " << text << "\nusage:\n";
    for (const auto& c : commands()) std::cerr << "  pellary-agent-harness " << c.usage << '\n';
    return EXIT_USAGE;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) return usage_error("no command");
    const std::string_view name = argv[1];
    for (const auto& cmd : commands()) {
        if (cmd.name != name) continue;
        std::string error;
        auto args = parse_args(cmd, std::vector<std::string>(argv + 2, argv + argc), error);
        if (!args) return usage_error(error);
        return cmd.run(*args);
    }
    return usage_error("unknown command '" + std::string(name) + "'");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "pellary-agent-harness: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "pellary-agent-harness: unexpected failure\n";
    }
    return EXIT_FAILED;
}
