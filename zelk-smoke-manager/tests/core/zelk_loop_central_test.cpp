// The loop worker's central-unit requests with the app's handlers: the
// information read with its address scan, the stepwise reading of the stored
// configuration and the 5-second poll.
#include "support/loop_worker_fixture.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::NetworkConnectionConfig;
using zelk_client::SerialConnectionConfig;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::problemBody;

// The two kinds of bus give different answers to the same information request. The serial one has
// no central address to report, so the tests that scan, poll or read the stored configuration use
// the network one.
const SerialConnectionConfig serialBus{QStringLiteral("COM5"), 4800};
const NetworkConnectionConfig netBus{QStringLiteral("127.0.0.7"), 1024};

// Parameter numbers where the two lists begin. The head stores them doubled, so parameter 259
// holds 0x1000 for the list at 0x800, while the entries themselves are set at the undoubled
// numbers.
constexpr int comList = 0x800;
constexpr int userLogic = 0xA00;

class LoopCentralUnit : public LoopWorkerFixture {
 protected:
  // The tests run with the app's full handler set. A test that needs a different handler replaces
  // that one after this and before it starts the worker.
  void SetUp() override { handlers_ = ZelkLoopHandlers::standard(); }

  // Writes straight into the fake bus, not through the worker, so a test can change the stored
  // configuration while the worker is running.
  void set(int parameter, std::uint16_t value) { api_.bus().setCentralParam(true, parameter, value); }
  // Changes one field of a copy and writes the whole record back, so the other properties of the
  // central unit keep their values.
  void setArticle(QString article) {
    auto central = api_.bus().central();
    central.articleId = std::move(article);
    api_.bus().setCentral(central);
  }

  // A smoke configuration: three communication-list entries (a damper
  // module, an I/O module, the end) and two user-logic entries, the second
  // naming itself as both its branch and its follower.
  void storeSmokeConfiguration() {
    set(65, 0x0001);
    set(256, 0xCFDA);
    set(257, 258);
    set(262, 0x0001);
    set(263, 0x0002);
    set(264, 0x4142);
    set(265, 0x4300);
    set(259, comList * 2);
    set(260, userLogic * 2);
    set(comList, 0xDA03);
    set(comList + 2, 0x0105);
    set(comList + 32, 0xE102);
    set(comList + 34, 0x0207);
    set(comList + 48, 0x00FF);
    set(userLogic, 0x1F00);
    set(userLogic + 2, 0x20);
    set(userLogic + 5, 2);
    set(userLogic + 6, 7);
    set(userLogic + 16, 0x0100);
    set(userLogic + 17, 0x8000);
    set(userLogic + 18, 1);
  }

  // Counts the reads of one parameter among the recorded requests. The slash and "param" in front
  // of the number matter: with the bare number, a search for 65 would also count reads of 265.
  std::size_t readsOf(int parameter) const {
    std::size_t count = 0;
    const QByteArray tail = "/param/" + QByteArray::number(parameter);
    for (const auto& request : api_.requests(FakeRoute::centralParamGet)) {
      if (request.target.endsWith(tail)) ++count;
    }
    return count;
  }

  // Response kinds in arrival order, for checking what came between what.
  std::vector<std::size_t> kinds() const {
    std::vector<std::size_t> found;
    for (const auto& response : responses()) found.push_back(response.index());
    return found;
  }
};

// Finds a response type's position in the variant at compile time, the same number that index()
// gives at run time, so it can be compared with the entries of kinds(). A type that is not in the
// variant runs past its last alternative and does not compile.
template <typename R, std::size_t index = 0>
constexpr std::size_t kindOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<index, ZelkLoopResponse>, R>) {
    return index;
  } else {
    return kindOf<R, index + 1>();
  }
}

