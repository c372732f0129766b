// The loop worker when an exchange with the API fails: the request that
// sent it is neither answered as if the bus had spoken nor sent on through
// that API. Once the link has a fresh child's API it goes on there from
// where it stood; a change that must not run twice fails and puts back what
// it wrote through the fresh API; an API that keeps failing while its child
// is kept ends the connection with the failure shown.
#include "support/loop_studio_fixture.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "zelk/sequence_end.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::BusModel;
using zelk_client::testing::ModelModule;
using zelk_client::testing::ScriptedAnswer;
namespace studio = zelk_studio_messages;

class LoopGatewayLoss : public LoopStudioFixture {
 protected:
  void answer(studio::ZelkStudioResponse response) { sendFromStudio(std::move(response)); }

  // The route's `served`-th request after now is the last that the API
  // answers; the next one gets an answer no working gateway gives.
  void failAfter(FakeApiServer& api, FakeRoute route, int served) {
    if (served > 0) api.script(route, ScriptedAnswer{.fromModel = true}, served);
    api.script(route, ScriptedAnswer{.status = 502, .body = "<html>Bad Gateway</html>"});
  }

  // The link's report of the lost child and of a fresh one's API.
  void replaceChild(FakeApiServer& fresh) {
    answer(studio::ZelkStudioLostResponse{QStringLiteral("ZELK Studio closed its command connection")});
    answer(studio::ZelkServerAddressResponse{fresh.address(), fresh.token()});
  }

  std::vector<GroupStation> answeredAddresses() const {
    std::vector<GroupStation> answered;
    for (const auto& response : responses()) {
      if (const auto* missing = std::get_if<SearchResultNotFoundResponse>(&response)) {
        answered.emplace_back(missing->module.groupAddress, missing->module.stationAddress);
      } else if (const auto* found = std::get_if<SearchResultFoundResponse>(&response)) {
        const ModuleIdentifier& module = identifierOf(found->result);
        answered.emplace_back(module.groupAddress, module.stationAddress);
      }
    }
    return answered;
  }
};

SearchRequest range(int endStation) {
  SearchRequest request;
  request.startGroup = 0;
  request.startStation = 1;
  request.endGroup = 0;
  request.endStation = endStation;
  return request;
}

// The search goes on at the address whose probe failed, through the fresh
// API only: every address answered once, in order, and nothing after the
// failure sent to the old API.
TEST_F(LoopGatewayLoss, ASearchGoesOnThroughTheFreshApiFromTheAddressWhoseProbeFailed) {
  const std::vector<int> stations{2, 4, 6};
  // The frames that the API answers before it fails: none, a few, most.
  for (const int served : {0, 5, 9}) {
    SCOPED_TRACE(served);
    restart();
    api_.clearRequests();
    FakeApiServer fresh;
    for (const int station : stations) {
      api_.bus().addModule(ModelModule{.group = 0, .station = station});
      fresh.bus().addModule(ModelModule{.group = 0, .station = station});
    }
    ASSERT_TRUE(startStandard(serialBus));
    failAfter(api_, FakeRoute::message, served);
    send(ZelkLoopRequest(range(7)));
    ASSERT_TRUE(runUntil([&] { return requestsTo(FakeRoute::message) == static_cast<std::size_t>(served + 1); }));
    const auto oldFrames = requestsTo(FakeRoute::message);
    replaceChild(fresh);
    ASSERT_TRUE(runUntil([&] { return !responsesOf<FinishedSearchingResponse>().empty(); }));

    std::vector<GroupStation> all;
    for (int station = 1; station <= 7; ++station) all.emplace_back(0, station);
    EXPECT_EQ(answeredAddresses(), all);
    EXPECT_EQ(responsesOf<SearchResultFoundResponse>().size(), stations.size());
    EXPECT_EQ(responsesOf<FinishedSearchingResponse>().size(), 1u);
    EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
    EXPECT_EQ(requestsTo(FakeRoute::message), oldFrames);
    EXPECT_FALSE(fresh.requests(FakeRoute::message).empty());
    ASSERT_TRUE(disconnectAndEnd());
    api_.bus().reset();
  }
}

