/*
 * Lets coroutines sleep and callbacks run on Qt timers. A sleep arms a lifetime hook and a
 * single-shot timer, and whichever fires first resumes the coroutine; it then goes on, or throws
 * `Cancelled` if the time had not elapsed. Destroying a timer handle stops its timer. The handle
 * holds the host weakly, so it may outlive the source.
 */
#include "zelk_client/timer_source.hpp"

#include <QObject>
#include <QTimerEvent>

#include <map>
#include <utility>

namespace zelk_client {

bool TimerSource::SleepAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  if (timers_.lifetime().ended()) return false;
  waiter_ = waiter;
  hook_ = std::make_unique<Lifetime::Hook>(timers_.lifetime(), [this] { wake(false); });
  timer_ = timers_.singleShot(delay_, [this] { wake(true); });
  return true;
}

void TimerSource::SleepAwaiter::wake(bool elapsed) {
  elapsed_ = elapsed;
  waiter_.resume();
}

void TimerSource::SleepAwaiter::await_resume() {
  // Both go before the coroutine runs on, so neither can resume it a second time.
  timer_.reset();
  hook_.reset();
  if (!elapsed_) throw Cancelled{};
}

// One object per source receives every timer event; a timer is an id in its
// table, so a callback may stop any timer, its own included.
class QtTimerSource::Host : public QObject {
 public:
  int start(std::chrono::milliseconds interval, Callback callback, bool periodic) {
    int id = startTimer(interval, Qt::PreciseTimer);
    entries_[id] = Entry{std::move(callback), periodic};
    return id;
  }

  void stop(int id) {
    if (entries_.erase(id) > 0) killTimer(id);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    auto found = entries_.find(event->timerId());
    if (found == entries_.end()) return;
    // A copy, because the callback may stop its own timer, which erases the entry and would
    // destroy the function while it runs.
    Callback callback = found->second.callback;
    // A single shot leaves the table before its callback runs, so a handle destroyed inside the
    // callback finds nothing left to stop.
    if (!found->second.periodic) stop(event->timerId());
    callback();
  }

 private:
  struct Entry {
    Callback callback;
    bool periodic;
  };
  std::map<int, Entry> entries_;
};

namespace {

class QtTimer : public TimerSource::Timer {
 public:
  QtTimer(std::weak_ptr<QtTimerSource::Host> host, int id) : host_(std::move(host)), id_(id) {}
  ~QtTimer() override {
    if (auto host = host_.lock()) host->stop(id_);
  }

 private:
  std::weak_ptr<QtTimerSource::Host> host_;
  int id_;
};

}  // namespace

QtTimerSource::QtTimerSource(Lifetime& lifetime) : TimerSource(lifetime), host_(std::make_shared<Host>()) {}

QtTimerSource::~QtTimerSource() = default;

std::unique_ptr<TimerSource::Timer> QtTimerSource::singleShot(std::chrono::milliseconds delay, Callback callback) {
  int id = host_->start(delay, std::move(callback), false);
  return std::make_unique<QtTimer>(host_, id);
}

std::unique_ptr<TimerSource::Timer> QtTimerSource::every(std::chrono::milliseconds period, Callback callback) {
  int id = host_->start(period, std::move(callback), true);
  return std::make_unique<QtTimer>(host_, id);
}

}  // namespace zelk_client
