// Line plumbing shared by both transports: a splitter that turns a byte stream into lines, and the
// unbounded channel that carries a child's output lines from its reader thread to the waiting request.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace mcp {

// Cuts bytes at each line feed, dropping the line feed and one carriage return before it.
class LineSplitter {
public:
    // Calls on_line(std::string&&) for every complete line; stops early (returning false) as soon as
    // on_line returns false.
    template <class F>
    bool feed(std::string_view bytes, F&& on_line) {
        while (!bytes.empty()) {
            auto lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                pending_.append(bytes);
                return true;
            }
            pending_.append(bytes.substr(0, lf));
            bytes.remove_prefix(lf + 1);
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            std::string line;
            line.swap(pending_);
            if (!on_line(std::move(line))) return false;
        }
        return true;
    }
    // Bytes after the last line feed.
    std::string& rest() { return pending_; }

private:
    std::string pending_;
};

// An unbounded single-consumer queue of lines with a closed state for either end.
class LineChannel {
public:
    enum class Got { line, timed_out, closed };

    // False once the receiver is gone.
    bool send(std::string line) {
        std::lock_guard lk(mu_);
        if (receiver_gone_) return false;
        lines_.push_back(std::move(line));
        cv_.notify_one();
        return true;
    }
    void close_sender() {
        std::lock_guard lk(mu_);
        sender_gone_ = true;
        cv_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lk(mu_);
        receiver_gone_ = true;
        lines_.clear();
    }
    // Waits until a line is there (queued lines come first, even after the sender has gone), the sender
    // has gone, or the deadline passes.
    Got recv_until(std::chrono::steady_clock::time_point deadline, std::string& out) {
        std::unique_lock lk(mu_);
        cv_.wait_until(lk, deadline, [&] { return !lines_.empty() || sender_gone_; });
        if (!lines_.empty()) {
            out = std::move(lines_.front());
            lines_.pop_front();
            return Got::line;
        }
        return sender_gone_ ? Got::closed : Got::timed_out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace mcp
