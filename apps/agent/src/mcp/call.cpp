// A call of an MCP tool: "tools/call" on the tool's server, its result turned into the model's text.
#include "mcp/call.hpp"

#include "mcp/server.hpp"
#include "mcp/tools.hpp"

namespace mcp {

kit::Result<std::string> Call::run(const kit::json& input, const std::atomic<bool>* stop) const {
    kit::json params{{"arguments", input}, {"name", name}};
    auto result = server->request("tools/call", std::move(params), server->limits.call, stop);
    if (!result) return kit::err(result.error());
    std::string text = result_text(*result);
    if (kit::get_bool(*result, "isError") == true) return kit::err(std::move(text));
    return text;
}

}  // namespace mcp
