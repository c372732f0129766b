// Steps Qt's animations in virtual time: while installed, every animation
// moves only when advanceBy() is called.
#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace smoke_manager::testing {

class TestAnimationDriver final : public QAnimationDriver {
 public:
  TestAnimationDriver() { install(); }
  ~TestAnimationDriver() override { uninstall(); }

  qint64 elapsed() const override { return elapsed_; }

  void advanceBy(qint64 milliseconds) {
    // Qt registers a started animation through two queued calls, one posted
    // by the other.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    elapsed_ += milliseconds;
    advance();
  }

 private:
  qint64 elapsed_ = 0;
};

}  // namespace smoke_manager::testing
