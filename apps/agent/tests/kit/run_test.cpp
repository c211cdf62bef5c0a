// Child processes ended by a stop or a time-out report the signal that ended them.
#include "kit/run.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A shell that ignores SIGTERM (so does its child) and would exit with 7 once its child is gone: only
// the final SIGKILL may end it. Were the pipes closed first, `yes` would die of SIGPIPE and the shell
// exit with 7 before that.
TEST(ProcRun, AStoppedOrLateChildIsEndedBeforeItsOutputIsClosed) {
    struct Case {
        const char* name;
        std::string script;
        double limit;
        double grace;
        bool by_stop;
    };
    const std::vector<Case> cases = {
        {"stopped, with grace", "trap '' TERM; yes; exit 7", 0, 0.3, true},
        {"stopped, killed at once", "yes; exit 7", 0, 0, true},
        {"timed out, with grace", "trap '' TERM; yes; exit 7", 0.5, 0.3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> output{false};
        kit::proc::Job job;
        job.argv = {"sh", "-c", c.script};
        job.own_group = true;
        job.limit = c.limit;
        job.grace = c.grace;
        job.on_output = [&](std::string_view) { output = true; };
        if (c.by_stop) job.stop = [&] { return output.load(); };
        const kit::proc::Finished done = kit::proc::run(job);
        EXPECT_EQ(done.stopped, c.by_stop);
        EXPECT_EQ(done.timed_out, !c.by_stop);
        EXPECT_FALSE(done.succeeded());
        EXPECT_EQ(done.exit_code(), -1);
    }
}

}  // namespace
