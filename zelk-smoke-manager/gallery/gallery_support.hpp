// Scripted stand-ins for the gallery's pages: a window control without a
// window manager and the app state's two helper-window flags.
#pragma once

#include "state_management/observable_state.hpp"
#include "widgets/navigation_controls.hpp"
#include "window/window_control.hpp"

namespace gallery {

// Gives pages inert objects to pass where a widget wants a window control or the helper windows'
// state. The window control ignores every request and reports neither maximized nor minimized,
// while the flags object answers from plain fields that a page sets itself.
class StillWindowControl final : public smoke_manager::WindowControl {
 public:
  using WindowControl::WindowControl;
  void startDrag() override {}
  void startResize(Qt::Edges) override {}
  void maximize() override {}
  void unmaximize() override {}
  void minimize() override {}
  void restore() override {}
  bool isMaximized() const override { return false; }
  bool isMinimized() const override { return false; }
  void close() override {}
};

class HelperWindowFlags final : public smoke_manager::ObservableState {
 public:
  using ObservableState::ObservableState;
  bool modbusHelperOpen = false;
  bool smokeConfiguratorOpen = false;
  bool changingIpAddress = false;

  // The lambdas capture this and read the fields when called, so the object must outlive the
  // struct's users. Assigning a field notifies nobody by itself.
  smoke_manager::HelperWindows windows() {
    return {.state = this,
            .modbusHelperOpen = [this] { return modbusHelperOpen; },
            .openModbusHelper = [] {},
            .smokeConfiguratorOpen = [this] { return smokeConfiguratorOpen; },
            .openSmokeConfigurator = [] {},
            .changingIpAddress = [this] { return changingIpAddress; }};
  }
};

}  // namespace gallery
