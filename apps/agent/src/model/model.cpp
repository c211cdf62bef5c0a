// The shared streaming POST with its retries, the pulled response body and the server-sent event reader.
#include "model/model.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "kit/clock.hpp"
#include "kit/utf8.hpp"

namespace model {

namespace {
constexpr int MAX_ATTEMPTS = 5;
constexpr std::uint64_t FIRST_BACKOFF = 2;      // seconds, doubled after every retry
constexpr std::uint64_t MAX_WAIT = 60;          // seconds, cap on a server's retry-after
constexpr std::size_t MAX_ERROR_BODY = 10 * 1024 * 1024;
constexpr std::size_t MAX_QUEUED = 1024 * 1024;  // bytes received but not yet read before curl waits
constexpr std::size_t LINE_BUFFER = 8192;
}  // namespace

// ---- pulled response body ------------------------------------------------------------------------------
// A worker thread runs the transfer and queues what arrives; the reader pulls from the queue. The
// queue is bounded so a slow reader slows the transfer down rather than filling memory.

struct BodyReader::Pipe {
    std::mutex mu;
    std::condition_variable cv;
    bool head = false;
    kit::http::Response response;  // status and headers; the body goes through `chunks`
    std::deque<std::string> chunks;
    std::size_t front_used = 0;  // bytes of chunks.front() already read
    std::size_t queued = 0;
    bool done = false;
    std::string error;  // the transport's error text when done and failed
    std::atomic<bool> cancel{false};
    std::atomic<bool> timed_out{false};
};

BodyReader::BodyReader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

BodyReader::~BodyReader() {
    if (!pipe_) return;
    std::lock_guard lk(pipe_->mu);
    pipe_->cancel = true;
    pipe_->cv.notify_all();
}

// The head is written once, before the reader exists, so these need no lock.
long BodyReader::status() const { return pipe_->response.status; }
bool BodyReader::timed_out() const { return pipe_->timed_out.load(); }
const Headers& BodyReader::headers() const { return pipe_->response.headers; }
std::optional<std::string> BodyReader::header(std::string_view name) const {
    return pipe_->response.header(name);
}

kit::Result<std::size_t> BodyReader::read(char* buf, std::size_t n) {
    Pipe& p = *pipe_;
    std::unique_lock lk(p.mu);
    p.cv.wait(lk, [&] { return !p.chunks.empty() || p.done; });
    if (p.chunks.empty()) {
        if (!p.error.empty()) return kit::err(p.error);
        return std::size_t{0};
    }
    const std::string& front = p.chunks.front();
    std::size_t take = std::min(n, front.size() - p.front_used);
    std::copy_n(front.data() + p.front_used, take, buf);
    p.front_used += take;
    if (p.front_used == front.size()) {
        p.queued -= front.size();
        p.chunks.pop_front();
        p.front_used = 0;
        p.cv.notify_all();
    }
    return take;
}

kit::Result<std::unique_ptr<BodyReader>> open_stream(const HttpAgent& agent, kit::http::Request req,
                                                     bool* timed_out) {
    auto pipe = std::make_shared<BodyReader::Pipe>();
    req.timed_out = &pipe->timed_out;
    req.connect_timeout = agent.connect_timeout;
    req.idle_timeout = agent.idle_timeout;
    req.timeout = agent.timeout;
    req.cancel = &pipe->cancel;

    auto work = [pipe, req = std::move(req)] {
        // These run inside the HTTP client's callbacks: nothing may escape them.
        auto on_head = [&](const kit::http::Response& r) {
            std::lock_guard lk(pipe->mu);
            try {
                pipe->response.status = r.status;
                pipe->response.headers = r.headers;
            } catch (...) {
                return false;
            }
            pipe->head = true;
            pipe->cv.notify_all();
            return !pipe->cancel.load();
        };
        auto on_data = [&](std::string_view chunk) {
            std::unique_lock lk(pipe->mu);
            pipe->cv.wait(lk, [&] { return pipe->queued < MAX_QUEUED || pipe->cancel; });
            if (pipe->cancel) return false;
            try {
                pipe->chunks.emplace_back(chunk);
            } catch (...) {
                return false;
            }
            pipe->queued += chunk.size();
            pipe->cv.notify_all();
            return true;
        };
        std::string error;
        try {
            auto r = kit::http::stream(req, on_head, on_data);
            if (!r) error = r.error();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unexpected failure";
        }
        std::lock_guard lk(pipe->mu);
        pipe->done = true;
        pipe->error = error.empty() && !pipe->head ? "no response" : error;
        pipe->cv.notify_all();
    };
    try {
        // Detached: dropping the reader cancels the transfer, which then ends on its own.
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        return kit::err(e.what());
    }

    std::unique_lock lk(pipe->mu);
    pipe->cv.wait(lk, [&] { return pipe->head || pipe->done; });
    if (!pipe->head) {
        if (timed_out) *timed_out = pipe->timed_out.load();
        return kit::err(pipe->error);
    }
    lk.unlock();
    return std::make_unique<BodyReader>(std::move(pipe));
}

// ---- streaming POST with retries -------------------------------------------------------------------------

namespace {

// A whole number of seconds, optionally with a leading "+", that fits in 64 bits; anything else (a date,
// a fraction, a negative number) is not a wait.
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view s = *value;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// "API {status}: {body}", the body read up to the limit; a body that cannot be read gives empty text.
std::string api_error(BodyReader& reader) {
    std::string body;
    char buf[65536];
    for (;;) {
        auto n = reader.read(buf, sizeof buf);
        if (!n) {
            body.clear();
            break;
        }
        if (*n == 0) break;
        if (body.size() + *n > MAX_ERROR_BODY) {
            body.clear();
            break;
        }
        body.append(buf, *n);
    }
    return std::string(text::API) + std::to_string(reader.status()) + ": " + kit::utf8::make_valid(body);
}

}  // namespace

namespace {

bool stopped(const std::atomic<bool>* stop) {
    return stop && stop->load();
}

// The back-off before a retry; with a stop flag it is slept in short pieces so a stop ends it soon.
void back_off(double seconds, const std::atomic<bool>* stop) {
    if (!stop) return kit::sleep(seconds);
    constexpr double PIECE = 0.25;
    for (double left = seconds; left > 0 && !stopped(stop); left -= PIECE) kit::sleep(std::min(left, PIECE));
}

}  // namespace

kit::Result<std::unique_ptr<BodyReader>> post_stream(const HttpAgent& agent, const std::string& url,
                                                     const Headers& headers, const kit::json& body,
                                                     const std::atomic<bool>* stop) {
    kit::http::Request req;
    req.stop = stop;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("content-type", "application/json");
    req.headers.insert(req.headers.end(), headers.begin(), headers.end());
    req.body = kit::dump(body);
    // A refused header fails the same way every time: no retries.
    if (auto why = kit::http::refused_header(req.headers)) return kit::err(std::string(text::NETWORK) + *why);
    // Nor is a missing HTTP client a network failure: it stays missing until the program starts again.
    if (auto client = kit::http::load(); !client) return kit::err(client.error());

    std::uint64_t backoff = FIRST_BACKOFF;
    for (int attempt = 1;; ++attempt) {
        auto opened = open_stream(agent, req);
        if (!opened) {
            if (attempt == MAX_ATTEMPTS || stopped(stop)) return kit::err(std::string(text::NETWORK) + opened.error());
            std::string line = std::string(text::RETRY_NOTICE) + opened.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            back_off(static_cast<double>(backoff), stop);
            if (stopped(stop)) return kit::err(std::string(text::NETWORK) + opened.error());
            backoff *= 2;
            continue;
        }
        std::unique_ptr<BodyReader> reader = std::move(opened).value();
        long status = reader->status();
        if (status == 429 || status >= 500) {
            if (attempt == MAX_ATTEMPTS) return kit::err(api_error(*reader));
            std::uint64_t wait = parse_retry_after(reader->header("retry-after")).value_or(backoff);
            if (reader->header("x-should-retry") == "false") return kit::err(api_error(*reader));
            reader.reset();
            wait = std::min(wait, MAX_WAIT);
            if (wait > 0) back_off(static_cast<double>(wait), stop);
            if (stopped(stop)) return kit::err(std::string(text::NETWORK) + "aborted");
            backoff *= 2;
            continue;
        }
        if (status == 200) return reader;
        return kit::err(api_error(*reader));
    }
}

// ---- server-sent events ----------------------------------------------------------------------------------

SseReader::SseReader(ByteSource& source, std::size_t max_line)
    : source_(source), max_line_(max_line), buf_(LINE_BUFFER) {}

kit::Result<bool> SseReader::next_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ < len_) {
            any = true;
            const char* start = buf_.data() + pos_;
            const char* end = buf_.data() + len_;
            const char* lf = std::find(start, end, '\n');
            line.append(start, lf);
            pos_ = static_cast<std::size_t>(lf - buf_.data());
            if (line.size() > max_line_) return kit::err(std::string(text::STREAM) + std::string(text::LINE_TOO_LONG));
            if (lf != end) {
                ++pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
        if (eof_) return any;
        auto n = source_.read(buf_.data(), buf_.size());
        if (!n) return kit::err(std::string(text::STREAM) + n.error());
        pos_ = 0;
        len_ = *n;
        if (len_ == 0) eof_ = true;
    }
}

