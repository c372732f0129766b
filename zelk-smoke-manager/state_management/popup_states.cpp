#include "state_management/popup_states.hpp"

#include "os/utils.hpp"

namespace smoke_manager {

ChangelogPopupState::ChangelogPopupState(Registry& registry, QObject* parent) : OpenFlagState(parent) {
  // A marker that cannot be read counts as a first start: the change log
  // shows once too often rather than never.
  const RegistryResult<bool> started = getStartedSiceLastInstall(registry);
  if (!(started && *started)) setOpen(true);
  (void)setStartedSinceLastInstall(registry);
}

}  // namespace smoke_manager
