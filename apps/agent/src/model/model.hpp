// The contract every language-model backend implements, and the shared streaming POST with its retries
// through which every backend reaches its provider.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/http.hpp"
#include "kit/json.hpp"
#include "kit/result.hpp"

namespace model {

// ---- fixed texts -------------------------------------------------------------------------------------
// Error texts are these prefixes followed by the detail.
namespace text {
inline constexpr std::string_view API = "API ";                // "API {status}: {body}"
inline constexpr std::string_view NETWORK = "network: ";       // no response on the last attempt
inline constexpr std::string_view STREAM = "stream: ";         // reading the body failed
inline constexpr std::string_view BAD_EVENT = "bad event: ";   // a payload that is not JSON, or absurd
inline constexpr std::string_view STREAM_ERROR = "stream error: ";  // the provider sent an error event
inline constexpr std::string_view RETRY_NOTICE = "[pellary-agent] retrying after: ";  // on stderr
inline constexpr std::string_view LINE_TOO_LONG = "line longer than 16 MiB";
inline constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view ANSWER_TOO_LONG = "answer longer than 16 MiB";  // MAX_ANSWER_BYTES
// The body ended without the event that closes a reply: what came was not all of it.
inline constexpr std::string_view ENDED_EARLY = "the answer ended before its closing event";
}  // namespace text

// ---- the types that cross the contract -----------------------------------------------------------------

// Stop reasons in the Anthropic vocabulary; a provider may report others.
inline constexpr std::string_view STOP_END_TURN = "end_turn";
inline constexpr std::string_view STOP_TOOL_USE = "tool_use";
inline constexpr std::string_view STOP_MAX_TOKENS = "max_tokens";
inline constexpr std::string_view STOP_REFUSAL = "refusal";

// The borrowed input of one call. Messages and tools are in the Anthropic Messages shape.
struct ModelRequest {
    std::string_view system;
    std::span<const kit::json> messages;
    std::span<const kit::json> tools;  // empty: the call offers no tools
    // The caller's stop flag, when it has one: once set, the request in flight is aborted and the call
    // fails soon instead of streaming to its end.
    const std::atomic<bool>* stop = nullptr;
};

// One piece of the reply, for display while it streams in; the Turn is authoritative.
struct Delta {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Thinking {
        std::string text;
        bool operator==(const Thinking&) const = default;
    };
    struct ToolStart {
        std::string id;
        std::string name;
        bool operator==(const ToolStart&) const = default;
    };
    std::variant<Text, Thinking, ToolStart> piece;

