// Every walk over the bus (the search, the reset of detectors, status
// polling, sequential addressing, the module-exists check, the watchdog
// walk) and the change of an address, through the real API to a simulated
// central unit whose link drops before or after a chosen frame reaches the
// bus, or whose answer to it comes back odd. A frame that never reached the
// bus is asked again; any answer that came back, odd or not, is the bus's;
// the walk ends complete or names the address it could not ask, and no
// module gets an address that was already given.

// Before any Qt header: the API server's headers use the word Qt takes for
// its `slots` keyword.
#include "support/test_server.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "support/faulty_central_unit.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using testing::FaultPlan;
using testing::FaultyCentralUnit;
using testing::FrameFault;
using testing::FrameKind;
using testing::UnitAddress;
using zelk_client::KnownDeviceType;
using zelk_client::testing::ModelModule;

constexpr int wait_limit_ms = 30000;
constexpr auto end_limit = 20s;

class WalkFaults : public ::testing::Test {
 public:
  void start(FaultyCentralUnit& unit) {
    subscription_ = replies_.listen([this](ZelkLoopReply reply) { received_.push_back(std::move(reply)); });
    worker_.emplace(startZelkLoop(ZelkLoopConfig{
        replies_, zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.1"), unit.port()}, logs_.path(),
        QString::fromStdString(api_.address().to_string()), QString::fromStdString(api_.token().to_base64()), {63}}));
    const ZelkLoopHandshake* handshake = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (const auto& reply : received_) {
            if ((handshake = std::get_if<ZelkLoopHandshake>(&reply)) != nullptr) return true;
          }
          return false;
        },
        wait_limit_ms));
    requests_ = handshake->requestPort;
  }

  void end() {
    if (requests_) {
      requests_->send(ZelkLoopRequest(DisconnectionRequest{}));
      EXPECT_TRUE(worker_->waitForEnd(end_limit));
    }
    requests_.reset();
    subscription_.cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void TearDown() override { end(); }

  void send(ZelkLoopRequestBody body) { requests_->send(ZelkLoopRequest(std::move(body))); }

  template <typename R>
  std::vector<R> responsesOf() const {
    std::vector<R> found;
    for (const auto& reply : received_) {
      if (const auto* response = std::get_if<ZelkLoopResponse>(&reply)) {
        if (const auto* typed = std::get_if<R>(response)) found.push_back(*typed);
      }
    }
    return found;
  }

  template <typename R>
  bool waitFor(std::size_t count = 1) {
    return QTest::qWaitFor([&] { return responsesOf<R>().size() >= count; }, wait_limit_ms);
  }

  // The fault was met as planned; printed so a run shows what each row did.
  static void report(const char* walk, const std::string& row, const FaultyCentralUnit& unit) {
    std::printf("[ walk faults ] %s, %s: %d of %d frame(s) met the fault\n", walk, row.c_str(), unit.faultedFrames(),
                unit.matchedFrames());
  }

  QTemporaryDir logs_;
  zelk_server::testing::TestServer api_;
  ZelkLoopReplyPort replies_;
  ZelkLoopReplyPort::Subscription subscription_;
  std::vector<ZelkLoopReply> received_;
  std::optional<WorkerHandle> worker_;
  std::optional<ZelkLoopRequestPort> requests_;
};

std::string nameOf(const FaultPlan& plan) {
  const std::string address = toAddressStr(plan.address.first, plan.address.second).toStdString();
  return std::string(testing::nameOf(plan.kind)) + " of " + address +
         (plan.skip > 0 ? " after " + std::to_string(plan.skip) : std::string()) + ": " + testing::nameOf(plan.fault) +
         (plan.times > 1 ? " (for good)" : "");
}

