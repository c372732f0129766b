/*
 * Turns the search state into what the result table shows: cell texts, status bits, blinking,
 * function test outcomes, change times and the columns themselves. The functions keep nothing
 * between calls; those for a cell or row look the result up by its id in the state each time. A
 * reading can be a value, a communication error or absent, and the cell functions keep these three
 * apart. _getTextValue chooses the rule for a text cell and leaves the watchdog and fire cell
 * columns to their own helpers.
 */
#include "widgets/search/search_result_values.hpp"

#include <QStringList>

#include <algorithm>
#include <set>

#include "state_management/zelk_state.hpp"
#include "zelk/constants.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

// For a column that has no meaning for the module, as opposed to notReadYet, where a reading may
// still come.
ValidCellContent notApplicable() { return {.text = notApplicableText, .emphasis = CellContentEmphasis::deemphasized}; }
// No text: "(not read yet)", in the grey of secondary table texts.
ValidCellContent notReadYet() { return {.text = std::nullopt, .emphasis = CellContentEmphasis::deemphasized}; }

const ModuleIdentifier& identifierOfResult(const SearchResult& result) { return identifierOf(result); }

// The type comes from the identifier, not from the device reading in found.device, so the two can
// differ.
OptionalDeviceType presumedType(const ModuleIdentifier& identifier) {
  if (!identifier.presumedDevice) return std::nullopt;
  return identifier.presumedDevice->deviceType;
}

// Works on the stored text without parsing it: "0" gives "None", "1" gives "1 second" and "30"
// gives "30 seconds". A communication error is passed on as the cell's value.
CellValue watchdogText(const FoundSearchResult& found) {
  const auto stored = found.paramFieldValues.find(ParameterField::watchdog);
  if (stored == found.paramFieldValues.end()) return notReadYet();
  if (const auto* error = std::get_if<ZelkCommunicationError>(&stored->second)) return *error;
  // The error case has returned above, so std::get relies on text being the only other thing the
  // variant holds; it would throw otherwise.
  const QString& seconds = std::get<QString>(stored->second);
  if (seconds == QStringLiteral("0")) {
    // A damper without a watchdog does not close when the bus goes quiet.
    const bool damper = getModuleKind(found.device.deviceType) == ModuleKind::Damper;
    return ValidCellContent{.text = QStringLiteral("None"),
                            .emphasis = damper ? CellContentEmphasis::warning : CellContentEmphasis::normal};
  }
  if (seconds == QStringLiteral("1")) return ValidCellContent::normal(QStringLiteral("1 second"));
  return ValidCellContent::normal(seconds + QStringLiteral(" seconds"));
}

// The fire cells (ascending) whose set holds the address.
std::set<int> cellsHolding(const std::map<int, std::set<GroupStation>>& cells, GroupStation address) {
  std::set<int> found;
  for (const auto& [cell, modules] : cells) {
    // A module may belong to several cells, so the loop goes on after a match.
    if (modules.contains(address)) found.insert(cell);
  }
  return found;
}

