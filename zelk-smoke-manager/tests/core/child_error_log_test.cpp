// zelk-studio's standard-error file: the app writes what it reads from the
// child's pipe, moves a full file aside between two lines, keeps the newest
// copies, and names the child's last line for a failed start.
#include "zelk_studio/child_error_log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace smoke_manager::zelk_studio {
namespace {

class ChildErrorLogTest : public ::testing::Test {
 protected:
  QString path() const { return folder.filePath(QString::fromUtf8(childErrorFileName)); }
  void write(const QString& file, const QByteArray& bytes) const {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
    out.write(bytes);
  }
  QByteArray read(const QString& file) const {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  // A copy of an earlier run, named as the log names them.
  QString oldCopy(int i) const {
    return folder.filePath(QString::fromUtf8(childErrorCopyPrefix) +
                           QDateTime(QDate(2020, 1, 1), QTime(0, 0, i)).toString("yyyy-MM-dd-hh-mm-ss-zzz") + ".log");
  }
  // Oldest first, as their names sort.
  QStringList copies() const {
    return QDir(folder.path()).entryList({QString::fromUtf8(childErrorCopyPrefix) + "*.log"}, QDir::Files, QDir::Name);
  }

  QTemporaryDir folder;
};

TEST_F(ChildErrorLogTest, EveryLineLandsOnceWholeAndInOrderAcrossTheMovesAside) {
  const auto log = std::make_shared<ChildErrorLog>(path(), 100, 50);
  ChildErrorReader reader(log);
  QByteArray sent;
  for (int i = 0; i < 40; ++i) sent += "line " + QByteArray::number(i) + " of the child\n";
  // In pieces that cut lines, as a pipe delivers them.
  for (qsizetype at = 0; at < sent.size(); at += 7) reader.take(sent.mid(at, 7));
  reader.finish();

  ASSERT_GE(copies().size(), 5);
  QByteArray landed;
  for (const QString& copy : copies()) {
    const QByteArray bytes = read(folder.filePath(copy));
    EXPECT_TRUE(bytes.endsWith('\n')) << copy.toStdString();
    // Moved aside as soon as it passed the limit, between two lines.
    EXPECT_LE(bytes.size(), 100 + 7 + 24) << copy.toStdString();
    landed += bytes;
  }
  landed += read(path());
  EXPECT_EQ(landed, sent);
  EXPECT_EQ(reader.lastLine(), "line 39 of the child");
}

TEST_F(ChildErrorLogTest, AFullFileIsMovedAsideWhenItOpensAndOnlyTheNewestCopiesStay) {
  for (int i = 0; i < 12; ++i) {
    const QString old = oldCopy(i);
    write(old, "old");
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Older the lower the number.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-100 + i), QFileDevice::FileModificationTime);
  }
  write(folder.filePath("latest.log"), "the app's own");
  write(path(), QByteArray(100, 'x'));
  {
    // At the limit: left alone.
    ChildErrorLog atLimit(path(), 100, 10);
    EXPECT_EQ(QFileInfo(path()).size(), 100);
    EXPECT_EQ(copies().size(), 12);
  }
  write(path(), "y\n");
  ChildErrorLog log(path(), 100, 10);
  EXPECT_EQ(QFileInfo(path()).size(), 0);
  const QStringList kept = copies();
  EXPECT_EQ(kept.size(), 10);
  for (int gone : {0, 1, 2}) EXPECT_FALSE(kept.contains(QFileInfo(oldCopy(gone)).fileName())) << gone;
  EXPECT_TRUE(kept.contains(QFileInfo(oldCopy(3)).fileName()));
  EXPECT_TRUE(QFile::exists(folder.filePath("latest.log")));
  log.write("next\n");
  EXPECT_EQ(read(path()), "next\n");
}

TEST_F(ChildErrorLogTest, TheLastLineIsTheChildsOwnAlsoWithoutItsEnd) {
  ChildErrorReader reader(nullptr);
  EXPECT_EQ(reader.lastLine(), QString());
  reader.take("starting\nError: address in use\n\n");
  EXPECT_EQ(reader.lastLine(), "Error: address in use");
  reader.take("  half a line");
  EXPECT_EQ(reader.lastLine(), "Error: address in use");
  reader.finish();
  EXPECT_EQ(reader.lastLine(), "half a line");
}

}  // namespace
}  // namespace smoke_manager::zelk_studio
