// Inside the runner: building a thread's agent and starting the worker thread that owns it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "desk/runner/runner.hpp"

namespace runner {

// The tools of every desktop agent: the built-in ones, the browser panel's, then those of the connected
// MCP servers. Agents built while the MCP tools stay the same share one table.
tools::SharedTable desktop_tools();

// A new agent on a fresh session, or the saved session resumed; with the desktop's tools added.
kit::Result<agent::Agent> build_agent(model::SharedModel model, const std::filesystem::path& folder,
                                      const std::optional<std::string>& session);

// Starts the detached worker thread that owns the agent; the error when the system refuses a thread.
kit::Result<Worker> spawn(agent::Agent agent, std::size_t model, std::string effort,
                          std::filesystem::path folder);

// What a worker needs to build its agent itself, on its own thread, for its first command: the model
// backend, the saved session (it may be long) and the tools of every connected server are made there,
// never on the interface thread. A failure answers that command, and the next one tries again.
struct Start {
    model::SharedModel backend;  // made by the caller for the first build
    std::size_t model = 0;
    std::string effort;
    std::filesystem::path folder;
    std::string session;  // the id the agent saves under
    bool resume = false;  // the session has a file to read back
    std::shared_ptr<Life> before;  // the thread's last worker, which may have left its tool state
};
kit::Result<Worker> spawn(Start start);

}  // namespace runner
