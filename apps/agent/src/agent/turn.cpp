// The turn loop: model calls, planning and running the tool calls of each reply (read-only runs in
// parallel), the call limit, the stop flag, and the reflection turn after a long turn.
#include <optional>
#include <system_error>
#include <thread>

#include "agent/agent.hpp"
#include "agent/texts.hpp"
#include "kit/utf8.hpp"
#include "mcp/call.hpp"

namespace agent {

namespace {

// ---- small helpers -------------------------------------------------------------------------------------

kit::json user_message(kit::json content) { return kit::json{{"content", std::move(content)}, {"role", "user"}}; }

kit::json result_block(const std::string& id, const std::string& text, bool is_error) {
    return kit::json{{"content", text}, {"is_error", is_error}, {"tool_use_id", id}, {"type", "tool_result"}};
}

// A usage count that is missing or not a non-negative integer counts 0. Values built in code are signed
// even when positive, so both integer kinds are accepted.
std::uint64_t usage_count(const kit::json& usage, std::string_view key) {
    if (auto u = kit::get_u64(usage, key)) return *u;
    if (auto i = kit::get_i64(usage, key); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return 0;
}

bool has_text(const std::vector<kit::json>& content) {
    for (const auto& block : content) {
        if (auto t = kit::get_str(block, "text"); t && !kit::utf8::trim(*t).empty()) return true;
    }
    return false;
}

Event from_delta(const model::Delta& d) {
    return std::visit(
        [](const auto& piece) -> Event {
            using T = std::decay_t<decltype(piece)>;
            if constexpr (std::is_same_v<T, model::Delta::Text>) return Event::Text{piece.text};
            else if constexpr (std::is_same_v<T, model::Delta::Thinking>) return Event::Thinking{piece.text};
            else return Event::ToolStart{piece.id, piece.name};
        },
        d.piece);
}

// What the user has seen of the reply being streamed: its text, one block per stretch (reasoning or a tool
// call between two stretches starts the next). Kept when the reply breaks off; a tool call is not.
class Shown {
  public:
    void add(const model::Delta& d) {
        if (const auto* t = std::get_if<model::Delta::Text>(&d.piece)) {
            if (!open_) texts_.emplace_back();
            open_ = true;
            texts_.back() += t->text;
        } else {
            open_ = false;
        }
    }
    // The reply as it is kept: the text blocks shown, marked with the error that ended it.
    kit::json message(const std::string& error) {
        kit::json content = kit::json::array();
        for (auto& t : texts_)
            if (!kit::utf8::trim(t).empty())
                content.push_back(kit::json{{"text", std::move(t)}, {"type", "text"}});
        texts_.clear();
        return kit::json{
            {std::string(model::BROKEN_OFF), error}, {"content", std::move(content)}, {"role", "assistant"}};
    }

  private:
    std::vector<std::string> texts_;
    bool open_ = false;
};

// A reflection that broke off before it did anything leaves its prompt unanswered; sent on, the prompt
// would go with the user's next message. Such pairs are left out of requests; nothing when there is none.
std::optional<std::vector<kit::json>> without_idle_reflections(const std::vector<kit::json>& messages) {
    const auto idle_at = [&](std::size_t i) {
        return i + 1 < messages.size() && kit::str_or(messages[i], "content") == texts::REFLECTION_PROMPT &&
               kit::str_or(messages[i], "role") == "user" && model::broken_off(messages[i + 1]) &&
               !model::resent(messages[i + 1]);
    };
    std::size_t first = 0;
    while (first < messages.size() && !idle_at(first)) ++first;
    if (first == messages.size()) return std::nullopt;
    std::vector<kit::json> out(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t i = first; i < messages.size(); ++i) {
        if (idle_at(i)) {
            ++i;
            continue;
        }
        out.push_back(messages[i]);
    }
    return out;
}

bool needs_approval(std::uint8_t mode, std::uint8_t level) {
    if (mode == 0) return level >= 1;
    if (mode == 1) return level >= 2;
    return false;
}

// ---- one batch of tool calls ------------------------------------------------------------------------------

// One tool-use block of a reply, and what became of it in planning.
struct Planned {
    std::string id;
    std::string name;
    kit::json input;
    const tools::Tool* tool = nullptr;  // to run; null when `error` is the outcome
    std::string error;

    bool read_only() const { return tool && tool->level == 0; }
};

// Never throws: an exception from the handler or the link becomes "tool panicked".
tools::Outcome run_one(const Planned& p, const tools::ToolCtx& ctx) {
    try {
        if (p.tool->link) return p.tool->link->run(p.input, ctx.stop);
        if (p.tool->handler) return p.tool->handler(p.input, ctx);
    } catch (...) {
    }
    return kit::err(std::string(texts::TOOL_PANICKED));
}

// Runs calls [first, last) at the same time, one thread each, and waits for them in call order.
void run_parallel(const std::vector<Planned>& plan, std::size_t first, std::size_t last, const tools::ToolCtx& ctx,
                  std::vector<std::optional<tools::Outcome>>& out) {
    std::vector<std::thread> threads;
    threads.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        auto body = [&plan, &ctx, &out, i] {
            try {
                out[i] = run_one(plan[i], ctx);
            } catch (...) {
                // out[i] stays empty and reads as a panic
            }
        };
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            body();  // no thread to be had: run it here rather than not at all
        }
    }
    for (auto& t : threads) t.join();
}

// Plans every call of the reply (events, checks, approvals), runs them, reports the results in call
// order and pushes the tool-results message.
void run_tool_calls(Agent& agent, const std::vector<kit::json>& uses, Approver& approver,
                           const std::atomic<bool>& stop, const OnEvent& on_event) {
    std::vector<Planned> plan;
    plan.reserve(uses.size());
    for (const auto& block : uses) {
        Planned p;
        p.id = kit::str_or(block, "id");
        p.name = kit::str_or(block, "name");
        const kit::json* input = kit::member(block, "input");
        p.input = input ? *input : kit::json(nullptr);
        on_event(Event::ToolCall{p.input, p.id, p.name});

        if (const kit::json* bad = p.input.is_object() ? kit::member(p.input, "__invalid_json") : nullptr) {
            p.error = kit::dump(kit::json{{"INVALID_JSON", *bad}});
        } else {
            const tools::Tool* tool = nullptr;
            for (const auto& t : agent.tools()) {
                if (t.name == p.name) {
                    tool = &t;
                    break;
                }
            }
            if (!tool) {
                p.error = texts::unknown_tool(p.name);
            } else if (auto valid = tool->validate(p.input); !valid) {
                p.error = valid.error();
            } else if (needs_approval(agent.config.mode, tool->level) &&
                       approver.approve(tool->name, p.input) == Decision::Deny) {
                p.error = std::string(texts::DENIED_TEXT);
            } else {
                p.tool = tool;
            }
        }
        plan.push_back(std::move(p));
    }

    tools::Delegate delegate;
    if (!agent.subagent) {
        const Agent* self = &agent;
        delegate = [self, &stop](const std::string& task) { return self->delegate(task, stop); };
    }
    const tools::ToolCtx ctx{agent.cwd, agent.home, *agent.state, std::move(delegate), &stop};
    const auto cancelled = [] { return tools::Outcome(kit::err(std::string(texts::CANCELLED_TEXT))); };

    std::vector<std::optional<tools::Outcome>> results(plan.size());
    for (std::size_t i = 0; i < plan.size();) {
        if (plan[i].read_only()) {
            std::size_t end = i;
            while (end < plan.size() && plan[end].read_only()) ++end;
            if (stop.load()) {
                for (std::size_t j = i; j < end; ++j) results[j] = cancelled();
            } else {
                run_parallel(plan, i, end, ctx, results);
            }
            i = end;
            continue;
        }
        if (stop.load()) results[i] = cancelled();
        else if (!plan[i].tool) results[i] = tools::Outcome(kit::err(plan[i].error));
        else results[i] = run_one(plan[i], ctx);
        ++i;
    }

    kit::json blocks = kit::json::array();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        tools::Outcome r = results[i] ? std::move(*results[i]) : kit::err(std::string(texts::TOOL_PANICKED));
        const bool is_error = !r.ok();
        std::string text = is_error ? r.error() : std::move(r.value());
        blocks.push_back(result_block(plan[i].id, text, is_error));
        on_event(Event::ToolResult{plan[i].id, plan[i].name, std::move(text), is_error});
    }
    agent.push(user_message(std::move(blocks)), on_event);
}

}  // namespace

