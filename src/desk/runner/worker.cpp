// The worker thread of a conversation: takes commands in order, rebuilds the agent from its session
// file when the model, the effort or the MCP tool set changed, runs each turn and reports back.
#include "desk/runner/worker.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "desk/browser/browser.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/runner/texts.hpp"
#include "kit/clock.hpp"
#include "store/home.hpp"
#include "tools/builtin.hpp"

namespace runner {

namespace {

// Every agent starts from these; the worker sets the call limit, mode and reflect flag per turn.
agent::AgentConfig start_config() {
    agent::AgentConfig c;
    c.max_calls = 60;
    c.compact_at = 120000;
    c.mode = 0;
    c.reflect = true;
    return c;
}

// The desktop agents' table as last made, for as long as an agent holds it.
struct SharedTools {
    std::mutex mu;
    std::uint64_t generation = 0;
    std::weak_ptr<const tools::Table> table;
};
SharedTools SHARED_TOOLS;

// How often an idle worker looks whether it should end.
constexpr double IDLE_CHECK = 1.0;

// The workers of the program waiting for a command.
std::atomic<std::size_t> IDLE_COUNT{0};

// One worker's share of IDLE_COUNT while it waits.
class Idling {
  public:
    Idling() { IDLE_COUNT.fetch_add(1); }
    ~Idling() {
        if (counted_) IDLE_COUNT.fetch_sub(1);
    }
    Idling(const Idling&) = delete;
    Idling& operator=(const Idling&) = delete;
    // Takes this worker out of the count when more wait than may; only as many as are too many succeed.
    bool one_too_many() {
        std::size_t n = IDLE_COUNT.load();
        while (n > IDLE_WORKERS.load())
            if (IDLE_COUNT.compare_exchange_weak(n, n - 1)) {
                counted_ = false;
                return true;
            }
        return false;
    }
    // A worker taken out that found a command after all counts again.
    void stay() {
        if (!counted_) IDLE_COUNT.fetch_add(1);
        counted_ = true;
    }

  private:
    bool counted_ = true;
};

// A turn builds each model request from every tool's definition in this thread's own allocator
// arena; what it freed goes back to the system before the worker waits, rather than staying with
// every waiting worker.
void give_back() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Takes over what the thread's last worker left, waiting (bounded) for it to have let its agent go.
void take_leftover(agent::Agent& agent, Life& before) {
    if (!before.wait_ended(30)) return;
    if (auto left = before.take(); left && left->state) {
        agent.state = std::move(left->state);
        agent.last_input_tokens = left->input_tokens;
    }
}

class Loop {
  public:
    // A worker whose agent is built: the first command uses it as it is.
    Loop(agent::Agent agent, std::size_t model, std::string effort, std::filesystem::path folder,
         Receiver<Cmd> commands, Sender<Msg> messages, std::shared_ptr<Stops> stops)
        : agent_(std::move(agent)),
          model_(model),
          effort_(std::move(effort)),
          folder_(std::move(folder)),
          session_(agent_->session.value_or(std::string())),
          commands_(std::move(commands)),
          messages_(std::move(messages)),
          stops_(std::move(stops)),
          generation_(desk::mcp::GENERATION.load()) {}
    // A worker that builds its agent for its first command: a new one on `session`, or the saved
    // session resumed.
    Loop(Start start, Receiver<Cmd> commands, Sender<Msg> messages, std::shared_ptr<Stops> stops)
        : backend_(std::move(start.backend)),
          model_(start.model),
          effort_(std::move(start.effort)),
          folder_(std::move(start.folder)),
          session_(std::move(start.session)),
          resume_(start.resume),
          before_(std::move(start.before)),
          commands_(std::move(commands)),
          messages_(std::move(messages)),
          stops_(std::move(stops)),
          generation_(desk::mcp::GENERATION.load()) {}

    // What the worker leaves when it ends for want of work.
    std::optional<Leftover> run() {
        while (auto cmd = next()) {
            auto done = one(std::move(*cmd));
            if (agent_ && agent_->session_started) stops_->saved = true;
            if (!messages_.send(Msg{TurnFinished{std::move(done)}})) return std::nullopt;  // the interface is gone
        }
        if (!resting_) return std::nullopt;
        return Leftover{std::move(agent_->state), agent_->last_input_tokens};
    }

  private:
    // The next command; nothing once every sender is gone, or when the worker ends for want of work:
    // idle for IDLE_SECONDS, or idle while more than IDLE_WORKERS others are. Only a worker whose
    // session file exists ends so, since the next one builds the agent from it.
    std::optional<Cmd> next() {
        if (auto cmd = commands_.try_recv()) return cmd;
        give_back();
        if (!agent_ || !agent_->session_started) return commands_.recv();
        Idling idling;
        const double since = kit::steady_now();
        for (;;) {
            const double left = IDLE_SECONDS.load() - (kit::steady_now() - since);
            if (auto cmd = commands_.recv_for(std::chrono::duration<double>(std::clamp(left, 0.0, IDLE_CHECK))))
                return cmd;
            if (commands_.closed()) return std::nullopt;
            if ((left <= 0 || idling.one_too_many()) && commands_.close_if_empty()) {
                resting_ = true;
                return std::nullopt;
            }
            idling.stay();
        }
    }

