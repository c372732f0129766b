// What the loop worker knows of the central unit of its bus, and the
// smoke-control configuration that the configurable central unit keeps.
// Plain values: every message between workers carries a copy.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "zelk/types.hpp"

namespace smoke_manager {

enum class CentralUnitField {
  comPort,
  baudrate,
  ipAddress,
  macAddress,
  busCurrent,
  zelkAddress,
  shortedToDC,
  shortedToAC,
  shortedToGround,
  doubleAddressing,
};
ZELK_SM_ENUM_TEXT(CentralUnitField, "comPort", "baudrate", "ipAddress", "macAddress", "busCurrent", "zelkAddress",
                  "shortedToDC", "shortedToAC", "shortedToGround", "doubleAddressing");

enum class Nq8ConfigType { none, simple, smokeEdit, smokeConfig };
ZELK_SM_ENUM_TEXT(Nq8ConfigType, "none", "simple", "smokeEdit", "smokeConfig");

// A module address as (group, station).
using GroupStation = std::pair<int, int>;

struct Nq8Config {
  Nq8ConfigType configType = Nq8ConfigType::none;
  std::optional<QString> projectName;
  std::optional<std::int64_t> checksum;
  std::optional<int> nextComListParam;
  // Used as a stack: the last one added is read next.
  std::vector<int> userLogicParams;
  std::map<int, std::set<GroupStation>> fireCellDamperModules;
  std::map<int, std::set<GroupStation>> ioModulesByNumber;
  std::set<GroupStation> userLogicModules;
  bool failedToFinish = false;
  bool runFlag = false;
  // User-logic entries already read: they are never read or pushed again,
  // so entries that link to themselves or in a circle end the reading.
  std::set<int> readUserLogicParams;

  // Completely read, or stopped by a failed read.
  bool finishedReading() const;
  std::set<GroupStation> damperModules() const;
  // Input/output modules that are not damper modules too.
  std::set<GroupStation> ioModules() const;

  // Whether the screens must redraw; none is a missing configuration.
  static bool isDifferent(const Nq8Config* a, const Nq8Config* b);
  static bool isDifferent(const std::optional<Nq8Config>& a, const std::optional<Nq8Config>& b) {
    return isDifferent(a ? &*a : nullptr, b ? &*b : nullptr);
  }
};

struct CentralUnitInfo {
  std::optional<ZelkDeviceType> deviceType;
  std::optional<Version> version;
  bool isNetworkConnection = false;
  std::optional<ModuleIdentifier> centralAddress;
  std::map<CentralUnitField, QString> stringFields;
  std::map<CentralUnitField, bool> boolFields;
  std::optional<Nq8Config> nq8Config;
  bool dhcpActive = false;
};

// Stands for the central unit wherever a target is either a module or the
// central unit. It has no fields, so every value of it is the same one.
struct CurrentCentralUnit {
  friend bool operator==(const CurrentCentralUnit&, const CurrentCentralUnit&) { return true; }
  friend bool operator<(const CurrentCentralUnit&, const CurrentCentralUnit&) { return false; }
};

}  // namespace smoke_manager
