// OpenAI-compatible chat completions: request conversion, and assembly of the streamed chunks into a Turn.
#include "openai/openai.hpp"

#include "openai/convert.hpp"

namespace openai {

namespace {

// Joins the text blocks with no separator, so "ab" and "c" become "abc". Blocks of other types add
// nothing.
std::string text_of_blocks(const kit::json& blocks) {
    std::string text;
    for (const auto& b : blocks)
        if (kit::str_or(b, "type") == "text")
            if (auto t = kit::get_str(b, "text")) text += *t;
    return text;
}

// Adds exactly one message for the whole turn, with empty content when the turn held only tool
// calls. Text that stood between two calls ends up before both, because the wire form keeps
// content and calls apart.
void convert_assistant(const kit::json& blocks, kit::json& out) {
    kit::json msg = {{"role", "assistant"}, {"content", text_of_blocks(blocks)}};
    kit::json calls = kit::json::array();
    for (const auto& b : blocks) {
        if (kit::str_or(b, "type") != "tool_use") continue;
        calls.push_back({{"id", member_or_null(b, "id")},
                         {"type", "function"},
                         {"function", {{"name", member_or_null(b, "name")}, {"arguments", arguments_text(b)}}}});
    }
    // The member is left out when there are no calls, rather than sent as an empty array.
    if (!calls.empty()) msg["tool_calls"] = std::move(calls);
    out.push_back(std::move(msg));
}

// Tool results are pushed as they are met, while text and images wait for one user message after
// them. The protocol wants the tool messages right behind the assistant message that made the
// calls, so blocks ordered text, tool_result still go out as tool, then user.
void convert_other(const kit::json& blocks, kit::json& out) {
    kit::json images = kit::json::array();
    for (const auto& b : blocks) {
        std::string type = kit::str_or(b, "type");
        if (type == "tool_result") {
            out.push_back({{"role", "tool"},
                           {"tool_call_id", member_or_null(b, "tool_use_id")},
                           {"content", member_or_null(b, "content")}});
        } else if (type == "image") {
            images.push_back({{"type", "image_url"}, {"image_url", {{"url", image_data_url(b)}}}});
        }
    }
    std::string text = text_of_blocks(blocks);
    // Content becomes a list of parts only when there is an image; otherwise it stays a plain
    // string. With neither text nor images, no user message is added.
    if (!images.empty()) {
        kit::json parts = kit::json::array();
        if (!text.empty()) parts.push_back({{"type", "text"}, {"text", text}});
        for (auto& img : images) parts.push_back(std::move(img));
        out.push_back({{"role", "user"}, {"content", std::move(parts)}});
    } else if (!text.empty()) {
        out.push_back({{"role", "user"}, {"content", text}});
    }
}

// A tool call put together from streamed fragments. Its place in the vector is the index the
// server gives it.
struct Call {
    std::string id;
    std::string name;
    std::string arguments;
};

// Here prompt_tokens includes the cached tokens, while input_tokens must not. With 1000 prompt
// tokens of which 800 are cached, the result is 200 input and 800 cache read. A missing prompt
// count, or one below the cached count, gives 0 instead of wrapping the unsigned subtraction.
kit::json usage_of(const kit::json& u) {
    const kit::json* details = kit::get_obj(u, "prompt_tokens_details");
    std::uint64_t cached = details ? kit::get_u64(*details, "cached_tokens").value_or(0) : 0;
    auto prompt = kit::get_u64(u, "prompt_tokens");
    return {{"input_tokens", prompt && *prompt >= cached ? *prompt - cached : 0},
            {"output_tokens", member_or_null(u, "completion_tokens")},
            {"cache_read_input_tokens", details ? member_or_null(*details, "cached_tokens") : kit::json(nullptr)},
            {"cost", member_or_null(u, "cost")}};
}

}  // namespace

kit::json to_chat(const model::ModelRequest& req) {
    kit::json out = kit::json::array();
    out.push_back({{"role", "system"}, {"content", std::string(req.system)}});
    for (const auto& stored : req.messages) {
        std::optional<kit::json> kept;
        // A broken-off message goes out in the form resent returns, or is skipped when it returns
        // none. The optional is declared outside the condition because m may refer to it for the
        // rest of the iteration.
        if (model::broken_off(stored) && !(kept = model::resent(stored))) continue;
        const kit::json& m = kept ? *kept : stored;
        const kit::json* content = kit::member(m, "content");
        if (!content) continue;
        if (content->is_string()) {
            out.push_back({{"role", member_or_null(m, "role")}, {"content", *content}});
        } else if (content->is_array()) {
            if (kit::str_or(m, "role") == "assistant")
                convert_assistant(*content, out);
            else
                convert_other(*content, out);
        }
    }
    return out;
}

// Strips every trailing slash because turn appends "/chat/completions", so a base ending in "v1//"
// still yields "v1/chat/completions".
OpenAiCompat::OpenAiCompat(std::string model, std::string base_url, std::string key)
    : model_(std::move(model)), base_url_(std::move(base_url)), key_(std::move(key)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

OpenAiCompat OpenAiCompat::create(std::string model, std::string base_url, std::string key) {
    return OpenAiCompat(std::move(model), std::move(base_url), std::move(key));
}

kit::json OpenAiCompat::body(const model::ModelRequest& req) const {
    kit::json body = {{"model", model_}, {"stream", true}, {"messages", to_chat(req)}};
    if (!req.tools.empty()) {
        kit::json tools = kit::json::array();
        for (const auto& spec : req.tools)
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", member_or_null(spec, "name")},
                               {"description", member_or_null(spec, "description")},
                               {"parameters", member_or_null(spec, "input_schema")}}}});
        body["tools"] = std::move(tools);
    }
    // The two dialects ask for the same things under different members: usage in the stream, and
    // the effort if one is set. Token counts in the stream depend on this request.
    if (openrouter_) {
        body["usage"] = {{"include", true}};
        if (effort_) body["reasoning"] = {{"effort", *effort_}};
    } else {
        body["stream_options"] = {{"include_usage", true}};
        if (effort_) body["reasoning_effort"] = *effort_;
    }
    return body;
}

