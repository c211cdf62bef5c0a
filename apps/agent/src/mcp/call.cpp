// Placeholder for the MCP client's tool call until the client itself lands; it owns this file.
#include "mcp/call.hpp"

namespace mcp {

kit::Result<std::string> Call::run(const kit::json&) const {
    return kit::err("MCP tools are not available yet");
}

}  // namespace mcp
