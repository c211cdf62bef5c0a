// Line plumbing of the stdio transport: a splitter that turns a byte stream into lines of bounded
// length, and the bounded channel that carries what a waiting request needs from the reader thread.
// A server may print without end while nothing waits (notifications, logging to standard output), so
// nothing here grows with what it prints.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/json.hpp"

namespace mcp {

// Compares JSON-RPC ids as values: 1 and 1.0 differ, and so do 1 and "1".
bool same_id(const kit::json* a, const kit::json* b);

// Cuts bytes at each line feed, dropping the line feed and one carriage return before it. A line that
// grows past `max_line` bytes is dropped whole: on_overlong() is called once and the bytes up to its
// line feed are skipped.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

    // Calls on_line(std::string&&) for every complete line; stops early (returning false) as soon as
    // on_line returns false.
    template <class F, class G>
    bool feed(std::string_view bytes, F&& on_line, G&& on_overlong) {
        while (!bytes.empty()) {
            auto lf = bytes.find('\n');
            std::string_view part = bytes.substr(0, lf);
            if (!skipping_) {
                // One byte over, for the carriage return the limit does not count.
                if (pending_.size() + part.size() > max_line_ + 1) {
                    pending_.clear();
                    pending_.shrink_to_fit();
                    skipping_ = true;
                    on_overlong();
                } else {
                    pending_.append(part);
                }
            }
            if (lf == std::string_view::npos) return true;
            bytes.remove_prefix(lf + 1);
            if (std::exchange(skipping_, false)) continue;
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            if (pending_.size() > max_line_) {
                pending_.clear();
                on_overlong();
                continue;
            }
            std::string line;
            line.swap(pending_);
            if (!on_line(std::move(line))) return false;
        }
        return true;
    }
    // Bytes after the last line feed (none while a line too long is skipped).
    std::string& rest() { return pending_; }

private:
    std::size_t max_line_;
    std::string pending_;
    bool skipping_ = false;
};

// What the reader thread hands to the request that waits: the reply's text, a request of the server's
// (only what answering it takes), or word that a line was too long to be read.
struct Incoming {
    enum class Kind { reply, request, too_long };
    Kind kind = Kind::reply;
    std::string text;     // the reply, as it came
    kit::json id;         // the server's request's id
    bool roots = false;   // the server's request lists roots
};

// A single-consumer queue between the reader and the request waiting for its reply, with a closed state
// for either end. Only what a request can use is kept: the reply to the id it waits for (once, as text),
// the server's own requests (their ids, which it answers; at most `max_requests` while nothing waits)
// and word of a line too long while it waits. Everything else answers nothing and is dropped.
class LineChannel {
public:
    enum class Got { item, timed_out, closed };

    explicit LineChannel(std::size_t max_requests) : max_requests_(max_requests) {}

    // The receiver's side: from now on the reply with this id is kept, until the Waiting ends.
    class Waiting {
    public:
        Waiting(LineChannel& ch, const kit::json* id) : ch_(ch) {
            std::lock_guard lk(ch_.mu_);
            ch_.waiting_ = true;
            ch_.reply_kept_ = false;
            ch_.id_ = id ? std::optional<kit::json>(*id) : std::nullopt;
        }
        ~Waiting() {
            std::lock_guard lk(ch_.mu_);
            ch_.waiting_ = false;
            ch_.id_.reset();
            // What was kept for this request goes with it; the server's requests stay for the next one.
            std::erase_if(ch_.items_, [](const Incoming& q) { return q.kind != Incoming::Kind::request; });
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        LineChannel& ch_;
    };

    // Whether a reply with this id would be kept now (so that only such a reply is checked whole).
    bool wants(const kit::json* id) {
        std::lock_guard lk(mu_);
        return !receiver_gone_ && waiting_ && !reply_kept_ && same_id(id, id_ ? &*id_ : nullptr);
    }
    // A reply read from the server with its id (null when it has none). Kept only when it is the one a
    // request waits for. False once the receiver is gone.
    bool send_reply(const kit::json* id, std::string&& text) {
        std::lock_guard lk(mu_);
        if (receiver_gone_) return false;
        if (!waiting_ || reply_kept_ || !same_id(id, id_ ? &*id_ : nullptr)) return true;
        reply_kept_ = true;
        items_.push_back({Incoming::Kind::reply, std::move(text), nullptr, false});
        cv_.notify_one();
        return true;
    }
    // A request of the server's; dropped rather than queued beyond the bound. False once the receiver
    // is gone.
    bool send_request(kit::json id, bool roots) {
        std::lock_guard lk(mu_);
        if (receiver_gone_) return false;
        if (requests_ >= max_requests_) return true;
        ++requests_;
        items_.push_back({Incoming::Kind::request, std::string(), std::move(id), roots});
        cv_.notify_one();
        return true;
    }
    // A line too long to read reaches the request that waits, if any, and only once.
    void too_long() {
        std::lock_guard lk(mu_);
        if (receiver_gone_ || !waiting_ || reply_kept_) return;
        reply_kept_ = true;
        items_.push_back({Incoming::Kind::too_long, std::string(), nullptr, false});
        cv_.notify_one();
    }
    // No more lines will come: the output ended, or the connection was closed on our side.
    void close_sender() {
        std::lock_guard lk(mu_);
        sender_gone_ = true;
        cv_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lk(mu_);
        receiver_gone_ = true;
        items_.clear();
        requests_ = 0;
    }
    // Waits until an item is there (queued items come first, even after the sender has gone), the sender
    // has gone, or the deadline passes.
    Got recv_until(std::chrono::steady_clock::time_point deadline, Incoming& out) {
        std::unique_lock lk(mu_);
        cv_.wait_until(lk, deadline, [&] { return !items_.empty() || sender_gone_; });
        if (!items_.empty()) {
            out = std::move(items_.front());
            items_.pop_front();
            if (out.kind == Incoming::Kind::request) --requests_;
            return Got::item;
        }
        return sender_gone_ ? Got::closed : Got::timed_out;
    }

private:
    const std::size_t max_requests_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Incoming> items_;
    std::size_t requests_ = 0;
    std::optional<kit::json> id_;
    bool waiting_ = false;
    bool reply_kept_ = false;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace mcp
