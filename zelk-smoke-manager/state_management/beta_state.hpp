// The two beta flags in the app's registry key. Every read goes to the
// registry, so the link worker's own BetaState sees the GUI's changes.
// Switching beta releases runs the update check, and ends the app once an
// update has started.
#pragma once

#include <functional>
#include <memory>

#include "os/log.hpp"
#include "os/registry.hpp"
#include "os/update.hpp"
#include "state_management/observable_state.hpp"

namespace smoke_manager {

class BetaState : public ObservableState {
  Q_OBJECT

 public:
  // Ends the app with the exit code.
  using ExitAction = std::function<void(int)>;

  // Without an updater (the link worker's) assigning only writes the flag.
  BetaState(std::shared_ptr<Registry> registry, std::shared_ptr<Updater> updater, std::shared_ptr<Logger> logger,
            ExitAction exit_action, QObject* parent = nullptr);
  // Only reads the flags.
  explicit BetaState(std::shared_ptr<Registry> registry, QObject* parent = nullptr)
      : BetaState(std::move(registry), nullptr, nullptr, nullptr, parent) {}

  // Beta releases may be offered on this computer.
  bool betaAllowed() const;
  bool betaEnabled() const;
  void setBetaEnabled(bool enabled);

 private:
  bool readFlag(const QString& name) const;

  std::shared_ptr<Registry> registry_;
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<Logger> logger_;
  ExitAction exit_action_;
};

}  // namespace smoke_manager