std::string testNameOf(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

ModuleIdentifier at(UnitAddress address, std::optional<KnownDeviceType> type = std::nullopt) {
  if (!type) return ModuleIdentifier(address.second, address.first);
  return ModuleIdentifier(address.second, address.first, std::nullopt,
                          zelk_client::PresumedDevice{*type, Version{3, 90, 0}});
}

// --- the search ----------------------------------------------------------------

// 0:1 and 0:3 silent, a GZ5 at 0:2 and 0:6, two modules at 0:4, and at 0:5 a
// module whose extended enquiry has empty program-version and serial-number
// fields.
void searchBus(FaultyCentralUnit& unit) {
  for (int station : {2, 6}) unit.model.addModule(ModelModule{.group = 0, .station = station, .ram = {{32, 0x0001}}});
  unit.clashAt({0, 4});
  unit.model.addModule(ModelModule{.group = 0, .station = 5,
                                   .extendedFields = QList<QByteArray>{"GZ5", "0", "015", "3.90.0", "", ""}});
}

struct SearchTable {
  std::vector<UnitAddress> found;
  // Found, but what its enquiry answered could not be read: no type.
  std::map<UnitAddress, ZelkCommunicationError> unread;
  std::vector<UnitAddress> doubleAddressed;
  std::vector<UnitAddress> notFound;
  std::optional<SearchUnasked> unasked;
  friend bool operator==(const SearchTable&, const SearchTable&) = default;
};

std::ostream& operator<<(std::ostream& out, const SearchTable& table) {
  auto list = [&](const char* name, const std::vector<UnitAddress>& addresses) {
    out << name << ":";
    for (const auto& [g, s] : addresses) out << " " << g << ":" << s;
    out << "; ";
  };
  list("found", table.found);
  out << "unread:";
  for (const auto& [address, error] : table.unread) {
    out << " " << address.first << ":" << address.second << " " << zelk_client::toString(error).toStdString();
  }
  out << "; ";
  list("double", table.doubleAddressed);
  list("not found", table.notFound);
  if (table.unasked) {
    out << "ended at " << table.unasked->module.groupAddress << ":" << table.unasked->module.stationAddress << " "
        << zelk_client::toString(table.unasked->error).toStdString();
  }
  return out;
}

SearchTable wholeSearchTable() {
  return {{{0, 2}, {0, 6}}, {{{0, 5}, ZelkCommunicationError::invalidReply}}, {{0, 4}}, {{0, 1}, {0, 3}}, std::nullopt};
}

struct SearchRow {
  FaultPlan plan;
  std::function<void(SearchTable&)> change = {};
};

void PrintTo(const SearchRow& row, std::ostream* out) { *out << nameOf(row.plan); }

class SearchWalkFaults : public WalkFaults, public ::testing::WithParamInterface<SearchRow> {
 protected:
  SearchTable table() const {
    SearchTable seen;
    for (const auto& response : responsesOf<SearchResultFoundResponse>()) {
      const ModuleIdentifier& module = identifierOf(response.result);
      const UnitAddress address{module.groupAddress, module.stationAddress};
      if (std::holds_alternative<DoubleAddressedSearchResult>(response.result)) {
        seen.doubleAddressed.push_back(address);
        continue;
      }
      const auto& found = std::get<FoundSearchResult>(response.result);
      if (found.device.deviceType) {
        seen.found.push_back(address);
        continue;
      }
      const auto firmware = found.paramFieldValues.find(ParameterField::fwVersion);
      const auto* error = firmware == found.paramFieldValues.end()
                              ? nullptr
                              : std::get_if<ZelkCommunicationError>(&firmware->second);
      seen.unread[address] = error ? *error : ZelkCommunicationError::zelkServerError;
    }
    for (const auto& missing : responsesOf<SearchResultNotFoundResponse>()) {
      seen.notFound.emplace_back(missing.module.groupAddress, missing.module.stationAddress);
    }
    const auto finished = responsesOf<FinishedSearchingResponse>();
    if (!finished.empty()) seen.unasked = finished.front().unasked;
    return seen;
  }
};

// The table of a search from 0:1 to 0:6 with status bits. A module whose
// reply came back but could not be read is listed without a type, with the
// error where its firmware would be, and the search goes on past it.
TEST_P(SearchWalkFaults, TheTableEndsCompleteOrNamesTheAddressItCouldNotAsk) {
  const SearchRow& row = GetParam();
  FaultyCentralUnit unit;
  searchBus(unit);
  unit.plan(row.plan);
  ASSERT_NO_FATAL_FAILURE(start(unit));
  SearchRequest request;
  request.startStation = 1;
  request.endStation = 6;
  request.readStatusBits = true;
  request.fields = {ParameterField::moduleId};
  send(request);
  ASSERT_TRUE(waitFor<FinishedSearchingResponse>());
  report("search", nameOf(row.plan), unit);
  ASSERT_GE(unit.faultedFrames(), 1) << "the fault was never met";

  SearchTable expected = wholeSearchTable();
  if (row.change) row.change(expected);
  EXPECT_EQ(table(), expected);
  ASSERT_EQ(responsesOf<FinishedSearchingResponse>().size(), 1u);
  // The fields and status bits of a module found are the bus's answer or
  // its error, never the error of a frame that did not reach it.
  for (const auto& response : responsesOf<SearchResultFoundResponse>()) {
    const auto* found = std::get_if<FoundSearchResult>(&response.result);
    if (!found) continue;
    EXPECT_TRUE(found->paramFieldValues.contains(ParameterField::moduleId));
    for (const auto& [field, value] : found->paramFieldValues) {
      const auto* error = std::get_if<ZelkCommunicationError>(&value);
      EXPECT_TRUE(!error || *error == ZelkCommunicationError::invalidReply) << toString(field).toStdString();
    }
    for (const auto& [bit, value] : found->statusBitValues) {
      const auto* error = std::get_if<ZelkCommunicationError>(&value);
      EXPECT_TRUE(!error || *error == ZelkCommunicationError::invalidReply) << toString(bit).toStdString();
    }
  }
}

SearchRow unreadAt(UnitAddress address, FrameKind kind, FrameFault fault) {
  return {{address, kind, fault}, [address](SearchTable& table) {
            std::erase(table.found, address);
            table.unread[address] = ZelkCommunicationError::invalidReply;
          }};
}

SearchRow endsAt(UnitAddress address, FrameKind kind, FrameFault fault, ZelkCommunicationError error, int times) {
  return {{address, kind, fault, times}, [address, error](SearchTable& table) {
            std::erase_if(table.found, [&](const UnitAddress& a) { return a >= address; });
            std::erase_if(table.unread, [&](const auto& entry) { return entry.first >= address; });
            std::erase_if(table.doubleAddressed, [&](const UnitAddress& a) { return a >= address; });
            std::erase_if(table.notFound, [&](const UnitAddress& a) { return a >= address; });
            table.unasked = SearchUnasked{at(address), error};
          }};
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrame, SearchWalkFaults,
    ::testing::Values(
        // A frame that never reached the bus, or whose answer was lost, is asked again.
        SearchRow{{{0, 2}, FrameKind::extendedEnquiry, FrameFault::dropBefore}},
        SearchRow{{{0, 2}, FrameKind::extendedEnquiry, FrameFault::dropAfter}},
        SearchRow{{{0, 2}, FrameKind::extendedEnquiry, FrameFault::failedSending}},
        SearchRow{{{0, 3}, FrameKind::extendedEnquiry, FrameFault::dropBefore}},
        SearchRow{{{0, 3}, FrameKind::extendedEnquiry, FrameFault::dropAfter}},
        SearchRow{{{0, 4}, FrameKind::extendedEnquiry, FrameFault::dropAfter}},
        SearchRow{{{0, 5}, FrameKind::extendedEnquiry, FrameFault::dropBefore}},
        SearchRow{{{0, 5}, FrameKind::extendedEnquiry, FrameFault::dropAfter}},
        // The program name's read, the module id's, then the status read.
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropBefore}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropAfter}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropBefore, 1, 1}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropAfter, 1, 1}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropBefore, 1, 2}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::dropAfter, 1, 2}},
        // An answer that came back is the bus's: a module whose reply could
        // not be read is listed as such, two modules as a double address.
        unreadAt({0, 2}, FrameKind::extendedEnquiry, FrameFault::badChecksum),
        unreadAt({0, 2}, FrameKind::extendedEnquiry, FrameFault::wrongParity),
        SearchRow{{{0, 2}, FrameKind::extendedEnquiry, FrameFault::clash},
                  [](SearchTable& table) {
                    std::erase(table.found, UnitAddress{0, 2});
                    table.doubleAddressed.insert(table.doubleAddressed.begin(), {0, 2});
                  }},
        unreadAt({0, 2}, FrameKind::read, FrameFault::badChecksum),
        // A field or status read that came back odd is stored as its error.
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::badChecksum, 1, 1}},
        SearchRow{{{0, 2}, FrameKind::read, FrameFault::badChecksum, 1, 2}},
        // Past a shorted bus, or an address the link never reached, the list
        // would only look complete.
        endsAt({0, 2}, FrameKind::extendedEnquiry, FrameFault::shorted, ZelkCommunicationError::busShorted, 1),
        endsAt({0, 3}, FrameKind::extendedEnquiry, FrameFault::dropBefore, ZelkCommunicationError::networkError,
               1000)),
    [](const ::testing::TestParamInfo<SearchRow>& info) { return testNameOf(nameOf(info.param.plan)); });

