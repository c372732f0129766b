/*
 * Answers questions about a configuration that is read piece by piece: whether reading is over,
 * which modules it names, and whether two states of it differ.
 */
#include "zelk/central_unit_types.hpp"

namespace smoke_manager {

bool Nq8Config::finishedReading() const {
  // Both kinds of pending work must be gone. A default configuration has neither, so it counts as
  // finished.
  if (!nextComListParam && userLogicParams.empty()) return true;
  return failedToFinish;
}

std::set<GroupStation> Nq8Config::damperModules() const {
  std::set<GroupStation> modules;
  for (const auto& [cell, cell_modules] : fireCellDamperModules) modules.insert(cell_modules.begin(), cell_modules.end());
  return modules;
}

std::set<GroupStation> Nq8Config::ioModules() const {
  std::set<GroupStation> modules = userLogicModules;
  for (const auto& [number, entry_modules] : ioModulesByNumber) modules.insert(entry_modules.begin(), entry_modules.end());
  // Dampers are taken out after both sources are merged, so a module listed in both roles counts
  // only as a damper.
  for (const GroupStation& damper : damperModules()) modules.erase(damper);
  return modules;
}

bool Nq8Config::isDifferent(const Nq8Config* a, const Nq8Config* b) {
  // Two null pointers are equal; one null against a configuration is a difference.
  if (a == nullptr || b == nullptr) return a != b;
  if (a == b) return false;
  return a->checksum != b->checksum || a->runFlag != b->runFlag || a->nextComListParam != b->nextComListParam ||
         a->configType != b->configType || a->projectName != b->projectName ||
         a->failedToFinish != b->failedToFinish || a->userLogicParams != b->userLogicParams ||
         a->fireCellDamperModules != b->fireCellDamperModules || a->ioModulesByNumber != b->ioModulesByNumber ||
         a->userLogicModules != b->userLogicModules;
}

}  // namespace smoke_manager
