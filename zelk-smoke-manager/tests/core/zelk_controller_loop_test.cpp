// The controller with a real loop worker on its own thread, against the fake
// API: the hand-shake, answers routed into the state, and the disconnection.
#include <QTest>

#include <gtest/gtest.h>

#include "support/controller_fixture.hpp"
#include "support/fake_api_server.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
using testing::ControllerTest;
using zelk_client::KnownDeviceType;

// Every answer comes from a scripted handler on the worker's side, so a test calls the controller
// and then polls the state until the answer has arrived.
class ControllerWithLoopTest : public ControllerTest {
 protected:
  ControllerWithLoopTest() {
    handlers_.on<lm::ReadCentralUnitInfoRequest>(
        [](const lm::ZelkLoopRequest&, zelk_loop::ZelkLoopWorker& worker) -> QCoro::Task<void> {
          CentralUnitInfo info;
          info.deviceType = KnownDeviceType::nq8;
          info.stringFields[CentralUnitField::comPort] = "COM5";
          worker.send(lm::CentralUnitInfoResponse{info, false});
          co_return;
        });
    handlers_.on<lm::SearchRequest>([](const lm::ZelkLoopRequest& request,
                                       zelk_loop::ZelkLoopWorker& worker) -> QCoro::Task<void> {
      const auto& search = *request.get_if<lm::SearchRequest>();
      // Both ends are included and only station 5 is found, so a search from 0 to 7 sends seven
      // not-found answers and one result.
      for (int station = search.startStation; station <= search.endStation; ++station) {
        if (station == 5) {
          worker.send(lm::SearchResultFoundResponse{FoundSearchResult{
              ModuleIdentifier(5, 0, std::nullopt, zelk_client::PresumedDevice{KnownDeviceType::gz5, {1, 0, 0}}),
              {},
              {},
              {{PrimaryStatusBit::standBy, true}},
              {},
              {},
              ModuleDevice{KnownDeviceType::gz5, {}, {}},
              {},
              {}}});
        } else {
          worker.send(lm::SearchResultNotFoundResponse{ModuleIdentifier(station, 0)});
        }
      }
      // Must come last: the test takes the finished status as the sign that the result is already
      // in the state.
      worker.send(lm::FinishedSearchingResponse{});
      co_return;
    });
    handlers_.on<lm::StatusBitUpdatingRequest>(
        [](const lm::ZelkLoopRequest&, zelk_loop::ZelkLoopWorker&) -> QCoro::Task<void> { co_return; });
    handlers_.on<lm::FunctionTestRequest>(
        [](const lm::ZelkLoopRequest& request, zelk_loop::ZelkLoopWorker& worker) -> QCoro::Task<void> {
          // Echoes the id from the request, which tells the controller which module to take out of
          // the running tests.
          worker.send(lm::FailedFunctionTestResponse{request.get_if<lm::FunctionTestRequest>()->searchResultId,
                                                     FunctionTestError::onFire});
          co_return;
        });
    // Handlers are handed over when the loop starts, so a test that wants other answers must
    // register them before it connects.
    onLoopStart = [this](lm::ZelkLoopConfig config) {
      zelk_loop::ZelkLoopOptions options;
      options.handlers = handlers_;
      worker_ = zelk_loop::startZelkLoop(std::move(config), std::move(options));
    };
  }

  // Disconnects only if the test left a live worker behind, for instance after a failed ASSERT.
  // The wait then keeps the members below alive until the worker has ended.
  ~ControllerWithLoopTest() override {
    if (worker_.running() && controller->hasLoopWorker()) controller->disconnect();
    EXPECT_TRUE(worker_.waitForEnd(std::chrono::seconds{10}));
  }

  // qWaitFor processes Qt events between checks, so answers queued for this thread can be
  // delivered; a plain sleep would block them. Gives false after 10 seconds.
  static bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10'000); }

  // Declared first and therefore destroyed last, after the worker handle.
  zelk_client::testing::FakeApiServer api_;
  zelk_loop::ZelkLoopHandlers handlers_;
  WorkerHandle worker_;
};

TEST_F(ControllerWithLoopTest, ConnectSearchTestAndDisconnect) {
  announceApi(api_.address(), api_.token());
  controller->serialConnect("COM5", 4800);
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::connected; }));
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  EXPECT_EQ(state.centralUnitInfo()->stringFields.at(CentralUnitField::comPort), "COM5");

  controller->startSearch(0, 1, 0, 7);
  ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
  // An ASSERT, because front() on the next line needs a non-empty list.
  ASSERT_EQ(state.searchResultsLength(), 1u);
  const SearchResultId id = state.defaultSearchResultsOrder().front();
  EXPECT_EQ(state.getFoundSearchResult(id)->device.deviceType, ZelkDeviceType(KnownDeviceType::gz5));
  EXPECT_EQ(state.searchingAt(), std::nullopt);

  controller->runFunctionTest(id);
  // Read before any waiting: the controller lists the module itself, and the worker's failure
  // answer removes it later.
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});
  ASSERT_TRUE(waitUntil([&] { return state.functionTestingModules().empty(); }));
  EXPECT_EQ(state.functionTestError(), FunctionTestError::onFire);

  controller->disconnect();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::disconnecting);
  // The disconnecting status is set by the call itself, but this one needs the worker's answer.
  // Results and worker are gone by then.
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_EQ(state.searchResultsLength(), 0u);
  EXPECT_FALSE(controller->hasLoopWorker());
  EXPECT_TRUE(worker_.waitForEnd(std::chrono::seconds{10}));
  EXPECT_FALSE(api_.requests(zelk_client::testing::FakeRoute::disconnect).empty());
}

}  // namespace
}  // namespace smoke_manager
