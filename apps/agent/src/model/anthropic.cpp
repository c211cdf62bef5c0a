// The Anthropic Messages backend: the request, and the assembly of the streamed reply into a Turn.
#include "model/anthropic.hpp"

#include <cstdlib>
#include <exception>

#include "kit/utf8.hpp"

namespace model {

namespace {
// Builds one streamed Messages request and turns the events that come back into a finished Turn. A
// backend is created with its credentials already chosen as one header name and value; each call
// then sends the sendable history and reads events one at a time into a fresh Assembly. The
// Assembly keeps blocks by stream index, passes pieces on for display as they arrive, and yields
// the Turn only after the closing event. Any failure on the way ends the call with an error
// instead of a partial Turn.
constexpr std::string_view API_VERSION = "2026-10-21";
constexpr std::string_view BETA_FLAGS = "compact-2026-01-12,server-side-fallback-2026-07-01";
// The leading comma matters: this is appended directly to BETA_FLAGS to form one comma-separated
// header value.
constexpr std::string_view OAUTH_BETA_FLAG = ",oauth-2025-04-20";
constexpr int MAX_TOKENS = 64000;

// Only an unset variable gives nullopt; one set to nothing gives an empty string, so callers that
// need a value must test for that themselves.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}
}  // namespace

Anthropic::Anthropic(std::string model, std::string effort, std::string base_url, std::string auth_name,
                     std::string auth_value)
    : model_(std::move(model)),
      effort_(std::move(effort)),
      base_url_(std::move(base_url)),
      auth_name_(std::move(auth_name)),
      auth_value_(std::move(auth_value)) {}

Anthropic Anthropic::create(std::string model, std::string effort, std::string key, std::string base_url) {
    return Anthropic(std::move(model), std::move(effort), std::move(base_url), "x-api-key", std::move(key));
}

kit::Result<Anthropic> Anthropic::from_env(std::string model, std::string effort) {
    std::string name, value;
    // The key wins when both variables are set. An empty key counts as absent, so the token is
    // still tried.
    if (auto key = env("ANTHROPIC_API_KEY"); key && !key->empty()) {
        name = "x-api-key";
        value = *key;
    } else if (auto token = env("ANTHROPIC_AUTH_TOKEN"); token && !token->empty()) {
        // turn() compares this exact lower-case name to decide whether to add the OAuth beta flag,
        // so the two must stay in step.
        name = "authorization";
        value = "Bearer " + *token;
    } else {
        return kit::err(std::string(text::ANTHROPIC_NO_KEY));
    }
    std::string base = env("ANTHROPIC_BASE_URL").value_or(std::string(ANTHROPIC_API_BASE_URL));
    return Anthropic(std::move(model), std::move(effort), std::move(base), std::move(name), std::move(value));
}

// ---- reply assembly ----------------------------------------------------------------------------------------

namespace {

// The state of one call while its events arrive.
class Assembly {
public:
    explicit Assembly(const OnDelta& on_delta) : on_delta_(on_delta) {}

    // Handles one event; an error ends the call.
    kit::Status feed(const kit::json& ev) {
        std::string type = kit::str_or(ev, "type");
        // An event without an index is taken to mean block 0.
        std::uint64_t index = kit::get_u64(ev, "index").value_or(0);
        if (type == "message_start") {
            const kit::json* message = kit::member(ev, "message");
            const kit::json* u = message ? kit::member(*message, "usage") : nullptr;
            usage_ = u ? *u : kit::json(nullptr);
        } else if (type == "content_block_start") {
            return start_block(ev, index);
        } else if (type == "content_block_delta") {
            return delta(ev, index);
        } else if (type == "content_block_stop") {
            stop_block(index);
        } else if (type == "message_delta") {
            if (const kit::json* d = kit::member(ev, "delta"))
                if (auto reason = kit::get_str(*d, "stop_reason")) stop_reason_ = *reason;
            if (const kit::json* u = kit::get_obj(ev, "usage")) {
                // Later counts overwrite earlier ones by name and are not added up: a start with
                // input_tokens 10 and output_tokens 1, then a delta with output_tokens 25, ends as
                // 10 and 25.
                for (const auto& [k, v] : u->items()) {
                    // The opening message may have carried no usage, which leaves null here; it
                    // becomes an object before members are set.
                    if (!usage_.is_object()) usage_ = kit::json::object();
                    usage_[k] = v;
                }
            }
        } else if (type == "message_stop") {
            closed_ = true;
        } else if (type == "error") {
            const kit::json* e = kit::member(ev, "error");
            return kit::err(std::string(text::STREAM_ERROR) + kit::dump(e ? *e : kit::json(nullptr)));
        }
        return {};
    }

