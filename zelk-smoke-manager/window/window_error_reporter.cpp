/*
 * Forwards errors to the dialog function of the same name, which the method hides unless the
 * namespace is given.
 */
#include "window/window_error_reporter.hpp"

#include "widgets/error_dialog.hpp"

namespace smoke_manager {

void WindowErrorReporter::showErrorDialog(const QString& title, const QString& error, const QString& stackTrace) {
  if (!window_) return;
  smoke_manager::showErrorDialog(title, error, stackTrace, window_);
}

}  // namespace smoke_manager
