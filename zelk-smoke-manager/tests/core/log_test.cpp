#include "os/log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace smoke_manager {
namespace {

constexpr auto never = std::chrono::hours{1};

QString readAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

void makeFile(const QString& path, qint64 size, const QDateTime& modified = QDateTime::currentDateTime()) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("old\n");
  ASSERT_TRUE(file.resize(size));
  file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QStringList otherFiles(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
  names.removeAll("latest.log");
  return names;
}

TEST(Log, RotatesOnlyAFileLargerThanTheLimit) {
  struct Case {
    qint64 size;
    bool rotated;
  } cases[] = {{log_rotation_size, false}, {log_rotation_size + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    QTemporaryDir folder;
    makeFile(folder.filePath("latest.log"), c.size);
    LogSink sink(folder.path(), {never, never});
    const QStringList others = otherFiles(folder.path());
    if (c.rotated) {
      ASSERT_EQ(others.size(), 1);
      static const QRegularExpression name(R"(^\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.log$)");
      EXPECT_TRUE(name.match(others[0]).hasMatch()) << others[0].toStdString();
      EXPECT_EQ(QFileInfo(folder.filePath(others[0])).size(), c.size);
      EXPECT_EQ(QFileInfo(folder.filePath("latest.log")).size(), 0);
    } else {
      EXPECT_TRUE(others.isEmpty());
      EXPECT_EQ(QFileInfo(folder.filePath("latest.log")).size(), c.size);
    }
  }
}

TEST(Log, KeepsTheTenNewestOtherFilesAfterARotation) {
  QTemporaryDir folder;
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < 12; ++i) {
    makeFile(folder.filePath(QStringLiteral("old-%1.log").arg(i, 2, 10, QChar('0'))), 10, now.addSecs(-1000 + i));
  }
  makeFile(folder.filePath("latest.log"), log_rotation_size + 1);
  LogSink sink(folder.path(), {never, never});
  const QStringList others = otherFiles(folder.path());
  ASSERT_EQ(others.size(), kept_log_files);
  // The rotated file is the newest; of the older ones the three oldest go.
  for (const char* gone : {"old-00.log", "old-01.log", "old-02.log"}) EXPECT_FALSE(others.contains(gone)) << gone;
  EXPECT_TRUE(others.contains("old-03.log"));
  EXPECT_TRUE(QFile::exists(folder.filePath("latest.log")));
}

TEST(Log, BuffersUntilAWarningOrTheRecordLimit) {
  QTemporaryDir folder;
  auto sink = std::make_shared<LogSink>(folder.path(), LogSink::Options{never, never, 3});
  Logger logger(sink);
  logger.info("first info");
  EXPECT_EQ(readAll(folder.filePath("latest.log")), "");
  logger.warning("a warning");
  const QString after_warning = readAll(folder.filePath("latest.log"));
  EXPECT_TRUE(after_warning.contains("INFO first info\n"));
  EXPECT_TRUE(after_warning.contains("WARNING a warning\n"));
  EXPECT_LT(after_warning.indexOf("first info"), after_warning.indexOf("a warning"));

  logger.debug("one");
  logger.trace("two");
  EXPECT_FALSE(readAll(folder.filePath("latest.log")).contains("two"));
  logger.info("three");
  EXPECT_TRUE(readAll(folder.filePath("latest.log")).contains("INFO three"));
}

TEST(Log, WritesBufferedRecordsOnTheFlushTimer) {
  QTemporaryDir folder;
  auto sink = std::make_shared<LogSink>(folder.path(), LogSink::Options{std::chrono::milliseconds{20}, never});
  Logger(sink).info("later");
  for (int i = 0; i < 200 && !readAll(folder.filePath("latest.log")).contains("later"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_TRUE(readAll(folder.filePath("latest.log")).contains("INFO later"));
}

TEST(Log, AppendsAndKeepsAtMostFifteenStackLines) {
  QTemporaryDir folder;
  makeFile(folder.filePath("latest.log"), 0);
  {
    QFile file(folder.filePath("latest.log"));
    file.open(QIODevice::WriteOnly);
    file.write("earlier run\n");
  }
  QStringList stack;
  for (int i = 1; i <= 20; ++i) stack << QStringLiteral("frame %1").arg(i);
  {
    Logger logger(std::make_shared<LogSink>(folder.path(), LogSink::Options{never, never}));
    logger.log(LogLevel::info, "plain", "", stack.join(QChar(10)));
    logger.error("failed", "the error", stack.join('\n'));
  }
  const QString text = readAll(folder.filePath("latest.log"));
  EXPECT_TRUE(text.startsWith("earlier run\n"));
  EXPECT_TRUE(text.contains("ERROR failed\nthe error\n  frame 1\n"));
  EXPECT_TRUE(text.contains("  frame 15\n"));
  EXPECT_FALSE(text.contains("frame 16"));
  EXPECT_EQ(text.count("frame 1\n"), 1);  // the ordinary record carries no stack
}

TEST(Log, LoggersOfOneFolderShareOneSink) {
  QTemporaryDir folder;
  const auto app = buildLogger(folder.path());
  const auto worker = buildLogger(folder.path() + "/.");
  EXPECT_EQ(&app->sink(), &worker->sink());
  QTemporaryDir other;
  EXPECT_NE(&buildLogger(other.path())->sink(), &app->sink());
}

TEST(Log, TwoThreadsLoggingThroughARotationLoseNoRecord) {
  QTemporaryDir folder;
  auto sink = std::make_shared<LogSink>(folder.path(), LogSink::Options{never, never, 50});
  constexpr int per_thread = 2000;
  auto log_many = [&](const QString& name) {
    Logger logger(sink);
    for (int i = 0; i < per_thread; ++i) logger.info(QStringLiteral("%1 %2").arg(name).arg(i));
  };
  makeFile(folder.filePath("filler"), 0);
  std::thread first(log_many, "first");
  std::thread second(log_many, "second");
  // Grow latest.log past the limit from outside while both write, then rotate.
  {
    QFile file(folder.filePath("latest.log"));
    file.open(QIODevice::ReadWrite);
    file.resize(log_rotation_size + 1);
  }
  sink->checkRotation();
  first.join();
  second.join();
  sink->flush();

  QHash<QString, int> seen;
  for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
    for (const QString& line : readAll(folder.filePath(name)).split('\n', Qt::SkipEmptyParts)) {
      const qsizetype info = line.indexOf(" INFO ");
      if (info >= 0) ++seen[line.mid(info + 6)];
    }
  }
  for (const char* name : {"first", "second"}) {
    for (int i = 0; i < per_thread; ++i) {
      ASSERT_EQ(seen.value(QStringLiteral("%1 %2").arg(name).arg(i)), 1) << name << " " << i;
    }
  }
  EXPECT_GE(otherFiles(folder.path()).size(), 2);  // the filler and the rotated file
}

TEST(Log, LogFolderIsInTheCacheFolder) {
  const auto folder = getLogDir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->endsWith("/logs/"));
  EXPECT_TRUE(folder->startsWith(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"))));
}

}  // namespace
}  // namespace smoke_manager
