/*
 * Catches what event handlers throw before it can unwind into Qt's event loop, and passes it on as
 * text.
 */
#include "window/guarded_application.hpp"

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

void GuardedApplication::report(const std::exception_ptr& error) const {
  QString text = QStringLiteral("unknown error");
  QString stack;
  try {
    // Rethrown to sort it by type, so the pointer must not be null. Only an InternalError supplies
    // a stack text.
    std::rethrow_exception(error);
  } catch (const zelk_client::InternalError& internal) {
    text = QString::fromStdString(internal.what());
    stack = QString::fromStdString(internal.where());
  } catch (const std::exception& other) {
    text = QString::fromStdString(other.what());
  } catch (...) {
  }
  if (handler_) handler_(text, stack);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report(std::current_exception());
    return false;
  }
}

}  // namespace smoke_manager
