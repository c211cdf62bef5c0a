// Context compaction: the older part of the history becomes one summary message written by the model;
// the recent messages stay word for word, and the session file records the new history.
#include <algorithm>

#include "agent/agent.hpp"
#include "agent/texts.hpp"
#include "kit/utf8.hpp"
#include "tools/todo.hpp"
#include "tools/truncate.hpp"

namespace agent {

namespace {

// Shrinks a long history by having the model summarise its older part. The cut is chosen first,
// everything before it is flattened into a size-limited plain-text transcript, and the model's
// summary then replaces those messages. A failure on the way is reported as an Error event and
// leaves the history as it was.
constexpr std::size_t KEEP_RECENT = 12;
constexpr std::size_t TOOL_INPUT_LIMIT = 800;
constexpr std::size_t TOOL_RESULT_LIMIT = 1500;
constexpr std::size_t TRANSCRIPT_LIMIT = 300000;

// Where the summarised part ends, or nothing when there is too little to compact.
std::optional<std::size_t> find_cut(const std::vector<kit::json>& messages) {
    // At most 12 messages, and no more than half, are kept. With 30 messages the cut starts at 18
    // and moves to 19 if message 18 is from the user. Starting at a reply also keeps each tool
    // call together with the results that follow it. An empty history gives cut 1, which is past
    // the end, so nothing is returned.
    const std::size_t n = messages.size();
    const std::size_t k = std::min(KEEP_RECENT, n / 2);
    std::size_t cut = std::max<std::size_t>(n - k, 1);
    // The kept part must begin with a reply so that roles still alternate after the summary.
    while (cut < n && kit::str_or(messages[cut], "role") != "assistant") ++cut;
    // A cut below 3 would replace only one or two messages by a summary, so it is not worth a
    // model call.
    if (cut >= n || cut < 3) return std::nullopt;
    return cut;
}

void append_entry(std::string& out, std::string_view label, std::string_view text) {
    out.append(label).append(": ").append(text).append("\n\n");
}

std::string transcript(const std::vector<kit::json>& messages, std::size_t cut) {
    std::string out;
    for (std::size_t i = 0; i < cut; ++i) {
        const kit::json& m = messages[i];
        const std::string role = kit::utf8::to_upper(kit::get_str(m, "role").value_or("?"));
        const kit::json* content = kit::member(m, "content");
        if (!content) continue;
        if (content->is_string()) {
            append_entry(out, role, content->get_ref<const std::string&>());
            continue;
        }
        if (!content->is_array()) continue;
        for (const auto& block : *content) {
            const std::string type = kit::str_or(block, "type");
            if (type == "text") {
                append_entry(out, role, kit::str_or(block, "text"));
            } else if (type == "tool_use") {
                const kit::json* input = kit::member(block, "input");
                // A call without input is shown as null rather than left out.
                const std::string shown = kit::dump(input ? *input : kit::json(nullptr));
                append_entry(out, "TOOL CALL " + kit::str_or(block, "name"), tools::truncate(shown, TOOL_INPUT_LIMIT));
            } else if (type == "tool_result") {
                const bool failed = kit::get_bool(block, "is_error").value_or(false);
                append_entry(out, failed ? "TOOL RESULT (error)" : "TOOL RESULT",
                             tools::truncate(kit::str_or(block, "content"), TOOL_RESULT_LIMIT));
            }
        }
    }
    // The limits above bound single tool entries; this one bounds the whole request, since plain
    // text entries are not cut.
    return tools::truncate(out, TRANSCRIPT_LIMIT);
}

}  // namespace

void Agent::compact(const OnEvent& on_event) {
    const auto cut = find_cut(messages);
    if (!cut) return;
    const auto fail = [&](std::string_view e) { on_event(Event::Error{texts::compaction_failed(e)}); };

    const std::vector<kit::json> request_messages = {
        kit::json{{"content", transcript(messages, *cut)}, {"role", "user"}}};
    // The empty tool list leaves the summariser nothing to call.
    const model::ModelRequest req{texts::SUMMARISER_PROMPT, request_messages, {}};
    auto reply = model->turn(req, [](const model::Delta&) {});
    if (!reply) return fail(reply.error());

    std::string summary;
    for (const auto& block : reply->content) {
        if (auto t = kit::get_str(block, "text")) summary += *t;
    }
    const std::string_view trimmed = kit::utf8::trim(summary);
    if (trimmed.empty()) return fail(texts::SUMMARY_EMPTY);

    std::string text(texts::COMPACTION_PREAMBLE);
    text.append("\n\n").append(trimmed);
    {
        // The to-do list sits in state shared with tool handlers, so it is read under the lock.
        std::lock_guard lock(state->mutex);
        if (auto reminder = tools::todos_for_injection(state->value.todos)) text.append("\n\n").append(*reminder);
    }

    std::vector<kit::json> history;
    history.reserve(messages.size() - *cut + 1);
    history.push_back(kit::json{{"content", std::move(text)}, {"role", "user"}});
    // Copied, not moved: messages must still be whole if the save below fails.
    history.insert(history.end(), messages.begin() + static_cast<std::ptrdiff_t>(*cut), messages.end());

    // Saved before the swap, so a failed write leaves the uncompacted history in use. Without a
    // session, save succeeds at once and compaction continues.
    if (auto saved = save(kit::json{{"compacted", history}}); !saved) return fail(saved.error());
    messages = std::move(history);
    // The old count described the long history; left in place, it could set off another compaction
    // before a new reply reports its usage.
    last_input_tokens = 0;
    on_event(Event::Notice{texts::compacted(*cut)});
}

}  // namespace agent
