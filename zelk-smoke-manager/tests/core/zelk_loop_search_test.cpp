// The loop worker's search and result readings with the app's handlers:
// the walk and where it gives way, field readings by type, the refresh of
// one result, and the pace and resumption of status polling.
#include "support/loop_worker_fixture.hpp"
#include "zelk/zelk_loop_search_handlers.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::SerialConnectionConfig;
using zelk_client::testing::ModelModule;

const SerialConnectionConfig serialBus{QStringLiteral("COM5"), 4800};

SearchRequest range(int startGroup, int startStation, int endGroup, int endStation) {
  SearchRequest request;
  request.startGroup = startGroup;
  request.startStation = startStation;
  request.endGroup = endGroup;
  request.endStation = endStation;
  return request;
}

ModuleIdentifier presumed(int station, int group, KnownDeviceType type) {
  return ModuleIdentifier(station, group, std::nullopt, zelk_client::PresumedDevice{type, Version{3, 90, 0}});
}

// Text fields are stored two characters a parameter, high byte first.
void setText(ModelModule& module, int first, const QByteArray& text) {
  for (int i = 0; i < 16; ++i) {
    const auto high = static_cast<std::uint8_t>(2 * i < text.size() ? text[2 * i] : 0);
    const auto low = static_cast<std::uint8_t>(2 * i + 1 < text.size() ? text[2 * i + 1] : 0);
    module.eeprom[first + i] = static_cast<std::uint16_t>(high << 8 | low);
  }
}

class LoopSearch : public LoopWorkerFixture {
 protected:
  void SetUp() override { handlers_ = ZelkLoopHandlers::standard(); }

  bool startSerial() {
    start(serialBus);
    return waitForHandshake();
  }

  // Every address a search answered, found or not, in order.
  std::vector<GroupStation> answeredAddresses() const {
    std::vector<GroupStation> found;
    for (const auto& response : responses()) {
      if (const auto* missing = std::get_if<SearchResultNotFoundResponse>(&response)) {
        found.emplace_back(missing->module.groupAddress, missing->module.stationAddress);
      } else if (const auto* result = std::get_if<SearchResultFoundResponse>(&response)) {
        const ModuleIdentifier& module = identifierOf(result->result);
        found.emplace_back(module.groupAddress, module.stationAddress);
      }
    }
    return found;
  }

  std::size_t pausesOf(std::chrono::milliseconds delay) const {
    const auto& asked = timers_->requested();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), delay));
  }

  std::vector<SearchResultId> statusUpdates() const {
    std::vector<SearchResultId> ids;
    for (const auto& update : responsesOf<StatusBitUpdateResponse>()) ids.push_back(update.searchResultId);
    return ids;
  }
};

TEST_F(LoopSearch, WalksItsRangeInAddressOrderWithAPauseAfterEachAddress) {
  struct Case {
    const char* name;
    SearchRequest request;
    std::size_t count;
    GroupStation last;
  } cases[] = {
      {"0:1 to 63:63 goes on with groups 61 to 63", range(0, 1, 63, 63), 252, {63, 63}},
      {"61:10 to 62:5", range(61, 10, 62, 5), 59, {62, 5}},
      {"0:5 to 0:10 ends without group 61", range(0, 5, 0, 10), 6, {0, 10}},
  };
  ModelModule gz5{.group = 61, .station = 20};
  api_.bus().addModule(gz5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    ASSERT_TRUE(startSerial());
    send(ZelkLoopRequest(c.request));
    ASSERT_TRUE(runUntil([&] { return !responsesOf<FinishedSearchingResponse>().empty(); }));
    const auto answered = answeredAddresses();
    ASSERT_EQ(answered.size(), c.count);
    EXPECT_EQ(answered.front(), (GroupStation{c.request.startGroup, c.request.startStation}));
    EXPECT_EQ(answered.back(), c.last);
    EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()));
    EXPECT_EQ(pausesOf(splitItemPause), c.count);
    // The finish comes last.
    EXPECT_TRUE(std::holds_alternative<FinishedSearchingResponse>(responses().back()));
    send(DisconnectionRequest{});
    ASSERT_TRUE(waitForEnd());
  }
}

