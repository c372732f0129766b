/*
 * Drives the Updater against a fake updater program that answers with set text, can delay its
 * answer and records each run. A check runs the program in the program folder and reads its
 * output. An update instead copies the program to a fresh folder under the temporary one, lists
 * that folder in the settings store and starts the copy there. Clean-up later works from that
 * list, so the tests read the store to see what was recorded and the fake's runs to see what was
 * really started.
 */
#include "os/update.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "support/fake_updater.hpp"

namespace smoke_manager {
namespace {

using testing::FakeUpdater;

class UpdaterTest : public ::testing::Test {
 protected:
  // The copies go into temp_, and the updater shares store_ and logger_ with the fixture, so a
  // test can inspect both afterwards.
  Updater makeUpdater(const FakeUpdater& fake, std::chrono::milliseconds limit = update_check_limit) {
    return Updater({fake.programFolder(), temp_.path()}, store_, logger_, limit);
  }
  // For tests that choose a program folder without an updater in it.
  Updater makeUpdater(const QString& program_folder) {
    return Updater({program_folder, temp_.path()}, store_, logger_);
  }
  QString logText() {
    // Lines still held by the sink would be missing from the file without this.
    logger_->sink().flush();
    QFile file(logs_.filePath("latest.log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
  }
  // The started copy runs on its own; wait until it has recorded its run.
  static bool waitForRuns(const FakeUpdater& fake, qsizetype count) {
    QElapsedTimer timer;
    timer.start();
    while (fake.runs().size() < count && timer.elapsed() < 5000) QThread::msleep(10);
    // Counted once more after the loop, so a run recorded just as the 5 seconds end still passes.
    return fake.runs().size() >= count;
  }

  QTemporaryDir temp_;
  QTemporaryDir logs_;
  // Must stay below temp_: members are initialised in the order of declaration, and this one needs
  // the folder's path.
  std::shared_ptr<SettingsStore> store_ = std::make_shared<SettingsStore>(temp_.filePath("settings.json"));
  std::shared_ptr<Logger> logger_ = std::make_shared<Logger>(std::make_shared<LogSink>(logs_.path()));
};

// Case is ignored but nothing else is: a single trailing newline or leading space already means no
// update.
TEST_F(UpdaterTest, CheckReadsTheWholeOutput) {
  struct Case {
    QString output;
    bool available;
  } cases[] = {
      {"update available", true},  {"Update Available", true},   {"UPDATE AVAILABLE", true},
      {"update available\n", false}, {"update available\r\n", false}, {"", false},
      {" update available", false}, {"no update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    FakeUpdater fake({c.output, {}});
    auto updater = makeUpdater(fake);
    EXPECT_EQ(QCoro::waitFor(updater.isUpdateAvailable()), c.available);
    // A recorded run holds the folder it ran from and its arguments, parted by tabs. Comparing the
    // whole list also shows that the check ran the program just once.
    EXPECT_EQ(fake.runs(), QStringList{fake.programFolder() + "\tvqk\tcheck"});
  }
}

TEST_F(UpdaterTest, CheckThatRunsOutOfTimeIsNoUpdate) {
  FakeUpdater fake({"update available", std::chrono::seconds{30}});
  auto updater = makeUpdater(fake, std::chrono::milliseconds{300});
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(QCoro::waitFor(updater.isUpdateAvailable()));
  // The fake would answer after 30 seconds, so ending below 10 proves that the wait was cut short,
  // with ample slack over the 300 ms limit for a slow machine.
  EXPECT_LT(timer.elapsed(), 10'000);
  EXPECT_TRUE(logText().contains("Update check: no answer within 300 ms"));
}

TEST_F(UpdaterTest, MissingUpdaterIsNoUpdate) {
  QTemporaryDir empty_program_folder;
  auto updater = makeUpdater(empty_program_folder.path());
  EXPECT_FALSE(QCoro::waitFor(updater.isUpdateAvailable()));
  EXPECT_TRUE(logText().contains("Update check: cannot start"));
}

// The planted fake would answer that an update is available, so a lookup in the working folder
// would show both in the result and in its recorded runs.
TEST_F(UpdaterTest, UpdaterIsNeverTakenFromTheWorkingFolder) {
  FakeUpdater planted({"update available", {}});
  const QString previous = QDir::currentPath();
  QDir::setCurrent(planted.programFolder());
  QTemporaryDir empty_program_folder;
  auto updater = makeUpdater(empty_program_folder.path());
  const bool available = QCoro::waitFor(updater.isUpdateAvailable());
  // The working folder belongs to the whole process, so it is put back before the expectations and
  // before the planted folder is deleted.
  QDir::setCurrent(previous);
  EXPECT_FALSE(available);
  EXPECT_TRUE(planted.runs().isEmpty());
}

TEST_F(UpdaterTest, UpdateStartsAPrivateCopyAndRecordsItsFolder) {
  FakeUpdater fake({"", {}});
  auto updater = makeUpdater(fake);
  ASSERT_TRUE(updater.updateApp().has_value());

  const QStringList folders = store_->getStringList(updaters_path_key).value_or(QStringList{});
  ASSERT_EQ(folders.size(), 1);
  const QDir copy(folders[0]);
  // The parent of the copy must be the temporary folder itself, not some folder deeper inside it.
  EXPECT_EQ(QDir::cleanPath(copy.absolutePath() + "/.."), QDir::cleanPath(temp_.path()));
  EXPECT_TRUE(copy.dirName().startsWith(updater_folder_prefix));
  for (const QString& name : updaterFiles()) EXPECT_TRUE(QFile::exists(copy.filePath(name))) << name.toStdString();
#if !defined(Q_OS_WIN)
  // A Windows runtime library is neither needed nor copied here.
  EXPECT_EQ(updaterFiles(), QStringList{updater_program_name});
  EXPECT_FALSE(QFile::exists(copy.filePath(updater_runtime_name)));
#endif
  EXPECT_EQ(QFile::permissions(copy.absolutePath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  ASSERT_TRUE(waitForRuns(fake, 1));
  // The recorded folder is that of the copy, which shows that the program in the program folder
  // was not the one started.
  EXPECT_EQ(fake.runs(), QStringList{copy.absolutePath() + "\tvqk\tupdate"});
}

TEST_F(UpdaterTest, UpdateWithoutUpdaterFails) {
  QTemporaryDir empty_program_folder;
  auto updater = makeUpdater(empty_program_folder.path());
  EXPECT_FALSE(updater.updateApp().has_value());
  // A failed update must leave the key absent, not list a folder that holds no running copy.
  EXPECT_FALSE(store_->getStringList(updaters_path_key).has_value());
}

TEST_F(UpdaterTest, CleanupRemovesEveryRecordedCopy) {
  FakeUpdater fake({"", {}});
  auto updater = makeUpdater(fake);
  ASSERT_TRUE(updater.updateApp().has_value());
  ASSERT_TRUE(updater.updateApp().has_value());
  // Both copies must have recorded their runs before the clean-up deletes the folders they run
  // from.
  ASSERT_TRUE(waitForRuns(fake, 2));
  const QStringList folders = store_->getStringList(updaters_path_key).value_or(QStringList{});
  ASSERT_EQ(folders.size(), 2);

  updater.postUpdateCleanup();
  for (const QString& folder : folders) EXPECT_FALSE(QDir(folder).exists()) << folder.toStdString();
  // The key stays with an empty list, unlike a clean-up that found no list, which leaves the key
  // absent.
  EXPECT_EQ(store_->getStringList(updaters_path_key), QStringList{});

  // An update after the clean-up is recorded and removed at the next one.
  ASSERT_TRUE(updater.updateApp().has_value());
  // The fake's runs add up over the test, so the third update is awaited as run 3.
  ASSERT_TRUE(waitForRuns(fake, 3));
  const QStringList next = store_->getStringList(updaters_path_key).value_or(QStringList{});
  ASSERT_EQ(next.size(), 1);
  updater.postUpdateCleanup();
  EXPECT_FALSE(QDir(next[0]).exists());
}

// Each listed path breaks one condition for removal: the place directly under the temporary
// folder, the name prefix, or being a real folder. The last one starts with the prefix as text but
// resolves to other_folder, so a comparison of unresolved paths would be fooled.
TEST_F(UpdaterTest, CleanupRemovesNothingButItsOwnCopies) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QDir temporary(temp_.path());
  ASSERT_TRUE(temporary.mkpath("other_folder"));
  ASSERT_TRUE(temporary.mkpath(updater_folder_prefix + "nested/" + updater_folder_prefix + "inner"));
  ASSERT_TRUE(QDir(elsewhere.path()).mkpath(updater_folder_prefix + "abc"));
  ASSERT_TRUE(QFile::link(elsewhere.path(), temporary.absoluteFilePath(updater_folder_prefix + "link")));
  const QStringList listed = {
      elsewhere.path(),                                                         // a folder of the user's
      temporary.absoluteFilePath("other_folder"),                               // not our prefix
      QDir(elsewhere.path()).absoluteFilePath(updater_folder_prefix + "abc"),   // our prefix, another place
      temporary.absoluteFilePath(updater_folder_prefix + "nested/" + updater_folder_prefix + "inner"),
      temporary.absoluteFilePath(updater_folder_prefix + "link"),               // a link out
      temporary.absoluteFilePath(updater_folder_prefix + "nested/../other_folder"),
  };
  store_->setStringList(updaters_path_key, listed);
  // Clean-up works from the list alone, so no program folder is needed.
  auto updater = makeUpdater(QString());
  updater.postUpdateCleanup();
  // QFileInfo follows links, so for the link this fails if either the link or the folder it points
  // to has gone.
  for (const QString& folder : listed) EXPECT_TRUE(QFileInfo(folder).exists()) << folder.toStdString();
  EXPECT_TRUE(QDir(QDir(elsewhere.path()).absoluteFilePath(updater_folder_prefix + "abc")).exists());
  // Refused entries are dropped from the list as well, so a later clean-up does not meet them
  // again.
  EXPECT_EQ(store_->getStringList(updaters_path_key), QStringList{});
}

TEST_F(UpdaterTest, CleanupWithoutListChangesNothing) {
  FakeUpdater fake({"", {}});
  auto updater = makeUpdater(fake);
  updater.postUpdateCleanup();
  EXPECT_FALSE(store_->getStringList(updaters_path_key).has_value());
}

}  // namespace
}  // namespace smoke_manager
