// Where start-up spends its time, for the start-up benchmark: when PELLARY_STARTUP_TRACE names a file
// and PELLARY_STARTUP_T0 holds the moment the process was started (nanoseconds on the monotonic clock),
// each mark appends "<phase>\t<milliseconds since that moment>" to the file. Otherwise a mark costs a
// flag test.
#pragma once

namespace platform::startup {

inline constexpr const char* TRACE_VAR = "PELLARY_STARTUP_TRACE";
inline constexpr const char* T0_VAR = "PELLARY_STARTUP_T0";

void mark(const char* phase);
// "<what> <n>" or "<what> <n> <step>", for the first TRACED_FRAMES frames only: the first second's
// frames for the workspace benchmark.
inline constexpr unsigned long long TRACED_FRAMES = 80;
void mark_frame(const char* what, unsigned long long n, const char* step = nullptr);

}  // namespace platform::startup
