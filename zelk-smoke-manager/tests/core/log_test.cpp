#include "os/log.hpp"

#include "zelk_studio/child_error_log.hpp"

#include <QDateTime>
#include <QFileInfo>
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

// A copy an earlier run moved aside, named by the time it was made.
QString stampedCopy(const QString& folder, const QString& prefix, int i) {
  return folder + u'/' + prefix +
         QDateTime(QDate(2020, 1, 1), QTime(0, 0, i)).toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz")) + ".log";
}

// Rotation deletes only the app's own copies: the child's error log, its
// copies and whatever else lies in the folder belong to other writers.
TEST(Log, KeepsTheTenNewestOfItsOwnCopiesAfterARotationAndNoOtherFile) {
  QTemporaryDir folder;
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < 12; ++i) makeFile(stampedCopy(folder.path(), "", i), 10, now.addSecs(-1000 + i));
  // Older than all of the app's copies, so a count over the whole folder
  // would take them first.
  const QStringList foreign = {QFileInfo(stampedCopy(folder.path(), "zelk-studio-stderr-", 0)).fileName(),
                               "zelk-studio-stderr.log", "notes.txt"};
  for (const QString& name : foreign) makeFile(folder.filePath(name), 10, now.addSecs(-5000));
  makeFile(folder.filePath("latest.log"), log_rotation_size + 1);
  LogSink sink(folder.path(), {never, never});
  const QStringList others = otherFiles(folder.path());
  for (const QString& name : foreign) EXPECT_TRUE(others.contains(name)) << name.toStdString();
  // The rotated file is the newest; of the older ones the three oldest go.
  EXPECT_EQ(others.size(), kept_log_files + foreign.size());
  for (int gone : {0, 1, 2}) EXPECT_FALSE(QFile::exists(stampedCopy(folder.path(), "", gone))) << gone;
  EXPECT_TRUE(QFile::exists(stampedCopy(folder.path(), "", 3)));
  EXPECT_TRUE(QFile::exists(folder.filePath("latest.log")));
}

// The app's rotation and the child's error log share the folder: the
// child's lines written before, during and after the app's rotation all
// land in the file on disk, and the child's rotation leaves the app's
// copies alone.
TEST(Log, RotationWithTheChildsErrorLogOpenLosesNoLineAndKeepsTheAppsCopies) {
  QTemporaryDir folder;
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < kept_log_files; ++i) makeFile(stampedCopy(folder.path(), "", i), 10, now.addSecs(-1000 + i));
  const QString child_path = folder.filePath(QString::fromUtf8(zelk_studio::childErrorFileName));
  // Ten copies of its own and a small limit: it moves itself aside while the
  // app rotates too.
  for (int i = 0; i < kept_log_files; ++i) {
    makeFile(stampedCopy(folder.path(), "zelk-studio-stderr-", i), 10, now.addSecs(-900 + i));
  }
  zelk_studio::ChildErrorLog child(child_path, 400, kept_log_files);
  auto sink = std::make_shared<LogSink>(folder.path(), LogSink::Options{never, never});
  Logger app(sink);

  QByteArray sent;
  const auto childWrites = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const QByteArray line = "child line " + QByteArray::number(i) + "\n";
      child.write(line);
      sent += line;
    }
  };
  childWrites(0, 20);
  for (int rotation = 0; rotation < 3; ++rotation) {
    app.warning(QStringLiteral("app record %1").arg(rotation));
    // A child that has said nothing for a while: its file is the oldest.
    {
      QFile file(child_path);
      ASSERT_TRUE(file.open(QIODevice::Append));
      ASSERT_TRUE(file.setFileTime(now.addSecs(-5000), QFileDevice::FileModificationTime));
    }
    {
      QFile file(folder.filePath("latest.log"));
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.resize(log_rotation_size + 1));
    }
    sink->checkRotation();
    childWrites(20 + rotation * 20, 40 + rotation * 20);
  }
  sink->flush();

  // Every line of the child, once and in order, in files that are on disk.
  const QStringList child_copies = QDir(folder.path()).entryList({"zelk-studio-stderr-*.log"}, QDir::Files, QDir::Name);
  QByteArray landed;
  for (const QString& copy : child_copies) {
    QFile file(folder.filePath(copy));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("old")) landed += bytes;
  }
  QFile live(child_path);
  ASSERT_TRUE(live.open(QIODevice::ReadOnly));
  landed += live.readAll();
  EXPECT_EQ(landed, sent);
  EXPECT_EQ(child_copies.size(), kept_log_files);

  // The app's own copies: its three rotations and the seven newest before.
  QStringList app_copies;
  for (const QString& name : otherFiles(folder.path())) {
    if (appLogFiles().ownsCopy(name)) app_copies << name;
  }
  EXPECT_EQ(app_copies.size(), kept_log_files) << app_copies.join(' ').toStdString();
  for (int gone : {0, 1, 2}) EXPECT_FALSE(QFile::exists(stampedCopy(folder.path(), "", gone))) << gone;
  for (int i = 3; i < kept_log_files; ++i) EXPECT_TRUE(QFile::exists(stampedCopy(folder.path(), "", i))) << i;
  int app_records = 0;
  for (const QString& name : app_copies) app_records += readAll(folder.filePath(name)).count(" app record ");
  EXPECT_EQ(app_records, 3);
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