TEST_F(LoopSearch, AFoundModuleIsRepairedAndReadBeforeTheNextProbe) {
  // A GZ4 that reports its group bit clear, a W26 and a double address.
  ModelModule gz4{.group = 0, .station = 2, .typeText = "GZ4 V1.2.3:004", .eeprom = {{0, 0x0004}}};
  api_.bus().addModule(gz4);
  ModelModule w26{.group = 0, .station = 3, .typeText = "W26 V1.0:000"};
  setText(w26, 272, "Door");
  setText(w26, 256, "W26_PLC");
  api_.bus().addModule(w26);
  ASSERT_TRUE(startSerial());
  SearchRequest request = range(0, 2, 0, 3);
  request.fields = {ParameterField::moduleId, ParameterField::plc, ParameterField::serialNumber};
  request.readStatusBits = true;
  send(ZelkLoopRequest(request));
  ASSERT_TRUE(runUntil([&] { return !responsesOf<FinishedSearchingResponse>().empty(); }));

  const auto found = responsesOf<SearchResultFoundResponse>();
  ASSERT_EQ(found.size(), 2u);
  const auto& gz4Result = std::get<FoundSearchResult>(found[0].result);
  // A GZ4 has no module id.
  EXPECT_FALSE(gz4Result.paramFieldValues.contains(ParameterField::moduleId));
  EXPECT_EQ(std::get<QString>(gz4Result.paramFieldValues.at(ParameterField::fwVersion)), "1.2.3");
  EXPECT_EQ(gz4Result.statusBitValues.size(), 15u);
  // Moved to group 0 and its group bit set.
  EXPECT_EQ(api_.bus().module(0, 2)->eeprom.at(0), 0x0000);
  EXPECT_EQ(api_.bus().module(0, 2)->eeprom.at(2) & 0x0800, 0x0800);

  const auto& door = std::get<FoundSearchResult>(found[1].result);
  EXPECT_EQ(std::get<QString>(door.paramFieldValues.at(ParameterField::moduleId)), "Door");
  EXPECT_FALSE(door.paramFieldValues.contains(ParameterField::plc));
  EXPECT_FALSE(door.paramFieldValues.contains(ParameterField::serialNumber));
  EXPECT_TRUE(door.statusBitValues.empty());
  EXPECT_FALSE(api_.bus().module(0, 3)->eeprom.contains(2));
}

TEST_F(LoopSearch, ARequestServedFirstEndsTheSearchAfterTheAddressBeingProbed) {
  ASSERT_TRUE(startSerial());
  send(ZelkLoopRequest(range(0, 1, 0, 63)));
  send(ZelkLoopRequest(range(0, 1, 0, 63)));
  ASSERT_TRUE(runUntil([&] { return responsesOf<SearchResultNotFoundResponse>().size() >= 3; }));
  // On a loaded machine the next probe may already be under way when the
  // stop arrives; that one address still ends, nothing after it.
  const std::size_t seen = responsesOf<SearchResultNotFoundResponse>().size();
  send(ZelkLoopRequest(StopSearchRequest{}));
  ASSERT_TRUE(runUntil([&] { return !responsesOf<FinishedSearchingResponse>().empty(); }));
  // The queued search was removed: nothing more comes.
  for (int i = 0; i < 20; ++i) advance(splitItemPause);
  EXPECT_GE(responsesOf<SearchResultNotFoundResponse>().size(), seen);
  EXPECT_LE(responsesOf<SearchResultNotFoundResponse>().size(), seen + 1);
  EXPECT_EQ(responsesOf<FinishedSearchingResponse>().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<FinishedSearchingResponse>(responses().back()));
}

