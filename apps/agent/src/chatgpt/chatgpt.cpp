// The ChatGPT backend: the Responses API body, the credential kept fresh, the fallback across the plan's
// models, and the reading of the streamed reply.
#include "chatgpt/chatgpt.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "chatgpt/auth.hpp"
#include "chatgpt/settings.hpp"
#include "chatgpt/signin.hpp"
#include "kit/clock.hpp"
#include "openai/convert.hpp"

namespace chatgpt {

// ---- request body --------------------------------------------------------------------------------

namespace {

// Flattens a tool result's content into the single string a function_call_output carries. No
// content gives the text "null", a string goes through as it is, an array gives its text parts
// joined by newlines, and any other value is sent as its JSON.
std::string output_text(const kit::json& block) {
    const kit::json* content = kit::member(block, "content");
    if (!content) return "null";
    if (content->is_string()) return content->get<std::string>();
    if (content->is_array()) {
        std::string out;
        // A flag, not a test for empty output, decides the newline: the texts "" and "b" give
        // "\nb", so an empty first part still keeps its line.
        bool first = true;
        for (const auto& part : *content) {
            auto t = kit::get_str(part, "text");
            // Parts without a string "text", such as images, are left out of the output.
            if (!t) continue;
            if (!first) out += '\n';
            first = false;
            out += *t;
        }
        return out;
    }
    return kit::dump(*content);
}

// Appends one stored message to the input as any number of items, because this API takes tool
// calls and tool results as items of their own, beside the messages. Unknown block types are
// dropped, and content that is missing or neither string nor array adds nothing.
void convert_message(const kit::json& m, kit::json& input) {
    kit::json role = openai::member_or_null(m, "role");
    // The part type must agree with the role: what the user said is input, and what any other role
    // said is sent back as output.
    const char* part_type = role == "user" ? "input_text" : "output_text";
    const kit::json* content = kit::member(m, "content");
    if (!content) return;
    if (content->is_string()) {
        input.push_back({{"role", role}, {"content", kit::json::array({{{"type", part_type}, {"text", *content}}})}});
        return;
    }
    if (!content->is_array()) return;
    kit::json parts = kit::json::array();
    kit::json calls = kit::json::array();
    for (const auto& b : *content) {
        std::string type = kit::str_or(b, "type");
        if (type == "text") {
            parts.push_back({{"type", part_type}, {"text", openai::member_or_null(b, "text")}});
        } else if (type == "image") {
            parts.push_back({{"type", "input_image"}, {"image_url", openai::image_data_url(b)}});
        } else if (type == "tool_use") {
            calls.push_back({{"type", "function_call"},
                             {"call_id", openai::member_or_null(b, "id")},
                             {"name", openai::member_or_null(b, "name")},
                             {"arguments", openai::arguments_text(b)}});
        } else if (type == "tool_result") {
            // Results go in at once, while text, images and calls wait for the end of the loop. A
            // message with text followed by a tool_result therefore yields the result first and
            // the text after it.
            input.push_back({{"type", "function_call_output"},
                             {"call_id", openai::member_or_null(b, "tool_use_id")},
                             {"output", output_text(b)}});
        }
    }
    // Text and images share one message, and the calls follow it: text, tool_use, text becomes a
    // message of two parts and then one function_call. A message of nothing but tool results adds
    // no empty message here.
    if (!parts.empty()) input.push_back({{"role", role}, {"content", std::move(parts)}});
    for (auto& c : calls) input.push_back(std::move(c));
}

}  // namespace

kit::json ChatGpt::body(const model::ModelRequest& req) const {
    kit::json input = kit::json::array();
    for (const auto& m : req.messages) {
        // A broken-off message is never sent as it stands: what model::resent gives takes its
        // place, or it is left out when that gives nothing.
        if (!model::broken_off(m))
            convert_message(m, input);
        else if (auto kept = model::resent(m))
            convert_message(*kept, input);
    }
    kit::json tools = kit::json::array();
    for (const auto& spec : req.tools)
        tools.push_back({{"type", "function"},
                         {"name", openai::member_or_null(spec, "name")},
                         {"description", openai::member_or_null(spec, "description")},
                         {"parameters", openai::member_or_null(spec, "input_schema")},
                         {"strict", false}});
    // The model here is the configured one, which may be "auto"; turn overwrites it with a real
    // candidate before each attempt.
    kit::json body = {{"model", model_},
                      {"instructions", std::string(req.system)},
                      {"input", std::move(input)},
                      {"tools", std::move(tools)},
                      {"tool_choice", "auto"},
                      {"parallel_tool_calls", false},
                      {"store", false},
                      {"stream", true}};
    // Without an effort the whole member stays out. The summary setting asks for the reasoning
    // summaries that turn passes on as Thinking deltas.
    if (effort_) body["reasoning"] = {{"effort", *effort_}, {"summary", "auto"}};
    return body;
}

// ---- the credential ------------------------------------------------------------------------------

namespace {

// Refresh tokens are single-use, so every refresh (and every rewrite of the file) in the process runs
// under this lock, with the file read again after taking it.
std::mutex& credential_lock() {
    // One mutex for the process, made on first use. It is not recursive, so code that holds it
    // must not call usable_credential with an expired credential, nor remember_model.
    static std::mutex mu;
    return mu;
}

bool fresh(const Auth& a) {
    double t = kit::now();
    // A negative double has no defined conversion to an unsigned type, so a clock at or below zero
    // counts as 0.
    std::uint64_t now = t > 0 ? static_cast<std::uint64_t>(std::floor(t)) : 0;
    // The token must outlive the margin, not just meet it: were the margin 60, at time 1000 an
    // expiry of 1060 would be stale and 1061 fresh.
    return a.expires_at > now + static_cast<std::uint64_t>(REFRESH_MARGIN);
}

// A credential to send: the file's as it is while fresh, else refreshed (always when `force`).
kit::Result<Auth> usable_credential(const std::filesystem::path& path, bool force) {
    // This first read takes no lock, so calls with a fresh credential never wait behind another
    // call's refresh. It also records which token this call started from, for the comparison
    // below.
    auto seen = load(path);
    if (!seen) return kit::err(std::string(text::SIGN_IN_AGAIN));
    if (!force && fresh(*seen)) return *seen;

    std::lock_guard lk(credential_lock());
    // The file must be read again under the lock, since the refresh token seen before the wait may
    // have been spent by the call that held it.
    auto current = load(path);
    if (!current) return kit::err(std::string(text::SIGN_IN_AGAIN));
    // Another call refreshed while this one waited for the lock: its token is the new one.
    if (current->access_token != seen->access_token && fresh(*current)) return *current;
    // With no refresh token there is nothing to exchange, so the call fails without a request.
    if (current->refresh_token.empty()) return kit::err(std::string(text::EXPIRED));
    auto reply = token_post({{"grant_type", "refresh_token"},
                             {"refresh_token", current->refresh_token},
                             {"client_id", settings().client_id},
                             {"scope", "openid profile email"}});
    if (!reply.ok()) return kit::err(reply.error());
    auto next = from_tokens(*reply, current);
    if (!next.ok()) return kit::err(std::string(text::EXPIRED));
    // The new credential is in the file before the lock is released, so the next holder reads the
    // new refresh token and not the spent one. A failed save fails the call.
    if (auto saved = save(path, *next); !saved.ok()) return kit::err(saved.error());
    return next;
}

// Records the model that answered; failures are of no consequence to the call.
void remember_model(const std::filesystem::path& path, const std::string& model) {
    std::lock_guard lk(credential_lock());
    // Only the model changes on a copy read under the lock; saving one read earlier could put
    // spent tokens back over refreshed ones. If the file no longer loads, it is left alone, not
    // created again.
    auto current = load(path);
    if (!current) return;
    current->model = model;
    (void)save(path, *current);
}

model::Headers headers_for(const Auth& a, const std::string& session_id) {
    return {{"authorization", "Bearer " + a.access_token},
            {"chatgpt-account-id", a.account_id},
            {"openai-beta", "responses=experimental"},
            {"originator", "pellary"},
            {"session_id", session_id},
            {"accept", "text/event-stream"}};
}

// Judges by the wording of the error, case-sensitively. A match lets turn move on to the next
// candidate; any other error ends the turn.
bool model_unavailable(const std::string& error) {
    for (std::string_view mark : {"not supported", "model_not_found", "does not exist"})
        if (error.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

ChatGpt::ChatGpt(std::string model, std::filesystem::path auth_path)
    : model_(std::move(model)), auth_path_(std::move(auth_path)) {}

kit::Result<ChatGpt> ChatGpt::create(std::string model, std::filesystem::path auth_path) {
    // Checks only that a credential loads. An expired one is accepted here, since turn refreshes
    // it when it is needed.
    if (!load(auth_path)) return kit::err(std::string(text::SIGN_IN_FIRST));
    return ChatGpt(std::move(model), std::move(auth_path));
}

// Lists the models to try, in order and without repeats: the configured one unless it is "auto",
// the one that last answered, then the fallbacks. Were the fallbacks a, b, c, then "auto" with b
// remembered would give b, a, c.
std::vector<std::string> ChatGpt::candidates(const std::optional<std::string>& remembered) const {
    std::vector<std::string> list;
    auto add = [&](const std::string& id) {
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    };
    if (model_ != "auto") add(model_);
    if (remembered) add(*remembered);
    for (const char* id : FALLBACK_MODELS) add(id);
    return list;
}

// ---- one call ------------------------------------------------------------------------------------

namespace {

// A finished function call from the stream; the arguments stay JSON text until the turn is built.
struct Call {
    std::string id;
    std::string name;
    std::string arguments;
};

// Walks down nested members and gives nullptr at the first one missing. The result points into j,
// so it must not outlive it.
const kit::json* path_to(const kit::json& j, std::initializer_list<std::string_view> keys) {
    const kit::json* at = &j;
    for (auto k : keys)
        if (!(at = kit::member(*at, k))) return nullptr;
    return at;
}

// An error event as the other backends report theirs ("stream error: {json}"), so the user reads every
// backend's server errors in the same words.
std::string error_message(const kit::json& event) {
    // The shapes are tried in this order and the first string message wins: {"message":"busy"} has
    // no "response", so the second shape finds it. When none fits, a fixed text is used.
    for (auto keys : {std::initializer_list<std::string_view>{"response", "error", "message"},
                      std::initializer_list<std::string_view>{"message"},
                      std::initializer_list<std::string_view>{"error", "message"}}) {
        const kit::json* m = path_to(event, keys);
        if (m && m->is_string())
            return std::string(model::text::STREAM_ERROR) + kit::dump(kit::json{{"message", m->get<std::string>()}});
    }
    return std::string(model::text::STREAM_ERROR) + kit::dump(kit::json{{"message", text::STREAM_ERROR}});
}

kit::json usage_of(const kit::json& event) {
    const kit::json* found = path_to(event, {"response", "usage"});
    const kit::json u = found ? *found : kit::json(nullptr);
    const kit::json* details = kit::get_obj(u, "input_tokens_details");
    std::uint64_t cached = details ? kit::get_u64(*details, "cached_tokens").value_or(0) : 0;
    auto input = kit::get_u64(u, "input_tokens");
    // The service's input count includes the cached tokens, and the two are reported apart: 1000
    // input with 800 cached gives 200 and 800. A missing input count, or one below the cached
    // count, gives 0 instead of wrapping round.
    return {{"input_tokens", input && *input >= cached ? *input - cached : 0},
            {"output_tokens", openai::member_or_null(u, "output_tokens")},
            {"cache_read_input_tokens", cached}};
}

std::string str_at(const kit::json& item, std::string_view key) { return kit::str_or(item, key); }

}  // namespace

// Runs in two stages. First it goes through the candidate models until one opens a stream; then it
// reads that stream to its end, passing deltas on as they come and gathering the finished turn.
// Once a stream is open there is no falling back, so an error in it fails the call even after
// deltas were delivered.
kit::Result<model::Turn> ChatGpt::turn(const model::ModelRequest& req, const model::OnDelta& on_delta) {
    const std::vector<kit::json> history = model::sendable(req.messages);
    kit::json request = body(model::ModelRequest{req.system, history, req.tools, req.stop});
    // Twelve random bytes make 16 base64url characters. The id is made once, so every attempt of
    // this turn carries the same session.
    auto id_bytes = random(12);
    if (!id_bytes.ok()) return kit::err(id_bytes.error());
    const std::string session_id = base64url(*id_bytes);

    std::optional<std::string> remembered;
    if (auto a = load(auth_path_)) remembered = a->model;
    const std::vector<std::string> list = candidates(remembered);
    const std::string url = responses_url(settings());

    std::unique_ptr<model::BodyReader> reader;
    std::string answered;
    for (std::size_t i = 0; i < list.size() && !reader; ++i) {
        request["model"] = list[i];
        std::string error;
        // Set anew for each candidate, so each model gets at most two sends. It also serves as the
        // force argument: the second pass asks for a refresh even when the expiry still looks
        // good.
        bool retried = false;
        while (true) {
            auto cred = usable_credential(auth_path_, retried);
            if (!cred.ok()) {
                error = cred.error();
                break;
            }
            auto sent = model::post_stream(agent_, url, headers_for(*cred, session_id), request, req.stop);
            if (sent.ok()) {
                reader = std::move(*sent);
                answered = list[i];
                break;
            }
            error = sent.error();
            // A 401 can come while the saved expiry is still ahead, so the first one leads to a
            // refresh and a resend. A second 401 for the same model falls through as an ordinary
            // error.
            if (error.starts_with("API 401") && !retried) {
                retried = true;
                continue;
            }
            if (error.starts_with("API 429")) error = text::PLAN_LIMIT;
            break;
        }
        if (reader) break;
        // Only an unavailable model is worth another candidate; a plan limit, a sign-in failure or
        // the like is returned at once. The last candidate's error is returned whatever it says.
        if (model_unavailable(error) && i + 1 < list.size()) continue;
        return kit::err(error);
    }
    // Written only when the answering model changed, so a steady model does not rewrite the
    // credential file each turn.
    if (!remembered || *remembered != answered) remember_model(auth_path_, answered);

    std::string answer;
    std::vector<Call> calls;
    std::string stop;
    kit::json usage = kit::json::object();
    model::AnswerSize size;
    bool closed = false;  // "[DONE]" or a completion event came
    model::SseReader sse(*reader);
    while (true) {
        auto payload = sse.next();
        if (!payload.ok()) return kit::err(payload.error());
        // The stream ran out. Unless a closing event came before, closed is still false and the
        // check after the loop turns this into an error.
        if (!*payload) break;
        if (**payload == "[DONE]") {
            closed = true;
            break;
        }
        auto event = kit::parse(**payload);
        if (!event) continue;  // this service's stray payloads are not fatal
        const std::string type = kit::str_or(*event, "type");
        // Every kind of delta counts (text, reasoning, a call's arguments and whatever else the service
        // streams), kept or not: a stream of any of them that never ends is ended at the bound.
        const auto d = kit::get_str(*event, "delta");
        if (d)
            if (auto ok = size.add(d->size()); !ok) return kit::err(ok.error());
        // The text is both kept for the turn and passed on live, while reasoning summaries are
        // only passed on and do not enter the turn's content.
        if (type == "response.output_text.delta") {
            if (d) {
                answer += *d;
                on_delta(model::Delta::Text{*d});
            }
        } else if (type == "response.reasoning_summary_text.delta") {
            if (d) on_delta(model::Delta::Thinking{*d});
        } else if (type == "response.output_item.added" || type == "response.output_item.done") {
            const kit::json* item = kit::member(*event, "item");
            // Items other than function calls need nothing here: the answer's text has already
            // been gathered from its deltas.
            if (!item || kit::str_or(*item, "type") != "function_call") continue;
            // The item counts toward the bound both when added and when done, on top of its
            // argument deltas. The "added" event only announces the call; the arguments are taken
            // whole from "done", so the deltas are never pieced together.
            if (auto ok = size.add(kit::dump(*item).size()); !ok) return kit::err(ok.error());
            if (type == "response.output_item.added")
                on_delta(model::Delta::ToolStart{str_at(*item, "call_id"), str_at(*item, "name")});
            else
                calls.push_back({str_at(*item, "call_id"), str_at(*item, "name"), str_at(*item, "arguments")});
        } else if (type == "response.completed" || type == "response.incomplete") {
            usage = usage_of(*event);
            const kit::json* reason = path_to(*event, {"response", "incomplete_details", "reason"});
            // Only the output limit is reported as a cut-off; a response left incomplete for
            // another reason, or with none given, counts as a normal end.
            stop = reason && *reason == "max_output_tokens" ? model::STOP_MAX_TOKENS : model::STOP_END_TURN;
            closed = true;
            break;
        } else if (type == "error" || type == "response.failed") {
            return kit::err(error_message(*event));
        }
    }
    // Without this, an answer cut off by a dropped connection would pass for a whole one.
    if (!closed) return kit::err(std::string(model::text::STREAM) + std::string(model::text::ENDED_EARLY));

    model::Turn turn;
    if (!answer.empty()) turn.content.push_back({{"type", "text"}, {"text", answer}});
    // Calls follow the text in the order they finished. One without an id is named by its
    // position, so a second call lacking one becomes "call_1"; its result needs an id to refer to.
    for (std::size_t i = 0; i < calls.size(); ++i)
        turn.content.push_back({{"type", "tool_use"},
                                {"id", calls[i].id.empty() ? "call_" + std::to_string(i) : calls[i].id},
                                {"name", calls[i].name},
                                {"input", openai::tool_input(calls[i].arguments)}});
    // Any call makes this a tool-use stop, even if the response also hit the output limit. With no
    // calls, a stream closed by "[DONE]" alone has no stop reason and counts as a normal end.
    if (!calls.empty())
        turn.stop_reason = model::STOP_TOOL_USE;
    else
        turn.stop_reason = stop.empty() ? std::string(model::STOP_END_TURN) : stop;
    turn.usage = std::move(usage);
    return turn;
}

}  // namespace chatgpt