// An IP change whose API fails: at its first request, midway, or at the
// write of the last number. It fails at the old address, with what it wrote
// put back through the fresh API and confirmed there.
TEST_F(LoopGatewayLoss, AnIpChangeFailsAndWritesBackThroughTheFreshApi) {
  struct Case {
    const char* name;
    FakeRoute route;
    int served;
    // Writes to put back: those that reached the old API.
    std::size_t writeBacks;
  } cases[] = {
      {"first request", FakeRoute::centralParamGet, 0, 0},
      {"midway", FakeRoute::centralParamPut, 2, 3},
      {"last number", FakeRoute::centralParamPut, 4, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    api_.clearRequests();
    FakeApiServer fresh;
    // The address numbers 8 to 11; the settings without the bit that lets
    // them be written, so the change sets it first.
    for (auto* api : {&api_, &fresh}) {
      api->bus().setCentralParam(true, 0, 0);
      for (int parameter = 8; parameter < 12; ++parameter) {
        api->bus().setCentralParam(true, parameter, static_cast<std::uint16_t>(parameter));
      }
    }
    ASSERT_TRUE(startStandard(netBus));
    failAfter(api_, c.route, c.served);
    send(ChangeIpAddressRequest{QStringLiteral("127.0.0.9")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(c.route) == static_cast<std::size_t>(c.served + 1); }, 5000));
    const auto oldRequests = api_.requests().size();
    replaceChild(fresh);
    ASSERT_TRUE(runUntil([&] { return !responsesOf<ChangeIpAddressFailedResponse>().empty(); }, 25ms));

    const auto failed = responsesOf<ChangeIpAddressFailedResponse>().front();
    EXPECT_EQ(failed.error, ChangeIpAddressError::communication);
    EXPECT_EQ(failed.ipAddress, std::nullopt);
    EXPECT_TRUE(failed.unconfirmedWriteBacks.empty());
    EXPECT_TRUE(responsesOf<ChangeIpAddressFinishedResponse>().empty());
    EXPECT_EQ(fresh.requests(FakeRoute::centralParamPut).size(), c.writeBacks);
    const auto central = fresh.bus().central();
    for (int parameter : {0, 8, 9, 10, 11}) {
      EXPECT_EQ(central.eeprom.at(parameter), parameter == 0 ? 0 : parameter) << parameter;
    }
    EXPECT_EQ(api_.requests().size(), oldRequests);
    ASSERT_TRUE(disconnectAndEnd());
  }
}

// The API fails while the link keeps its child: no request goes through it
// again, and once no fresh API has come the connection ends, the failure
// shown.
TEST_F(LoopGatewayLoss, AnApiThatFailsWhileItsChildIsKeptEndsTheConnection) {
  api_.bus().addModule(ModelModule{.group = 0, .station = 2});
  ASSERT_TRUE(startStandard(serialBus));
  failAfter(api_, FakeRoute::message, 1);
  send(ZelkLoopRequest(range(7)));
  ASSERT_TRUE(runUntil([&] { return requestsTo(FakeRoute::message) == 2; }));
  ASSERT_TRUE(runUntil([&] { return *ended_; }, 1s, 100));
  // Its last reply may be delivered after the worker has ended.
  ASSERT_TRUE(waitFor<DisconnectedResponse>());
  const auto disconnected = responsesOf<DisconnectedResponse>();
  ASSERT_EQ(disconnected.size(), 1u);
  ASSERT_TRUE(disconnected[0].cause);
  EXPECT_EQ(disconnected[0].cause->first, ConnectionError::zelkServerError);
  EXPECT_EQ(disconnected[0].cause->second, ZelkCommunicationError::zelkServerError);
  EXPECT_TRUE(responsesOf<FinishedSearchingResponse>().empty());
  EXPECT_TRUE(responsesOf<SearchResultNotFoundResponse>().size() <= 1u);
  EXPECT_EQ(requestsTo(FakeRoute::message), 2u);
}

// --- a write sequence cut when its worker ends ------------------------------

// How the worker ends while the sequence waits for a fresh API.
enum class WorkerEnd { disconnectionAsked, notReplaced, childCouldNotStart };