TEST_F(LoopSearch, FieldReadingsAnswerOnlyForModulesThatHaveTheField) {
  for (int station : {4, 5}) {
    ModelModule module{.group = 0, .station = station};
    setText(module, 288, "CU-" + QByteArray::number(station));
    setText(module, 272, "Module " + QByteArray::number(station));
    api_.bus().addModule(module);
  }
  ASSERT_TRUE(startSerial());
  const SearchResultId gz4 = SearchResultId::create();
  const SearchResultId gz5 = SearchResultId::create();
  send(ZelkLoopRequest(ReadParamFieldRequest{
      ParameterField::centralId,
      {{presumed(4, 0, KnownDeviceType::gz4), gz4}, {presumed(5, 0, KnownDeviceType::gz5), gz5}}}));
  ASSERT_TRUE(runUntil([&] { return !responsesOf<ReadParameterFieldResponse>().empty(); }));
  for (int i = 0; i < 5; ++i) advance(splitItemPause);
  const auto values = responsesOf<ReadParameterFieldResponse>();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].searchResultId, gz5);
  EXPECT_EQ(values[0].field, ParameterField::centralId);
  EXPECT_EQ(std::get<QString>(values[0].value), "CU-5");
}

TEST_F(LoopSearch, ARefreshReadsEnquiryFieldsAndStatusBitsUnlessDoubleAddressed) {
  ModelModule gz5{.group = 0, .station = 5, .ram = {{32, 0x0002}}};
  setText(gz5, 272, "Stair");
  api_.bus().addModule(gz5);
  struct Case {
    const char* name;
    bool doubleAddressed;
    std::size_t fieldValues;
    std::size_t statusUpdates;
  } cases[] = {{"answering module", false, 2, 1}, {"double address", true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    ASSERT_TRUE(startSerial());
    api_.bus().setFaults({.doubleAddressing = c.doubleAddressed});
    const SearchResultId id = SearchResultId::create();
    send(ZelkLoopRequest(RefreshSearchResultRequest{{ParameterField::moduleId, ParameterField::centralId},
                                                    true,
                                                    id,
                                                    presumed(5, 0, KnownDeviceType::gz5)}));
    ASSERT_TRUE(runUntil([&] { return !responsesOf<EnquiryResponse>().empty(); }));
    for (int i = 0; i < 10; ++i) advance(splitItemPause);
    const auto enquiries = responsesOf<EnquiryResponse>();
    ASSERT_EQ(enquiries.size(), 1u);
    EXPECT_EQ(enquiries[0].searchResultId, id);
    EXPECT_EQ(std::holds_alternative<ZelkCommunicationError>(enquiries[0].enquiry), c.doubleAddressed);
    EXPECT_EQ(responsesOf<ReadParameterFieldResponse>().size(), c.fieldValues);
    const auto bits = responsesOf<StatusBitUpdateResponse>();
    ASSERT_EQ(bits.size(), c.statusUpdates);
    if (!bits.empty()) {
      EXPECT_EQ(std::get<bool>(bits[0].bits.at(PrimaryStatusBit::fireState)), true);
    }
    api_.bus().setFaults({});
    send(DisconnectionRequest{});
    ASSERT_TRUE(waitForEnd());
  }
}

TEST_F(LoopSearch, StatusPollingSpreadsASecondOverItsModulesAndResumesWhereItStopped) {
  std::vector<ModuleEntry> modules;
  for (int station = 1; station <= 4; ++station) {
    api_.bus().addModule(ModelModule{.group = 0, .station = station});
    modules.emplace_back(presumed(station, 0, KnownDeviceType::gz5), SearchResultId::create());
  }
  ASSERT_TRUE(startSerial());
  send(ZelkLoopRequest(StatusBitUpdatingRequest{modules}));
  ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(1));
  // The next module is read only once its quarter of a second has passed.
  advance(249ms);
  EXPECT_EQ(statusUpdates().size(), 1u);
  advance(1ms);
  ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(2));
  EXPECT_EQ(pausesOf(250ms), 2u);

  // Something more urgent before the third module: polling gives way and
  // goes on with the third one.
  send(ZelkLoopRequest(ModuleExistsRequest{ModuleIdentifier(9, 0)}));
  QTest::qWait(50);
  advance(250ms);
  ASSERT_TRUE(waitFor<ModuleExistsResponse>());
  ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(3));
  for (std::size_t count = 4; count <= 6; ++count) {
    advance(250ms);
    ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(count));
  }
  const auto ids = statusUpdates();
  const std::vector<SearchResultId> expected{modules[0].second, modules[1].second, modules[2].second,
                                             modules[3].second, modules[0].second, modules[1].second};
  EXPECT_EQ(std::vector<SearchResultId>(ids.begin(), ids.begin() + 6), expected);
  const auto all = responses();
  const auto exists = std::find_if(all.begin(), all.end(),
                                   [](const auto& r) { return std::holds_alternative<ModuleExistsResponse>(r); });
  EXPECT_EQ(std::count_if(all.begin(), exists,
                          [](const auto& r) { return std::holds_alternative<StatusBitUpdateResponse>(r); }),
            2);

  send(ZelkLoopRequest(StopStatusBitUpdatingRequest{}));
  QTest::qWait(50);
  advance(250ms);
  const auto stoppedAt = statusUpdates().size();
  for (int i = 0; i < 4; ++i) advance(250ms);
  EXPECT_EQ(statusUpdates().size(), stoppedAt);
}

