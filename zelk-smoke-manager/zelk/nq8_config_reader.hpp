// Reads the smoke-control configuration that the configurable central unit
// keeps in its EEPROM: the head check and the two lists, one entry a step.
// Every read is a central-unit EEPROM read; a failed read gives no value.
// Nothing is written to the central unit.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "zelk/central_unit_types.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// Bit 0 of parameter 65; none when the read fails.
QCoro::Task<std::optional<bool>> readNq8RunFlag(zelk_client::Zelk& zelk);

// The configuration stored now, or none. An unchanged head gives back the
// current object itself (with the new run flag), so its reading resumes.
QCoro::Task<std::shared_ptr<Nq8Config>> checkNq8ConfigHead(zelk_client::Zelk& zelk,
                                                           std::shared_ptr<Nq8Config> current);

// Parameters 264 to 270, two characters each, up to the first zero byte;
// none when a read fails.
QCoro::Task<std::optional<QString>> readNq8ConfigProjectName(zelk_client::Zelk& zelk);

// One communication-list entry while that list lasts, else one user-logic
// entry; changes the configuration in place.
QCoro::Task<void> readNq8ConfigPart(zelk_client::Zelk& zelk, Nq8Config& config);
QCoro::Task<void> readComListEntry(zelk_client::Zelk& zelk, Nq8Config& config);
QCoro::Task<void> readUserLogicEntry(zelk_client::Zelk& zelk, Nq8Config& config);

}  // namespace smoke_manager
