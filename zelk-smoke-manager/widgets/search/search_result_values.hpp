// What the module table shows of a search result: the text of each column
// (with the fire-cell column that compares the module with the stored
// smoke-control configuration), the status bits, and the row's indicators.
#pragma once

#include <optional>
#include <vector>

#include "widgets/module_table/cell_content.hpp"

namespace smoke_manager {

class ZelkState;

// How long a finished function test keeps its mark in the row.
inline constexpr auto functionTestResultShownFor = std::chrono::seconds{10};

inline const QString fireCellTooltipDamperNotInConfig = QStringLiteral(
    "This damper module is not included in the smoke control configuration. The configuration needs to be updated "
    "via the ZK:VORQAN or ZELK Zazir Irurud.");
inline const QString fireCellTooltipIoAsDamper = QStringLiteral(
    "This I/O module is in the smoke config as a damper module. Either this module has the wrong address or the "
    "smoke control configuration needs to be updated.");
inline const QString fireCellTooltipShouldNotBeInConfig = QStringLiteral(
    "This module is in the smoke config but should not be. Either this module has the wrong address or the smoke "
    "control configuration needs to be updated.");

CellValue _getTextValue(const ZelkState& state, const SearchResultId& id, TextColumn column);
StatusBitCellValue _getStatusValue(const ZelkState& state, const SearchResultId& id, PrimaryStatusBit bit);

// The row indicators and times of the search table.
bool searchResultIsIdentifying(const ZelkState& state, const SearchResultId& id);
std::optional<FunctionTestStatus> searchResultFunctionTestStatus(const ZelkState& state, const SearchResultId& id);
bool searchResultIsStatusUpdating(const ZelkState& state, const SearchResultId& id);
std::optional<TimePoint> searchResultCellChangeTime(const ZelkState& state, const SearchResultId& id,
                                                    TextColumn column);

// The columns of the search table: address and product, the shown fields
// in column order, then the fire cell with an NQ8 central unit.
std::vector<TextColumn> searchResultTextColumns(const ZelkState& state);
// None while the status bits are disabled, the automatic set, or all 15.
std::vector<PrimaryStatusBit> searchResultStatusBitColumns(const ZelkState& state);

}  // namespace smoke_manager