// Reads the stream to its end, passing deltas on as they arrive, and builds the Turn only
// afterwards. An error can therefore come back after on_delta has already shown part of the reply.
kit::Result<model::Turn> OpenAiCompat::turn(const model::ModelRequest& req, const model::OnDelta& on_delta) {
    model::Headers headers = {{"authorization", "Bearer " + key_}, {"x-title", "Pellary"}};
    // Servers whose chat template wants roles that alternate refuse anything else.
    const std::vector<kit::json> history = model::sendable(req.messages);
    const model::ModelRequest wire{req.system, history, req.tools, req.stop};
    auto reader = model::post_stream(agent_, base_url_ + "/chat/completions", headers, body(wire), req.stop);
    if (!reader.ok()) return kit::err(reader.error());

    std::string text;
    std::vector<Call> calls;
    std::string finish;
    kit::json usage = kit::json::object();
    // One running total for text, reasoning and tool calls; the turn fails as soon as an addition
    // is refused.
    model::AnswerSize size;

    bool done = false;  // "[DONE]" came
    model::SseReader sse(**reader);
    while (true) {
        auto payload = sse.next();
        if (!payload.ok()) return kit::err(payload.error());
        if (!*payload) break;
        if (**payload == "[DONE]") {
            done = true;
            break;
        }
        auto chunk = model::parse_event(**payload);
        if (!chunk.ok()) return kit::err(chunk.error());
        const kit::json& c = *chunk;

        if (const kit::json* e = kit::member(c, "error"))
            return kit::err(std::string(model::text::STREAM_ERROR) + kit::dump(*e));
        // Read before the choices are checked, since the chunk carrying usage can have an empty
        // choices list. A later report replaces an earlier one.
        if (const kit::json* u = kit::get_obj(c, "usage")) usage = usage_of(*u);

        const kit::json* choices = kit::get_arr(c, "choices");
        if (!choices || choices->empty()) continue;
        const kit::json& choice = choices->front();
        const kit::json* delta = kit::member(choice, "delta");
        if (delta) {
            if (auto t = kit::get_str(*delta, "content"); t && !t->empty()) {
                if (auto ok = size.add(t->size()); !ok) return kit::err(ok.error());
                text += *t;
                on_delta(model::Delta::Text{*t});
            }
            // Reasoning is reported and counted but not stored, so it does not appear in the
            // finished Turn.
            if (auto r = kit::get_str(*delta, "reasoning"); r && !r->empty()) {
                if (auto ok = size.add(r->size()); !ok) return kit::err(ok.error());
                on_delta(model::Delta::Thinking{*r});
            }
            if (const kit::json* list = kit::get_arr(*delta, "tool_calls")) {
                for (const auto& entry : *list) {
                    std::size_t at;
                    if (auto index = kit::get_u64(entry, "index")) {
                        // The index comes from the server, so it is checked before resize
                        // allocates for it. With one call held, index 0 continues that call and
                        // index 1 grows the vector to two.
                        if (auto ok = model::check_index(*index, calls.size()); !ok.ok()) return kit::err(ok.error());
                        if (*index >= calls.size()) calls.resize(static_cast<std::size_t>(*index) + 1);
                        at = static_cast<std::size_t>(*index);
                    } else {
                        // An entry without an index starts a new call. The size of the struct is
                        // charged so that even entries with no text count towards the total.
                        if (auto ok = size.add(sizeof(Call)); !ok) return kit::err(ok.error());
                        calls.emplace_back();
                        at = calls.size() - 1;
                    }
                    Call& call = calls[at];
                    // The id is replaced, while name and arguments are appended. It is set first
                    // because the ToolStart event below carries it.
                    if (auto id = kit::get_str(entry, "id")) call.id = *id;
                    if (const kit::json* fn = kit::member(entry, "function")) {
                        const auto name = kit::get_str(*fn, "name");
                        const auto args = kit::get_str(*fn, "arguments");
                        if (auto ok = size.add((name ? name->size() : 0) + (args ? args->size() : 0)); !ok)
                            return kit::err(ok.error());
                        if (name) {
                            if (call.name.empty()) on_delta(model::Delta::ToolStart{call.id, *name});
                            call.name += *name;
                        }
                        // Fragments such as "{\"a\":" and "1}" are not valid JSON alone, so
                        // parsing waits until the stream is over.
                        if (args) call.arguments += *args;
                    }
                }
            }
        }
        // The loop goes on after a finish reason, because the usage chunk may still follow.
        if (auto f = kit::get_str(choice, "finish_reason")) finish = *f;
    }
    // Without "[DONE]" or a finish reason the body ended part-way through the reply.
    if (!done && finish.empty())
        return kit::err(std::string(model::text::STREAM) + std::string(model::text::ENDED_EARLY));

    model::Turn turn;
    if (!text.empty()) turn.content.push_back({{"type", "text"}, {"text", text}});
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        // A call that never got an id is named by its position, the first being "call_0", so that
        // its result can refer to it.
        turn.content.push_back({{"type", "tool_use"},
                                {"id", call.id.empty() ? "call_" + std::to_string(i) : call.id},
                                {"name", call.name},
                                {"input", tool_input(call.arguments)}});
    }
    // The order matters: a reply cut off by the length limit reports that even if it holds calls,
    // whose arguments may be incomplete. Otherwise any call means tool use, whatever finish reason
    // the server gave.
    if (finish == "length")
        turn.stop_reason = model::STOP_MAX_TOKENS;
    else if (finish == "tool_calls" || !calls.empty())
        turn.stop_reason = model::STOP_TOOL_USE;
    else if (finish == "content_filter")
        turn.stop_reason = model::STOP_REFUSAL;
    else
        turn.stop_reason = model::STOP_END_TURN;
    turn.usage = std::move(usage);
    return turn;
}

}  // namespace openai
