/*
 * Collects one reading of the central unit through a chain of separate exchanges, and probes
 * stations for the one at which that unit answers. Each result is stored only when its exchange
 * succeeded, so a failed one leaves a gap and the chain goes on. A serial connection stops after
 * type and version; a network connection continues with address, settings, bus status and the
 * stored configuration. The type from the first exchange decides later whether the configuration
 * head is checked.
 */
#include "zelk/central_unit_info.hpp"

#include "zelk/nq8_config_reader.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace smoke_manager {

namespace {

constexpr int central_station_param = 1;

// Failures that only say nobody answered there: the scan goes on.
bool passesOver(ZelkCommunicationError error) {
  using enum ZelkCommunicationError;
  return error == silent || error == doubleAddressing || error == invalidReply || error == invalidValue ||
         error == unknownCentralZelkAddr;
}

}  // namespace

QCoro::Task<CentralUnitReading> _handleReadCentralUnitInfo(zelk_client::Zelk& zelk,
                                                           std::shared_ptr<Nq8Config> nq8Config) {
  CentralUnitReading reading;
  CentralUnitInfo& info = reading.info;
  reading.nq8Config = nq8Config;

  auto central = co_await zelk.getCentralUnit();
  if (central) {
    info.deviceType = central->first;
    info.version = central->second;
  }

  if (const auto* serial = std::get_if<zelk_client::SerialConnectionConfig>(&zelk.config())) {
    info.stringFields[CentralUnitField::baudrate] = QString::number(serial->baudrate);
    info.stringFields[CentralUnitField::comPort] = serial->serialPort;
    // On a serial connection the configuration is not checked against the unit: the given one is
    // passed on as it came.
    if (nq8Config) info.nq8Config = *nq8Config;
    co_return reading;
  }

  const auto& network = std::get<zelk_client::NetworkConnectionConfig>(zelk.config());
  info.isNetworkConnection = true;
  info.stringFields[CentralUnitField::ipAddress] = network.ipAddress;

  std::optional<int> station;
  auto address = co_await zelk.centralEepromRead(central_station_param);
  // The shift and the mask keep bits 8 to 13, so the station lies in 0 to 63: a word of 0x0500
  // gives 5.
  if (address) station = (*address >> 8) & 0x3F;

  auto baudrate = co_await zelk_client::readCentralUnitBaudrate(zelk);
  if (baudrate) info.stringFields[CentralUnitField::baudrate] = QString::number(*baudrate);
  auto mac = co_await zelk_client::readCentralUnitMacAddress(zelk);
  if (mac) info.stringFields[CentralUnitField::macAddress] = *mac;
  auto current = co_await zelk_client::readCentralUnitBusCurrent(zelk);
  if (current) info.stringFields[CentralUnitField::busCurrent] = *current;

  auto status = co_await zelk.readBusStatus();
  if (status) {
    info.boolFields[CentralUnitField::doubleAddressing] = status->doubleAddressing;
    info.boolFields[CentralUnitField::shortedToGround] = status->shortedToGround;
    info.boolFields[CentralUnitField::shortedToAC] = status->shortedToAC;
    info.boolFields[CentralUnitField::shortedToDC] = status->shortedToDC;
  }

  if (info.deviceType && *info.deviceType == ZelkDeviceType(zelk_client::KnownDeviceType::nq8)) {
    // For any other type, or an unread one, the reading keeps the pointer it was given at the
    // start.
    reading.nq8Config = co_await checkNq8ConfigHead(zelk, nq8Config);
  }
  if (reading.nq8Config) info.nq8Config = *reading.nq8Config;
  auto dhcp = co_await zelk_client::readDhcpActive(zelk);
  if (dhcp) info.dhcpActive = *dhcp;

  if (station) {
    std::optional<zelk_client::PresumedDevice> presumed;
    // A missing version becomes a default one, but without a type nothing is presumed about the
    // device.
    if (info.deviceType) presumed = zelk_client::PresumedDevice{*info.deviceType, info.version.value_or(Version{})};
    info.centralAddress = ModuleIdentifier(*station, 0, std::nullopt, presumed);
  }
  co_return reading;
}

QCoro::Task<std::optional<int>> _scanForCentralZelkAddr(zelk_client::Zelk& zelk, std::vector<int> stations) {
  for (int station : stations) {
    auto found = co_await zelk.scanCentralUnitZelkAddr(0, station);
    if (found && *found) co_return station;
    // A failure that is not tied to one station ends the scan. The caller gets the same empty
    // answer as when no station matched.
    if (!found && !passesOver(found.error())) co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace smoke_manager
