// Shell commands and their background processes: starting `sh -c`, the output readers, exit polling
// without reaping, and the process-tree kill.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "kit/result.hpp"
#include "tools/proc.hpp"

namespace tools {

// Body of a reader thread: appends the stream's chunks to the buffer (bounded) until it ends, or until
// `stop` is set when given.
void drain(int fd, std::shared_ptr<Output> buffer, const std::atomic<bool>* stop = nullptr);

// "exited (N)", "running" or "unknown: {}", recording the exit code the first time it is seen.
std::string poll_status(Child& child);

// The last 4000 bytes of the buffer, starting on a character boundary.
std::string output_tail(const Output& buffer);

}  // namespace tools
