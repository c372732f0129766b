// The probes that decide whether a module is there (the search, sequential
// addressing, status polling, the module-exists check) through the real API
// to the simulated central unit, whose network link drops at a chosen probe
// or which leaves a few frames unanswered: only the bus's own answer says
// that a module is missing; a request that never reached the bus is asked
// again, and a search that still cannot ask an address ends there and
// names it.

// Before any Qt header: the API server's headers use the word Qt takes for
// its `slots` keyword.
#include "support/test_server.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "support/bus_model.hpp"
#include "support/sim_central.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::testing::BusModel;
using zelk_client::testing::ModelModule;

constexpr int wait_limit_ms = 30000;
constexpr GroupStation doubleAddress{0, 4};

// What a relayed frame asks of which module: an enquiry (data 05 ...) or
// anything else. Group 0 has no group byte.
struct FrameTarget {
  GroupStation address;
  bool enquiry = false;
};

std::optional<FrameTarget> targetOf(const zelk::sim::Bytes& frame) {
  if (frame.size() < 5 || frame.front() != 0xC0) return std::nullopt;
  std::size_t at = 1;
  int group = 0;
  if (frame[at] >= 0x40 && frame[at] <= 0x7F) group = frame[at++] - 0x40;
  const int station = frame[at++];
  return FrameTarget{{group, station}, frame[at] == 0x05};
}

std::optional<FrameTarget> targetOf(const zelk::sim::ReceivedMessage& message) {
  const auto frame = zelk::sim::relayed_frame(message);
  return frame ? targetOf(*frame) : std::nullopt;
}

enum class Fault { dropLink, leaveUnanswered };

// The simulated central unit relays each frame to the model; two modules
// answer at once at the double address.
class Unit {
 public:
  Unit() {
    sim_.set_bus_handler([this](const zelk::sim::Bytes& frame, bool noReply) -> std::optional<zelk::sim::BusAnswer> {
      const auto outcome = model.answer(frame, !noReply);
      if (const auto target = targetOf(frame); target && target->address == doubleAddress) {
        return zelk::sim::BusAnswer{0x44, {}};
      }
      if (outcome.problem) return zelk::sim::BusAnswer{0x41, {}};
      return zelk::sim::BusAnswer{0x40, outcome.reply};
    });
  }

  // The first `times` frames of that kind to that address meet the fault.
  void injectAt(GroupStation address, bool enquiry, Fault fault, int times) {
    auto hits = [this, address, enquiry, times](const zelk::sim::ReceivedMessage& message) {
      const auto target = targetOf(message);
      if (!target || target->address != address || target->enquiry != enquiry) return false;
      if (asked_.fetch_add(1) >= times) return false;
      ++faulted_;
      return true;
    };
    if (fault == Fault::dropLink) {
      sim_.set_link_dropper(hits);
    } else {
      // Nothing sent: the gateway's wait for the reply runs out.
      sim_.set_responder([hits](const zelk::sim::ReceivedMessage& message) -> std::optional<zelk::sim::Bytes> {
        if (hits(message)) return zelk::sim::Bytes{};
        return std::nullopt;
      });
    }
  }
  int faultedFrames() const { return faulted_.load(); }
  // Frames of that kind to that address, the faulted ones included.
  int askedFrames() const { return asked_.load(); }
  std::uint16_t port() const { return sim_.port(); }

  BusModel model;

 private:
  zelk::sim::SimCentral sim_;
  std::atomic<int> asked_{0};
  std::atomic<int> faulted_{0};
};

