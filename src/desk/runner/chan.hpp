// Unbounded multi-producer channels between the user-interface thread and the agent workers. A sender
// learns when the receiver is gone; a receiver learns when every sender is gone.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runner {

namespace detail {
template <class T>
struct ChanState {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver = true;
};
}  // namespace detail

// Move-only, so that "the only copy of a sender" is something the type can promise; clone() makes
// another sender on purpose.
template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }

    Sender clone() const {
        if (!s_) return Sender();
        std::lock_guard lk(s_->mu);
        ++s_->senders;
        return Sender(s_);
    }

    // False (and the value dropped) when the receiver is gone or this sender is empty.
    bool send(T value) const { return offer(value); }

    // send() that leaves the value with the caller when it cannot be delivered.
    bool offer(T& value) const {
        if (!s_) return false;
        {
            std::lock_guard lk(s_->mu);
            if (!s_->receiver) return false;
            s_->queue.push_back(std::move(value));
        }
        s_->ready.notify_all();
        return true;
    }

    // Values sent and not yet taken.
    std::size_t queued() const {
        if (!s_) return 0;
        std::lock_guard lk(s_->mu);
        return s_->queue.size();
    }

    bool connected() const {
        if (!s_) return false;
        std::lock_guard lk(s_->mu);
        return s_->receiver;
    }

    explicit operator bool() const { return s_ != nullptr; }

  private:
    void release() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->mu);
            --s_->senders;
        }
        s_->ready.notify_all();
        s_.reset();
    }
    std::shared_ptr<detail::ChanState<T>> s_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Never blocks: the next value, or nothing when the queue is empty.
    std::optional<T> try_recv() {
        if (!s_) return std::nullopt;
        std::lock_guard lk(s_->mu);
        return pop();
    }

    // Blocks until a value arrives, or returns nothing once the queue is empty and every sender is gone.
    std::optional<T> recv() {
        if (!s_) return std::nullopt;
        std::unique_lock lk(s_->mu);
        s_->ready.wait(lk, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop();
    }

    // recv() bounded by a wait; nothing on time-out too.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit) {
        if (!s_) return std::nullopt;
        std::unique_lock lk(s_->mu);
        s_->ready.wait_for(lk, limit, [&] { return !s_->queue.empty() || s_->senders == 0; });
        return pop();
    }

    // Stops receiving, but only while nothing is queued: from then on every send fails, so a sender
    // learns that nobody will take what it sends. False (and nothing changed) when a value waits.
    bool close_if_empty() {
        if (!s_) return true;
        std::lock_guard lk(s_->mu);
        if (!s_->queue.empty()) return false;
        s_->receiver = false;
        return true;
    }

    // True once the queue is empty and no sender is left: nothing can arrive any more.
    bool closed() const {
        if (!s_) return true;
        std::lock_guard lk(s_->mu);
        return s_->queue.empty() && s_->senders == 0;
    }

  private:
    std::optional<T> pop() {
        if (s_->queue.empty()) return std::nullopt;
        T v = std::move(s_->queue.front());
        s_->queue.pop_front();
        return v;
    }
    void release() {
        if (!s_) return;
        std::deque<T> dropped;  // values still queued (reply senders among them) go now, outside the lock
        {
            std::lock_guard lk(s_->mu);
            s_->receiver = false;
            dropped.swap(s_->queue);
        }
        s_.reset();
    }
    std::shared_ptr<detail::ChanState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::ChanState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace runner