// --- the reset of detectors ------------------------------------------------

// Smoke detected at 0:2 and at 0:6 (RAM 32 bit 13), none at 0:3; a W26 at
// 61:1 has no status word to reset.
void detectorBus(FaultyCentralUnit& unit) {
  for (int station : {2, 6}) {
    unit.model.addModule(ModelModule{.group = 0, .station = station, .typeText = "GZ5 V3.90", .ram = {{32, 0x2000}}});
  }
  unit.model.addModule(ModelModule{.group = 0, .station = 3, .typeText = "GZ5 V3.90"});
  unit.model.addModule(ModelModule{.group = 61, .station = 1, .typeText = "W26 V1.0", .ram = {{32, 0x2000}}});
}

bool resetAt(const FaultyCentralUnit& unit, UnitAddress address) {
  const auto module = unit.model.module(address.first, address.second);
  return module && module->ram.contains(44) && (module->ram.at(44) & 0x0004) != 0;
}

struct ResetRow {
  FaultPlan plan;
  // Where the walk says it reset no detector, and why.
  std::vector<DetectorNotReset> notReset = {};
  std::optional<DetectorNotReset> endedAt = std::nullopt;
};

void PrintTo(const ResetRow& row, std::ostream* out) { *out << nameOf(row.plan); }

class ResetWalkFaults : public WalkFaults, public ::testing::WithParamInterface<ResetRow> {};

