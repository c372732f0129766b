#pragma once

// The one link between workers: a thread-safe queue of copied messages with
// one receiver. A send appends and posts a delivery to the receiver's thread;
// what is sent before a receiver listens is held and delivered when it does.
// A port handle is a cheap copy and travels inside messages.

#include <QCoreApplication>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace smoke_manager {

template <typename T>
class MessagePort {
  struct State;

 public:
  // Listening lasts as long as this handle; destroy it on the receiver's
  // thread. Messages that arrive afterwards are dropped.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      cancel();
      state_ = std::move(other.state_);
      receiver_ = std::exchange(other.receiver_, nullptr);
      return *this;
    }
    ~Subscription() { cancel(); }

    void cancel() {
      if (!state_) return;
      bool delivering = false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver == receiver_) {
          state_->receiver = nullptr;
          state_->onMessage = nullptr;
          state_->cancelled = true;
        }
        delivering = state_->delivering == receiver_;
      }
      // A receiver that is delivering right now is inside its own event;
      // otherwise deleting it also removes its pending deliveries.
      QObject* receiver = std::exchange(receiver_, nullptr);
      if (delivering) {
        receiver->deleteLater();
      } else {
        delete receiver;
      }
      state_.reset();
    }
    bool active() const { return state_ != nullptr; }

   private:
    friend class MessagePort;
    std::shared_ptr<State> state_;
    QObject* receiver_ = nullptr;
  };

  MessagePort() : state_(std::make_shared<State>()) {}

  // Appends a copy; dropped when the port is closed or its listening was
  // cancelled. False when dropped: nobody will ever receive it.
  bool send(T message) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->cancelled) return false;
    state_->queue.push_back(std::move(message));
    postDelivery();
    return true;
  }

  // Receives on the calling thread, which needs an event loop; held messages
  // come first. A port has one receiver; listening again replaces it.
  [[nodiscard]] Subscription listen(std::function<void(T)> onMessage) const {
    Subscription subscription;
    subscription.state_ = state_;
    subscription.receiver_ = new QObject;
    std::lock_guard lock(state_->mutex);
    state_->receiver = subscription.receiver_;
    state_->onMessage = std::make_shared<std::function<void(T)>>(std::move(onMessage));
    state_->cancelled = false;
    if (!state_->queue.empty()) postDelivery();
    return subscription;
  }

  // Closes the sending side: later sends are dropped; what was sent before
  // is still delivered.
  void close() const {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }

  // Closes the sending side and takes what was sent but not yet delivered,
  // in one step: every message is either taken here or refused to its
  // sender.
  std::deque<T> closeAndTake() const {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    return std::exchange(state_->queue, {});
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // Two handles of one port are the same port.
  friend bool operator==(const MessagePort& a, const MessagePort& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::deque<T> queue;
    QObject* receiver = nullptr;
    std::shared_ptr<std::function<void(T)>> onMessage;
    QObject* delivering = nullptr;
    bool closed = false;
    bool cancelled = false;
  };

  // Called under the lock, so the receiver cannot be deleted meanwhile.
  void postDelivery() const {
    QObject* receiver = state_->receiver;
    if (receiver == nullptr) return;
    QMetaObject::invokeMethod(
        receiver, [state = state_, receiver] { deliver(state, receiver); }, Qt::QueuedConnection);
  }

  static void deliver(const std::shared_ptr<State>& state, QObject* receiver) {
    for (;;) {
      std::shared_ptr<std::function<void(T)>> onMessage;
      std::optional<T> message;
      {
        std::lock_guard lock(state->mutex);
        if (state->receiver != receiver || state->queue.empty()) return;
        onMessage = state->onMessage;
        message.emplace(std::move(state->queue.front()));
        state->queue.pop_front();
      }
      // The handler may cancel the subscription; the check above then ends
      // the loop.
      setDelivering(*state, receiver);
      struct Done {
        State& state;
        ~Done() { setDelivering(state, nullptr); }
      } done{*state};
      (*onMessage)(std::move(*message));
    }
  }

  static void setDelivering(State& state, QObject* receiver) {
    std::lock_guard lock(state.mutex);
    state.delivering = receiver;
  }

  std::shared_ptr<State> state_;
};

}  // namespace smoke_manager