    Delta(Text t) : piece(std::move(t)) {}
    Delta(Thinking t) : piece(std::move(t)) {}
    Delta(ToolStart t) : piece(std::move(t)) {}
    bool operator==(const Delta&) const = default;
};

using OnDelta = std::function<void(const Delta&)>;

// The finished reply of one call.
struct Turn {
    std::vector<kit::json> content;  // content blocks, Anthropic shape
    std::string stop_reason;         // empty when the provider reported none
    // Token counts: "input_tokens", "output_tokens", "cache_read_input_tokens",
    // "cache_creation_input_tokens", and "cost" from some services; members may be missing.
    kit::json usage = kit::json::object();
};

// One model backend. Created once, then shared by the agent's thread and the threads it starts.
class Model {
public:
    virtual ~Model() = default;
    // One model call; blocks for the whole call and calls on_delta on this thread as pieces arrive.
    virtual kit::Result<Turn> turn(const ModelRequest& req, const OnDelta& on_delta) = 0;
    // The model id the backend was created with.
    virtual std::string name() const = 0;
    // Whether the provider compacts a long context on its side (if not, the agent does).
    virtual bool server_compaction() const = 0;
};

using SharedModel = std::shared_ptr<Model>;

// ---- replies that broke off -------------------------------------------------------------------------------

// An assistant message kept from a reply that did not finish holds this member: the error that ended it
// ("cancelled" when the user stopped it). Its content is the text the user saw; providers never see
// the member, and a message with nothing left to send is left out of the request.
inline constexpr std::string_view BROKEN_OFF = "broken_off";
// A broken-off reply is sent back to the model only up to this many bytes of text: a runaway stream
// ended at MAX_ANSWER_BYTES would otherwise fill every later request.
inline constexpr std::size_t MAX_RESENT_BYTES = 256 * 1024;

// Whether a stored message is a kept reply that broke off.
bool broken_off(const kit::json& message);
// A broken-off message as a provider takes it: without the mark, whitespace-only text blocks dropped,
// its text cut to MAX_RESENT_BYTES; nullopt when no text is left.
std::optional<kit::json> resent(const kit::json& message);

// The stored history as every provider takes it: only messages (a user or assistant role with content),
// a kept reply as resent() gives it, each tool call answered by a result in the next message and each
// result answering a call in the message before it, no message left empty, and roles that alternate.
std::vector<kit::json> sendable(std::span<const kit::json> messages);

// ---- transport -------------------------------------------------------------------------------------------

// A backend's HTTP settings. Any status reaches the caller; no overall time limit.
struct HttpAgent {
    long connect_timeout = 30;  // seconds to establish the connection
    long idle_timeout = 300;    // abort a transfer that receives nothing for this long; 0 = never
    long timeout = 0;           // abort the whole exchange after this long; 0 = never
};

using Headers = kit::http::Headers;

// A source of bytes read as they arrive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes into `buf`; 0 at the end; the error text of the transport on failure.
    virtual kit::Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

// The body of a streamed response, pulled as it arrives. Dropping it aborts the transfer.
class BodyReader final : public ByteSource {
public:
    struct Pipe;
    explicit BodyReader(std::shared_ptr<Pipe> pipe);
    ~BodyReader() override;
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    long status() const;
    // Whether the transfer ended because the agent's own time limit ran out.
    bool timed_out() const;
    const Headers& headers() const;  // names lower-cased, in arrival order
    std::optional<std::string> header(std::string_view name) const;
    kit::Result<std::size_t> read(char* buf, std::size_t n) override;

private:
    std::shared_ptr<Pipe> pipe_;
};

// Starts a request and returns once the response head has arrived (any status); the error is the HTTP
// client's text when no response came. No retries: the building block of post_stream, also for callers
// with their own status handling.
// `timed_out`, when given, tells on failure whether the agent's own time limit ended the exchange.
kit::Result<std::unique_ptr<BodyReader>> open_stream(const HttpAgent& agent, kit::http::Request req,
                                                     bool* timed_out = nullptr);

// POSTs `body` (compact JSON, "content-type: application/json" first, then `headers` in order) with up to
// five attempts, and returns the body of a 200 response. Errors: "API {status}: {body}" and
// "network: {client error}". A set `stop` aborts the attempt in flight (also while its body is read)
// and ends the retries.
kit::Result<std::unique_ptr<BodyReader>> post_stream(const HttpAgent& agent, const std::string& url,
                                                     const Headers& headers, const kit::json& body,
                                                     const std::atomic<bool>* stop = nullptr);

// ---- server-sent events ----------------------------------------------------------------------------------

// Reads "data:" payloads of a server-sent event stream line by line (8 KiB buffer; a line ends at LF, a
// CR before it is dropped; a line over `max_line` bytes, 16 MiB by default, or not valid UTF-8 fails).
class SseReader {
public:
    explicit SseReader(ByteSource& source, std::size_t max_line = 16 * 1024 * 1024);
    // The next payload, trimmed; nullopt at the end of the body. Error: "stream: {}".
    kit::Result<std::optional<std::string>> next();

private:
    kit::Result<bool> next_line(std::string& line);
    ByteSource& source_;
    std::size_t max_line_;
    bool first_line_ = true;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

// Parses an event payload. Error: "bad event: {parser's text}".
kit::Result<kit::json> parse_event(std::string_view payload);

// An index of a block or tool call that lies this far past the ones received is refused rather than
// filled with placeholders.
inline constexpr std::uint64_t MAX_INDEX_GAP = 1000;
// No reply holds this many blocks or tool calls; many small jumps must not add up to unbounded memory.
inline constexpr std::uint64_t MAX_INDEX = 10000;
// Ok when `index` may be filled up to from `count` entries; else "bad event: …".
kit::Status check_index(std::uint64_t index, std::size_t count);

// Far more than any real reply streams (its text, reasoning and tool input together): a stream that
// goes past it will never end, and is ended there rather than let it fill memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;

// Counts the bytes a reply has streamed; fails with "stream: answer longer than 16 MiB" once past
// MAX_ANSWER_BYTES. What was passed on until then stays with the caller.
class AnswerSize {
public:
    kit::Status add(std::size_t bytes);

private:
    std::size_t total_ = 0;
};

}  // namespace model
