// The update check at start, with the fake updater and a store of its own.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include "os/log.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/update.hpp"
#include "support/fake_updater.hpp"
#include "window/app_start.hpp"

namespace smoke_manager {
namespace {

class AppStartTest : public ::testing::Test {
 protected:
  StartOutcome start(const testing::FakeUpdater& fake) {
    Updater updater({fake.programFolder(), folder.path()}, store, logger);
    return QCoro::waitFor(checkForUpdate(*store, updater, registry, *logger));
  }
  static bool waitForRuns(const testing::FakeUpdater& fake, qsizetype count) {
    QElapsedTimer timer;
    timer.start();
    while (fake.runs().size() < count && timer.elapsed() < 5000) QThread::msleep(10);
    return fake.runs().size() >= count;
  }

  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  FileRegistry registry{folder.filePath("registry.json")};
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
};

TEST_F(AppStartTest, AnUpdateEndsTheStartAndTheNextStartSkipsTheCheck) {
  testing::FakeUpdater fake({"Update Available", {}});
  // No entry: the check runs and finds the update.
  EXPECT_EQ(start(fake), StartOutcome::exitForUpdate);
  EXPECT_EQ(store->getBool("shouldCheckForUpdate"), false);
  // The check, then the started copy with "vqk update".
  ASSERT_TRUE(waitForRuns(fake, 2));
  EXPECT_TRUE(fake.runs()[1].contains("update"));

  // The next start goes on to the window without asking and arms the check.
  EXPECT_EQ(start(fake), StartOutcome::showWindow);
  EXPECT_EQ(fake.runs().size(), 2);
  EXPECT_EQ(store->getBool("shouldCheckForUpdate"), true);
  // The bus driver's values are set on the way.
  const auto compatible = registry.readValue("SOFTWARE\\ZELK\\ZELK Driver 3.5\\DefaultDeviceSetup\\NetSetup",
                                             "CompatibleMode");
  ASSERT_TRUE(compatible.has_value());
  EXPECT_TRUE(compatible->has_value());
}

TEST_F(AppStartTest, AnUpdateThatCannotBeStartedIsLoggedAndTheWindowOpens) {
  testing::FakeUpdater fake({"update available", {}});
  // Nowhere to copy the updater to.
  QFile blocker(folder.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Updater updater({fake.programFolder(), blocker.fileName()}, store, logger);
  EXPECT_EQ(QCoro::waitFor(checkForUpdate(*store, updater, registry, *logger)), StartOutcome::showWindow);
  EXPECT_EQ(fake.runs().size(), 1);  // the check, no update started
  logger->sink().flush();
  QFile log(folder.filePath("logs/latest.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains("Failed to start the update")) << text.toStdString();
  EXPECT_TRUE(text.contains("Cannot create a folder for the updater")) << text.toStdString();
  // The rest of the start ran: the driver's values are set.
  const auto compatible = registry.readValue("SOFTWARE\\ZELK\\ZELK Driver 3.5\\DefaultDeviceSetup\\NetSetup",
                                             "CompatibleMode");
  ASSERT_TRUE(compatible.has_value());
  EXPECT_TRUE(compatible->has_value());
}

TEST_F(AppStartTest, NoUpdateGoesOnToTheWindow) {
  testing::FakeUpdater fake({"", {}});
  EXPECT_EQ(start(fake), StartOutcome::showWindow);
  EXPECT_EQ(fake.runs().size(), 1);
  EXPECT_EQ(store->getBool("shouldCheckForUpdate"), true);
}

}  // namespace
}  // namespace smoke_manager