TEST_F(LoopSearch, TheTimeAStatusReadTakesComesOffItsPause) {
  struct Case {
    const char* name;
    std::chrono::milliseconds readTakes;
    std::optional<std::chrono::milliseconds> pause;
  } cases[] = {
      {"a read within its share", 100ms, 150ms},
      {"a read longer than its share: the next follows at once", 300ms, std::nullopt},
  };
  std::vector<ModuleEntry> modules;
  for (int station = 1; station <= 4; ++station) {
    api_.bus().addModule(ModelModule{.group = 0, .station = station});
    modules.emplace_back(presumed(station, 0, KnownDeviceType::gz5), SearchResultId::create());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    ASSERT_TRUE(startSerial());
    api_.clearRequests();
    // The first read is slow: the worker's time moves on while it waits.
    api_.script(zelk_client::testing::FakeRoute::message, {.delay = 150ms, .fromModel = true});
    send(ZelkLoopRequest(StatusBitUpdatingRequest{modules}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !api_.requests(zelk_client::testing::FakeRoute::message).empty(); },
                                2000));
    timers_->advance(c.readTakes);
    ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(1));
    if (c.pause) {
      QTest::qWait(30);
      EXPECT_EQ(timers_->requested().back(), *c.pause);
      EXPECT_EQ(statusUpdates().size(), 1u);
    } else {
      ASSERT_TRUE(waitFor<StatusBitUpdateResponse>(2));
      EXPECT_EQ(pausesOf(250ms), 1u);
    }
    ASSERT_TRUE(disconnectAndEnd());
  }
}

TEST_F(LoopSearch, StatusPollingOverAnEmptyListSendsNothingAndIsNotQueuedAgain) {
  ASSERT_TRUE(startSerial());
  send(ZelkLoopRequest(StatusBitUpdatingRequest{{}}));
  send(ZelkLoopRequest(ModuleExistsRequest{ModuleIdentifier(9, 0)}));
  ASSERT_TRUE(waitFor<ModuleExistsResponse>());
  for (int i = 0; i < 4; ++i) advance(250ms);
  EXPECT_TRUE(statusUpdates().empty());
  EXPECT_EQ(timers_->pending(), 0u);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