// Compares where the configuration lists the address with the kind of module found there. Being
// listed in the wrong place, or a damper not being listed, gives a warning with a tooltip.
CellValue fireCellText(const ZelkState& state, const FoundSearchResult& found) {
  const auto& info = state.centralUnitInfo();
  if (!info || !info->nq8Config) {
    return ValidCellContent{.text = QStringLiteral("Unknown"), .emphasis = CellContentEmphasis::deemphasized};
  }
  const Nq8Config& config = *info->nq8Config;
  // Must come before the membership tests, as a module not yet reached in a half-read
  // configuration would look as if it were not listed.
  if (!config.finishedReading()) return notReadYet();

  const GroupStation address{found.identifier.groupAddress, found.identifier.stationAddress};
  const std::set<int> dampers = cellsHolding(config.fireCellDamperModules, address);
  const std::set<int> ios = cellsHolding(config.ioModulesByNumber, address);
  const bool in_dampers = !dampers.empty();
  const bool in_ios = !ios.empty();
  const bool in_others = config.userLogicModules.contains(address);

  QString cells;
  // Number 0 among the IO modules stands for all cells and replaces the list of numbers, even if
  // the address is also listed under others.
  if (ios.contains(0)) {
    cells = QStringLiteral("All");
  } else {
    // The set merges both lists without duplicates and in ascending order: dampers {2, 5} and IO
    // {5, 7} give "2, 5, 7".
    std::set<int> all = dampers;
    all.insert(ios.begin(), ios.end());
    QStringList numbers;
    for (const int cell : all) numbers << QString::number(cell);
    cells = numbers.join(QStringLiteral(", "));
  }
  const auto plain = [](const QString& text) { return ValidCellContent::normal(text); };
  const auto warned = [](const QString& text, const QString& tooltip) {
    return ValidCellContent{.text = text + QStringLiteral(" (i)"),
                            .emphasis = CellContentEmphasis::warning,
                            .tooltip = tooltip};
  };

  switch (getModuleKind(found.device.deviceType)) {
    case ModuleKind::Damper:
      // Only the damper list counts for a damper. One listed solely as an IO module still reads
      // "Not in config (i)".
      if (in_dampers) return plain(cells);
      return ValidCellContent{.text = QStringLiteral("Not in config (i)"),
                              .emphasis = CellContentEmphasis::warning,
                              .tooltip = fireCellTooltipDamperNotInConfig};
    case ModuleKind::IO:
      // An IO module in both lists skips this line and gets the warning below with all its cells,
      // so damper cell 2 and IO cell 4 give "2, 4 (i)".
      if (!in_dampers && in_ios) return plain(cells);
      if (in_dampers) return warned(cells, fireCellTooltipIoAsDamper);
      // User logic modules have no cell number to show, hence the plain "In config".
      return plain(in_others ? QStringLiteral("In config") : QStringLiteral("Not in config"));
    case ModuleKind::Unknown:
      // With the kind unknown there is nothing to hold the listing against, so no warning is
      // given.
      if (in_dampers || in_ios) return plain(cells);
      return plain(in_others ? QStringLiteral("In config") : QStringLiteral("Not in config"));
    case ModuleKind::General:
      // Here being listed at all is the odd case, and being absent is the normal one.
      if (in_dampers || in_ios) return warned(cells, fireCellTooltipShouldNotBeInConfig);
      if (in_others) return warned(QStringLiteral("In config"), fireCellTooltipShouldNotBeInConfig);
      return notApplicable();
  }
  return notApplicable();
}

// An empty optional means that the bit has not been read; a stored error is returned as a value.
std::optional<StatusBitValue> storedBit(const FoundSearchResult& found, const StatusBit& bit) {
  const auto stored = found.statusBitValues.find(bit);
  if (stored == found.statusBitValues.end()) return std::nullopt;
  return stored->second;
}

// A bit that has been read as set; an error or no reading is not.
bool readsSet(const FoundSearchResult& found, const StatusBit& bit) {
  const auto value = storedBit(found, bit);
  return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

// Not the opposite of readsSet: for an error or a missing reading both are false.
bool readsClear(const FoundSearchResult& found, const StatusBit& bit) {
  const auto value = storedBit(found, bit);
  return value && std::holds_alternative<bool>(*value) && !std::get<bool>(*value);
}

}  // namespace

// The order of the checks matters: support for the field is tested before looking for a reading,
// so an unsupported field shows as not applicable and not as waiting to be read.
CellValue _getTextValue(const ZelkState& state, const SearchResultId& id, TextColumn column) {
  const SearchResult* result = state.getSearchResult(id);
  if (result == nullptr) return notApplicable();
  const FoundSearchResult* found = std::get_if<FoundSearchResult>(result);
  const OptionalDeviceType type = found != nullptr ? found->device.deviceType : std::nullopt;
  const std::optional<ParameterField> field = textColumnToParameterField(column);
  if (field && !moduleSupportsParamField(type, *field)) return notApplicable();

  // The address is the one column that reads the same for found and double-addressed results, so
  // it uses the identifier of either.
  if (column == TextColumn::address) return ValidCellContent::normal(stIdToAddressStr(identifierOfResult(*result)));
  if (column == TextColumn::product) {
    // A double-addressed result has no single device; the product cell carries that error and the
    // remaining columns are not applicable.
    if (found == nullptr) return ZelkCommunicationError::doubleAddressing;
    return ValidCellContent::product(found->device.deviceType, found->device.variant, found->device.option);
  }
  if (found == nullptr) return notApplicable();
  // The watchdog is a parameter field too, so it has to be handled before the general branch,
  // which would show the bare number without its unit.
  if (column == TextColumn::watchdog) return watchdogText(*found);
  if (column == TextColumn::fireCell) return fireCellText(state, *found);
  if (field) {
    const auto stored = found->paramFieldValues.find(*field);
    if (stored == found->paramFieldValues.end()) return notReadYet();
    if (const auto* error = std::get_if<ZelkCommunicationError>(&stored->second)) return *error;
    return ValidCellContent::normal(std::get<QString>(stored->second));
  }
  return notReadYet();
}

