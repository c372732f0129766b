/*
 * Pins down the rules that decide what a module of a given device type can do, how its readings
 * and addresses are shown, and when ids, timestamps and central unit configurations count as
 * equal. No bus is involved: each test calls a function or builds a value and compares the result.
 * Many tests walk a local table and name the current row in a trace, so a failure points at its
 * row. A device type that was read but not recognised and a type that is absent are separate
 * inputs here; they share capabilities but differ in watchdog conversion.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zelk/central_unit_types.hpp"
#include "zelk/constants.hpp"
#include "zelk/types.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;
using zelk_client::UnknownDeviceType;

// Wraps an article text that matches no known type, so the result is a present but unrecognised
// device type. That is a different case from std::nullopt, which stands for no type at all.
OptionalDeviceType unknownType() {
  return ZelkDeviceType(std::make_shared<const UnknownDeviceType>(QStringLiteral("XYZ")));
}

// Fixes one row of capabilities per device type. Unknown and absent types answer yes to everything
// except the group bit, so their fields are still tried while the group bit is not assumed.
TEST(ModuleKinds, CapabilitiesByType) {
  // Columns as in the table: status bits, group bit, identify, reversed
  // identify, watchdog, moduleId/centralId, plc, serialNumber.
  struct Case {
    const char* name;
    OptionalDeviceType type;
    // Nine characters with a blank at index 4 for legibility. The checks therefore use indices 0
    // to 3 and 5 to 8, and a row without the blank would shift its last four answers.
    const char* answers;
    ModuleKind kind;
  } cases[] = {
      {"GZ3", KnownDeviceType::gz3, "yyyn nnnn", ModuleKind::General},
      {"GZ4", KnownDeviceType::gz4, "yyyn ynyn", ModuleKind::Damper},
      {"GZ5", KnownDeviceType::gz5, "yyyn yyyn", ModuleKind::Damper},
      {"GZ6", KnownDeviceType::gz6, "yyyy yyyy", ModuleKind::Damper},
      {"GV9", KnownDeviceType::gv9, "ynyn ynnn", ModuleKind::Damper},
      {"GV8", KnownDeviceType::gv8, "nynn yynn", ModuleKind::IO},
      {"P49", KnownDeviceType::p49, "nyyn yyyy", ModuleKind::IO},
      {"W26", KnownDeviceType::w26, "nnnn yynn", ModuleKind::IO},
      {"W38", KnownDeviceType::w38, "nnnn yynn", ModuleKind::IO},
      {"W63", KnownDeviceType::w63, "nnnn yynn", ModuleKind::IO},
      {"W91", KnownDeviceType::w91, "nnnn ynnn", ModuleKind::IO},
      {"W86", KnownDeviceType::w86, "nnnn nnnn", ModuleKind::IO},
      {"NQ8", KnownDeviceType::nq8, "nnnn nnnn", ModuleKind::General},
      {"P47", KnownDeviceType::p47, "nnnn nnnn", ModuleKind::General},
      {"NW6", KnownDeviceType::nw6, "nnnn nnnn", ModuleKind::General},
      {"NW7", KnownDeviceType::nw7, "nnnn nnnn", ModuleKind::General},
      {"Y64", KnownDeviceType::y64, "nnnn nnnn", ModuleKind::General},
      {"Y65", KnownDeviceType::y65, "nnnn nnnn", ModuleKind::General},
      {"J14", KnownDeviceType::j14, "nnnn nnnn", ModuleKind::General},
      {"J15", KnownDeviceType::j15, "nnnn nnnn", ModuleKind::General},
      {"J61", KnownDeviceType::j61, "nnnn nnnn", ModuleKind::General},
      {"U58", KnownDeviceType::u58, "nnnn nnnn", ModuleKind::General},
      {"unknown", unknownType(), "ynyy yyyy", ModuleKind::Unknown},
      {"none", std::nullopt, "ynyy yyyy", ModuleKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = c.answers;
    EXPECT_EQ(isStatusBitCompatible(c.type), a[0] == 'y');
    EXPECT_EQ(isGroupCompatible(c.type), a[1] == 'y');
    EXPECT_EQ(isIdentifyCompatible(c.type), a[2] == 'y');
    EXPECT_EQ(isReversedIdentifyCompatible(c.type), a[3] == 'y');
    EXPECT_EQ(moduleSupportsParamField(c.type, ParameterField::watchdog), a[5] == 'y');
    EXPECT_EQ(moduleSupportsParamField(c.type, ParameterField::moduleId), a[6] == 'y');
    // Module id and central id share one column, so a type supports both or neither. For W26,
    // "nnnn yynn" has y at index 6 and both are expected; for GZ4, "yyyn ynyn" has n there and
    // neither is.
    EXPECT_EQ(moduleSupportsParamField(c.type, ParameterField::centralId), a[6] == 'y');
    EXPECT_EQ(moduleSupportsParamField(c.type, ParameterField::plc), a[7] == 'y');
    EXPECT_EQ(moduleSupportsParamField(c.type, ParameterField::serialNumber), a[8] == 'y');
    // Firmware version has no column because it is expected for each row, including the unknown
    // and absent types.
    EXPECT_TRUE(moduleSupportsParamField(c.type, ParameterField::fwVersion));
    EXPECT_EQ(getModuleKind(c.type), c.kind);
  }
}

// The raw count means quarter seconds for W26, P49 and GV8 and whole seconds for GZ4 and NQ8. A
// raw 29 on a W26 gives 29 / 4 = 7.25, written without trailing zeros, as 12 gives "3". With no
// type the number passes through unchanged, while an unknown type is refused with invalidValue.
TEST(ModuleKinds, WatchdogValueToSeconds) {
  struct Case {
    const char* name;
    // Holds either a raw count or a communication error. An error is passed on for types that have
    // a conversion, but J14 turns even silent into invalidValue, so the type decides before the
    // reading does.
    WatchdogReading value;
    OptionalDeviceType type;
    ParamFieldValue seconds;
  } cases[] = {
      {"W26 10", std::int64_t{10}, KnownDeviceType::w26, QString("2.5")},
      {"W26 12", std::int64_t{12}, KnownDeviceType::w26, QString("3")},
      {"W26 0", std::int64_t{0}, KnownDeviceType::w26, QString("0")},
      {"W26 29", std::int64_t{29}, KnownDeviceType::w26, QString("7.25")},
      {"P49 1", std::int64_t{1}, KnownDeviceType::p49, QString("0.25")},
      {"GV8 255", std::int64_t{255}, KnownDeviceType::gv8, QString("63.75")},
      {"GZ4 10", std::int64_t{10}, KnownDeviceType::gz4, QString("10")},
      {"NQ8 10", std::int64_t{10}, KnownDeviceType::nq8, QString("10")},
      {"no type 10", std::int64_t{10}, std::nullopt, QString("10")},
      {"J14 10", std::int64_t{10}, KnownDeviceType::j14, ZelkCommunicationError::invalidValue},
      {"W86 10", std::int64_t{10}, KnownDeviceType::w86, ZelkCommunicationError::invalidValue},
      {"unknown 10", std::int64_t{10}, unknownType(), ZelkCommunicationError::invalidValue},
      {"W26 silent", ZelkCommunicationError::silent, KnownDeviceType::w26, ZelkCommunicationError::silent},
      {"GZ5 silent", ZelkCommunicationError::silent, KnownDeviceType::gz5, ZelkCommunicationError::silent},
      {"J14 silent", ZelkCommunicationError::silent, KnownDeviceType::j14, ZelkCommunicationError::invalidValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watchdogValueToSeconds(c.value, c.type), c.seconds);
  }
}

// The opposite direction: 5 seconds become 5 for types counting whole seconds and 5 * 4 = 20 for
// those counting quarters. Unlike the conversion to seconds, a missing type is refused here, so a
// value is not produced without knowing its unit.
TEST(ModuleKinds, WatchdogToParameterValue) {
  struct Case {
    OptionalDeviceType type;
    // Empty means that the conversion must fail with the error text checked below.
    std::optional<std::int64_t> value;
  } cases[] = {
      {KnownDeviceType::gz5, 5}, {KnownDeviceType::nq8, 5}, {KnownDeviceType::gz6, 5},
      {KnownDeviceType::gv8, 20}, {KnownDeviceType::w91, 20}, {KnownDeviceType::j14, std::nullopt},
      {unknownType(), std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The type is optional, so it is tested before being dereferenced for the trace.
    SCOPED_TRACE(c.type ? c.type->toString().toStdString() : "none");
    const auto value = watchdogToParameterValue(5, c.type);
    if (c.value) {
      EXPECT_EQ(value, *c.value);
    } else {
      // An assertion rather than an expectation, because error() may only be used once the result
      // is known to hold no value.
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error(), "Device does not support watchdog");
    }
  }
}

TEST(ModuleKinds, PartialParameterText) {
  // The presumed device supplies the type from which the watchdog unit is taken, so raw 10 becomes
  // "2.5" here. The identifier without a presumed device below leaves it at "10".
  const ModuleIdentifier w26(3, 0, std::nullopt, zelk_client::PresumedDevice{KnownDeviceType::w26, {1, 0, 0}});
  EXPECT_EQ(mapPartialParameterToString(std::int64_t{10}, ParameterField::watchdog, w26).value(),
            ParamFieldValue(QString("2.5")));
  EXPECT_EQ(mapPartialParameterToString(std::int64_t{10}, ParameterField::watchdog, ModuleIdentifier(3, 0)).value(),
            ParamFieldValue(QString("10")));
  // A field this mapping does not handle comes back as an error value that names the field, not as
  // an empty text.
  const auto refused = mapPartialParameterToString(std::int64_t{10}, ParameterField::plc, w26);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unimplemented partial parameter: ParameterField.plc");
}

// Both parts are padded to at least two digits, and padding never cuts: group 100 stays "100". The
// dense form only drops the blanks around the colon.
TEST(ModuleKinds, AddressTexts) {
  struct Case {
    int group, station;
    bool dense;
    QString text;
  } cases[] = {
      {0, 1, false, "00 : 01"}, {0, 1, true, "00:01"}, {64, 0, true, "64:00"}, {7, 63, false, "07 : 63"},
      {100, 5, true, "100:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(toAddressStr(c.group, c.station, c.dense), c.text);
    // ModuleIdentifier takes the station first, while toAddressStr takes the group first. Swapping
    // them compiles, since both are integers, and would turn 64:00 into 00:64.
    EXPECT_EQ(stIdToAddressStr(ModuleIdentifier(c.station, c.group), c.dense), c.text);
  }
}

// The group is compared before the station, so 0:63 comes before 1:1. Stations are compared as
// numbers: 5:2 precedes 5:10, which a text comparison would reverse.
TEST(ModuleKinds, AddressOrder) {
  struct Case {
    ModuleIdentifier a, b;
    int sign;
  } cases[] = {
      {ModuleIdentifier(63, 0), ModuleIdentifier(1, 1), -1},
      {ModuleIdentifier(2, 5), ModuleIdentifier(10, 5), -1},
      {ModuleIdentifier(10, 5), ModuleIdentifier(2, 5), 1},
      {ModuleIdentifier(1, 2), ModuleIdentifier(63, 1), 1},
      {ModuleIdentifier(4, 4), ModuleIdentifier(4, 4), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(stIdToAddressStr(c.a).toStdString() + " vs " + stIdToAddressStr(c.b).toStdString());
    const int result = compareAddresses(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only its sign is part of the contract. A result of
    // 8 would give 1 - 0 = 1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST(ModuleKinds, AddressLists) {
  EXPECT_EQ(allStationAddresses.front(), 1);
  EXPECT_EQ(allStationAddresses.back(), 63);
  EXPECT_EQ(allGroupAddresses.size(), 64u);
  EXPECT_EQ(allGroupAddresses.front(), 0);
  // The addressable list ends at 59, four short of the full station list ending at 63, so the two
  // lists are not interchangeable.
  EXPECT_EQ(addressableStationAddresses.back(), 59);
  for (const ParameterField field : availableParamFields) {
    // Going to the column and back must return the same field, so two fields cannot share a
    // column. The names must match as well, which ties the two enums together when a field is
    // added or renamed.
    EXPECT_EQ(textColumnToParameterField(parameterFieldToTextColumn(field)), field);
    EXPECT_EQ(enumName(parameterFieldToTextColumn(field)), enumName(field));
  }
  // The address column has no parameter field behind it, so the reverse lookup must allow for an
  // empty answer.
  EXPECT_EQ(textColumnToParameterField(TextColumn::address), std::nullopt);
}

TEST(ModuleKinds, TextForms) {
  EXPECT_EQ(toString(ParameterField::watchdog), "ParameterField.watchdog");
  // The trailing underscore only avoids the C++ keyword and is left out of the text. Parsing
  // expects the same spelling, including case, so "Auto" yields nothing.
  EXPECT_EQ(toString(StatusBitMode::auto_), "StatusBitMode.auto");
  EXPECT_EQ(enumFromName<StatusBitMode>("auto"), StatusBitMode::auto_);
  EXPECT_EQ(enumFromName<StatusBitMode>("Auto"), std::nullopt);
  EXPECT_EQ(toString(ConnectionError::unsupportedQuelmarDoskCentralUnit),
            "ConnectionError.unsupportedQuelmarDoskCentralUnit");
  // A StatusBit can hold a primary or an extended bit; its text carries the name of the enum held,
  // not of the wrapper.
  EXPECT_EQ(toString(StatusBit{ExtendedStatusBit::isIdentifying}), "ExtendedStatusBit.isIdentifying");
  EXPECT_EQ(toString(Nq8ConfigType::smokeEdit), "Nq8ConfigType.smokeEdit");
  EXPECT_EQ(toString(CentralUnitField::shortedToDC), "CentralUnitField.shortedToDC");
}

// A location is the parameter number followed by the bit index within it. Primary bits are in
// parameter 32 and the identifying bit is bit 12 of parameter 31, so reading it needs another
// parameter.
TEST(ModuleKinds, StatusBitLocations) {
  struct Case {
    StatusBit bit;
    StatusBitLocation location;
  } cases[] = {
      {PrimaryStatusBit::standBy, {32, 0}},        {PrimaryStatusBit::functionTest, {32, 4}},
      {PrimaryStatusBit::sdCableBreak, {32, 15}},   {PrimaryStatusBit::sdCableBreakPrev, {32, 2}},
      {PrimaryStatusBit::damper1Closed, {32, 8}},   {PrimaryStatusBit::damper2Error, {32, 5}},
      {ExtendedStatusBit::isIdentifying, {31, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.bit).toStdString());
    EXPECT_EQ(locationOf(c.bit), c.location);
  }
}

// The table covers parameter 32 without bit 6, and its order is not bit order: the last entry,
// damper2Error, is bit 5. The identifying bit is not in it and gets its configuration by a
// separate lookup.
TEST(ModuleKinds, StatusBitReadTable) {
  const auto& configs = primaryStatusBitReadConfigs();
  ASSERT_EQ(configs.size(), 15u);
  EXPECT_EQ(configs.front().key, StatusBit{PrimaryStatusBit::standBy});
  EXPECT_EQ(configs.back().key, StatusBit{PrimaryStatusBit::damper2Error});
  for (const auto& config : configs) {
    EXPECT_EQ(config.parameter, 32);
    EXPECT_NE(config.bitIndex, 6);
  }
  const auto identifying = statusBitReadConfig(ExtendedStatusBit::isIdentifying);
  EXPECT_EQ(identifying.parameter, 31);
  EXPECT_EQ(identifying.bitIndex, 12);
}

TEST(ModuleKinds, IdsOfDifferentKindsNeverEqual) {
  const SearchResultId search(7);
  const SeqAddrResultId seq_addr(7);
  const DffId dff(7);
  // Comparing through base references forces the kind to be checked at run time. With the value
  // alone, all three ids holding 7 would be equal.
  const IncrementingId& a = search;
  const IncrementingId& b = seq_addr;
  const IncrementingId& c = dff;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_EQ(search, SearchResultId(7));
  EXPECT_EQ(std::hash<SearchResultId>{}(search), std::hash<std::int64_t>{}(7));

  // One counter for every kind.
  const SearchResultId first = SearchResultId::create();
  // Each id is created in its own statement, which fixes the order. The offsets 1 and 2 hold only
  // if nothing else creates an id in between.
  const DffId second = DffId::create();
  const SeqAddrResultId third = SeqAddrResultId::create();
  EXPECT_EQ(second.value(), first.value() + 1);
  EXPECT_EQ(third.value(), first.value() + 2);
}

TEST(ModuleKinds, SeqAddrInfoUpdate) {
  const TimePoint addressed{std::chrono::seconds{100}};
  const TimePoint later{std::chrono::seconds{200}};
  // Group comes first here, then station. A new record starts with its checked and changed times
  // equal to the addressing time.
  const SeqAddrInfo info(0, 5, ModuleDevice{KnownDeviceType::gz5, 1, 0}, addressed);
  EXPECT_EQ(info.checkedAt, addressed);
  EXPECT_EQ(info.changedAt, addressed);

  // Empty arguments mean "keep the old value", so a check that found the same device moves only
  // checkedAt, from 100 to 200 seconds. The update returns a new record and leaves the const
  // original as it was.
  const SeqAddrInfo checked = info.updateWith(std::nullopt, std::nullopt, later);
  EXPECT_EQ(checked.device, info.device);
  EXPECT_EQ(checked.changedAt, addressed);
  EXPECT_EQ(checked.checkedAt, later);

  // A communication error can take the place of the device. The addressing time, group and station
  // survive the change.
  const SeqAddrInfo changed = info.updateWith(SeqAddrInfo::Device{ZelkCommunicationError::silent}, later, later);
  EXPECT_EQ(changed.device, SeqAddrInfo::Device{ZelkCommunicationError::silent});
  EXPECT_EQ(changed.changedAt, later);
  EXPECT_EQ(changed.addressedAt, addressed);
  EXPECT_EQ(changed.group, 0);
  EXPECT_EQ(changed.station, 5);
}

TEST(ModuleKinds, MovedModuleEquality) {
  const SearchResultId id(3);
  const TimePoint at{std::chrono::seconds{5}};
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ((MovedModule<SearchResultId>{id, at}), (MovedModule<SearchResultId>{id, at}));
  EXPECT_NE((MovedModule<SearchResultId>{id, at}), (MovedModule<SearchResultId>{id, at + std::chrono::seconds{1}}));
  EXPECT_EQ(std::hash<MovedModule<SearchResultId>>{}({id, at}), std::hash<MovedModule<SearchResultId>>{}({id, at}));
}

// Overrides a single action. What counts is that the optional holds something; the action itself
// does nothing.
class RefreshOnly final : public ModuleCapabilities {
 public:
  std::optional<Action> refreshData() const override {
    return [] {};
  }
};

// One available action is enough to enable the context menu, and none disables it.
TEST(ModuleKinds, ContextMenuNeedsOneAction) {
  EXPECT_FALSE(NoModuleCapabilities().canUseContextMenu());
  EXPECT_TRUE(RefreshOnly().canUseContextMenu());
}

// Builds the same filled configuration on each call and then applies one change, so a difference
// from the base can only come from that change. A plain function pointer is enough because the
// lambdas passed in capture nothing.
Nq8Config configWith(void (*change)(Nq8Config&)) {
  Nq8Config config;
  config.configType = Nq8ConfigType::smokeConfig;
  config.checksum = 42;
  config.userLogicParams = {300, 310};
  config.fireCellDamperModules = {{1, {{0, 1}, {0, 2}}}};
  config.ioModulesByNumber = {{4, {{0, 9}}}};
  config.userLogicModules = {{0, 10}};
  change(config);
  return config;
}

TEST(CentralUnitRecords, IsDifferent) {
  const Nq8Config base = configWith([](Nq8Config&) {});
  EXPECT_FALSE(Nq8Config::isDifferent(std::nullopt, std::nullopt));
  EXPECT_TRUE(Nq8Config::isDifferent(base, std::nullopt));
  EXPECT_TRUE(Nq8Config::isDifferent(std::nullopt, base));
  EXPECT_FALSE(Nq8Config::isDifferent(&base, &base));
  // Two separately built objects with equal content must not differ, so identity alone cannot
  // decide the comparison.
  EXPECT_FALSE(Nq8Config::isDifferent(base, configWith([](Nq8Config&) {})));

  // Each row alters one part of the configuration, so leaving that part out of the comparison
  // fails its own row. Order matters for the user-logic parameters ({310, 300} differs from {300,
  // 310}), and an io number with an empty module set still counts as a change.
  struct Case {
    const char* name;
    void (*change)(Nq8Config&);
  } cases[] = {
      {"checksum", [](Nq8Config& c) { c.checksum = 43; }},
      {"checksum gone", [](Nq8Config& c) { c.checksum.reset(); }},
      {"run flag", [](Nq8Config& c) { c.runFlag = true; }},
      {"next entry", [](Nq8Config& c) { c.nextComListParam = 200; }},
      {"type", [](Nq8Config& c) { c.configType = Nq8ConfigType::smokeEdit; }},
      {"project", [](Nq8Config& c) { c.projectName = "Hall"; }},
      {"failed", [](Nq8Config& c) { c.failedToFinish = true; }},
      {"user-logic order", [](Nq8Config& c) { c.userLogicParams = {310, 300}; }},
      {"fire cell", [](Nq8Config& c) { c.fireCellDamperModules[1].insert({0, 3}); }},
      {"io entry", [](Nq8Config& c) { c.ioModulesByNumber[5] = {}; }},
      {"user-logic modules", [](Nq8Config& c) { c.userLogicModules.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Nq8Config::isDifferent(base, configWith(c.change)));
  }
}

// Reading is finished when nothing is pending or when it has failed. A next entry or a remaining
// user-logic parameter counts as pending.
TEST(CentralUnitRecords, DerivedValues) {
  Nq8Config config;
  EXPECT_TRUE(config.finishedReading());
  config.nextComListParam = 100;
  EXPECT_FALSE(config.finishedReading());
  config.failedToFinish = true;
  EXPECT_TRUE(config.finishedReading());
  // Starts afresh, since the failure flag would keep finishedReading true and hide the effect of
  // the pending parameter.
  config = Nq8Config{};
  config.userLogicParams = {5};
  EXPECT_FALSE(config.finishedReading());

  config.fireCellDamperModules = {{1, {{0, 1}}}, {2, {{0, 2}, {0, 1}}}};
  config.ioModulesByNumber = {{7, {{0, 1}, {0, 5}}}};
  config.userLogicModules = {{0, 6}, {0, 2}};
  // Dampers are the union over the fire cells, so 0:1, listed in cells 1 and 2, appears once.
  EXPECT_EQ(config.damperModules(), (std::set<GroupStation>{{0, 1}, {0, 2}}));
  // Io modules are the numbered and user-logic modules together, less the dampers: {0:1, 0:5, 0:6,
  // 0:2} without 0:1 and 0:2 leaves 0:5 and 0:6.
  EXPECT_EQ(config.ioModules(), (std::set<GroupStation>{{0, 5}, {0, 6}}));
}

}  // namespace
}  // namespace smoke_manager