// Every detector in alarm is reset, or the finish names it: the overlay
// never closes as after a complete reset while one is left in alarm.
TEST_P(ResetWalkFaults, EveryDetectorIsResetOrNamed) {
  const ResetRow& row = GetParam();
  FaultyCentralUnit unit;
  detectorBus(unit);
  unit.plan(row.plan);
  ASSERT_NO_FATAL_FAILURE(start(unit));
  send(ResetAllDetectorsRequest{});
  ASSERT_TRUE(waitFor<FinishedResettingDetectorsResponse>());
  report("reset of detectors", nameOf(row.plan), unit);
  ASSERT_GE(unit.faultedFrames(), 1) << "the fault was never met";

  const auto finished = responsesOf<FinishedResettingDetectorsResponse>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished.front().notReset, row.notReset);
  EXPECT_EQ(finished.front().endedAt, row.endedAt);
  // A named detector may or may not have taken a reset whose answer came
  // back odd; one past the end was never asked.
  // The finish names as reset exactly those the unit holds reset.
  for (const UnitAddress detector : {UnitAddress{0, 2}, UnitAddress{0, 6}}) {
    const bool listed = std::ranges::count(finished.front().reset, detector) == 1;
    const auto named = [&](const DetectorNotReset& entry) { return entry.address == detector; };
    if (const auto entry = std::ranges::find_if(row.notReset, named); entry != row.notReset.end()) {
      EXPECT_FALSE(listed) << detector.first << ":" << detector.second;
      // Answered without taking it: still in alarm.
      if (entry->error == ZelkCommunicationError::invalidValue) EXPECT_FALSE(resetAt(unit, detector));
      continue;
    }
    const bool past = row.endedAt && detector >= row.endedAt->address;
    EXPECT_EQ(resetAt(unit, detector), !past) << detector.first << ":" << detector.second;
    EXPECT_EQ(listed, !past) << detector.first << ":" << detector.second;
  }
  EXPECT_FALSE(resetAt(unit, {0, 3}));
  EXPECT_FALSE(resetAt(unit, {61, 1}));
  // Progress for each address it asked, from 0 on.
  const auto progress = responsesOf<ResetDetectorsProgressResponse>();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().progress, 0.0);
  if (!row.endedAt) EXPECT_EQ(progress.size(), 252u);
}

ResetRow resetRow(UnitAddress address, FrameKind kind, FrameFault fault,
                  std::optional<ZelkCommunicationError> named = std::nullopt, int times = 1) {
  ResetRow row{{address, kind, fault, times}};
  if (named) row.notReset.push_back({address, *named});
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrame, ResetWalkFaults,
    ::testing::Values(
        // Asked again: the enquiry, the status read and the reset itself.
        resetRow({0, 2}, FrameKind::enquiry, FrameFault::dropBefore),
        resetRow({0, 2}, FrameKind::enquiry, FrameFault::dropAfter),
        resetRow({0, 2}, FrameKind::enquiry, FrameFault::failedSending),
        resetRow({0, 2}, FrameKind::read, FrameFault::dropBefore),
        resetRow({0, 2}, FrameKind::read, FrameFault::dropAfter),
        resetRow({0, 2}, FrameKind::write, FrameFault::dropBefore),
        resetRow({0, 2}, FrameKind::write, FrameFault::dropAfter),
        resetRow({0, 3}, FrameKind::enquiry, FrameFault::dropAfter),
        resetRow({0, 4}, FrameKind::enquiry, FrameFault::dropBefore),
        // Answers it cannot tell a detector in alarm from, or that say the
        // detector was not reached: named.
        resetRow({0, 2}, FrameKind::enquiry, FrameFault::badChecksum, ZelkCommunicationError::invalidReply),
        resetRow({0, 2}, FrameKind::enquiry, FrameFault::clash, ZelkCommunicationError::doubleAddressing),
        resetRow({0, 2}, FrameKind::read, FrameFault::wrongParity, ZelkCommunicationError::invalidReply),
        resetRow({0, 2}, FrameKind::write, FrameFault::badChecksum, ZelkCommunicationError::invalidReply),
        // Its echo has the reset bit clear: the detector did not take it.
        resetRow({0, 2}, FrameKind::write, FrameFault::refused, ZelkCommunicationError::invalidValue),
        resetRow({0, 2}, FrameKind::read, FrameFault::dropBefore, ZelkCommunicationError::networkError, 1000),
        // A shorted bus or a link that stays down: it ends there, named.
        ResetRow{{{0, 2}, FrameKind::enquiry, FrameFault::shorted},
                 {},
                 DetectorNotReset{{0, 2}, ZelkCommunicationError::busShorted}},
        ResetRow{{{0, 4}, FrameKind::enquiry, FrameFault::dropBefore, 1000},
                 {},
                 DetectorNotReset{{0, 4}, ZelkCommunicationError::networkError}}),
    [](const ::testing::TestParamInfo<ResetRow>& info) { return testNameOf(nameOf(info.param.plan)); });

// --- status polling, the module-exists check --------------------------------

struct ReadingRow {
  FaultPlan plan;
  // The status bits' error of 0:2, none for its values.
  std::optional<ZelkCommunicationError> bitsError = std::nullopt;
};

void PrintTo(const ReadingRow& row, std::ostream* out) { *out << nameOf(row.plan); }

class StatusPollFaults : public WalkFaults, public ::testing::WithParamInterface<ReadingRow> {};

