// zelk-studio's standard-error file: kept within the size of the logs while
// the child goes on appending to it, and read back for the cause of a
// failed start.
#include "zelk_studio/child_error_log.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace smoke_manager::zelk_studio {
namespace {

class ChildErrorLog : public ::testing::Test {
 protected:
  QString path() const { return folder.filePath(QString::fromUtf8(childErrorFileName)); }
  void write(const QString& file, const QByteArray& bytes) const {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
    out.write(bytes);
  }
  QStringList copies() const {
    return QDir(folder.path()).entryList({QString::fromUtf8(childErrorCopyPrefix) + "*.log"}, QDir::Files, QDir::Name);
  }

  QTemporaryDir folder;
};

TEST_F(ChildErrorLog, AFileOverTheLimitIsCopiedAsideAndEmptiedWhileItsWriterGoesOn) {
  write(path(), QByteArray(100, 'a'));
  boundChildErrorLog(path(), 100, 10);
  EXPECT_EQ(QFileInfo(path()).size(), 100);  // at the limit: left alone
  EXPECT_TRUE(copies().isEmpty());

  // The child holds the file open for appending, as QProcess opens it.
  QFile child(path());
  ASSERT_TRUE(child.open(QIODevice::WriteOnly | QIODevice::Append));
  child.write("b");
  child.flush();
  boundChildErrorLog(path(), 100, 10);
  ASSERT_EQ(copies().size(), 1);
  QFile copy(folder.filePath(copies()[0]));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray(100, 'a') + "b");
  EXPECT_EQ(QFileInfo(path()).size(), 0);
  child.write("later\n");
  child.flush();
  QFile current(path());
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  EXPECT_EQ(current.readAll(), "later\n");
}

TEST_F(ChildErrorLog, OnlyTheNewestCopiesAreKept) {
  for (int i = 0; i < 12; ++i) {
    const QString old = folder.filePath(QStringLiteral("%1old-%2.log").arg(QString::fromUtf8(childErrorCopyPrefix)).arg(i, 2, 10, QChar('0')));
    write(old, "old");
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Older the lower the number.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-100 + i), QFileDevice::FileModificationTime);
  }
  write(folder.filePath("latest.log"), "the app's own");
  write(path(), QByteArray(101, 'x'));
  boundChildErrorLog(path(), 100, 10);
  const QStringList kept = copies();
  EXPECT_EQ(kept.size(), 10);
  EXPECT_FALSE(kept.contains(QString::fromUtf8(childErrorCopyPrefix) + "old-00.log"));
  EXPECT_FALSE(kept.contains(QString::fromUtf8(childErrorCopyPrefix) + "old-01.log"));
  EXPECT_FALSE(kept.contains(QString::fromUtf8(childErrorCopyPrefix) + "old-02.log"));
  EXPECT_TRUE(QFile::exists(folder.filePath("latest.log")));
}

TEST_F(ChildErrorLog, TheLastLineIsTheLastOneWrittenSinceTheOffset) {
  write(path(), "an earlier child\n");
  const auto offset = QFileInfo(path()).size();
  EXPECT_EQ(lastLineSince(path(), offset), QString());
  write(path(), "starting\nError: address in use\n\n");
  EXPECT_EQ(lastLineSince(path(), offset), "Error: address in use");
  EXPECT_EQ(lastLineSince(folder.filePath("missing.log"), 0), QString());
}

}  // namespace
}  // namespace smoke_manager::zelk_studio
