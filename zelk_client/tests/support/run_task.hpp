#pragma once

// Drives the event loop until a coroutine task has ended, for tests only.

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace zelk_client::testing {

// A task started now whose end the test can wait for.
template <typename T>
class Started {
 public:
  explicit Started(QCoro::Task<T> task) : state_(std::make_shared<State>()) { run(std::move(task), state_); }

  bool done() const { return state_->done; }
  // Runs the event loop up to `limit` for the end. A loop of its own rather
  // than polling, which would add a sleep to every step of an exchange.
  bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds{10}) const {
    if (done()) return true;
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    state_->on_done = [&loop] { loop.quit(); };
    loop.exec();
    state_->on_done = nullptr;
    return done();
  }
  const T& value() const { return *state_->value; }
  T& value() { return *state_->value; }

 private:
  struct State {
    bool done = false;
    std::optional<T> value;
    std::function<void()> on_done;
  };
  static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state) {
    state->value.emplace(co_await task);
    state->done = true;
    if (state->on_done) state->on_done();
  }
  std::shared_ptr<State> state_;
};

// Runs a task to its end and gives its result; none when it did not end.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
  Started<T> started(std::move(task));
  if (!started.waitDone(limit)) return std::nullopt;
  return std::move(started.value());
}

namespace detail {
inline QCoro::Task<bool> ended(QCoro::Task<void> task) {
  co_await task;
  co_return true;
}
}  // namespace detail

// Runs a task without a result to its end; false when it did not end.
inline bool runTask(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
  return runTask(detail::ended(std::move(task)), limit).has_value();
}

}  // namespace zelk_client::testing
