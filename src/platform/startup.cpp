/*
 * Appends one timed line per mark to a trace file, with the settings read from the environment
 * once, on first use.
 */
#include "platform/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace platform::startup {

namespace {

struct Trace {
    std::string file;
    long long t0 = 0;
    bool on = false;
    Trace() {
        const char* f = std::getenv(TRACE_VAR);
        const char* t = std::getenv(T0_VAR);
        if (!f || !*f || !t || !*t) return;
        file = f;
        t0 = std::atoll(t);
        // Text that is no number gives 0, which leaves tracing off.
        on = t0 > 0;
    }
};

Trace& trace() {
    static Trace t;
    return t;
}

}  // namespace

void mark(const char* phase) {
    Trace& t = trace();
    if (!t.on) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole nanoseconds until the division: 5 s + 12500000 ns less a t0 of 5000000000 gives 12.50.
    double ms = double(ts.tv_sec * 1000000000LL + ts.tv_nsec - t.t0) / 1e6;
    if (std::FILE* f = std::fopen(t.file.c_str(), "a")) {
        std::fprintf(f, "%s\t%.2f\n", phase, ms);
        std::fclose(f);
    }
}

void mark_frame(const char* what, unsigned long long n, const char* step) {
    // Frames 0 to 79 pass; later ones return before the trace is looked up.
    if (n >= TRACED_FRAMES || !trace().on) return;
    char phase[96];
    std::snprintf(phase, sizeof phase, step ? "%s %llu %s" : "%s %llu", what, n, step);
    mark(phase);
}

}  // namespace platform::startup
