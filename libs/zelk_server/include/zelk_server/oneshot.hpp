#pragma once

// A one-shot channel: one value from a sender to a receiver, or the news that
// the sender went away without sending. Tasks carry the sending half, so a
// task dropped unanswered (a handler that ended, a queue torn down) closes
// the channel and its client stops waiting.
//
// This header has no Asio in it, so the task types can carry a sender
// cheaply; co_await a receiver with oneshot_wait.hpp.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace zelk_server::oneshot {

enum class RecvError : std::uint8_t {
    Closed,  // the sender was dropped without sending
};

inline std::string_view message(RecvError) { return "channel closed without value"; }

template <class T>
using RecvResult = std::expected<T, RecvError>;

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;    // sent, or dropped without sending
    bool receiver_gone = false;
    bool delivered = false;      // the result went to the receiver
    std::move_only_function<void(RecvResult<T>)> waiter;

    // Under the lock: the result to hand over, if it is due and not yet taken.
    std::optional<RecvResult<T>> take_locked() {
        if (delivered || !sender_done) {
            return std::nullopt;
        }
        delivered = true;
        if (value) {
            RecvResult<T> result{std::move(*value)};
            value.reset();
            return result;
        }
        return RecvResult<T>{std::unexpected(RecvError::Closed)};
    }

    // Marks the sender done and wakes a waiting receiver outside the lock, so
    // the waiter may do anything, even drop the last reference.
    void finish(std::optional<T> sent) {
        std::move_only_function<void(RecvResult<T>)> wake;
        std::optional<RecvResult<T>> result;
        {
            std::lock_guard lock(mutex);
            if (sender_done) {
                return;
            }
            sender_done = true;
            if (!receiver_gone) {
                value = std::move(sent);
            }
            if (waiter) {
                result = take_locked();
                wake = std::move(waiter);
                waiter = nullptr;
            }
        }
        if (wake && result) {
            wake(std::move(*result));
        }
    }
};

}  // namespace detail

template <class T>
class Sender {
public:
    using value_type = T;

    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Answers once; the sender is used up. Returns false when the receiver is
    // already gone (the value is dropped: nobody waits for it).
    bool send(T value) && {
        auto shared = std::move(shared_);
        if (!shared) {
            return false;
        }
        bool receiver_present;
        {
            std::lock_guard lock(shared->mutex);
            receiver_present = !shared->receiver_gone;
        }
        shared->finish(std::move(value));
        return receiver_present;
    }

    // Whether the receiver is gone, so that sending would be for nothing.
    bool is_closed() const {
        if (!shared_) {
            return true;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_gone;
    }

    // Whether this sender can still send (it has not sent nor been moved from).
    bool is_live() const { return shared_ != nullptr; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    void close() {
        if (auto shared = std::move(shared_)) {
            shared->finish(std::nullopt);
        }
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    using value_type = T;

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The value, or Closed, once the sender is done; nothing while it is
    // not. A result is handed out once; later calls give Closed.
    std::optional<RecvResult<T>> try_receive() {
        if (!shared_) {
            return RecvResult<T>{std::unexpected(RecvError::Closed)};
        }
        std::lock_guard lock(shared_->mutex);
        if (shared_->delivered) {
            return RecvResult<T>{std::unexpected(RecvError::Closed)};
        }
        return shared_->take_locked();
    }

    // Calls `ready` exactly once with the result: right here when the sender
    // is already done, else on the sender's thread when it sends or is
    // dropped. One waiter at a time. The building block of async_receive.
    void on_ready(std::move_only_function<void(RecvResult<T>)> ready) {
        if (!shared_) {
            ready(RecvResult<T>{std::unexpected(RecvError::Closed)});
            return;
        }
        std::optional<RecvResult<T>> result;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->delivered) {
                result = RecvResult<T>{std::unexpected(RecvError::Closed)};
            } else {
                result = shared_->take_locked();
                if (!result) {
                    shared_->waiter = std::move(ready);
                    return;
                }
            }
        }
        ready(std::move(*result));
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    void release() {
        auto shared = std::move(shared_);
        if (!shared) {
            return;
        }
        std::move_only_function<void(RecvResult<T>)> abandoned;
        std::optional<T> unread;
        {
            std::lock_guard lock(shared->mutex);
            shared->receiver_gone = true;
            abandoned = std::move(shared->waiter);
            shared->waiter = nullptr;
            unread = std::move(shared->value);
            shared->value.reset();
        }
        // Destroyed outside the lock: either may own arbitrary state.
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>{shared}, Receiver<T>{shared}};
}

}  // namespace zelk_server::oneshot
