// The controller's and main's way to the error dialog: shown in the window
// while it exists, nothing otherwise.
#pragma once

#include <QPointer>
#include <QWidget>

#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

class WindowErrorReporter final : public ErrorReporter {
 public:
  void setWindow(QWidget* window) { window_ = window; }
  QWidget* window() const { return window_; }
  void showErrorDialog(const QString& title, const QString& error, const QString& stackTrace) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace smoke_manager
