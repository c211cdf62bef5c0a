// Delegation: a read-only sub-agent with a fresh context runs one research task on the parent's backend
// and its final answer becomes the result of the delegate call.
#include <algorithm>

#include "agent/agent.hpp"
#include "agent/texts.hpp"
#include "kit/utf8.hpp"
#include "tools/builtin.hpp"

namespace agent {

namespace {

constexpr std::uint64_t SUBAGENT_MAX_CALLS = 30;

std::vector<tools::Tool> delegate_tools() {
    std::vector<tools::Tool> picked;
    for (auto& t : tools::builtin()) {
        if (std::find(std::begin(DELEGATE_TOOLS), std::end(DELEGATE_TOOLS), t.name) != std::end(DELEGATE_TOOLS))
            picked.push_back(std::move(t));
    }
    return picked;
}

}  // namespace

tools::Outcome Agent::delegate(const std::string& task, const std::atomic<bool>& stop) const {
    AgentConfig sub_config;
    sub_config.max_calls = SUBAGENT_MAX_CALLS;
    sub_config.compact_at = config.compact_at;
    sub_config.mode = 2;
    sub_config.reflect = false;
    Agent sub = build(model, home, cwd, sub_config, std::nullopt, delegate_tools(), true);

    DenyAll deny;
    auto answer = sub.run(kit::json(task), deny, stop, [](Event) {});
    if (!answer) return kit::err(answer.error());
    if (kit::utf8::trim(*answer).empty()) return std::string(texts::SUBAGENT_NO_TEXT);
    return std::move(*answer);
}

}  // namespace agent