// The same two parameters are set for both buses. Only the network case turns them into an
// address: the high byte of parameter 1, 0x0A, is station 10. The serial case reports just the
// port and speed of its own connection.
TEST_F(LoopCentralUnit, ReadsTheCentralUnitOfEachBusKind) {
  struct Case {
    const char* name;
    zelk_client::ZelkConnectionConfig connection;
    std::map<CentralUnitField, QString> strings;
    std::optional<ModuleIdentifier> address;
  } cases[] = {
      {"serial", serialBus, {{CentralUnitField::comPort, "COM5"}, {CentralUnitField::baudrate, "4800"}}, std::nullopt},
      {"network",
       netBus,
       {{CentralUnitField::ipAddress, "127.0.0.7"},
        {CentralUnitField::baudrate, "1200"},
        {CentralUnitField::macAddress, "00:00:00:00:00:00"},
        {CentralUnitField::busCurrent, "50 mA"}},
       ModuleIdentifier(10, 0)},
  };
  set(0, 0x0500);
  set(1, 0x0A02);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameters are set once before the loop, so the second case relies on a restart leaving
    // the contents of the fake bus alone.
    restart();
    start(c.connection);
    ASSERT_TRUE(waitForHandshake());
    send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
    ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
    // waitFor returns at the first answer. The extra real time lets an unwanted second one arrive,
    // without which the count of one would prove little.
    QTest::qWait(50);
    const auto infos = responsesOf<CentralUnitInfoResponse>();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_FALSE(infos[0].scanning);
    EXPECT_EQ(infos[0].info.stringFields, c.strings);
    EXPECT_EQ(infos[0].info.centralAddress, c.address);
    // No configuration head here: nothing to read later.
    EXPECT_FALSE(infos[0].info.nq8Config);
    // Neither case may scan: the network unit's address comes from its parameters, and the serial
    // one does without an address.
    EXPECT_TRUE(api_.requests(FakeRoute::centralScan).empty());
    send(DisconnectionRequest{});
    // The worker must have ended before the requests are cleared, or a late request of this case
    // would be counted in the next.
    ASSERT_TRUE(waitForEnd());
    api_.clearRequests();
  }
}