// Polling 0:2 and 0:3: each module's bits are what its bus answered.
TEST_P(StatusPollFaults, EachModuleGetsTheBusAnswer) {
  const ReadingRow& row = GetParam();
  FaultyCentralUnit unit;
  for (int station : {2, 3}) unit.model.addModule(ModelModule{.group = 0, .station = station, .ram = {{32, 0x0001}}});
  unit.plan(row.plan);
  ASSERT_NO_FATAL_FAILURE(start(unit));
  const SearchResultId first = SearchResultId::create();
  const SearchResultId second = SearchResultId::create();
  send(StatusBitUpdatingRequest{{{at({0, 2}, KnownDeviceType::gz5), first}, {at({0, 3}, KnownDeviceType::gz5), second}}});
  ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(2));
  send(StopStatusBitUpdatingRequest{});
  report("status polling", nameOf(row.plan), unit);
  ASSERT_GE(unit.faultedFrames(), 1) << "the fault was never met";

  const auto updates = responsesOf<StatusBitUpdateResponse>();
  ASSERT_EQ(updates[0].searchResultId, first);
  ASSERT_EQ(updates[1].searchResultId, second);
  for (const auto& update : {updates[0], updates[1]}) {
    const bool faulted = update.searchResultId == first && row.bitsError;
    ASSERT_EQ(update.bits.size(), 15u);
    for (const auto& [bit, value] : update.bits) {
      if (faulted) {
        EXPECT_EQ(value, StatusBitValue(*row.bitsError)) << toString(bit).toStdString();
      } else {
        EXPECT_EQ(value, StatusBitValue(bit == StatusBit(PrimaryStatusBit::standBy))) << toString(bit).toStdString();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrame, StatusPollFaults,
    ::testing::Values(ReadingRow{{{0, 2}, FrameKind::read, FrameFault::dropBefore}},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::dropAfter}},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::failedSending}},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::badChecksum}, ZelkCommunicationError::invalidReply},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::shorted}, ZelkCommunicationError::busShorted},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::clash}, ZelkCommunicationError::doubleAddressing},
                      ReadingRow{{{0, 2}, FrameKind::read, FrameFault::dropBefore, 1000},
                                 ZelkCommunicationError::networkError}),
    [](const ::testing::TestParamInfo<ReadingRow>& info) { return testNameOf(nameOf(info.param.plan)); });