    // Whether the reply's closing event came: a body that ends before it holds only part of the reply.
    bool closed() const { return closed_; }

    // Moves the collected state out, so it may be called only once, after the last event. Indexes
    // that were never started are still null and are skipped, so a block's place in the content
    // can be lower than its stream index.
    Turn finish() {
        Turn t;
        for (auto& b : blocks_)
            if (!b.is_null()) t.content.push_back(std::move(b));
        t.stop_reason = std::move(stop_reason_);
        t.usage = std::move(usage_);
        return t;
    }

private:
    void pass(Delta d) {
        // An empty std::function throws when called, so a caller without a display is let through
        // here.
        if (on_delta_) on_delta_(d);
    }

    kit::Status start_block(const kit::json& ev, std::uint64_t index) {
        // Must come before the fill loop below, which would otherwise grow to whatever index the
        // stream names. With 3 entries held, index 1003 passes and 1004 is refused.
        if (auto ok = check_index(index, blocks_.size()); !ok) return ok;
        const kit::json* given = kit::member(ev, "content_block");
        kit::json block = given ? *given : kit::json(nullptr);
        if (auto ok = size_.add(kit::dump(block).size()); !ok) return ok;
        if (kit::str_or(block, "type") == "tool_use") {
            pass(Delta::ToolStart{kit::str_or(block, "id"), kit::str_or(block, "name")});
            // The real input arrives as text pieces and is put in place by stop_block; until then
            // the block holds an empty object.
            block["input"] = kit::json::object();
        }
        // Both vectors grow together, so an index valid in one is valid in the other. Starting
        // index 2 on an empty reply makes three entries, with 0 and 1 left null.
        while (blocks_.size() <= index) {
            blocks_.emplace_back(nullptr);
            partial_.emplace_back();
        }
        blocks_[index] = std::move(block);
        return {};
    }

    kit::Status delta(const kit::json& ev, std::uint64_t index) {
        const kit::json* found = kit::member(ev, "delta");
        const kit::json& d = found ? *found : null_;
        std::string kind = kit::str_or(d, "type");
        // Every text a delta carries is kept or passed on, whatever its kind.
        std::size_t bytes = 0;
        if (d.is_object())
            for (const auto& [k, v] : d.items())
                if (k != "type" && v.is_string()) bytes += v.get_ref<const std::string&>().size();
        // Counted before anything is passed on or stored, so the delta that crosses the limit
        // reaches neither the display nor the block.
        if (auto ok = size_.add(bytes); !ok) return ok;
        if (kind == "text_delta") {
            pass(Delta::Text{kit::str_or(d, "text")});
        } else if (kind == "thinking_delta") {
            pass(Delta::Thinking{kit::str_or(d, "thinking")});
        } else if (kind == "input_json_delta") {
            // A piece need not be valid JSON by itself, such as {"pa followed by th":"a"}, so the
            // text is only joined here and parsed when the block stops.
            if (index < partial_.size())
                if (auto piece = kit::get_str(d, "partial_json")) partial_[index] += *piece;
            // Returning early keeps append_fields from adding a "partial_json" member to the
            // block.
            return {};
        }
        if (index < blocks_.size() && d.is_object() && blocks_[index].is_object()) append_fields(blocks_[index], d);
        return {};
    }

