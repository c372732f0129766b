// The injectable source of time: the current time that state objects and
// screen elements compare, and single-shot timers. Production uses the
// system clock and QTimer; tests install a fake that moves virtual time.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace smoke_manager {

using TimePoint = std::chrono::system_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// A single-shot timer. It belongs to the QObject it was created for and is
// destroyed with it, so a timer of an element that has gone never fires.
class ClockTimer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual void start(Milliseconds delay) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;

 signals:
  void timeout();
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual ClockTimer* createTimer(QObject* owner) = 0;
};

// The process-wide clock; the system clock unless a test installed another.
Clock& clock();

// Installs `replacement` (not owned) until the returned guard goes, then puts
// back the previous clock.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Runs `action` once after `delay` unless `owner` is destroyed first.
void singleShot(Milliseconds delay, QObject* owner, std::function<void()> action);

}  // namespace smoke_manager
