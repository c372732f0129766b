// The inputs of the connection form and the saved IP addresses.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "os/settings_store.hpp"
#include "state_management/observable_state.hpp"
#include "state_management/settings_state.hpp"
#include "zelk/types.hpp"

namespace smoke_manager {

inline constexpr int max_saved_ip_addresses = 5;
inline const QString default_port_text = QStringLiteral("1024");

class ConnectionFormState : public ObservableState {
  Q_OBJECT

 public:
  ConnectionFormState(SettingsState& settings, std::shared_ptr<SettingsStore> store, QObject* parent = nullptr);

  ConnectionMode connectionMode() const { return connectionMode_; }
  void setConnectionMode(ConnectionMode mode) { setIfChanged(connectionMode_, mode); }
  const std::optional<QString>& serialPort() const { return serialPort_; }
  void setSerialPort(std::optional<QString> port) { setIfChanged(serialPort_, std::move(port)); }
  const std::optional<QString>& ipAddress() const { return ipAddress_; }
  void setIpAddress(std::optional<QString> address) { setIfChanged(ipAddress_, std::move(address)); }
  const QString& port() const { return port_; }
  void setPort(QString port) { setIfChanged(port_, std::move(port)); }
  int baudrate() const { return baudrate_; }
  void setBaudrate(int baudrate) { setIfChanged(baudrate_, baudrate); }

  bool isValid() const;
  static bool isValidBaudrate(int baudrate);

  // Puts the address first in the saved list, without a duplicate, and
  // keeps at most five.
  void addSavedIpAddress(const QString& address);
  const QStringList& savedIpAddresses() const { return savedIpAddresses_; }

  // Stops listening to the settings, then drops its own listeners.
  void dispose();

 private:
  void _handleSettingsChange();

  ConnectionMode connectionMode_ = ConnectionMode::net;
  std::optional<QString> serialPort_;
  std::optional<QString> ipAddress_;
  QString port_ = default_port_text;
  int baudrate_ = 4800;
  SettingsState& settings_;
  std::shared_ptr<SettingsStore> store_;
  QStringList savedIpAddresses_;
};

}  // namespace smoke_manager