    void stop_block(std::uint64_t index) {
        if (index >= blocks_.size() || kit::str_or(blocks_[index], "type") != "tool_use") return;
        std::string raw = std::move(partial_[index]);
        partial_[index].clear();
        kit::json input;
        // A tool called without arguments may stream no input text at all; that means an empty
        // object, not a parse failure.
        if (kit::utf8::trim(raw).empty()) {
            input = kit::json::object();
        } else if (auto parsed = kit::parse(raw)) {
            input = std::move(*parsed);
        } else {
            // Input that does not parse is kept as raw text under this member, so one malformed
            // call does not fail the whole reply.
            input = kit::json{{"__invalid_json", raw}};
        }
        blocks_[index]["input"] = std::move(input);
    }

    // Borrowed: the callback must outlive the Assembly.
    const OnDelta& on_delta_;
    const kit::json null_;
    std::vector<kit::json> blocks_;    // by index; null until started
    std::vector<std::string> partial_;  // tool-input JSON text per block index
    std::string stop_reason_;
    kit::json usage_ = kit::json::object();
    AnswerSize size_;
    bool closed_ = false;
};

}  // namespace

kit::Result<Turn> Anthropic::turn(const ModelRequest& req, const OnDelta& on_delta) {
    std::string beta(BETA_FLAGS);
    if (auth_name_ == "authorization") beta += OAUTH_BETA_FLAG;
    Headers headers = {
        {"anthropic-version", std::string(API_VERSION)},
        {"anthropic-beta", beta},
        {auth_name_, auth_value_},
    };

    kit::json body = kit::json::object();
    body["model"] = model_;
    body["max_tokens"] = MAX_TOKENS;
    body["stream"] = true;
    body["system"] = kit::json::array({kit::json{{"type", "text"}, {"text", std::string(req.system)}}});
    body["cache_control"] = kit::json{{"type", "ephemeral"}};
    body["tools"] = kit::json::array();
    for (const auto& t : req.tools) body["tools"].push_back(t);
    body["messages"] = kit::json::array();
    // sendable() returns messages of its own, so moving them leaves the caller's stored history
    // untouched.
    for (auto& m : sendable(req.messages)) body["messages"].push_back(std::move(m));
    body["thinking"] = kit::json{{"type", "adaptive"}, {"display", "summarized"}};
    body["output_config"] = kit::json{{"effort", effort_}};
    body["context_management"] = kit::json{{"edits", kit::json::array({kit::json{{"type", "compact_20260112"}}})}};
    body["fallbacks"] = "default";

    // Retries happen only inside this call, before a 200 body is returned. A failure while reading
    // events below ends the call, since pieces may already have been passed on.
    auto reader = post_stream(agent_, base_url_ + "/v1/messages", headers, body, req.stop);
    if (!reader) return kit::err(reader.error());

    try {
        Assembly assembly(on_delta);
        // The SSE reader only borrows the body, so the reader declared above has to outlive it.
        SseReader sse(**reader);
        for (;;) {
            auto payload = sse.next();
            if (!payload) return kit::err(payload.error());
            if (!*payload) break;
            auto ev = parse_event(**payload);
            if (!ev) return kit::err(ev.error());
            if (auto fed = assembly.feed(*ev); !fed) return kit::err(fed.error());
        }
        // A body can end without a transport error and still be cut short; only the closing event
        // shows that the reply is whole.
        if (!assembly.closed()) return kit::err(std::string(text::STREAM) + std::string(text::ENDED_EARLY));
        return assembly.finish();
    } catch (const std::exception& e) {
        // Nothing above should throw; if it does, the call fails like a broken stream.
        return kit::err(std::string(text::STREAM) + e.what());
    }
}

void append_fields(kit::json& target, const kit::json& source) {
    if (!target.is_object() || !source.is_object()) return;
    for (const auto& [k, v] : source.items()) {
        // Block and delta both carry a "type" string; without this skip, "text" would grow into
        // "texttext_delta".
        if (k == "type") continue;
        auto it = target.find(k);
        // With "Hel" in the target, a source "lo" gives "Hello"; a member that is missing or not a
        // string takes the source's value instead.
        if (it != target.end() && it->is_string() && v.is_string())
            it->get_ref<std::string&>() += v.get_ref<const std::string&>();
        else
            target[k] = v;
    }
}

}  // namespace model
