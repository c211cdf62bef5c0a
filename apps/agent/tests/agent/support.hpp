// Test doubles for the agent: a scripted model that records every request, tools backed by closures,
// a rendezvous gate, a recording approver, and builders for replies.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "agent/texts.hpp"
#include "kit/json.hpp"
#include "mcp/call.hpp"
#include "testkit.hpp"

namespace agent_test {

using kit::json;
using agent::Event;

// ---- replies --------------------------------------------------------------------------------------------

inline json text_block(const std::string& t) { return json{{"text", t}, {"type", "text"}}; }
// Without an input the block carries an empty object, not null, which is why an echoed call
// without arguments reads "t {}".
inline json use_block(const std::string& id, const std::string& name, json input = json::object()) {
    return json{{"id", id}, {"input", std::move(input)}, {"name", name}, {"type", "tool_use"}};
}
// A reply without usage still gets an empty object, so the agent can look for counts in it and
// find none.
inline model::Turn reply(std::vector<json> content, std::string stop, json usage = json::object()) {
    model::Turn t;
    t.content = std::move(content);
    t.stop_reason = std::move(stop);
    t.usage = std::move(usage);
    return t;
}
inline model::Turn say(const std::string& text) { return reply({text_block(text)}, "end_turn"); }
inline model::Turn use(std::vector<json> uses) { return reply(std::move(uses), "tool_use"); }

// The content may be a plain string, as for typed input, or an array of blocks, as for tool
// results. The two compare as different, so expected values must use the same form as the agent.
inline json user(json content) { return json{{"content", std::move(content)}, {"role", "user"}}; }
inline json assistant(std::vector<json> content) { return json{{"content", json(std::move(content))}, {"role", "assistant"}}; }
// The is_error key is written even when false. Comparisons are exact, so the agent has to send it
// in both cases.
inline json result(const std::string& id, const std::string& text, bool is_error = false) {
    return json{{"content", text}, {"is_error", is_error}, {"tool_use_id", id}, {"type", "tool_result"}};
}

// ---- scripted model -----------------------------------------------------------------------------------------

struct SeenRequest {
    // Copies of what the request referred to. The agent's history goes on growing after the call,
    // and the copies keep each request as it was when sent.
    std::string system;
    std::vector<json> messages;
    std::vector<json> tools;

    std::vector<std::string> tool_names() const {
        std::vector<std::string> out;
        for (const auto& t : tools) out.push_back(kit::str_or(t, "name"));
        return out;
    }
};

// Answers from a queue of steps, then from the fallback; records every request. Safe for concurrent calls.
class ScriptedModel final : public model::Model {
public:
    using Step = std::function<kit::Result<model::Turn>(const SeenRequest&, const model::OnDelta&)>;

    explicit ScriptedModel(bool compacts = false, std::string id = "test-model") : compacts_(compacts), id_(std::move(id)) {}

    // The step holds its own copy of the turn and returns a copy of that, so the caller's object
    // may change or go away after the push.
    void push(model::Turn t) {
        push_step([t](const SeenRequest&, const model::OnDelta&) -> kit::Result<model::Turn> { return t; });
    }
    void push_error(std::string e) {
        push_step([e](const SeenRequest&, const model::OnDelta&) -> kit::Result<model::Turn> { return kit::err(e); });
    }
    void push_step(Step s) {
        std::lock_guard lk(mu_);
        steps_.push_back(std::move(s));
    }
    // Used whenever the queue is empty and not used up by it, which suits loops whose number of
    // calls is the thing under test.
    void fallback(Step s) {
        std::lock_guard lk(mu_);
        fallback_ = std::move(s);
    }

    // Records the request and picks the step under the lock, then runs the step without it. A step
    // may therefore block, push more steps or read the requests without deadlock, and concurrent
    // calls each take a different queued step.
    kit::Result<model::Turn> turn(const model::ModelRequest& req, const model::OnDelta& on_delta) override {
        SeenRequest seen{std::string(req.system), {req.messages.begin(), req.messages.end()},
                         {req.tools.begin(), req.tools.end()}};
        Step step;
        {
            std::lock_guard lk(mu_);
            requests_.push_back(seen);
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            } else {
                step = fallback_;
            }
        }
        // With neither a queued step nor a fallback the function is empty, and calling it would
        // throw. An error makes one request too many show up as a failed turn instead.
        if (!step) return kit::err("no scripted reply");
        return step(seen, on_delta);
    }
    std::string name() const override { return id_; }
    bool server_compaction() const override { return compacts_; }

    // Returns a copy, so the result stays as it was while further calls come in.
    std::vector<SeenRequest> requests() const {
        std::lock_guard lk(mu_);
        return requests_;
    }
    std::size_t left() const {
        std::lock_guard lk(mu_);
        return steps_.size();
    }

private:
    bool compacts_;
    std::string id_;
    mutable std::mutex mu_;
    std::deque<Step> steps_;
    Step fallback_;
    std::vector<SeenRequest> requests_;
};

