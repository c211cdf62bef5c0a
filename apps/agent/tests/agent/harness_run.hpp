// Runs the harness program for the end-to-end tests, and the streamed Anthropic replies they script.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "anthropic_replies.hpp"
#include "kit/run.hpp"
#include "support.hpp"
#include "testkit.hpp"

namespace agent_test {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<json> lines() const {
        std::vector<json> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            auto j = kit::parse(l);
            EXPECT_TRUE(j.has_value()) << "not a JSON line: " << l;
            if (j) v.push_back(*j);
        }
        return v;
    }
};

// Runs the harness with the test's environment and collects its standard output and error.
inline Ran harness(std::vector<std::string> args) {
    kit::proc::Job job;
    job.argv = std::move(args);
    job.argv.insert(job.argv.begin(), PELLARY_AGENT_HARNESS);
    kit::proc::Finished done = kit::proc::run(job);
    Ran r;
    r.out = std::move(done.out);
    r.err = std::move(done.err);
    if (done.started()) r.status = done.exit_code();
    return r;
}

// Streamed Anthropic replies.
using testkit::anthropic::sse;
using testkit::anthropic::text_reply;
using testkit::anthropic::tool_reply;

// The events' names in order; lines that are not events by their first key.
inline std::vector<std::string> shape(const std::vector<json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (auto e = kit::get_str(l, "event")) out.push_back(*e);
        else out.push_back(l.begin().key());
    }
    return out;
}

}  // namespace agent_test
