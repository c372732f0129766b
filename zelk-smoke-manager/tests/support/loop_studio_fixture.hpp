// The loop worker with the app's own handlers, the test in the controller's
// place and, over the studio channel, in the desktop program link's.
#pragma once

#include "support/loop_worker_fixture.hpp"

namespace smoke_manager::zelk_loop {

class LoopStudioFixture : public LoopWorkerFixture {
 protected:
  static inline const zelk_client::SerialConnectionConfig serialBus{QStringLiteral("COM5"), 4800};
  static inline const zelk_client::NetworkConnectionConfig netBus{QStringLiteral("127.0.0.7"), 1024};

  // Starts the worker, waits for its hand-shake and joins the studio channel.
  bool startStandard(zelk_client::ZelkConnectionConfig connection) {
    handlers_ = ZelkLoopHandlers::standard();
    start(std::move(connection));
    if (!waitForHandshake()) return false;
    studio_ = handshake()->studioPort;
    studioSubscription_ = studio_.receive.listen([this](zelk_studio_messages::ZelkStudioMessage message) {
      if (const auto* request = message.request()) studioReceived_.push_back(*request);
    });
    return true;
  }

  void sendFromStudio(zelk_studio_messages::ZelkStudioMessage message) { studio_.send.send(std::move(message)); }

  template <typename R>
  std::vector<R> studioRequestsOf() const {
    std::vector<R> found;
    for (const auto& request : studioReceived_) {
      if (const auto* typed = std::get_if<R>(&request)) found.push_back(*typed);
    }
    return found;
  }

  template <typename R>
  bool waitForStudio(std::size_t count = 1) {
    return QTest::qWaitFor([&] { return studioRequestsOf<R>().size() >= count; }, 5000);
  }

  // Fires the zero pauses of a running request until `done` holds.
  template <typename F>
  bool pumpUntil(F done, int limitMs = 5000) {
    return QTest::qWaitFor(
        [&] {
          timers_->advance(std::chrono::milliseconds{0});
          return done();
        },
        limitMs);
  }

  std::size_t requestsTo(zelk_client::testing::FakeRoute route) const { return api_.requests(route).size(); }

  std::vector<zelk_studio_messages::ZelkStudioRequest> studioReceived_;

 private:
  zelk_studio_messages::ZelkStudioChannelEnd studio_;
};

}  // namespace smoke_manager::zelk_loop