// ---- tools ------------------------------------------------------------------------------------------------

// A tool whose calls go through a closure (the agent calls linked tools instead of their handler).
class FnCall final : public mcp::Call {
public:
    using Fn = std::function<tools::Outcome(const json&)>;
    explicit FnCall(Fn fn) : mcp::Call("fn", nullptr), fn_(std::move(fn)) {}
    // The stop flag is ignored, so a closure that has started runs to its end. What it throws goes
    // straight on to the agent.
    kit::Result<std::string> run(const json& input, const std::atomic<bool>*) const override { return fn_(input); }

private:
    Fn fn_;
};

// Copies of the tool share one closure through the link, so state it captures is common to all of
// them. The level is what the agent weighs against its mode when it decides whether to ask.
inline tools::Tool fn_tool(const std::string& name, std::uint8_t level, FnCall::Fn fn,
                           json schema = json{{"type", "object"}}) {
    tools::Tool t;
    t.name = name;
    t.level = level;
    t.description = "test tool " + name;
    t.input_schema = std::move(schema);
    t.link = std::make_shared<FnCall>(std::move(fn));
    return t;
}

// The answer is the name, a space and the input as JSON: tool "t" called with a = 1 gives t
// {"a":1}. That shows both which tool ran and what it was given.
inline tools::Tool echo_tool(const std::string& name, std::uint8_t level) {
    return fn_tool(name, level, [name](const json& in) -> tools::Outcome { return name + " " + kit::dump(in); });
}

// ---- synchronisation ---------------------------------------------------------------------------------------

// Lets `count` threads through once all have arrived. The bound only keeps a broken build from hanging;
// a passing test never waits for it.
class Gate {
public:
    explicit Gate(int count) : left_(count) {}
    // Counts down on arrival. With a count of 3 the first two callers wait, and the third brings
    // the count to 0, wakes them and goes on. The result is false only when the wait runs out. The
    // count is not reset, so a gate serves for one group and later callers pass at once.
    bool arrive_and_wait() {
        std::unique_lock lk(mu_);
        if (--left_ <= 0) {
            cv_.notify_all();
            return true;
        }
        // The condition is checked again on each wake-up, so a spurious one does not let a thread
        // through early.
        return cv_.wait_for(lk, testkit::within(30), [&] { return left_ <= 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int left_;
};

// ---- approver and events --------------------------------------------------------------------------------

class RecordingApprover final : public agent::Approver {
public:
    explicit RecordingApprover(agent::Decision d = agent::Decision::Allow) : decision(d) {}
    // The question is recorded first, then the hook runs, and the decision is read last, so a hook
    // can look at the state at the moment of asking and even change the answer. The list has no
    // lock, so calls must come one at a time.
    agent::Decision approve(const std::string& name, const json& input) override {
        asked.emplace_back(name, input);
        if (on_ask) on_ask();
        return decision;
    }
    agent::Decision decision;
    std::vector<std::pair<std::string, json>> asked;
    std::function<void()> on_ask;
};

struct Events {
    std::vector<Event> all;
    // The returned function points at this object, which must stay in place and outlive each use
    // of the sink. Appending takes no lock, so events must arrive one at a time.
    agent::OnEvent sink() {
        return [this](Event e) { all.push_back(std::move(e)); };
    }
    // The position of each event's kind within the Event type, in order of arrival: for example 0
    // for Text, 5 for Usage and 7 for Stop.
    std::vector<std::size_t> kinds() const {
        std::vector<std::size_t> out;
        for (const auto& e : all) out.push_back(e.index());
        return out;
    }
    template <class T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : all)
            if (auto* p = e.get<T>()) out.push_back(*p);
        return out;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& e : of<Event::Error>()) out.push_back(e.text);
        return out;
    }
};

// ---- a ready agent ---------------------------------------------------------------------------------------

// An agent over a temporary home and folder, built with the given tools and the scripted model.
struct AgentFixture {
    // Declared first because the home below is built from its path, and members are made in this
    // order. It is also destroyed last, after the members that use the folder.
    testkit::TempDir dir;
    store::Home home = store::Home::at(dir.path() / "home");
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::atomic<bool> stop{false};
    Events events;
    RecordingApprover approver;

    std::string cwd() const { return (dir.path() / "work").string(); }

    // The agent has just the tools passed in, not the built-in ones, and saves nothing unless a
    // session id is given. The model is shared, so a test can go on scripting it after the agent
    // is built.
    agent::Agent make(std::vector<tools::Tool> tools, agent::AgentConfig config = {},
                      std::optional<std::string> session = std::nullopt, bool subagent = false) {
        std::filesystem::create_directories(cwd());
        return agent::Agent::build(model, home, cwd(), config, std::move(session), std::move(tools), subagent);
    }
};

}  // namespace agent_test