// An information read that cannot determine the address answers twice: at once with the scanning
// flag and no address, then again when the scan has ended, whether or not it found a station.
TEST_F(LoopCentralUnit, AnUnknownCentralAddressIsScannedForAndSentAgain) {
  scanOrder_ = {1, 2, 3};
  auto central = api_.bus().central();
  central.station = 2;
  api_.bus().setCentral(central);
  set(1, 0x0200);
  // The probe counts follow from the scan order. The central unit sits at station 2, so station 1
  // is tried in vain, station 2 answers and station 3 is not tried, which makes two. A server
  // error at the first probe leaves it at one.
  const struct {
    const char* name;
    bool serverFails;
    std::optional<ModuleIdentifier> found;
    std::size_t probes;
  } cases[] = {
      {"found at the second station", false, ModuleIdentifier(2, 0), 2},
      {"a server failure ends the scan", true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    start(netBus);
    ASSERT_TRUE(waitForHandshake());
    // Drops the requests of the handshake, so that the scan probes are counted from zero.
    api_.clearRequests();
    // The station cannot be read at first; once found it can.
    api_.script(FakeRoute::centralParamGet, {404, problemBody("/errors/silent")});
    // A server error is not the same as a silent station: silence moves the scan on to the next
    // station, while this error ends it with the address still unknown.
    if (c.serverFails) api_.script(FakeRoute::centralScan, {500, problemBody("/errors/zelk-server-error")});
    send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
    ASSERT_TRUE(waitFor<CentralUnitInfoResponse>(2));
    const auto infos = responsesOf<CentralUnitInfoResponse>();
    EXPECT_TRUE(infos[0].scanning);
    EXPECT_FALSE(infos[0].info.centralAddress);
    EXPECT_FALSE(infos[1].scanning);
    EXPECT_EQ(infos[1].info.centralAddress, c.found);
    EXPECT_EQ(api_.requests(FakeRoute::centralScan).size(), c.probes);

    // While the address is still unknown the poll does nothing.
    const auto statusReads = api_.requests(FakeRoute::busStatus).size();
    advance(centralUnitPollPeriod);
    // A found station's status can take a while on a loaded machine; otherwise none comes.
    if (c.found) {
      (void)QTest::qWaitFor([&] { return !responsesOf<CentralUnitStatusResponse>().empty(); }, 5000);
    } else {
      // Nothing is expected here, so there is no event to wait for; the pause only gives a wrong
      // status response time to show up.
      QTest::qWait(50);
    }
    // The status needs the address. With a station found, one poll adds exactly one status
    // request; without one, the poll must not reach the bus at all.
    EXPECT_EQ(api_.requests(FakeRoute::busStatus).size(), statusReads + (c.found ? 1 : 0));
    EXPECT_EQ(responsesOf<CentralUnitStatusResponse>().size(), c.found ? 1u : 0u);
    send(DisconnectionRequest{});
    ASSERT_TRUE(waitForEnd());
  }
}

// The configuration is read one entry at a time, with an update after each and a pause between
// them. This checks that other requests get their turn in those pauses and that a self-referring
// entry does not keep the reading going for ever.
TEST_F(LoopCentralUnit, TheStoredConfigurationIsReadToItsEndBetweenMoreUrgentRequests) {
  storeSmokeConfiguration();
  start(netBus);
  ASSERT_TRUE(waitForHandshake());
  send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
  ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
  // Waiting for two updates puts the next request in the middle of the reading, with entries both
  // behind and ahead of it.
  ASSERT_TRUE(runUntil([&] { return responsesOf<Nq8ConfigUpdateResponse>().size() >= 2; }));
  send(ZelkLoopRequest(ModuleExistsRequest{ModuleIdentifier(4, 0)}));
  // The reading ends although its last entry names itself twice.
  ASSERT_TRUE(runUntil([&] {
    const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
    return !updates.empty() && updates.back().config && updates.back().config->finishedReading();
  }));
  QTest::qWait(50);
  // A reading that had not really ended would take its next step after a pause, so several pauses
  // are passed before the updates are counted.
  timers_->advance(splitItemPause * 4);
  QTest::qWait(50);

  const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
  // Three communication-list entries (the end included), two user-logic ones.
  ASSERT_EQ(updates.size(), 5u);
  const Nq8Config& read = *updates.back().config;
  // The name is stored two characters to a parameter: 0x4142 is "AB" and 0x4300 is "C" followed by
  // a zero that ends it.
  EXPECT_EQ(read.projectName, QStringLiteral("ABC"));
  // The low byte of 0xDA03 is fire cell 3, and 0x0105 splits into group 1 and station 5. In the
  // same way 0x0207 below gives the I/O module at group 2, station 7.
  EXPECT_EQ(read.fireCellDamperModules, (std::map<int, std::set<GroupStation>>{{3, {{1, 5}}}}));
  EXPECT_EQ(read.ioModules(), (std::set<GroupStation>{{2, 7}}));
  EXPECT_FALSE(read.failedToFinish);
  // The second user-logic entry starts 16 parameters after the first and names itself as what
  // comes next. A single read shows that it was not visited again.
  EXPECT_EQ(readsOf(userLogic + 16), 1u);

  // The more urgent request, sent after the second entry, came before the reading's end. On a
  // loaded machine the worker may already be on the third entry when it arrives.
  const auto all = kinds();
  const auto exists = std::find(all.begin(), all.end(), kindOf<ModuleExistsResponse>());
  ASSERT_NE(exists, all.end());
  const auto before = std::count(all.begin(), exists, kindOf<Nq8ConfigUpdateResponse>());
  // The lower bound is certain because the request was sent only after two updates had arrived.
  // The upper bound is the real check: all five before the answer would mean that the request had
  // to wait for the whole reading.
  EXPECT_GE(before, 2);
  EXPECT_LT(before, 5);
}

// A refresh reads the head again. If it is unchanged, the entries read so far are kept and the
// reading goes on from there instead of starting over.
TEST_F(LoopCentralUnit, ARefreshWithAnUnchangedHeadLetsTheReadingResume) {
  storeSmokeConfiguration();
  start(netBus);
  ASSERT_TRUE(waitForHandshake());
  send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
  ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
  // At least one entry must have been read before the refresh, otherwise there would be no
  // progress for it to keep or lose.
  ASSERT_TRUE(runUntil([&] { return responsesOf<Nq8ConfigUpdateResponse>().size() >= 1; }));
  send(ZelkLoopRequest(RefreshCentralUnitRequest{}));
  ASSERT_TRUE(runUntil([&] { return responsesOf<CentralUnitInfoResponse>().size() >= 2; }));
  ASSERT_TRUE(runUntil([&] {
    const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
    return !updates.empty() && updates.back().config && updates.back().config->finishedReading();
  }));
  QTest::qWait(50);
  timers_->advance(splitItemPause * 4);
  QTest::qWait(50);

  // The refresh saw the entry read before it, and nothing was read twice.
  const auto refreshed = responsesOf<CentralUnitInfoResponse>()[1].info.nq8Config;
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->fireCellDamperModules, (std::map<int, std::set<GroupStation>>{{3, {{1, 5}}}}));
  // One update for each of the five entries, as in a reading without a refresh. Starting over
  // would send more and read the first entry of a list twice.
  EXPECT_EQ(responsesOf<Nq8ConfigUpdateResponse>().size(), 5u);
  EXPECT_EQ(readsOf(comList), 1u);
  EXPECT_EQ(readsOf(userLogic), 1u);
}