// An empty optional means not read yet. Results that are not found or cannot have status bits give
// false instead, so their cells do not look as if a reading were pending.
StatusBitCellValue _getStatusValue(const ZelkState& state, const SearchResultId& id, PrimaryStatusBit bit) {
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  if (found == nullptr) return std::optional<bool>(false);
  if (!isStatusBitCompatible(presumedType(found->identifier))) return std::optional<bool>(false);
  const auto value = storedBit(*found, bit);
  if (!value) return std::optional<bool>{};
  if (const auto* error = std::get_if<ZelkCommunicationError>(&*value)) return *error;
  return std::optional<bool>(std::get<bool>(*value));
}

bool searchResultIsIdentifying(const ZelkState& state, const SearchResultId& id) {
  // Either source is enough: the app's own identify request, or the module's bit having been read
  // as set.
  if (state.identifyingModule() == id) return true;
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  return found != nullptr && readsSet(*found, ExtendedStatusBit::isIdentifying);
}

// A running test comes first and hides any earlier outcome. After that the outcome is shown only
// for a limited time from functionTestChangedAt.
std::optional<FunctionTestStatus> searchResultFunctionTestStatus(const ZelkState& state, const SearchResultId& id) {
  const std::vector<SearchResultId> testing = state.functionTestingModules();
  if (std::find(testing.begin(), testing.end(), id) != testing.end()) return FunctionTestStatus::isRunning;
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  if (found == nullptr || !found->functionTestChangedAt) return std::nullopt;
  // The comparison is strict, so an outcome exactly as old as the limit is still shown.
  if (clock().now() - *found->functionTestChangedAt > functionTestResultShownFor) return std::nullopt;
  // Both error bits must have been read as clear. If damper1Error reads false and damper2Error is
  // missing or an error, the result is wasUnsuccessful.
  const bool clear = readsClear(*found, PrimaryStatusBit::damper1Error) && readsClear(*found, PrimaryStatusBit::damper2Error);
  return clear ? FunctionTestStatus::wasSuccessful : FunctionTestStatus::wasUnsuccessful;
}

// Says whether this row takes part in status reading at all, not whether a bit has arrived.
bool searchResultIsStatusUpdating(const ZelkState& state, const SearchResultId& id) {
  if (state.statusBitMode() == StatusBitMode::disabled) return false;
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  return found != nullptr && isStatusBitCompatible(presumedType(found->identifier));
}

std::optional<TimePoint> searchResultCellChangeTime(const ZelkState& state, const SearchResultId& id,
                                                    TextColumn column) {
  const SearchResult* result = state.getSearchResult(id);
  if (result == nullptr) return std::nullopt;
  // All columns of a double-addressed result share the time at which the doubling was detected.
  if (const auto* doubled = std::get_if<DoubleAddressedSearchResult>(result)) return doubled->detectedAt;
  const auto& found = std::get<FoundSearchResult>(*result);
  if (column == TextColumn::product) return found.deviceReadAt;
  // A column without a parameter field, or a field with no recorded reading time, falls through to
  // no time.
  if (const auto field = textColumnToParameterField(column)) {
    const auto read = found.paramFieldReadAt.find(*field);
    if (read != found.paramFieldReadAt.end()) return read->second;
  }
  return std::nullopt;
}

std::vector<TextColumn> searchResultTextColumns(const ZelkState& state) {
  std::vector<TextColumn> columns{TextColumn::address, TextColumn::product};
  std::vector<TextColumn> fields;
  for (const ParameterField field : state.parameterFields()) fields.push_back(parameterFieldToTextColumn(field));
  // std::unique removes only neighbouring duplicates, so the sort must come first. It also puts
  // the columns in enum order, whatever the order of the fields in the state.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  columns.insert(columns.end(), fields.begin(), fields.end());
  const auto& info = state.centralUnitInfo();
  // The fire cell column is added last, and only for an nq8 central.
  if (info && info->deviceType == ZelkDeviceType(zelk_client::KnownDeviceType::nq8)) {
    columns.push_back(TextColumn::fireCell);
  }
  return columns;
}

std::vector<PrimaryStatusBit> searchResultStatusBitColumns(const ZelkState& state) {
  switch (state.statusBitMode()) {
    case StatusBitMode::disabled: return {};
    case StatusBitMode::auto_: return state.statusBits();
    case StatusBitMode::all: {
      std::vector<PrimaryStatusBit> all;
      // Walks the enum by number from 0 to damper2Error. This needs the values to be contiguous
      // and damper2Error to be the last; a bit added after it would be left out.
      for (int bit = 0; bit <= static_cast<int>(PrimaryStatusBit::damper2Error); ++bit) {
        all.push_back(static_cast<PrimaryStatusBit>(bit));
      }
      return all;
    }
  }
  return {};
}

}  // namespace smoke_manager
