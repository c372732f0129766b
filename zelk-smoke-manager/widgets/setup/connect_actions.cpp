/*
 * Wraps the controller's connect, disconnect, central unit and address calls in plain functions,
 * each passing its arguments straight on.
 */
#include "widgets/setup/connect_actions.hpp"

#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

ConnectActions connectActionsFor(ZelkController& controller) {
  // The calls hold this bare pointer, so the controller must outlive the returned actions and
  // their copies.
  ZelkController* c = &controller;
  return {
      .netConnect = [c](const QString& ipAddress, int port) { c->netConnect(ipAddress, port); },
      .serialConnect = [c](const QString& serialPort, int baudrate) { c->serialConnect(serialPort, baudrate); },
      .disconnect = [c] { c->disconnect(); },
      .readCentralUnitInfo = [c] { c->readCentralUnitInfo(); },
      .openCentralUnitDff = [c] { c->openCentralUnitDff(); },
      .closeCentralUnitDff = [c] { c->closeCentralUnitDff(); },
      .changeIpAddress = [c](const QString& newIpAddress) { c->changeIpAddress(newIpAddress); },
  };
}

}  // namespace smoke_manager
