/*
 * Checks which paths readRegularFile accepts and what it says about those it refuses. The test
 * creates one path of each kind in a temporary folder and sends them through one loop, which
 * compares the size on success and a part of the message on failure.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "os/file_read.hpp"

namespace smoke_manager {
namespace {

TEST(ReadRegularFile, TakesRegularFilesUpToTheLimitAndNamesWhyOthersAreRefused) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString empty = write("empty.dff", {});
  // The length is given because the array would otherwise end at the first NUL, after 5 bytes. 14
  // covers the 13 bytes written out and the literal's closing NUL.
  const QString form = write("GZ5.dff", QByteArray("<dff>\0\xff</dff>", 14));
  const QString atLimit = write("at-limit.dff", {});
  // resize sets the exact length without the test having to build that many bytes in memory.
  ASSERT_TRUE(QFile::resize(atLimit, maxReadFileSize));
  const QString overLimit = write("over-limit.dff", {});
  ASSERT_TRUE(QFile::resize(overLimit, maxReadFileSize + 1));
  // Without a writer a FIFO's read would never end.
  const QString fifo = folder.filePath("fifo.dff");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = folder.filePath("zero.dff");
  // The link's target decides, and reading this device would never end either.
  ASSERT_TRUE(QFile::link("/dev/zero", zero));

  struct Case {
    const char* name;
    QString path;
    // Empty means that the path must be refused; only then is error compared.
    std::optional<qsizetype> size;
    const char* error;
  } const cases[] = {
      {"an empty file", empty, 0, ""},
      {"bytes of any value", form, 14, ""},
      {"a file at the limit", atLimit, maxReadFileSize, ""},
      {"a file beyond it", overLimit, std::nullopt, "File too large: "},
      {"a FIFO", fifo, std::nullopt, "Not a regular file: "},
      {"a device behind a link", zero, std::nullopt, "Not a regular file: "},
      {"a folder", folder.path(), std::nullopt, "Not a regular file: "},
      {"a missing file", folder.filePath("missing.dff"), std::nullopt, "(os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = readRegularFile(c.path);
    if (c.size) {
      ASSERT_TRUE(read.has_value()) << read.error().toStdString();
      EXPECT_EQ(read->size(), *c.size);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().contains(QString::fromUtf8(c.error))) << read.error().toStdString();
    }
  }
  // The loop compares sizes only, so the bytes themselves, NUL and 0xff included, are checked
  // here.
  EXPECT_EQ(*readRegularFile(form), QByteArray("<dff>\0\xff</dff>", 14));
}

}  // namespace
}  // namespace smoke_manager
