// Calls onIdle after an hour without user input anywhere in the
// application, once per idle period: the next input starts a new hour, and
// so does an onIdle that answers false (the app holds the idle off).
#pragma once

#include <QObject>

#include <functional>

#include "os/clock.hpp"

namespace smoke_manager {

class IdleHandler final : public QObject {
  Q_OBJECT

 public:
  static constexpr Milliseconds idleTime{3600 * 1000};

  explicit IdleHandler(std::function<bool()> onIdle, QObject* parent = nullptr);
  ~IdleHandler() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> on_idle_;
  ClockTimer* timer_;
};

}  // namespace smoke_manager
