// What the harness's command files share: exit codes, JSON-line output, parsed arguments and the
// command record.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"
#include "store/home.hpp"

namespace tools {
struct Tool;
}

namespace harness {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the run, the tool or the server gave an error
constexpr int EXIT_USAGE = 2;

// One JSON value on its own line of standard output.
void line(const kit::json& j);

// Prints the text and the usage of every command on standard error; EXIT_USAGE.
int usage_error(std::string_view text);

// Prints "pellary-agent-harness: {text}" on standard error; EXIT_FAILED.
int failure(std::string_view text);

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
    std::string_view name;        // one word, or two for a command with sub-commands ("mcp list")
    std::vector<Option> options;  // every option takes a value
    std::size_t positionals;
    int (*run)(const Args&);
    std::string_view usage;
};

store::Home open_home(const Args& args);

// The text cut at (Unicode) white space, empty pieces dropped.
std::vector<std::string> words(std::string_view text);

// ---- MCP (mcp.cpp) ----------------------------------------------------------------------------------------

int run_mcp_list(const Args& args);
int run_mcp_call(const Args& args);
int run_mcp_signin(const Args& args);

// The tools of every server named with --mcp, connected with the --header and --env entries; the
// error names the server that failed. A usage mistake sets `usage` as well.
kit::Result<std::vector<tools::Tool>> chat_mcp_tools(const Args& args, const store::Home& home, bool& usage);

}  // namespace harness
