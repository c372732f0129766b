// What the connect screen asks of the controller, as plain calls, so that
// the screen can be shown over a fake.
#pragma once

#include <QString>

#include <functional>

namespace smoke_manager {

class ZelkController;

struct ConnectActions {
  std::function<void(const QString& ipAddress, int port)> netConnect{};
  std::function<void(const QString& serialPort, int baudrate)> serialConnect{};
  std::function<void()> disconnect{};
  std::function<void()> readCentralUnitInfo{};
  std::function<void()> openCentralUnitDff{};
  std::function<void()> closeCentralUnitDff{};
  std::function<void(const QString& newIpAddress)> changeIpAddress{};
};

ConnectActions connectActionsFor(ZelkController& controller);

}  // namespace smoke_manager
