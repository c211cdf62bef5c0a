// The link an MCP tool's record carries to its server: the agent performs that tool's calls through it
// instead of the record's handler.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace mcp {

class Server;  // a connected server; defined by the MCP client

class Call {
  public:
    Call(std::string name, std::shared_ptr<Server> server)
        : name(std::move(name)), server(std::move(server)) {}
    virtual ~Call() = default;

    // Sends "tools/call" with {"arguments": input, "name": name} and waits for the reply (at most 600 s;
    // a set `stop` ends it at once). A failed request, or a result whose "isError" is true, is the error
    // text; otherwise the rendered result. Virtual so tests can stand in for a server.
    virtual kit::Result<std::string> run(const kit::json& input, const std::atomic<bool>* stop = nullptr) const;

    std::string name;                // the tool's name on its server
    std::shared_ptr<Server> server;  // keeps the connection alive while any copy of the tool exists
};

}  // namespace mcp
