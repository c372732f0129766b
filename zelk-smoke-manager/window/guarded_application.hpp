// The application with the main worker's guard: an error that escapes an
// event handler of the GUI thread goes to the handler, and the app goes on.
#pragma once

#include <QApplication>

#include <functional>

namespace smoke_manager {

class GuardedApplication final : public QApplication {
  Q_OBJECT

 public:
  using Handler = std::function<void(const QString& error, const QString& stackTrace)>;

  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  void setGuard(Handler handler) { handler_ = std::move(handler); }
  // For coroutine entries of the GUI thread, which no event handler wraps.
  void report(const std::exception_ptr& error) const;

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Handler handler_;
};

}  // namespace smoke_manager