// The poll compares the stored head with the known one. A changed head is reported in either case,
// but its entries are read only if the run flag in parameter 65 is set.
TEST_F(LoopCentralUnit, ThePollStartsReadingAChangedConfigurationWhileItRuns) {
  struct Case {
    const char* name;
    std::uint16_t runFlag;
    bool readAgain;
  } cases[] = {{"running", 0x0001, true}, {"not running", 0x0000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // Also undoes what the previous case changed: the checksum, the run flag and the first
    // communication-list entry.
    storeSmokeConfiguration();
    start(netBus);
    ASSERT_TRUE(waitForHandshake());
    send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
    // Looks at the last update only, since an older one may belong to a configuration that has
    // been replaced.
    auto finished = [&] {
      const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
      return !updates.empty() && updates.back().config && updates.back().config->finishedReading();
    };
    ASSERT_TRUE(runUntil(finished));
    // Serves as a count and, further down, as the index of the first update that comes after the
    // change.
    const std::size_t firstReading = responsesOf<Nq8ConfigUpdateResponse>().size();

    // Another checksum: a new configuration, whose damper module moved to
    // fire cell 4.
    set(263, 0x0003);
    set(65, c.runFlag);
    set(comList, 0xDA04);
    advance(centralUnitPollPeriod);
    // The poll's own update has to arrive before finished() is asked again. Until then the last
    // update is still the completed first reading, and the check would succeed at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return responsesOf<Nq8ConfigUpdateResponse>().size() > firstReading; }, 2000));
    const auto polled = responsesOf<Nq8ConfigUpdateResponse>()[firstReading].config;
    ASSERT_TRUE(polled);
    // Parameter 262 is the high half and 263 the low half, so 0x0001 and 0x0003 give 0x00010003,
    // where the first reading had 0x00010002.
    EXPECT_EQ(polled->checksum, 0x00010003);
    EXPECT_FALSE(polled->finishedReading());
    if (c.readAgain) {
      ASSERT_TRUE(runUntil(finished));
      EXPECT_EQ(responsesOf<Nq8ConfigUpdateResponse>().back().config->fireCellDamperModules,
                (std::map<int, std::set<GroupStation>>{{4, {{1, 5}}}}));
    } else {
      // Lets many reading steps fall due. With the unit not running, the poll's report of the new
      // head must remain the only further update.
      for (int i = 0; i < 20; ++i) advance(splitItemPause);
      EXPECT_EQ(responsesOf<Nq8ConfigUpdateResponse>().size(), firstReading + 1);
    }
    ASSERT_TRUE(disconnectAndEnd(splitItemPause));
  }
}

// A poll reports the bus status for each kind of central unit, but a configuration only for a
// configurable one. A simple configuration is complete with its head; a smoke configuration still
// has its entries to be read.
TEST_F(LoopCentralUnit, ThePollReportsTheConfigurationHeadAndTheBusStatus) {
  struct Case {
    const char* name;
    const char* article;
    bool smokeConfiguration;
    bool configurationUpdate;
  } cases[] = {
      {"other central unit", "NW7", false, false},
      {"configurable, simple configuration", "NQ8", false, true},
      {"configurable, smoke configuration not yet read", "NQ8", true, true},
  };
  // Holds the worker past the first poll, so that the configuration's own
  // reading has not begun.
  handlers_.on<SetWatchdogRequest>([](const ZelkLoopRequest&, ZelkLoopWorker& worker) -> QCoro::Task<void> {
    co_await worker.timers().sleep(centralUnitPollPeriod + 1s);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // Has to come before the case's own settings, as it clears what the previous case stored; a
    // smoke configuration left behind would spoil the others.
    api_.bus().reset();
    setArticle(c.article);
    set(1, 0x0A02);
    auto central = api_.bus().central();
    // Just one of the four flags is set, so a mix-up between them would show in the expected map.
    central.status.shortedToAC = true;
    api_.bus().setCentral(central);
    if (c.smokeConfiguration) {
      storeSmokeConfiguration();
    } else {
      set(65, 0x0001);
      set(256, 0xC0DE);
      set(68, 3);
    }
    start(netBus);
    ASSERT_TRUE(waitForHandshake());
    send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
    // Queued directly behind the information read, so the worker goes into the hold as soon as
    // that is answered.
    send(ZelkLoopRequest(SetWatchdogRequest{5}));
    ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
    // The hold is on before time moves, so that it outlasts the first poll.
    ASSERT_TRUE(waitForPause(centralUnitPollPeriod + 1s));
    EXPECT_TRUE(responsesOf<CentralUnitStatusResponse>().empty());

    advance(centralUnitPollPeriod);
    ASSERT_TRUE(waitFor<CentralUnitStatusResponse>());
    QTest::qWait(50);
    const auto status = responsesOf<CentralUnitStatusResponse>();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].status, (std::map<CentralUnitField, bool>{{CentralUnitField::doubleAddressing, false},
                                                                  {CentralUnitField::shortedToGround, false},
                                                                  {CentralUnitField::shortedToAC, true},
                                                                  {CentralUnitField::shortedToDC, false}}));
    const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
    ASSERT_EQ(updates.size(), c.configurationUpdate ? 1u : 0u);
    if (c.configurationUpdate) {
      ASSERT_TRUE(updates[0].config);
      EXPECT_EQ(updates[0].config->finishedReading(), !c.smokeConfiguration);
    }
    send(DisconnectionRequest{});
    // The hold is one second longer than the poll period, which has already passed. This last
    // second releases the worker, so that it can take up the disconnection.
    advance(1s);
    ASSERT_TRUE(waitForEnd());
  }
}

