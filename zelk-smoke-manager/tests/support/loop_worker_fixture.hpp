#pragma once

// The loop worker on the test thread against the fake API, with fake timers
// and the test in the controller's and the studio link's place.

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "support/fake_api_server.hpp"
#include "support/fake_timer_source.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

using zelk_client::testing::FakeApiServer;
using zelk_client::testing::FakeTimerSource;

class LoopWorkerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!*ended_ && handshake()) {
      send(DisconnectionRequest{});
      EXPECT_TRUE(waitForEnd());
    }
    replySubscription_.cancel();
    studioSubscription_.cancel();
    QTest::qWait(1);
  }

  void start(zelk_client::ZelkConnectionConfig connection) {
    replySubscription_ = replies_.listen([this](ZelkLoopReply reply) { received_.push_back(std::move(reply)); });
    ZelkLoopOptions options;
    options.handlers = handlers_;
    options.transferTimeout = transferTimeout_;
    options.timers = [this](zelk_client::Lifetime& lifetime) {
      auto timers = std::make_unique<FakeTimerSource>(lifetime);
      timers_ = timers.get();
      return timers;
    };
    runLoop(ZelkLoopConfig{replies_, connection, logs_.path(), api_.address(), api_.token(), scanOrder_}, options,
            ended_);
  }

  // The worker has ended and its last messages have arrived.
  bool waitForEnd() {
    const bool ended = QTest::qWaitFor([this] { return *ended_; }, 5000);
    QTest::qWait(20);
    return ended;
  }

  // A table's next case starts another worker on the same ports.
  void restart() {
    received_.clear();
    ended_ = std::make_shared<bool>(false);
  }

  // The last worker's hand-shake.
  const ZelkLoopHandshake* handshake() const {
    for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
      if (const auto* found = std::get_if<ZelkLoopHandshake>(&*it)) return found;
    }
    return nullptr;
  }

  bool waitForHandshake() {
    return QTest::qWaitFor([this] { return handshake() != nullptr; }, 5000);
  }

  void send(ZelkLoopInbound message) { handshake()->requestPort.send(std::move(message)); }

  std::vector<ZelkLoopResponse> responses() const {
    std::vector<ZelkLoopResponse> found;
    for (const auto& reply : received_) {
      if (const auto* response = std::get_if<ZelkLoopResponse>(&reply)) found.push_back(*response);
    }
    return found;
  }

  template <typename R>
  std::vector<R> responsesOf() const {
    std::vector<R> found;
    for (const auto& response : responses()) {
      if (const auto* typed = std::get_if<R>(&response)) found.push_back(*typed);
    }
    return found;
  }

  template <typename R>
  bool waitFor(std::size_t count = 1) {
    return QTest::qWaitFor([&] { return responsesOf<R>().size() >= count; }, 5000);
  }

  // Lets messages and HTTP answers through, then moves fake time on. For
  // time that must pass over a pause of the worker, see passPause.
  void advance(std::chrono::milliseconds by) {
    QTest::qWait(30);
    timers_->advance(by);
    QTest::qWait(30);
  }

  // Waits until the worker waits on a pause of `delay`: a loaded machine may
  // still be handling the HTTP answer that comes before it, and time moved
  // before the pause starts would not count towards it.
  [[nodiscard]] bool waitForPause(std::chrono::milliseconds delay) {
    return QTest::qWaitFor([&] { return timers_->waitsFor(delay); }, 5000);
  }

  // Moves fake time over the worker's pause of `delay` once it waits on it.
  [[nodiscard]] bool passPause(std::chrono::milliseconds delay) {
    if (!waitForPause(delay)) return false;
    advance(delay);
    return true;
  }

  // Moves the worker's pauses on, one step at a time, until `done` holds;
  // each step first lets messages and HTTP answers through.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds step = splitItemPause,
                int steps = 2000) {
    for (int i = 0; i < steps; ++i) {
      QTest::qWait(2);
      if (done()) return true;
      timers_->advance(step);
    }
    return done();
  }

  // Disconnects and moves time on until the running request has given way
  // and the worker has ended.
  bool disconnectAndEnd(std::chrono::milliseconds step = std::chrono::milliseconds{100}) {
    send(DisconnectionRequest{});
    const bool ended = runUntil([this] { return *ended_; }, step, 500);
    QTest::qWait(20);
    return ended;
  }

  // A handler that holds the worker busy until the test moves time on by a
  // second, so that requests queue up meanwhile.
  void holdOn(std::vector<QString>& served) {
    handlers_.on<SetWatchdogRequest>([&served](const ZelkLoopRequest& request, ZelkLoopWorker& worker) -> QCoro::Task<void> {
      served.push_back(request.className());
      co_await worker.timers().sleep(std::chrono::seconds{1});
    });
  }

  static QCoro::Task<void> runLoop(ZelkLoopConfig config, ZelkLoopOptions options, std::shared_ptr<bool> ended) {
    co_await zelkLoop(std::move(config), std::move(options));
    *ended = true;
  }

  QTemporaryDir logs_;
  FakeApiServer api_;
  ZelkLoopReplyPort replies_;
  ZelkLoopReplyPort::Subscription replySubscription_;
  zelk_studio_messages::ZelkStudioPort::Subscription studioSubscription_;
  std::vector<ZelkLoopReply> received_;
  ZelkLoopHandlers handlers_;
  std::vector<int> scanOrder_{1, 2};
  FakeTimerSource* timers_ = nullptr;
  // Real time: each HTTP exchange with the fake API. No test waits for an
  // exchange to time out, and a loaded machine may answer late.
  std::chrono::milliseconds transferTimeout_{5000};
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};


}  // namespace smoke_manager::zelk_loop