const char* nameOf(WorkerEnd end) {
  switch (end) {
    case WorkerEnd::disconnectionAsked: return "a Disconnect";
    case WorkerEnd::notReplaced: return "no fresh child";
    case WorkerEnd::childCouldNotStart: return "a fresh child that could not start";
  }
  return "?";
}

// A bus frame as the API's body carries it, from the start byte to the end
// of the payload, in upper-case hexadecimal.
QString frameOf(const QByteArray& body) {
  const QJsonArray bytes = QJsonDocument::fromJson(body).object().value("message").toArray();
  QByteArray frame;
  for (qsizetype i = 0; i + 2 < bytes.size(); ++i) frame.append(static_cast<char>(bytes[i].toInt()));
  return QString::fromLatin1(frame.toHex().toUpper());
}

// The start byte, the recipient bytes (hexadecimal) and the payload.
QString frame(const char* recipient, const QByteArray& payload) {
  return QStringLiteral("C0") + recipient + QString::fromLatin1(payload.toHex().toUpper());
}

// Every unit of the bus, as "G:S: eP=V ... rP=V ...; central: ...".
std::string describe(const BusModel& bus) {
  std::string text;
  for (const ModelModule& module : bus.modules()) {
    text += std::to_string(module.group) + ':' + std::to_string(module.station) + ':';
    for (const auto& [p, v] : module.eeprom) text += " e" + std::to_string(p) + '=' + std::to_string(v);
    for (const auto& [p, v] : module.ram) text += " r" + std::to_string(p) + '=' + std::to_string(v);
    text += "; ";
  }
  text += "central:";
  for (const auto& [p, v] : bus.central().eeprom) text += " e" + std::to_string(p) + '=' + std::to_string(v);
  return text;
}

struct CutSequence {
  const char* name;
  std::optional<WriteSequence> sequence;
  std::function<void(BusModel&)> units;
  std::function<ZelkLoopRequest()> request;
  // The API fails at the first frame that is this, or at the route's request
  // after `served` of them.
  QString failingFrame;
  std::optional<FakeRoute> route = std::nullopt;
  int served = 0;
  // What every unit holds at the end, and the words of its last word.
  const char* holds = "";
  const char* said = "";
};

void PrintTo(const CutSequence& row, std::ostream* out) { *out << row.name; }

class LoopSequenceCut : public LoopGatewayLoss,
                        public ::testing::WithParamInterface<std::tuple<CutSequence, WorkerEnd>> {};

// Ended before a fresh API came, each sequence says before the disconnection
// what the units hold as far as they answered, in the same words whatever
// ended the worker.
TEST_P(LoopSequenceCut, TheLastWordComesBeforeTheDisconnectionAndSaysWhatTheUnitsHold) {
  const auto& [row, end] = GetParam();
  row.units(api_.bus());
  const bool network = row.sequence == WriteSequence::ipChange;
  ASSERT_TRUE(startStandard(network ? zelk_client::ZelkConnectionConfig(netBus) : serialBus));
  bool failed = false;
  if (row.route) {
    failAfter(api_, *row.route, row.served);
  } else {
    api_.onRequest([&](const zelk_client::testing::RecordedRequest& request) {
      if (failed || request.route != FakeRoute::message || frameOf(request.body) != row.failingFrame) return;
      failed = true;
      api_.script(request.route, ScriptedAnswer{.status = 502, .body = "<html>Bad Gateway</html>"});
    });
  }
  send(row.request());
  const auto reached = [&] {
    return row.route ? requestsTo(*row.route) > static_cast<std::size_t>(row.served) : failed;
  };
  ASSERT_TRUE(runUntil(reached)) << "the API never failed";
  switch (end) {
    case WorkerEnd::disconnectionAsked: send(DisconnectionRequest{}); break;
    case WorkerEnd::notReplaced:
      // Needs the API, so waits for the verdict also behind a change that
      // failed at once.
      send(ModuleExistsRequest{ModuleIdentifier(4, 0)});
      break;
    case WorkerEnd::childCouldNotStart:
      sendFromStudio(studio::ZelkStudioLostResponse{QStringLiteral("ZELK Studio closed its command connection")});
      sendFromStudio(studio::ZelkStudioStartFailedResponse{QStringLiteral("zelk-studio could not be started")});
      break;
  }
  ASSERT_TRUE(runUntil([&] { return *ended_; }, 1s, 100));
  ASSERT_TRUE(waitFor<DisconnectedResponse>());
  api_.onRequest({});

  // The sequence's last word, then the disconnection.
  const std::vector<ZelkLoopResponse> all = responses();
  const auto disconnected =
      std::ranges::find_if(all, [](const ZelkLoopResponse& r) { return std::holds_alternative<DisconnectedResponse>(r); });
  ASSERT_NE(disconnected, all.end());
  std::optional<ZelkLoopResponse> last;
  for (auto it = all.begin(); it != disconnected; ++it) {
    const bool ends = row.sequence ? sequenceEndedBy(*it) == row.sequence
                                   : std::holds_alternative<FailedFunctionTestResponse>(*it);
    if (ends) {
      EXPECT_FALSE(last) << "said twice";
      last = *it;
    }
  }
  EXPECT_EQ(std::count_if(disconnected, all.end(), [&](const ZelkLoopResponse& r) {
              return row.sequence && sequenceEndedBy(r) == row.sequence;
            }),
            0);
  ASSERT_TRUE(last) << "no last word before the disconnection";
  std::string said;
  if (row.sequence) {
    const auto verdict = judgeSequenceEnd(*row.sequence, *last, {.centralUnit = QStringLiteral("the central unit")});
    ASSERT_TRUE(verdict);
    said = verdict->value_or(QStringLiteral("(none)")).toStdString();
  } else {
    said = std::string("failed: ") + toString(std::get<FailedFunctionTestResponse>(*last).error).toStdString();
  }
  std::printf("[ sequence cut ] %s, then %s: %s\n", row.name, nameOf(end), said.c_str());
  EXPECT_EQ(said, row.said);
  EXPECT_EQ(describe(api_.bus()), row.holds);
}