// A slow poll does not make the next one wait or drop out. Both run to their end, so each sends
// its own status and configuration update.
TEST_F(LoopCentralUnit, APollThatOutlastsItsPeriodIsOverlappedByTheNext) {
  set(65, 0x0001);
  set(256, 0xC0DE);
  set(68, 3);
  set(1, 0x0A02);
  start(netBus);
  ASSERT_TRUE(waitForHandshake());
  send(ZelkLoopRequest(ReadCentralUnitInfoRequest{}));
  ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
  QTest::qWait(50);
  // From here on the parameter reads belong to the polls, which is what lets the count of two
  // below mean the first poll's run flag and mark.
  api_.clearRequests();
  // The first poll's run flag and head mark come slowly; by the second tick
  // it is still waiting for the mark.
  api_.script(FakeRoute::centralParamGet, {.body = R"({"data":1})", .delay = 100ms});
  // 49374 is 0xC0DE, the mark already stored in parameter 256, so the slow reply changes only the
  // timing and not the configuration.
  api_.script(FakeRoute::centralParamGet, {.body = R"({"data":49374})", .delay = 150ms});
  timers_->advance(centralUnitPollPeriod);
  // Nine seconds have now passed: the first poll began at five, and the second is due at ten. The
  // missing second is added only when the first poll is known to be waiting for its mark.
  timers_->advance(4s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return api_.requests(FakeRoute::centralParamGet).size() == 2; }, 2000));
  timers_->advance(1s);
  // Confirms the overlap: the second tick has come and the first poll has not yet sent its status.
  EXPECT_TRUE(responsesOf<CentralUnitStatusResponse>().empty());
  ASSERT_TRUE(waitFor<CentralUnitStatusResponse>(2));
  EXPECT_EQ(responsesOf<Nq8ConfigUpdateResponse>().size(), 2u);
  EXPECT_EQ(api_.requests(FakeRoute::busStatus).size(), 2u);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