// The readings of one module besides the poll: the refresh of its row and
// the status of its function test. A frame that never reached the bus is
// asked again; an odd answer is kept as the reading's error.
TEST_F(WalkFaults, TheRefreshAndTheFunctionTestStatusGiveTheBusAnswer) {
  struct Case {
    const char* reading;
    FaultPlan plan;
    std::optional<ZelkCommunicationError> error;
  } cases[] = {
      {"refresh", {{0, 2}, FrameKind::extendedEnquiry, FrameFault::dropBefore}, std::nullopt},
      {"refresh", {{0, 2}, FrameKind::extendedEnquiry, FrameFault::dropAfter}, std::nullopt},
      {"refresh", {{0, 2}, FrameKind::extendedEnquiry, FrameFault::badChecksum}, ZelkCommunicationError::invalidReply},
      {"refresh", {{0, 2}, FrameKind::read, FrameFault::dropAfter, 1, 1}, std::nullopt},
      {"function test status", {{0, 2}, FrameKind::read, FrameFault::dropBefore}, std::nullopt},
      {"function test status", {{0, 2}, FrameKind::read, FrameFault::dropAfter}, std::nullopt},
      {"function test status", {{0, 2}, FrameKind::read, FrameFault::wrongParity},
       ZelkCommunicationError::invalidReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reading) + ", " + nameOf(c.plan));
    received_.clear();
    FaultyCentralUnit unit;
    unit.model.addModule(ModelModule{.group = 0, .station = 2, .ram = {{32, 0x0001}}});
    unit.plan(c.plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    const SearchResultId id = SearchResultId::create();
    const ModuleIdentifier gz5 = at({0, 2}, KnownDeviceType::gz5);
    std::vector<StatusBitValue> values;
    if (std::string_view{c.reading} == "refresh") {
      send(RefreshSearchResultRequest{{ParameterField::moduleId}, false, id, gz5});
      ASSERT_TRUE(waitFor<ReadParameterFieldResponse>());
      const auto enquiry = responsesOf<EnquiryResponse>().front().enquiry;
      const auto* error = std::get_if<ZelkCommunicationError>(&enquiry);
      EXPECT_EQ(error ? std::optional(*error) : std::nullopt, c.error);
      const auto field = responsesOf<ReadParameterFieldResponse>().front().value;
      EXPECT_TRUE(std::holds_alternative<QString>(field));
    } else {
      send(FunctionTestStatusRequest{{{gz5, id}}});
      ASSERT_TRUE(waitFor<FunctionTestStatusFinishedResponse>());
      const auto bits = responsesOf<StatusBitUpdateResponse>().front().bits;
      ASSERT_EQ(bits.size(), 15u);
      for (const auto& [bit, value] : bits) {
        const auto* error = std::get_if<ZelkCommunicationError>(&value);
        EXPECT_EQ(error ? std::optional(*error) : std::nullopt, c.error) << toString(bit).toStdString();
      }
    }
    report(c.reading, nameOf(c.plan), unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    end();
  }
}

// A module at 0:2, none at 0:3: whether one answers there is the bus's
// answer; a reply that came back garbled still says one is there.
TEST_F(WalkFaults, TheModuleExistsCheckGivesTheBusAnswer) {
  using Answer = std::variant<ZelkCommunicationError, bool>;
  struct Case {
    FaultPlan plan;
    Answer answer;
  } cases[] = {
      {{{0, 2}, FrameKind::enquiry, FrameFault::dropBefore}, true},
      {{{0, 2}, FrameKind::enquiry, FrameFault::dropAfter}, true},
      {{{0, 2}, FrameKind::enquiry, FrameFault::failedSending}, true},
      {{{0, 3}, FrameKind::enquiry, FrameFault::dropBefore}, false},
      {{{0, 3}, FrameKind::enquiry, FrameFault::dropAfter}, false},
      {{{0, 2}, FrameKind::enquiry, FrameFault::badChecksum}, true},
      {{{0, 2}, FrameKind::enquiry, FrameFault::wrongParity}, true},
      {{{0, 3}, FrameKind::enquiry, FrameFault::clash}, true},
      {{{0, 2}, FrameKind::enquiry, FrameFault::shorted}, ZelkCommunicationError::busShorted},
      {{{0, 3}, FrameKind::enquiry, FrameFault::dropBefore, 1000}, ZelkCommunicationError::networkError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.plan));
    received_.clear();
    FaultyCentralUnit unit;
    unit.model.addModule(ModelModule{.group = 0, .station = 2});
    unit.plan(c.plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    send(ModuleExistsRequest{at(c.plan.address)});
    ASSERT_TRUE(waitFor<ModuleExistsResponse>());
    report("module-exists check", nameOf(c.plan), unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    EXPECT_EQ(responsesOf<ModuleExistsResponse>().front().result, c.answer);
    end();
  }
}

// The watchdog walk: an enquiry or a write that never reached the bus, or
// whose answer was lost, is asked again; any other answer but silence stops
// it, naming the address, as does a write the module answered without
// taking.
TEST_F(WalkFaults, TheWatchdogWalkAsksAgainOrStopsNamingTheAddress) {
  struct Case {
    FaultPlan plan;
    // None: every watchdog set.
    std::optional<SetWatchdogFailedResponse> failed;
  } cases[] = {
      {{{0, 5}, FrameKind::enquiry, FrameFault::dropBefore}, std::nullopt},
      {{{0, 5}, FrameKind::enquiry, FrameFault::dropAfter}, std::nullopt},
      {{{0, 5}, FrameKind::enquiry, FrameFault::badChecksum},
       SetWatchdogFailedResponse{GroupStation{0, 5}, ZelkCommunicationError::invalidReply}},
      {{{0, 3}, FrameKind::enquiry, FrameFault::dropBefore, 1000},
       SetWatchdogFailedResponse{GroupStation{0, 3}, ZelkCommunicationError::networkError}},
      {{{0, 5}, FrameKind::write, FrameFault::dropBefore}, std::nullopt},
      {{{0, 5}, FrameKind::write, FrameFault::dropAfter}, std::nullopt},
      {{{0, 5}, FrameKind::write, FrameFault::refused}, SetWatchdogFailedResponse{GroupStation{0, 5}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.plan));
    received_.clear();
    FaultyCentralUnit unit;
    unit.model.addModule(ModelModule{.group = 0, .station = 5, .typeText = "GZ5 V3.90", .eeprom = {{3, 0x0A07}}});
    unit.plan(c.plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    send(SetWatchdogRequest{30});
    const auto ended = [&] {
      return !responsesOf<SetWatchdogFinishedResponse>().empty() || !responsesOf<SetWatchdogFailedResponse>().empty();
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, wait_limit_ms));
    report("watchdog", nameOf(c.plan), unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    const auto failed = responsesOf<SetWatchdogFailedResponse>();
    if (c.failed) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed.front().module, c.failed->module);
      EXPECT_EQ(failed.front().error, c.failed->error);
      EXPECT_TRUE(failed.front().written.empty());
      EXPECT_EQ(unit.model.module(0, 5)->eeprom.at(3), 0x0A07);
      // Its row shows no new watchdog either.
      for (const auto& set : responsesOf<WatchdogSetResponse>()) {
        EXPECT_TRUE(std::holds_alternative<ZelkCommunicationError>(set.value));
      }
    } else {
      EXPECT_TRUE(failed.empty());
      EXPECT_EQ(responsesOf<SetWatchdogFinishedResponse>().size(), 1u);
      EXPECT_EQ(unit.model.module(0, 5)->eeprom.at(3), 0x1E07);
    }
    end();
  }
}

// The starts of the function test, to every module of a type and to one
// module: a start that never reached the bus, or whose answer was lost, is
// sent again; one the module answered without taking it failed to start.
TEST_F(WalkFaults, AFunctionTestStartIsSentAgainOrFailsToStart) {
  struct Case {
    const char* test;
    FaultPlan plan;
    bool started;
  } cases[] = {
      // The start to the GZ5s of group 0, the second to group 0.
      {"global", {{0, 0}, FrameKind::write, FrameFault::dropBefore, 1, 1}, true},
      {"global", {{0, 0}, FrameKind::write, FrameFault::dropAfter, 1, 1}, true},
      {"single", {{0, 2}, FrameKind::write, FrameFault::dropBefore}, true},
      {"single", {{0, 2}, FrameKind::write, FrameFault::dropAfter}, true},
      {"single", {{0, 2}, FrameKind::write, FrameFault::refused}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + ", " + nameOf(c.plan));
    received_.clear();
    FaultyCentralUnit unit;
    unit.model.addModule(ModelModule{.group = 0, .station = 2, .typeText = "GZ5 V3.90"});
    unit.plan(c.plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    const SearchResultId id = SearchResultId::create();
    if (std::string_view{c.test} == "global") {
      send(StartGlobalFunctionTestRequest{});
      ASSERT_TRUE(waitFor<FinishedStartingGlobalFunctionTestResponse>());
      const auto finished = responsesOf<FinishedStartingGlobalFunctionTestResponse>().front();
      ASSERT_EQ(finished.broadcasts.size(), 5u);
      for (const auto& broadcast : finished.broadcasts) {
        EXPECT_EQ(broadcast.error, std::nullopt) << broadcast.filter.toStdString() << " " << broadcast.group;
      }
    } else {
      send(FunctionTestRequest{at({0, 2}, KnownDeviceType::gz5), id});
      // Served after the start, which says nothing when it went well.
      send(ModuleExistsRequest{at({0, 2})});
      ASSERT_TRUE(waitFor<ModuleExistsResponse>());
      const auto failed = responsesOf<FailedFunctionTestResponse>();
      if (c.started) {
        EXPECT_TRUE(failed.empty());
      } else {
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed.front().error, FunctionTestError::failedToStart);
      }
    }
    report(c.test, nameOf(c.plan), unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    const auto module = unit.model.module(0, 2);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->ram.contains(44) && (module->ram.at(44) & 0x0010) != 0, c.started);
    end();
  }
}

// --- sequential addressing -------------------------------------------------

struct SeqAddrRow {
  FaultPlan plan;
  // The modules take their address from the frame to group 64 only.
  bool secondForm = false;
  // The identification of the module at 0:10: its type, or the error of a
  // reply that came back odd.
  std::variant<ZelkCommunicationError, ModuleDevice> first = ModuleDevice{KnownDeviceType::gz5, std::nullopt, std::nullopt};
};

void PrintTo(const SeqAddrRow& row, std::ostream* out) {
  *out << nameOf(row.plan) << (row.secondForm ? ", modules of the second form" : "");
}

class SeqAddrWalkFaults : public WalkFaults, public ::testing::WithParamInterface<SeqAddrRow> {};

// Two GZ5s pressed one after the other from 0:10 on: each gets its own
// address, and every address given is reported once.
TEST_P(SeqAddrWalkFaults, NoModuleGetsAnAddressAlreadyGiven) {
  const SeqAddrRow& row = GetParam();
  FaultyCentralUnit unit;
  const auto form = row.secondForm ? ModelModule::SeqAddr::secondFrame : ModelModule::SeqAddr::firstFrame;
  for (int station : {1, 2}) {
    unit.model.addModule(ModelModule{.group = 50, .station = station, .takesSeqAddr = form});
  }
  unit.plan(row.plan);
  ASSERT_NO_FATAL_FAILURE(start(unit));
  send(SeqAddrRequest{{0, 10}});
  const auto bothTaken = [&] {
    std::vector<UnitAddress> taken;
    for (const auto& module : unit.model.modules()) {
      if (module.takesSeqAddr == ModelModule::SeqAddr::never) taken.emplace_back(module.group, module.station);
    }
    return taken.size() == 2 ? std::optional(taken) : std::nullopt;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return bothTaken().has_value(); }, wait_limit_ms));
  // Until the offers have gone on past the last address taken: the module
  // there has been identified and reported by then.
  const int past = std::ranges::max(*bothTaken()).second + 1;
  const auto offersPast = [&] {
    return std::ranges::count_if(unit.model.frames(), [past](const zelk::sim::Bytes& frame) {
      return frame.size() > 4 && frame[1] == 0 && frame[2] == 'Q' && frame[3] == past;
    });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return offersPast() >= 2; }, wait_limit_ms));
  send(StopSeqAddrRequest{});
  ASSERT_TRUE(waitFor<SeqAddrFinishedResponse>());
  report("sequential addressing", nameOf(row.plan), unit);
  ASSERT_GE(unit.faultedFrames(), 1) << "the fault was never met";

  auto taken = *bothTaken();
  std::ranges::sort(taken);
  EXPECT_EQ(taken, (std::vector<UnitAddress>{{0, 10}, {0, 11}}));
  std::vector<UnitAddress> given;
  for (const auto& response : responsesOf<ModuleAddressedResponse>()) {
    given.emplace_back(response.info.group, response.info.station);
  }
  EXPECT_EQ(given, (std::vector<UnitAddress>{{0, 10}, {0, 11}}));
  const auto addressed = responsesOf<ModuleAddressedResponse>();
  ASSERT_FALSE(addressed.empty());
  EXPECT_EQ(addressed.front().info.device, row.first);
}

