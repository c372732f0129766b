#pragma once

// A client against the fake API: the worker's lifetime, fake timers for the
// client's own limits, a recording logger and one server connection.

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "support/fake_api_server.hpp"
#include "support/fake_timer_source.hpp"
#include "support/run_task.hpp"
#include "zelk_client/logger.hpp"
#include "zelk_client/zelk.hpp"

namespace zelk_client::testing {

class RecordingLogger : public Logger {
 public:
  void log(LogLevel level, const QString& message) override { lines.emplace_back(level, message); }
  std::vector<QString> messages(LogLevel level) const {
    std::vector<QString> found;
    for (const auto& [l, m] : lines) {
      if (l == level) found.push_back(m);
    }
    return found;
  }
  std::vector<std::pair<LogLevel, QString>> lines;
};

class ClientFixture : public ::testing::Test {
 protected:
  // Short enough for the hung-exchange test, long enough for a loaded machine
  // running the sanitizer builds side by side.
  static constexpr auto transfer_timeout = std::chrono::milliseconds{1500};

  void TearDown() override {
    // Nothing may stay suspended past the test.
    zelk.reset();
    lifetime.end();
    QTest::qWait(1);
  }

  // An open bus through the fake API; the opening requests are forgotten.
  std::shared_ptr<Zelk> open(ZelkConnectionConfig config = SerialConnectionConfig{QStringLiteral("COM5"), 4800}) {
    auto opened = runTask(Zelk::fromConnectionConfig(std::move(config), logger, server, timers));
    if (!opened || !*opened) {
      ADD_FAILURE() << "the bus did not open";
      return nullptr;
    }
    api.clearRequests();
    logger->lines.clear();
    return (*opened)->zelk;
  }

  Lifetime lifetime;
  FakeTimerSource timers{lifetime};
  FakeApiServer api;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ZelkServerConnection> server =
      ZelkServerConnection::create(api.address(), api.token(), logger, lifetime, transfer_timeout);
  std::shared_ptr<Zelk> zelk;
};

// The error of a task's result; none when it succeeded or did not end.
template <typename T>
std::optional<ZelkCommunicationError> failure(const std::optional<ZelkResult<T>>& result) {
  if (!result || result->has_value()) return std::nullopt;
  return result->error();
}

// The task's result, or the text of the failed API that it threw.
template <typename T>
QCoro::Task<std::expected<T, QString>> orLost(QCoro::Task<T> task) {
  std::optional<T> value;
  QString lost;
  try {
    value.emplace(co_await std::move(task));
  } catch (const GatewayLost& gone) {
    lost = QString::fromStdString(gone.what());
  }
  if (value) co_return std::move(*value);
  co_return std::unexpected(lost);
}

// Whether the task ended throwing that its API failed.
template <typename T>
bool endsLost(QCoro::Task<T> task) {
  auto result = runTask(orLost(std::move(task)));
  return result && !result->has_value();
}

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

}  // namespace zelk_client::testing