// ---- the turn ----------------------------------------------------------------------------------------------

kit::Result<TurnOutput> Agent::turn(kit::json input, Approver& approver, const std::atomic<bool>& stop,
                                    const OnEvent& on_event) {
    push(user_message(std::move(input)), on_event);
    // A stop is kept like a reply it ended, so a restart shows it the same way.
    const auto stopped = [&] {
        push(Shown{}.message(std::string(texts::CANCELLED)), on_event);
        return kit::err(std::string(texts::CANCELLED));
    };
    if (stop.load()) return stopped();

    std::uint64_t calls = 0;
    std::uint64_t tool_calls = 0;
    bool nudged = false;
    std::string stop_reason;
    for (;;) {
        if (calls == config.max_calls) push(user_message(std::string(texts::MAX_CALLS_NOTE)), on_event);
        if (calls > config.max_calls) {
            std::string e = texts::stopped_after(calls);
            on_event(Event::Error{e});
            return kit::err(std::move(e));
        }
        ++calls;
        if (!model->server_compaction() && last_input_tokens >= config.compact_at) compact(on_event);

        const auto kept = without_idle_reflections(messages);
        const model::ModelRequest req{system, kept ? std::span<const kit::json>(*kept) : messages, table->specs, &stop};
        Shown shown;
        auto reply = model->turn(req, [&](const model::Delta& d) {
            shown.add(d);
            on_event(from_delta(d));
        });
        if (!reply) {
            // What the user saw stays, with what ended it, so a restart shows it again and the next turn
            // knows it. A stop aborts the call in flight: that is the stop, not an error to show.
            const bool cancelled = stop.load();
            std::string e = cancelled ? std::string(texts::CANCELLED) : reply.error();
            if (unseen_) shown = Shown{};
            push(shown.message(e), on_event);
            if (!cancelled) on_event(Event::Error{e});
            return kit::err(std::move(e));
        }
        model::Turn& t = *reply;
        last_input_tokens = usage_count(t.usage, "input_tokens") + usage_count(t.usage, "cache_read_input_tokens") +
                            usage_count(t.usage, "cache_creation_input_tokens");
        on_event(Event::Usage{t.usage});

        std::vector<kit::json> uses;
        for (const auto& block : t.content) {
            if (kit::str_or(block, "type") == "tool_use") uses.push_back(block);
        }
        const bool text = has_text(t.content);
        if (!t.content.empty()) {
            kit::json content(std::move(t.content));
            push(kit::json{{"content", std::move(content)}, {"role", "assistant"}}, on_event);
        }

        const std::string& s = t.stop_reason;
        bool finish = false;
        if (s == model::STOP_TOOL_USE) {
            if (uses.empty()) {
                finish = true;
            } else {
                tool_calls += uses.size();
                run_tool_calls(*this, uses, approver, stop, on_event);
            }
        } else if (s == "pause_turn") {
            // the provider paused a long turn: call again to let it go on
        } else if (uses.empty()) {
            if ((s == model::STOP_END_TURN || s == "stop_sequence") && !text && !nudged) {
                push(user_message(std::string(texts::EMPTY_REPLY_NUDGE)), on_event);
                nudged = true;
            } else {
                finish = true;
            }
        } else {
            const bool cut_short = s == model::STOP_MAX_TOKENS;
            const std::string note(cut_short ? texts::MAX_TOKENS_TEXT : texts::NOT_RUN_TEXT);
            kit::json blocks = kit::json::array();
            for (const auto& u : uses) blocks.push_back(result_block(kit::str_or(u, "id"), note, true));
            push(user_message(std::move(blocks)), on_event);
            finish = !cut_short;
        }

        if (finish) {
            stop_reason = s;
            break;
        }
        if (stop.load()) return stopped();
    }

    on_event(Event::Stop{stop_reason});
    TurnOutput out;
    out.tool_calls = tool_calls;
    if (!messages.empty() && kit::str_or(messages.back(), "role") == "assistant") {
        for (const auto& piece : store::texts(messages.back())) out.text += piece;
    }
    return out;
}