const UnitAddress firstForm{0, 0};
const UnitAddress secondForm{64, 0};

INSTANTIATE_TEST_SUITE_P(
    EveryFrame, SeqAddrWalkFaults,
    ::testing::Values(
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::dropBefore}},
        // The module took 0:10, the answer was lost: 0:10 is not offered again.
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::dropAfter}},
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::badChecksum}},
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::wrongParity}},
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::clash}},
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::shorted}},
        SeqAddrRow{{firstForm, FrameKind::seqAddrOffer, FrameFault::failedSending}},
        SeqAddrRow{{secondForm, FrameKind::seqAddrOffer, FrameFault::dropBefore}, true},
        SeqAddrRow{{secondForm, FrameKind::seqAddrOffer, FrameFault::dropAfter}, true},
        SeqAddrRow{{secondForm, FrameKind::seqAddrOffer, FrameFault::badChecksum}, true},
        SeqAddrRow{{{0, 10}, FrameKind::extendedEnquiry, FrameFault::dropBefore}},
        SeqAddrRow{{{0, 10}, FrameKind::extendedEnquiry, FrameFault::dropAfter}},
        SeqAddrRow{{{0, 10}, FrameKind::read, FrameFault::dropAfter}},
        SeqAddrRow{{{0, 10}, FrameKind::extendedEnquiry, FrameFault::badChecksum}, false,
                   ZelkCommunicationError::invalidReply},
        SeqAddrRow{{{0, 10}, FrameKind::write, FrameFault::dropBefore}},
        SeqAddrRow{{{0, 10}, FrameKind::write, FrameFault::dropAfter}}),
    [](const ::testing::TestParamInfo<SeqAddrRow>& info) {
      return testNameOf(nameOf(info.param.plan) + (info.param.secondForm ? " second form" : ""));
    });