kit::Result<std::optional<std::string>> SseReader::next() {
    std::string line;
    for (;;) {
        auto got = next_line(line);
        if (!got) return kit::err(got.error());
        if (!*got) return std::optional<std::string>{};
        // An event stream may begin with a byte-order mark, which is not part of its first line.
        if (std::exchange(first_line_, false) && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        if (!kit::utf8::valid(line)) return kit::err(std::string(text::STREAM) + std::string(text::INVALID_UTF8));
        if (line.size() >= 5 && line.starts_with("data:"))
            return std::optional<std::string>{std::string(kit::utf8::trim(std::string_view(line).substr(5)))};
    }
}

kit::Result<kit::json> parse_event(std::string_view payload) {
    auto parsed = kit::parse_or_error(payload);
    if (!parsed) return kit::err(std::string(text::BAD_EVENT) + parsed.error());
    return parsed;
}

kit::Status AnswerSize::add(std::size_t bytes) {
    total_ += bytes;
    if (total_ > MAX_ANSWER_BYTES) return kit::err(std::string(text::STREAM) + std::string(text::ANSWER_TOO_LONG));
    return {};
}

// ---- replies that broke off -------------------------------------------------------------------------------

bool broken_off(const kit::json& message) {
    return kit::member(message, BROKEN_OFF) != nullptr;
}

std::optional<kit::json> resent(const kit::json& message) {
    const kit::json* content = kit::member(message, "content");
    std::vector<std::string> texts;
    if (content && content->is_string()) {
        texts.push_back(content->get<std::string>());
    } else if (content && content->is_array()) {
        for (const auto& block : *content)
            if (kit::str_or(block, "type") == "text")
                if (auto t = kit::get_str(block, "text")) texts.push_back(std::move(*t));
    }
    kit::json blocks = kit::json::array();
    std::size_t left = MAX_RESENT_BYTES;
    std::size_t dropped = 0;
    for (auto& t : texts) {
        if (kit::utf8::trim(t).empty()) continue;
        if (t.size() > left) {
            const std::size_t cut = kit::utf8::floor_boundary(t, left);
            dropped += t.size() - cut;
            t.resize(cut);
        }
        left -= t.size();
        if (!kit::utf8::trim(t).empty())
            blocks.push_back(kit::json{{"text", std::move(t)}, {"type", "text"}});
    }
    if (blocks.empty()) return std::nullopt;
    if (dropped)
        blocks.push_back(kit::json{
            {"text", "[the rest of this answer, " + std::to_string(dropped) + " bytes, is left out here]"},
            {"type", "text"}});
    return kit::json{{"content", std::move(blocks)}, {"role", "assistant"}};
}

namespace {

bool is_block(const kit::json& block, std::string_view type) { return kit::str_or(block, "type") == type; }

// The ids of the blocks of one type ("tool_use" by "id", "tool_result" by "tool_use_id").
std::vector<std::string> ids_of(const kit::json& message, std::string_view type, std::string_view key) {
    std::vector<std::string> ids;
    if (const kit::json* content = kit::get_arr(message, "content"))
        for (const auto& block : *content)
            if (is_block(block, type)) ids.push_back(kit::str_or(block, key));
    return ids;
}

// Drops the blocks of one type whose id is not among `keep`.
void keep_only(kit::json& message, std::string_view type, std::string_view key, const std::vector<std::string>& keep) {
    kit::json& content = message["content"];
    if (!content.is_array()) return;
    kit::json left = kit::json::array();
    for (auto& block : content)
        if (!is_block(block, type) || std::find(keep.begin(), keep.end(), kit::str_or(block, key)) != keep.end())
            left.push_back(std::move(block));
    content = std::move(left);
}

kit::json as_blocks(kit::json content) {
    if (content.is_array()) return content;
    return kit::json::array({kit::json{{"text", std::move(content)}, {"type", "text"}}});
}

// Appends the content of a message of the same role; two texts that meet are joined as paragraphs.
void merge_into(kit::json& into, kit::json&& from) {
    kit::json& a = into["content"];
    kit::json& b = from["content"];
    if (a.is_string() && b.is_string()) {
        a = a.get<std::string>() + "\n\n" + b.get<std::string>();
        return;
    }
    a = as_blocks(std::move(a));
    b = as_blocks(std::move(b));
    std::size_t i = 0;
    if (!a.empty() && !b.empty() && is_block(a.back(), "text") && is_block(b.front(), "text") &&
        a.back()["text"].is_string() && b.front()["text"].is_string()) {
        a.back()["text"] = a.back()["text"].get<std::string>() + "\n\n" + b.front()["text"].get<std::string>();
        i = 1;
    }
    for (; i < b.size(); ++i) a.push_back(std::move(b[i]));
}

bool empty_content(const kit::json& message) {
    const kit::json* content = kit::member(message, "content");
    return !content || (content->is_array() && content->empty());
}

}  // namespace

std::vector<kit::json> sendable(std::span<const kit::json> messages) {
    std::vector<kit::json> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        const std::string role = kit::str_or(m, "role");
        const kit::json* content = kit::member(m, "content");
        if ((role != "user" && role != "assistant") || !content || !(content->is_string() || content->is_array()))
            continue;
        // The mark is ours, on replies only; elsewhere (a file edited by hand) it changes nothing.
        if (broken_off(m) && role == "assistant") {
            if (auto kept = resent(m)) out.push_back(std::move(*kept));
            continue;
        }
        out.push_back(kit::json{{"content", *content}, {"role", role}});
    }

    // Calls and results in pairs: a call the next message does not answer, and a result that answers
    // no call of the message before it, are left out.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kit::str_or(out[i], "role") == "assistant") {
            const bool answered = i + 1 < out.size() && kit::str_or(out[i + 1], "role") == "user";
            keep_only(out[i], "tool_use", "id",
                      answered ? ids_of(out[i + 1], "tool_result", "tool_use_id") : std::vector<std::string>{});
        } else {
            const bool asked = i > 0 && kit::str_or(out[i - 1], "role") == "assistant";
            keep_only(out[i], "tool_result", "tool_use_id",
                      asked ? ids_of(out[i - 1], "tool_use", "id") : std::vector<std::string>{});
        }
    }

    std::vector<kit::json> alternating;
    alternating.reserve(out.size());
    for (auto& m : out) {
        if (empty_content(m)) continue;
        if (!alternating.empty() && alternating.back()["role"] == m["role"])
            merge_into(alternating.back(), std::move(m));
        else
            alternating.push_back(std::move(m));
    }
    return alternating;
}

kit::Status check_index(std::uint64_t index, std::size_t count) {
    if (index > count && index - count > MAX_INDEX_GAP)
        return kit::err(std::string(text::BAD_EVENT) + "index " + std::to_string(index) + " is far beyond the " +
                        std::to_string(count) + " entries received");
    if (index >= MAX_INDEX)
        return kit::err(std::string(text::BAD_EVENT) + "index " + std::to_string(index) + " is beyond the " +
                        std::to_string(MAX_INDEX) + " entries a reply may hold");
    return {};
}

}  // namespace model
