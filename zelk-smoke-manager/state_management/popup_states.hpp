// The open flags of the dialogs that lie over the screens, and the
// feature-flag holder. Open and close notify every time, also when the flag
// had that value already.
#pragma once

#include "os/dff_types.hpp"
#include "os/registry.hpp"
#include "state_management/observable_state.hpp"

namespace smoke_manager {

class OpenFlagState : public ObservableState {
  Q_OBJECT

 public:
  using ObservableState::ObservableState;
  bool isOpen() const { return open_; }
  void close() { setOpen(false); }

 protected:
  void setOpen(bool open) {
    open_ = open;
    notifyListeners();
  }

 private:
  bool open_ = false;
};

class UploadCfgState final : public OpenFlagState {
  Q_OBJECT
 public:
  using OpenFlagState::OpenFlagState;
  void open() { setOpen(true); }
};

class ConfirmResetDetectorsState final : public OpenFlagState {
  Q_OBJECT
 public:
  using OpenFlagState::OpenFlagState;
  void open() { setOpen(true); }
};

// The set-watchdog overlay starts without an old status, progress or error.
class SetWatchdogState final : public OpenFlagState {
  Q_OBJECT
 public:
  using OpenFlagState::OpenFlagState;

  template <typename Controller>
  void open(Controller& controller) {
    NotifyScope scope(*this);
    setOpen(true);
    controller.clearSetWatchdogState();
  }
};

// The change-log popup is open on the first start after an installation:
// the first-start marker is read once, then set.
class ChangelogPopupState final : public OpenFlagState {
  Q_OBJECT
 public:
  explicit ChangelogPopupState(Registry& registry, QObject* parent = nullptr);
};

// Why the add-DFF overlay is shown; closed hides it.
class AddDffState final : public ObservableState {
  Q_OBJECT
 public:
  using ObservableState::ObservableState;
  OpenReason openReason() const { return open_reason_; }
  void setOpenReason(OpenReason reason) { setIfChanged(open_reason_, reason); }

 private:
  OpenReason open_reason_ = OpenReason::closed;
};

// Offered like the other objects; nothing reads it yet.
class FeatureFlagState final : public ObservableState {
  Q_OBJECT
 public:
  using ObservableState::ObservableState;
};

}  // namespace smoke_manager
