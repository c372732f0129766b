#include "state_management/connection_form_state.hpp"

#include <array>

#include "input/text_validators.hpp"

namespace smoke_manager {

namespace {

const QString saved_addresses_key = QStringLiteral("previousIpAddresses");
const QStringList default_saved_addresses{QStringLiteral("192.168.0.234")};
constexpr std::array valid_baudrates{300, 600, 1200, 2400, 4800, 9600, 19200};

}  // namespace

ConnectionFormState::ConnectionFormState(SettingsState& settings, std::shared_ptr<SettingsStore> store, QObject* parent)
    : ObservableState(parent),
      settings_(settings),
      store_(std::move(store)),
      savedIpAddresses_(store_->getStringList(saved_addresses_key).value_or(default_saved_addresses)) {
  connect(&settings_, &SettingsState::changed, this, &ConnectionFormState::_handleSettingsChange);
}

bool ConnectionFormState::isValidBaudrate(int baudrate) {
  return std::find(valid_baudrates.begin(), valid_baudrates.end(), baudrate) != valid_baudrates.end();
}

bool ConnectionFormState::isValid() const {
  switch (connectionMode_) {
    case ConnectionMode::net: return isValidIpAddress(ipAddress_) && isValidPort(port_);
    case ConnectionMode::serialPort: return isValidSerialPort(serialPort_) && isValidBaudrate(baudrate_);
  }
  return false;
}

void ConnectionFormState::addSavedIpAddress(const QString& address) {
  savedIpAddresses_.removeOne(address);
  savedIpAddresses_.prepend(address);
  while (savedIpAddresses_.size() > max_saved_ip_addresses) savedIpAddresses_.removeLast();
  notifyListeners();
  store_->setStringList(saved_addresses_key, savedIpAddresses_);
}

void ConnectionFormState::dispose() {
  disconnect(&settings_, nullptr, this, nullptr);
  disconnect(this, &ConnectionFormState::changed, nullptr, nullptr);
}

void ConnectionFormState::_handleSettingsChange() {
  if (!settings_.zelkNetPortEnabled() && port_ != default_port_text) {
    port_ = default_port_text;
    notifyListeners();
  }
}

}  // namespace smoke_manager