    kit::Result<std::string> one(Cmd cmd) {
        try {
            const std::uint64_t g = desk::mcp::GENERATION.load();
            if (!agent_ || stale_ || cmd.model != model_ || cmd.effort != effort_ || g != generation_) {
                if (auto rebuilt = rebuild(cmd, g); !rebuilt) return kit::err(rebuilt.error());
            }
            agent::Agent& agent = *agent_;
            agent.config.mode = cmd.mode;
            agent.config.max_calls = MAX_STEPS.load();
            agent.config.reflect = REFLECT.load();
            ChanApprover approver(messages_.clone());
            const agent::OnEvent on_event = [this](Event e) { messages_.send(Msg{std::move(e)}); };
            // run() adds the reflection turn after a long turn; only its usage, notices and errors show.
            stops_->begin(cmd.seq);
            return agent.run(command_content(cmd), approver, stops_->flag, on_event);
        } catch (const std::exception& e) {
            stale_ = true;  // the agent may have stopped half-way: start again from the session file
            return kit::err(texts::fault(e.what()));
        } catch (...) {
            stale_ = true;
            return kit::err(std::string(texts::UNKNOWN_FAULT));
        }
    }

    // On failure the old agent and what it was built with stay, so the next command tries again.
    kit::Status rebuild(const Cmd& cmd, std::uint64_t g) {
        // The backend the first send made serves the first build when the command asks for that model.
        auto model = backend_ && !agent_ && cmd.model == model_ && cmd.effort == effort_
                         ? kit::Result<model::SharedModel>(std::exchange(backend_, nullptr))
                         : make_model(cmd.model, cmd.effort);
        if (!model) return kit::err(model.error());
        // A session never saved to is started anew under its id; one with a file is resumed.
        const bool resume = agent_ ? agent_->session_started : resume_;
        auto fresh = build_agent(std::move(*model), folder_, resume ? std::optional(session_) : std::nullopt);
        if (!fresh) return kit::err(fresh.error());
        if (!resume) fresh->session = session_;
        if (before_) take_leftover(*fresh, *std::exchange(before_, nullptr));
        agent_ = std::move(*fresh);  // the old agent's background processes end here
        model_ = cmd.model;
        effort_ = cmd.effort;
        generation_ = g;
        stale_ = false;
        return {};
    }

    std::optional<agent::Agent> agent_;
    model::SharedModel backend_;
    std::size_t model_;
    std::string effort_;
    std::filesystem::path folder_;
    std::string session_;
    bool resume_ = false;
    std::shared_ptr<Life> before_;
    Receiver<Cmd> commands_;
    Sender<Msg> messages_;
    std::shared_ptr<Stops> stops_;
    std::uint64_t generation_;
    bool stale_ = false;
    bool resting_ = false;  // ended for want of work
};

}  // namespace

kit::Result<agent::Agent> build_agent(model::SharedModel model, const std::filesystem::path& folder,
                                      const std::optional<std::string>& session) {
    store::Home home = store::Home::open();
    std::optional<agent::Agent> a;
    if (!session) {
        a = agent::Agent::create(std::move(model), std::move(home), folder.string(), start_config());
    } else {
        auto resumed = agent::Agent::resume(std::move(model), std::move(home), folder.string(),
                                            start_config(), *session);
        if (!resumed) return kit::err(resumed.error());
        a = std::move(*resumed);
    }
    a->share_tools(desktop_tools());
    return std::move(*a);
}

tools::SharedTable desktop_tools() {
    // Read before the tools: a change after this read moves the counter on, and the next build looks again.
    const std::uint64_t generation = desk::mcp::GENERATION.load();
    std::lock_guard lk(SHARED_TOOLS.mu);
    if (SHARED_TOOLS.generation == generation)
        if (auto table = SHARED_TOOLS.table.lock()) return table;
    std::vector<tools::Tool> more = browser::tools();
    for (auto& t : desk::mcp::tools()) more.push_back(std::move(t));
    tools::SharedTable table = tools::extend(tools::extend(nullptr, tools::builtin()), std::move(more));
    SHARED_TOOLS.generation = generation;
    SHARED_TOOLS.table = table;
    return table;
}

namespace {

template <class... Made>
kit::Result<Worker> start_loop(Made&&... made) {
    auto [cmd_tx, cmd_rx] = channel<Cmd>();
    auto [msg_tx, msg_rx] = channel<Msg>();
    auto stops = std::make_shared<Stops>();
    auto life = std::make_shared<Life>();
    auto loop = std::make_unique<Loop>(std::forward<Made>(made)..., std::move(cmd_rx), std::move(msg_tx), stops);
    try {
        std::thread([loop = std::move(loop), life]() mutable {
            std::optional<Leftover> left;
            try {
                left = loop->run();
            } catch (...) {
                // run() reports every failure as a turn result; nothing may end the process from here
            }
            try {
                loop.reset();  // the agent goes first, so no append follows the end
            } catch (...) {
            }
            life->end(std::move(left));
        }).detach();
    } catch (const std::system_error& e) {
        return kit::err(texts::no_worker(e.what()));
    }
    std::shared_ptr<std::atomic<bool>> flag(stops, &stops->flag);
    return Worker{std::move(cmd_tx), std::move(msg_rx), std::move(stops), std::move(flag), std::move(life)};
}

}  // namespace

kit::Result<Worker> spawn(agent::Agent agent, std::size_t model, std::string effort,
                          std::filesystem::path folder) {
    return start_loop(std::move(agent), model, std::move(effort), std::move(folder));
}

kit::Result<Worker> spawn(Start start) {
    return start_loop(std::move(start));
}

}  // namespace runner