class ProbeFaults : public ::testing::Test {
 public:
  void start(Unit& unit) {
    subscription_ = replies_.listen([this](ZelkLoopReply reply) { received_.push_back(std::move(reply)); });
    worker_.emplace(startZelkLoop(ZelkLoopConfig{
        replies_, zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.1"), unit.port()}, logs_.path(),
        QString::fromStdString(api_.address().to_string()), QString::fromStdString(api_.token().to_base64()), {63}}));
    // A late goodbye of the table's previous worker may come first.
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

  void TearDown() override {
    if (requests_) {
      requests_->send(ZelkLoopRequest(DisconnectionRequest{}));
      EXPECT_TRUE(worker_->waitForEnd(20s));
    }
    subscription_.cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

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
  bool waitFor() {
    return QTest::qWaitFor([&] { return !responsesOf<R>().empty(); }, wait_limit_ms);
  }

  QTemporaryDir logs_;
  zelk_server::testing::TestServer api_;
  ZelkLoopReplyPort replies_;
  ZelkLoopReplyPort::Subscription subscription_;
  std::vector<ZelkLoopReply> received_;
  std::optional<WorkerHandle> worker_;
  std::optional<ZelkLoopRequestPort> requests_;
};

SearchRequest firstStations() {
  SearchRequest request;
  request.startGroup = 0;
  request.startStation = 1;
  request.endGroup = 0;
  request.endStation = 5;
  return request;
}

struct SearchTable {
  std::vector<GroupStation> found;
  std::vector<GroupStation> doubleAddressed;
  std::vector<GroupStation> notFound;
};

struct SearchCase {
  const char* name;
  GroupStation at;
  Fault fault;
  int times;
  // Where the search ends without an answer, and why; none: it is complete.
  std::optional<SearchUnasked> unasked;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchProbeFaults : public ProbeFaults, public ::testing::WithParamInterface<SearchCase> {
 protected:
  SearchTable table() const {
    SearchTable seen;
    for (const auto& result : responsesOf<SearchResultFoundResponse>()) {
      const ModuleIdentifier& module = identifierOf(result.result);
      auto& list = std::holds_alternative<DoubleAddressedSearchResult>(result.result) ? seen.doubleAddressed : seen.found;
      list.emplace_back(module.groupAddress, module.stationAddress);
    }
    for (const auto& missing : responsesOf<SearchResultNotFoundResponse>()) {
      seen.notFound.emplace_back(missing.module.groupAddress, missing.module.stationAddress);
    }
    return seen;
  }
};

// A GZ5 at 0:3, two modules at 0:4, nothing at 0:1, 0:2 and 0:5.
TEST_P(SearchProbeFaults, TheTableEndsCompleteOrNamesTheAddressItCouldNotAsk) {
  const SearchCase& c = GetParam();
  Unit unit;
  unit.model.addModule(ModelModule{.group = 0, .station = 3});
  unit.injectAt(c.at, true, c.fault, c.times);
  ASSERT_NO_FATAL_FAILURE(start(unit));
  send(firstStations());
  ASSERT_TRUE(waitFor<FinishedSearchingResponse>());
  std::printf("[ probes ] %s: %d of %d frame(s) met the fault\n", c.name, unit.faultedFrames(), unit.askedFrames());
  ASSERT_GE(unit.faultedFrames(), 1) << "the fault was never reached";

  const SearchTable seen = table();
  const auto finished = responsesOf<FinishedSearchingResponse>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished.front().unasked, c.unasked);
  EXPECT_EQ(seen.found, (std::vector<GroupStation>{{0, 3}}));
  if (!c.unasked) {
    EXPECT_EQ(seen.doubleAddressed, (std::vector<GroupStation>{doubleAddress}));
    EXPECT_EQ(seen.notFound, (std::vector<GroupStation>{{0, 1}, {0, 2}, {0, 5}}));
  } else {
    // Nothing is said of the address it could not ask, nor of those after.
    EXPECT_EQ(seen.doubleAddressed, std::vector<GroupStation>{});
    EXPECT_EQ(seen.notFound, (std::vector<GroupStation>{{0, 1}, {0, 2}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheProbes, SearchProbeFaults,
    ::testing::Values(
        SearchCase{"link drops at the probe of a found module", {0, 3}, Fault::dropLink, 1, std::nullopt},
        SearchCase{"link drops at the probe of a double address", doubleAddress, Fault::dropLink, 1, std::nullopt},
        SearchCase{"link drops at an address where nothing answers", {0, 2}, Fault::dropLink, 1, std::nullopt},
        SearchCase{"one frame unanswered at a double address", doubleAddress, Fault::leaveUnanswered, 1,
                   std::nullopt},
        SearchCase{"three frames unanswered at a double address", doubleAddress, Fault::leaveUnanswered, 3,
                   SearchUnasked{ModuleIdentifier(4, 0), ZelkCommunicationError::networkError}},
        SearchCase{"link down for good from a double address on", doubleAddress, Fault::dropLink, 1000,
                   SearchUnasked{ModuleIdentifier(4, 0), ZelkCommunicationError::networkError}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The other probes meet the link dropping once at the module they ask.
TEST_F(ProbeFaults, TheOtherProbesAskAgainWhenTheLinkDropsAtTheirModule) {
  struct Case {
    const char* name;
    bool enquiry;
    std::function<void(ProbeFaults&, Unit&)> run;
  } cases[] = {
      {"sequential addressing: the enquiry of the module just addressed", true,
       [](ProbeFaults& test, Unit& unit) {
         unit.model.addModule(ModelModule{.group = 50, .station = 1, .typeText = "W26 V1.0",
                                          .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
         test.send(SeqAddrRequest{{0, 3}});
         ASSERT_TRUE(test.waitFor<ModuleAddressedResponse>());
         test.send(StopSeqAddrRequest{});
         const SeqAddrInfo info = test.responsesOf<ModuleAddressedResponse>().front().info;
         EXPECT_EQ((GroupStation{info.group, info.station}), (GroupStation{0, 3}));
         const auto* device = std::get_if<ModuleDevice>(&info.device);
         ASSERT_NE(device, nullptr) << "an error in place of the module";
         EXPECT_EQ(device->deviceType, ZelkDeviceType(KnownDeviceType::w26));
       }},
      {"status polling: the status read of a module", false,
       [](ProbeFaults& test, Unit& unit) {
         unit.model.addModule(ModelModule{.group = 0, .station = 3, .ram = {{32, 0x0001}}});
         const ModuleIdentifier gz5(3, 0, std::nullopt,
                                    zelk_client::PresumedDevice{KnownDeviceType::gz5, Version{3, 90, 0}});
         test.send(StatusBitUpdatingRequest{{{gz5, SearchResultId::create()}}});
         ASSERT_TRUE(test.waitFor<StatusBitUpdateResponse>());
         test.send(StopStatusBitUpdatingRequest{});
         const auto bits = test.responsesOf<StatusBitUpdateResponse>().front().bits;
         ASSERT_FALSE(bits.empty());
         for (const auto& [bit, value] : bits) {
           EXPECT_TRUE(std::holds_alternative<bool>(value)) << toString(bit).toStdString();
         }
       }},
      {"module-exists check: its enquiry", true,
       [](ProbeFaults& test, Unit& unit) {
         unit.model.addModule(ModelModule{.group = 0, .station = 3});
         test.send(ModuleExistsRequest{ModuleIdentifier(3, 0)});
         ASSERT_TRUE(test.waitFor<ModuleExistsResponse>());
         EXPECT_EQ(test.responsesOf<ModuleExistsResponse>().front().result,
                   (std::variant<ZelkCommunicationError, bool>{true}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unit unit;
    unit.injectAt({0, 3}, c.enquiry, Fault::dropLink, 1);
    ASSERT_NO_FATAL_FAILURE(start(unit));
    ASSERT_NO_FATAL_FAILURE(c.run(*this, unit));
    std::printf("[ probes ] %s: %d of %d frame(s) met the fault\n", c.name, unit.faultedFrames(), unit.askedFrames());
    EXPECT_EQ(unit.faultedFrames(), 1) << "the fault was never reached";
    EXPECT_GE(unit.askedFrames(), 2) << "never asked again";
    TearDown();
    requests_.reset();
    received_.clear();
  }
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
