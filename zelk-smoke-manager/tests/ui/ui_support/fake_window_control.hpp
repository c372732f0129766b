// Window control without a window manager: records what was asked and
// keeps the maximised and minimised flags itself.
#pragma once

#include <QStringList>

#include "window/window_control.hpp"

namespace smoke_manager::testing {

class FakeWindowControl final : public WindowControl {
  Q_OBJECT

 public:
  using WindowControl::WindowControl;

  void startDrag() override { calls << QStringLiteral("startDrag"); }
  // The edges are recorded as the number of their flags: a drag of the top left corner, 1 + 2,
  // gives "startResize 3".
  void startResize(Qt::Edges edges) override { calls << QStringLiteral("startResize %1").arg(int(edges)); }
  void maximize() override { calls << QStringLiteral("maximize"); setMaximized(true); }
  void unmaximize() override { calls << QStringLiteral("unmaximize"); setMaximized(false); }
  // Unlike maximising, this sets its flag without a signal.
  void minimize() override { calls << QStringLiteral("minimize"); minimized = true; }
  void restore() override { calls << QStringLiteral("restore"); minimized = false; }
  bool isMaximized() const override { return maximized; }
  bool isMinimized() const override { return minimized; }
  // Only recorded: the window itself stays as it is.
  void close() override { calls << QStringLiteral("close"); }

  // Signals real changes only. Two maximize() calls add two entries to calls but emit
  // maximizedChanged once. Tests can also call this directly to change the state without recording
  // a call.
  void setMaximized(bool value) {
    if (maximized == value) return;
    maximized = value;
    emit maximizedChanged(value);
  }

  QStringList calls;
  bool maximized = false;
  bool minimized = false;
};

}  // namespace smoke_manager::testing
