// The link against the real `zelk-studio server start` beside the app. The
// test main gives each test process runtime, data, config, cache and state
// folders of its own, so each test has its own zelk-studio instance.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "studio/studio_support/real_studio.hpp"
#include "support/run_task.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_client/timer_source.hpp"
#include "zelk_studio/zelk_studio.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"

namespace smoke_manager::zelk_studio {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::runTask;

// Each test makes its own link through connect(), ends it with closeLink() and then checks the
// child's exit code. A link still held when an assertion leaves the test early is destroyed with
// the test body, before the fixture's members.
class RealStudio : public testing::Test {
 protected:
  // The greeting is removed here because a test may leave it set in the process environment, from
  // where the children of a later test would inherit it.
  void SetUp() override {
    ::unsetenv("ZELK_CLI_GREETING");
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    settings_.programFolder = QStringLiteral(ZELK_SM_APP_FOLDER);
    settings_.logDirectory = folder_.filePath(QStringLiteral("logs"));
    settings_.startLineTimeout = smoke_manager::real_studio::start_line_limit;
  }

  // Objects released with deleteLater() are deleted only when their event is delivered, and no
  // event loop runs after the test body, so these events are sent by hand.
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Null stands for a start that gave no link within the limit, so one ASSERT_NE in the test
  // covers it.
  std::unique_ptr<ZelkStudioConnection> connect() {
    auto link = runTask(ZelkStudioConnection::connect(ZelkStudioConnection::Context{settings_, lifetime_, timers_, nullptr}),
                        60s);
    return link ? std::move(*link) : nullptr;
  }

  // The wrapping task returns a value so that has_value() can tell a finished close from one that
  // ran out of time. The lambda holds the capture its coroutine uses; as a temporary it lives
  // until the whole return expression, and so runTask(), is done.
  bool closeLink(ZelkStudioConnection& link) {
    return runTask([&]() -> QCoro::Task<bool> {
             co_await link.close();
             co_return true;
           }())
        .has_value();
  }

  // `code` is written only when the child has ended. Callers start it at -2, so an exit that was
  // not seen cannot pass for 0.
  bool waitForExit(const ZelkStudioConnection& link, int& code) {
    const bool ended = QTest::qWaitFor([&] { return link.childExitCode().has_value(); }, 30000);
    if (ended) code = *link.childExitCode();
    return ended;
  }

  QTemporaryDir folder_;
  ZelkStudioSettings settings_;
  zelk_client::Lifetime lifetime_;
  // Built from lifetime_, so it has to stay declared after it.
  zelk_client::QtTimerSource timers_{lifetime_};
};

TEST_F(RealStudio, AcceptsTheDefaultAndASetGreetingAndEndsAfterServerStop) {
  // The cast gives both elements one type; a bare nullptr beside a string would leave the list
  // without a common type.
  for (const char* greeting : {static_cast<const char*>(nullptr), "other-greeting-17"}) {
    SCOPED_TRACE(greeting == nullptr ? "default" : greeting);
    // Has to be set before connect(), as a child gets the environment of the moment it starts.
    if (greeting != nullptr) ::setenv("ZELK_CLI_GREETING", greeting, 1);
    auto link = connect();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->serverInfo().socketAddr.startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_FALSE(link->serverInfo().authToken.isEmpty());
    const auto windows = runTask(link->listWindows(), 30s);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(windows->empty());
    ASSERT_TRUE(closeLink(*link));
    int code = -2;
    // The first child must be gone before the next pass, or the second start would meet a running
    // instance instead of starting its own with the new greeting.
    ASSERT_TRUE(waitForExit(*link, code));
    EXPECT_EQ(code, 0);
  }
}

TEST_F(RealStudio, WorksOnWithAnInstanceThatAlreadyRuns) {
  // If an assertion ends the test early, the QProcess destructor kills this process.
  QProcess first;
  first.start(settings_.programPath(), {QStringLiteral("server"), QStringLiteral("start")});
  // Waits for a whole line, as part of one would not parse as JSON.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.canReadLine(); }, 30000));
  const QByteArray firstLine = first.readLine().trimmed();
  // A running instance that no client reaches within five seconds ends; a
  // greeted connection keeps it however slow the link's start is.
  const QStringList cliServer =
      QJsonDocument::fromJson(firstLine).object().value(QLatin1String("cli_server")).toString().split(QLatin1Char(':'));
  ASSERT_EQ(cliServer.size(), 2) << firstLine.toStdString();
  QTcpSocket keepAlive;
  keepAlive.connectToHost(cliServer[0], cliServer[1].toUShort());
  ASSERT_TRUE(keepAlive.waitForConnected(30000));
  // SetUp() cleared the greeting variable before this instance started, so the default is the one
  // it expects.
  keepAlive.write(QByteArray::fromStdString(std::string{zelk_studio_lib::cli_server::default_greeting} + "\n"));
  ASSERT_TRUE(keepAlive.waitForBytesWritten(30000));

  // The link's child hands its line to the running instance, prints that
  // instance's reply and ends at once.
  auto link = connect();
  ASSERT_NE(link, nullptr);
  int code = -2;
  ASSERT_TRUE(waitForExit(*link, code));
  EXPECT_EQ(code, 0);
  // The token also stands in the first instance's line, which shows that the link was given that
  // instance's API and not one of a second server.
  EXPECT_TRUE(firstLine.contains(link->serverInfo().authToken.toUtf8())) << firstLine.toStdString();
  // The link's own child has ended by now, so this answer can only come from the first instance.
  const auto windows = runTask(link->listWindows(), 30s);
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->empty());

  ASSERT_TRUE(closeLink(*link));
  // Closed only after the link, so that the instance has a client for as long as the link needs
  // it. The test does not kill the process; it has to end by itself with code 0.
  keepAlive.close();
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(RealStudio, CentralUnitWindowsOfASerialBusAreRefused) {
  // The real command line takes --central only with --net.
  QFile dff(folder_.filePath(QStringLiteral("NQ8.dff")));
  // Creates an empty file, so that a missing one cannot be the reason for the refusal.
  ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
  dff.close();
  auto link = connect();
  ASSERT_NE(link, nullptr);
  const zelk_client::SerialConnectionConfig serial{QStringLiteral("/dev/ttyS0"), 4800};
  const auto opened = runTask(link->openDff(false, serial, dff.fileName(), DffId::create(), CurrentCentralUnit{}), 30s);
  // The outer value says that the call finished in time, the inner one is its answer. For the
  // upload below, `uploaded` must therefore hold while `*uploaded` is false.
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, DffError::failedToOpen);
  const auto uploaded =
      runTask(link->uploadCfg(false, folder_.filePath(QStringLiteral("a.cfg")), serial, CurrentCentralUnit{}), 30s);
  ASSERT_TRUE(uploaded);
  EXPECT_FALSE(*uploaded);
  // A refused window leaves no entry behind, and the link still closes in the normal way
  // afterwards.
  EXPECT_FALSE(link->cfgWindowId().has_value());
  EXPECT_TRUE(link->dffWindows().empty());
  ASSERT_TRUE(closeLink(*link));
  int code = -2;
  ASSERT_TRUE(waitForExit(*link, code));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace smoke_manager::zelk_studio
