// Building an agent (fresh, resumed or as a sub-agent), adding tools, and recording messages.
#include "agent/agent.hpp"

#include "agent/texts.hpp"
#include "prompt/system.hpp"
#include "tools/builtin.hpp"

namespace agent {

// Builds agents and keeps their history in step with the session file. Fresh, resumed and
// sub-agents all go through build, which makes the system prompt first because home, cwd and model
// are moved from afterwards. Later messages go through push, which saves before it appends.
Agent Agent::build(model::SharedModel model, store::Home home, std::string cwd, AgentConfig config,
                   std::optional<std::string> session, std::vector<tools::Tool> tools, bool subagent) {
    Agent a;
    a.system = prompt::system(home, cwd, model->name());
    a.home = std::move(home);
    a.cwd = std::move(cwd);
    a.session = std::move(session);
    a.config = config;
    a.model = std::move(model);
    a.state = std::make_unique<tools::SharedState>();
    a.subagent = subagent;
    a.add_tools(std::move(tools));
    return a;
}

Agent Agent::create(model::SharedModel model, store::Home home, std::string cwd, AgentConfig config) {
    // The id has to be drawn before home is moved into build.
    std::string id = home.new_session();
    return build(std::move(model), std::move(home), std::move(cwd), config, std::move(id), tools::builtin(), false);
}

kit::Result<Agent> Agent::resume(model::SharedModel model, store::Home home, std::string cwd, AgentConfig config,
                                 std::string_view session_id) {
    auto loaded = home.load(session_id);
    if (!loaded) return kit::err(loaded.error());
    Agent a = build(std::move(model), std::move(home), std::move(cwd), config, std::string(session_id),
                    tools::builtin(), false);
    a.messages = std::move(*loaded);
    // Makes later saves pass false for the create flag, as the file was just loaded.
    a.session_started = true;
    return a;
}

void Agent::add_tools(std::vector<tools::Tool> more) { table = tools::extend(table, std::move(more)); }

void Agent::share_tools(tools::SharedTable shared) {
    // A null table is ignored, so the agent keeps the one it has.
    if (shared) table = std::move(shared);
}

kit::Status Agent::save(const kit::json& record) {
    if (!session) return {};
    // The flag changes only on success: after a failed first save, the next one may still create
    // the file.
    auto saved = home.append(*session, record, !session_started);
    if (saved) session_started = true;
    return saved;
}

void Agent::push(kit::json message, const OnEvent& on_event) {
    // A failed save does not drop the message; the conversation goes on in memory.
    if (auto saved = save(message); !saved) on_event(Event::Error{texts::save_failed(saved.error())});
    messages.push_back(std::move(message));
}

}  // namespace agent