kit::Result<std::string> Agent::run(kit::json input, Approver& approver, const std::atomic<bool>& stop,
                                    const OnEvent& on_event) {
    auto first = turn(std::move(input), approver, stop, on_event);
    if (!first) return kit::err(first.error());
    if (first->tool_calls >= 8 && config.reflect && !subagent && !stop.load()) {
        // Only what the caller must know about (cost, compaction, a failed save) shows from this turn;
        // the error that ends it is not the answer's, so it is told in the reflection's own words.
        std::vector<std::string> errors;
        const OnEvent quiet = [&on_event, &errors](Event e) {
            if (const auto* error = e.get<Event::Error>()) errors.push_back(error->text);
            else if (e.get<Event::Usage>() || e.get<Event::Notice>()) on_event(std::move(e));
        };
        struct Unseen {
            bool& flag;
            ~Unseen() { flag = false; }
        } unseen{unseen_ = true};
        auto second = turn(kit::json(std::string(texts::REFLECTION_PROMPT)), approver, stop, quiet);
        for (auto& e : errors)
            if (second || e != second.error()) on_event(Event::Error{std::move(e)});
        // A stop asked for during it ends the look back, not the task.
        if (!second && second.error() != texts::CANCELLED) on_event(Event::Notice{std::string(texts::REFLECTION_FAILED)});
    }
    return std::move(first->text);
}

}  // namespace agent
