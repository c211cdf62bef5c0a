// Inside the runner: building a thread's agent and starting the worker thread that owns it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "desk/runner/runner.hpp"

namespace runner {

// A new agent on a fresh session, or the saved session resumed; with the desktop's tools added.
kit::Result<agent::Agent> build_agent(model::SharedModel model, const std::filesystem::path& folder,
                                      const std::optional<std::string>& session);

// Starts the detached worker thread that owns the agent; the error when the system refuses a thread.
kit::Result<Worker> spawn(agent::Agent agent, std::size_t model, std::string effort,
                          std::filesystem::path folder);

}  // namespace runner
