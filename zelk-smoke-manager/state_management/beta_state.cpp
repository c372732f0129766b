#include "state_management/beta_state.hpp"

#include <QPointer>

#include "os/utils.hpp"

namespace smoke_manager {

namespace {

const QString allowed_name = QStringLiteral("BetaAllowed");
const QString enabled_name = QStringLiteral("BetaEnabled");

QCoro::Task<> updateIfAvailable(std::shared_ptr<Updater> updater, std::shared_ptr<Logger> logger,
                                BetaState::ExitAction exit_action) {
  if (!co_await updater->isUpdateAvailable()) co_return;
  if (auto started = updater->updateApp(); !started) {
    if (logger) logger->error(QStringLiteral("Cannot start the update"), started.error());
    co_return;
  }
  if (exit_action) exit_action(0);
}

}  // namespace

BetaState::BetaState(std::shared_ptr<Registry> registry, std::shared_ptr<Updater> updater,
                     std::shared_ptr<Logger> logger, ExitAction exit_action, QObject* parent)
    : ObservableState(parent),
      registry_(std::move(registry)),
      updater_(std::move(updater)),
      logger_(std::move(logger)),
      exit_action_(std::move(exit_action)) {}

bool BetaState::readFlag(const QString& name) const {
  const auto value = registry_->readValue(appRegistryKey, name);
  return value.has_value() && isTrueText(*value);
}

bool BetaState::betaAllowed() const { return readFlag(allowed_name); }
bool BetaState::betaEnabled() const { return readFlag(enabled_name); }

void BetaState::setBetaEnabled(bool enabled) {
  const RegistryValue wanted{enabled_name, RegistryValueType::string,
                             enabled ? QStringLiteral("True") : QStringLiteral("False")};
  const auto present = registry_->readValue(appRegistryKey, enabled_name);
  if (!present) {
    // The key is made at every start; without it the switch changes nothing.
    if (logger_) logger_->warning(QStringLiteral("Cannot open the app's registry key: ") + present.error().message);
    return;
  }
  if (*present && **present == wanted) return;
  if (*present) {
    if (auto deleted = registry_->deleteValue(appRegistryKey, enabled_name); !deleted && logger_) {
      logger_->warning(QStringLiteral("Cannot delete BetaEnabled: ") + deleted.error().message);
    }
  }
  if (auto written = registry_->writeValue(appRegistryKey, wanted); !written) {
    if (logger_) logger_->warning(QStringLiteral("Cannot write BetaEnabled: ") + written.error().message);
    return;
  }
  notifyListeners();
  if (updater_) updateIfAvailable(updater_, logger_, exit_action_);
}

}  // namespace smoke_manager