// --- the change of an address ---------------------------------------------

// The link drops just after a field write took effect: the module is found
// where the write put it, the change goes on from there, and the answer is
// the address the module answers at.
TEST_F(WalkFaults, AnAddressChangeWhoseAnswerIsLostGoesOnFromWhereTheModuleAnswers) {
  struct Case {
    const char* name;
    UnitAddress target;
    FaultPlan plan;
  } cases[] = {
      {"station, answer lost", {0, 9}, {{0, 2}, FrameKind::write, FrameFault::dropAfter}},
      {"station, never reached", {0, 9}, {{0, 2}, FrameKind::write, FrameFault::dropBefore}},
      {"group, answer lost", {61, 2}, {{0, 2}, FrameKind::write, FrameFault::dropAfter}},
      {"group then station, the first answer lost", {61, 9}, {{0, 2}, FrameKind::write, FrameFault::dropAfter}},
      {"group then station, the second answer lost", {61, 9}, {{61, 2}, FrameKind::write, FrameFault::dropAfter}},
      {"the field read before the write", {0, 9}, {{0, 2}, FrameKind::read, FrameFault::dropAfter, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    FaultyCentralUnit unit;
    // Its group bit is set already (EEPROM 2 bit 11); the address fields
    // hold 0:2.
    unit.model.addModule(ModelModule{.group = 0, .station = 2, .eeprom = {{0, 0x0000}, {1, 0x0200}, {2, 0x0800}},
                                     .takesAddressWrites = true});
    unit.plan(c.plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    send(ModifyAddressRequest{at({0, 2}, KnownDeviceType::gz5), SearchResultId::create(), c.target.second,
                              c.target.first});
    ASSERT_TRUE(waitFor<ModifyAddressResponse>());
    report("address change", c.name, unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    const auto answer = responsesOf<ModifyAddressResponse>().front();
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_EQ((UnitAddress{answer.newModule.groupAddress, answer.newModule.stationAddress}), c.target);
    const auto modules = unit.model.modules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ((UnitAddress{modules.front().group, modules.front().station}), c.target);
    end();
  }
}

// A W26 takes its new address at its restart: once restarted it is looked
// for where its fields point, as any module after a write, and an answer
// lost on the way leaves it there.
TEST_F(WalkFaults, AModuleThatRestartsIsLookedForWhereItsFieldsPoint) {
  const FaultPlan plans[] = {
      {{0, 8}, FrameKind::enquiry, FrameFault::dropAfter},
      {{0, 8}, FrameKind::enquiry, FrameFault::dropBefore},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(nameOf(plan));
    received_.clear();
    FaultyCentralUnit unit;
    unit.model.addModule(ModelModule{.group = 0, .station = 7, .typeText = "W26 V1.0",
                                     .eeprom = {{0, 0x0000}, {1, 0x0700}, {2, 0x0800}}, .takesAddressWrites = true});
    unit.plan(plan);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    send(ModifyAddressRequest{at({0, 7}, KnownDeviceType::w26), SearchResultId::create(), 8, std::nullopt});
    ASSERT_TRUE(waitFor<ModifyAddressResponse>());
    report("address change of a W26", nameOf(plan), unit);
    EXPECT_GE(unit.faultedFrames(), 1) << "the fault was never met";
    const auto answer = responsesOf<ModifyAddressResponse>().front();
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_EQ((UnitAddress{answer.newModule.groupAddress, answer.newModule.stationAddress}), (UnitAddress{0, 8}));
    EXPECT_EQ(answer.orAt, std::nullopt);
    const auto module = unit.model.module(0, 8);
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->restarted);
    end();
  }
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