void gz5InSmokeAt02(BusModel& bus) {
  bus.addModule(ModelModule{.group = 0, .station = 2, .ram = {{32, 0x2000}}});
  bus.addModule(ModelModule{.group = 0, .station = 4});
}

std::vector<CutSequence> cutSequences() {
  const auto ipAt122 = [](BusModel& bus) {
    bus.setCentralParam(true, 0, 0x0800);
    const std::pair<int, std::uint16_t> numbers[] = {{8, 127}, {9, 0}, {10, 0}, {11, 122}};
    for (const auto& [parameter, value] : numbers) bus.setCentralParam(true, parameter, value);
  };
  return {
            CutSequence{"DetectorResetAtItsNextEnquiry", WriteSequence::detectorReset, gz5InSmokeAt02,
                        [] { return ZelkLoopRequest(ResetAllDetectorsRequest{}); }, frame("03", "\x05"),
                        std::nullopt, 0, "0:2: r32=8192 r44=4; 0:4:; central:",
                        "The detector reset was left unfinished: it reset [00:02]; smoke detectors not reset: from "
                        "[00:03] on (Internal error (server)). They may still be in alarm."},
            CutSequence{"WatchdogsAtTheSecondWrite", WriteSequence::watchdogs,
                        [](BusModel& bus) {
                          for (int station : {2, 4}) {
                            bus.addModule(ModelModule{.group = 0, .station = station, .eeprom = {{3, 0x0A00}}});
                          }
                        },
                        [] { return ZelkLoopRequest(SetWatchdogRequest{30}); }, frame("04", "831E00"), std::nullopt, 0,
                        "0:2: e3=7680; 0:4: e3=2560; central:",
                        "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; [00:04] may "
                        "hold either, as its write got no answer."},
            CutSequence{"GlobalTestAtTheGZ5Start", WriteSequence::globalFunctionTest,
                        [](BusModel& bus) { bus.addModule(ModelModule{.group = 0, .station = 2}); },
                        [] { return ZelkLoopRequest(StartGlobalFunctionTestRequest{}); }, frame("00", "TGZ5S4EC"),
                        std::nullopt, 0, "0:2:; central:",
                        "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and "
                        "GZ4 (group 64) were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those "
                        "of type GZ5 (group 0) may or may not have been, as their start got no answer."},
            CutSequence{"FunctionTestAtItsStart", std::nullopt,
                        [](BusModel& bus) { bus.addModule(ModelModule{.group = 0, .station = 2}); },
                        [] {
                          return ZelkLoopRequest(FunctionTestRequest{
                              ModuleIdentifier(2, 0, std::nullopt,
                                               zelk_client::PresumedDevice{zelk_client::KnownDeviceType::gz5,
                                                                           Version{3, 90, 0}}),
                              SearchResultId::create()});
                        },
                        frame("02", "S4EC"), std::nullopt, 0, "0:2:; central:", "failed: FunctionTestError.failedToStart"},
            CutSequence{"SeqAddrAtItsFirstOffer", WriteSequence::seqAddr,
                        [](BusModel& bus) {
                          bus.addModule(
                              ModelModule{.group = 0, .station = 50, .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
                        },
                        [] { return ZelkLoopRequest(SeqAddrRequest{{0, 10}}); }, frame("00", "Q\x0A"), std::nullopt,
                        0, "0:50:; central:",
                        "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took "
                        "it could not be seen; the module pressed then holds 00:10 or its old address."},
            CutSequence{"AddressChangeAtTheStationWrite", WriteSequence::addressChange,
                        [](BusModel& bus) {
                          bus.addModule(ModelModule{.group = 0, .station = 2,
                                                    .eeprom = {{0, 0x0000}, {1, 0x0200}, {2, 0x0800}},
                                                    .takesAddressWrites = true});
                        },
                        [] {
                          return ZelkLoopRequest(ModifyAddressRequest{
                              ModuleIdentifier(2, 0, std::nullopt,
                                               zelk_client::PresumedDevice{zelk_client::KnownDeviceType::gz5,
                                                                           Version{3, 90, 0}}),
                              SearchResultId::create(), 9, 61});
                        },
                        frame("7D02", "810900"), std::nullopt, 0, "61:2: e0=61 e1=512 e2=2048; central:",
                        "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which "
                        "could not be seen (61:09 was asked). Search for it before using it."},
            CutSequence{"AddressChangeOfAW26AfterItsRestart", WriteSequence::addressChange,
                        [](BusModel& bus) {
                          bus.addModule(ModelModule{.group = 0, .station = 7, .typeText = "W26 V1.0",
                                                    .eeprom = {{0, 0x0000}, {1, 0x0700}, {2, 0x0800}},
                                                    .takesAddressWrites = true});
                        },
                        [] {
                          return ZelkLoopRequest(ModifyAddressRequest{
                              ModuleIdentifier(7, 0, std::nullopt,
                                               zelk_client::PresumedDevice{zelk_client::KnownDeviceType::w26,
                                                                           Version{1, 0, 0}}),
                              SearchResultId::create(), 8, std::nullopt});
                        },
                        frame("08", "\x05"), std::nullopt, 0, "0:8: e0=0 e1=2048 e2=2048 r0=65535; central:",
                        "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which "
                        "could not be seen (00:08 was asked). Search for it before using it."},
            CutSequence{"IpChangeAtItsSecondNumber", WriteSequence::ipChange,
                        ipAt122,
                        [] { return ZelkLoopRequest(ChangeIpAddressRequest{QStringLiteral("127.1.2.6")}); }, QString(),
                        FakeRoute::centralParamPut, 2, "central: e0=34816 e8=127 e9=0 e10=0 e11=122",
                        "The IP address change was left unfinished: the central unit holds 127.?.0.122 in EEPROM 8 to "
                        "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old "
                        "or the new value."}
  };
}

std::string cutSequenceName(const ::testing::TestParamInfo<std::tuple<CutSequence, WorkerEnd>>& info) {
  const char* ends[] = {"ThenADisconnect", "ThenNoFreshChild", "ThenAChildThatCannotStart"};
  return std::string(std::get<0>(info.param).name) + '_' + ends[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    EverySequence, LoopSequenceCut,
    ::testing::Combine(
        ::testing::ValuesIn(cutSequences()),
        ::testing::Values(WorkerEnd::disconnectionAsked, WorkerEnd::notReplaced, WorkerEnd::childCouldNotStart)),
    cutSequenceName);

}  // namespace
}  // namespace smoke_manager::zelk_loop
