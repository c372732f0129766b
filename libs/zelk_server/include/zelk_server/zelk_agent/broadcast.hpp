#pragma once

// A broadcast of values from one sender to any number of receivers. Each
// receiver keeps at most `capacity` unread values; when it falls further
// behind it loses the oldest and learns how many it lost. A receiver gets
// the values published after it was made. No Asio here: a waiter is a
// callback, see the agent and the WebSocket session for their awaitables.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zelk_server::zelk_agent::broadcast {

struct Lagged {
    std::uint64_t missed = 0;
    bool operator==(const Lagged&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};

template <class T>
using Received = std::variant<std::shared_ptr<const T>, Lagged, Closed>;

template <class T>
class Channel;

template <class T>
class Receiver {
public:
    ~Receiver() { cancel(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The next value, a lag report or Closed (the sender is gone and every
    // value has been read); nothing while there is nothing to read.
    std::optional<Received<T>> try_receive() {
        std::lock_guard lock(mutex_);
        return take_locked();
    }

    // Calls `ready` once, when there is something to receive (at once if
    // there is already); it then calls try_receive. One waiter at a time.
    void on_ready(std::function<void()> ready) {
        {
            std::lock_guard lock(mutex_);
            if (!readable_locked()) {
                waiter_ = std::move(ready);
                return;
            }
        }
        ready();
    }

    // Drops a waiting callback without calling it.
    void cancel() {
        std::function<void()> dropped;
        std::lock_guard lock(mutex_);
        dropped = std::move(waiter_);
        waiter_ = nullptr;
    }

private:
    friend class Channel<T>;

    Receiver(std::size_t capacity) : capacity_(capacity) {}

    bool readable_locked() const { return missed_ > 0 || !values_.empty() || closed_; }

    std::optional<Received<T>> take_locked() {
        if (missed_ > 0) {
            return Received<T>{Lagged{std::exchange(missed_, 0)}};
        }
        if (!values_.empty()) {
            auto value = std::move(values_.front());
            values_.pop_front();
            return Received<T>{std::move(value)};
        }
        if (closed_) {
            return Received<T>{Closed{}};
        }
        return std::nullopt;
    }

    // Called by the channel; the waiter runs outside the lock.
    void deliver(const std::shared_ptr<const T>* value) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (value) {
                if (values_.size() == capacity_) {
                    values_.pop_front();
                    ++missed_;
                }
                values_.push_back(*value);
            } else {
                closed_ = true;
            }
            wake = std::move(waiter_);
            waiter_ = nullptr;
        }
        if (wake) {
            wake();
        }
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<const T>> values_;
    std::uint64_t missed_ = 0;
    bool closed_ = false;
    std::function<void()> waiter_;
};

// The shared core: the sender publishes and closes; handles anchor it and
// make receivers from it.
template <class T>
class Channel : public std::enable_shared_from_this<Channel<T>> {
public:
    static std::shared_ptr<Channel> make(std::size_t capacity) {
        return std::shared_ptr<Channel>(new Channel(capacity));
    }

    // A new receiver of every value published from now on.
    std::shared_ptr<Receiver<T>> subscribe() {
        std::shared_ptr<Receiver<T>> receiver(new Receiver<T>(capacity_));
        std::lock_guard lock(mutex_);
        if (closed_) {
            receiver->closed_ = true;
        } else {
            receivers_.push_back(receiver);
        }
        return receiver;
    }

    // An anchor counts as a receiver that never reads and keeps nothing.
    class Anchor {
    public:
        explicit Anchor(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
            std::lock_guard lock(channel_->mutex_);
            ++channel_->anchors_;
        }
        ~Anchor() {
            std::lock_guard lock(channel_->mutex_);
            --channel_->anchors_;
        }
        Anchor(const Anchor&) = delete;
        Anchor& operator=(const Anchor&) = delete;
        Channel& channel() const { return *channel_; }

    private:
        std::shared_ptr<Channel> channel_;
    };

    // Sends the value to every live receiver; false when there is none (and no anchor).
    bool publish(T value) {
        const auto shared = std::make_shared<const T>(std::move(value));
        std::vector<std::shared_ptr<Receiver<T>>> live;
        bool anchored = false;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(receivers_, [&](const std::weak_ptr<Receiver<T>>& weak) {
                auto receiver = weak.lock();
                if (!receiver) {
                    return true;
                }
                live.push_back(std::move(receiver));
                return false;
            });
            anchored = anchors_ > 0;
        }
        for (auto& receiver : live) {
            receiver->deliver(&shared);
        }
        return anchored || !live.empty();
    }

    // The sender is gone: receivers get Closed after their unread values.
    void close() {
        std::vector<std::weak_ptr<Receiver<T>>> receivers;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            receivers.swap(receivers_);
        }
        for (auto& weak : receivers) {
            if (auto receiver = weak.lock()) {
                receiver->deliver(nullptr);
            }
        }
    }

    std::size_t capacity() const { return capacity_; }

private:
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}

    const std::size_t capacity_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Receiver<T>>> receivers_;
    std::size_t anchors_ = 0;
    bool closed_ = false;
};

}  // namespace zelk_server::zelk_agent::broadcast
