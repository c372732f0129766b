#pragma once

// Runs the desktop program link worker against the fake zelk-studio (or the
// real one) and plays the controller: it sends requests and records every
// response, and reads the lines the fake received from its log.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_studio_children.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace studio_link_test {

using namespace std::chrono_literals;
using namespace smoke_manager;
using namespace smoke_manager::zelk_studio_messages;

class StudioLinkFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // A table's cases each get their own log.
    ++run_;
    ::setenv("ZELK_FAKE_STUDIO_LOG", logPath().c_str(), 1);
    ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
    ::unsetenv("ZELK_CLI_GREETING");
    settings_.programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER);
    settings_.logDirectory = QString::fromStdString(path("logs"));
    settings_.betaAllowed = [this] { return beta_; };
  }

  void TearDown() override {
    if (handle_.running()) {
      // The bus worker the test plays ends first, as a real one does once
      // the controller has asked it to disconnect: the exit waits for it.
      loop_.send.close();
      send(ExitRequest{});
      EXPECT_TRUE(handle_.waitForEnd(10s));
    }
    subscription_.cancel();
    loopSubscription_.cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::string logPath() const { return path("lines" + std::to_string(run_) + ".log"); }

  int starts() const {
    const auto all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), std::string{"# start"}));
  }

  std::string path(const std::string& name) const { return (folder_.path() + QLatin1Char('/')).toStdString() + name; }

  void script(const std::string& text) {
    QFile file(QString::fromStdString(path("script.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    ::setenv("ZELK_FAKE_STUDIO_SCRIPT", path("script.txt").c_str(), 1);
  }

  void start() {
    auto [controller, link] = ZelkStudioChannelEnd::make();
    controller_ = controller;
    subscription_ = controller_.receive.listen([this](ZelkStudioMessage message) {
      if (const auto* response = message.response()) responses_.push_back(*response);
    });
    handle_ = smoke_manager::zelk_studio::startZelkStudio(settings_, link);
  }

  // A loop channel whose responses the test records, as a loop worker would.
  void joinLoopChannel() {
    auto [loop, studio] = ZelkStudioChannelEnd::make();
    loop_ = loop;
    loopSubscription_ = loop_.receive.listen([this](ZelkStudioMessage message) {
      if (const auto* response = message.response()) loopResponses_.push_back(*response);
    });
    send(SetZelkLoopChannelRequest{studio});
  }

  void send(ZelkStudioRequest request) { controller_.send.send(ZelkStudioMessage{std::move(request)}); }

  template <typename Response>
  int count(const std::vector<ZelkStudioResponse>& responses) const {
    int found = 0;
    for (const auto& response : responses) found += std::holds_alternative<Response>(response) ? 1 : 0;
    return found;
  }

  template <typename Response>
  bool waitFor(int atLeast = 1, std::chrono::milliseconds limit = 10s) {
    return QTest::qWaitFor([&] { return count<Response>(responses_) >= atLeast; }, static_cast<int>(limit.count()));
  }

  template <typename Response>
  const Response* last() const {
    for (auto it = responses_.rbegin(); it != responses_.rend(); ++it) {
      if (const auto* found = std::get_if<Response>(&*it)) return found;
    }
    return nullptr;
  }

  // The children that still run, by process id.
  std::vector<pid_t> runningChildren() const {
    return fake_studio_children::runningIn(QString::fromStdString(logPath()));
  }
  std::vector<pid_t> childPids() const { return fake_studio_children::pidsIn(QString::fromStdString(logPath())); }

  // Every line the fake received, in order; "# start" marks each child.
  std::vector<std::string> lines() const {
    QFile file(QString::fromStdString(logPath()));
    std::vector<std::string> found;
    if (!file.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray& line : file.readAll().split('\n')) {
      // The fake's notes on each start other than the start itself.
      if (line.startsWith("# ") && line != "# start") continue;
      found.push_back(line.toStdString());
    }
    if (!found.empty() && found.back().empty()) found.pop_back();
    return found;
  }

  // The lines without the window-list polls.
  std::vector<std::string> commands() const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line != "window list") found.push_back(line);
    }
    return found;
  }

  // The link's own log.
  QString logText() const {
    QFile file(QDir(settings_.logDirectory).filePath("latest.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  bool waitForLine(const std::string& line, std::chrono::milliseconds limit = 10s) {
    return QTest::qWaitFor(
        [&] {
          const auto all = lines();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        static_cast<int>(limit.count()));
  }

  QTemporaryDir folder_;
  int run_ = 0;
  smoke_manager::zelk_studio::ZelkStudioSettings settings_;
  bool beta_ = false;
  ZelkStudioChannelEnd controller_;
  ZelkStudioChannelEnd loop_;
  ZelkStudioPort::Subscription subscription_;
  ZelkStudioPort::Subscription loopSubscription_;
  std::vector<ZelkStudioResponse> responses_;
  std::vector<ZelkStudioResponse> loopResponses_;
  WorkerHandle handle_;
};

}  // namespace studio_link_test
