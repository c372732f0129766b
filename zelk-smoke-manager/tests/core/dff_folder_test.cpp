/*
 * Tests how DFF file names are parsed, how a file is chosen from the folder below ProgramData, and
 * how one is written there. The fixture points the ProgramData variable at a temporary folder; a
 * test then fills the dffs folder below it, calls getDffFile or addDffFile and compares the answer
 * or the files on disk. Creating the folder is left to the tests, because its absence is a case of
 * its own. An error holds either a DffError or a QString message, and the tests check which of the
 * two comes back.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>
#include <vector>

#include "os/dff_types.hpp"
#include "os/dff_utils.hpp"

namespace smoke_manager {
namespace {

// Points ProgramData at a folder of the test's own.
class DffFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = qgetenv("ProgramData");
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so this flag
    // tells TearDown whether to restore or to unset. Both must be read before qputenv.
    had_previous_ = qEnvironmentVariableIsSet("ProgramData");
    qputenv("ProgramData", program_data_.path().toLocal8Bit());
  }
  void TearDown() override {
    if (had_previous_) {
      qputenv("ProgramData", previous_);
    } else {
      qunsetenv("ProgramData");
    }
  }
  QString dffFolder() const { return program_data_.filePath("Kelvarn/ZELK Rivod Aderare/dffs"); }
  // mkpath also succeeds when the folder exists, so makeFiles may call this again. A failed ASSERT
  // leaves only this helper, not the calling test.
  void makeFolder() const { ASSERT_TRUE(QDir().mkpath(dffFolder())); }
  // The files stay empty: the choice is tested by name alone.
  void makeFiles(const QStringList& names) const {
    makeFolder();
    for (const QString& name : names) {
      QFile file(QDir(dffFolder()).filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }
  // Every file below ProgramData's folder, to see that nothing was written
  // elsewhere.
  QStringList allFiles() const {
    QStringList files;
    QDirIterator it(program_data_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(program_data_.path()).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to make it comparable.
    files.sort();
    return files;
  }

  QTemporaryDir program_data_;
  QByteArray previous_;
  bool had_previous_ = false;
};

// A name is an article, a variant after a hyphen, an option of exactly three digits after an
// underscore, and a version after _V. A missing part is an empty optional, and a missing third
// version number becomes 0: Q9Z_V1_3.dff gives 1.3.0. A variant too large for an integer, a
// non-ASCII digit or a trailing newline refuses the whole name.
TEST(DffParts, FileNames) {
  struct Case {
    QString name;
    std::optional<DffParts> parts;
  } cases[] = {
      {"Q9Z-2_015_V1_4_2.dff", DffParts{"Q9Z", 2, 15, Version{1, 4, 2}}},
      {"Q9Z.dff", DffParts{"Q9Z", {}, {}, {}}},
      {"Q9Z", DffParts{"Q9Z", {}, {}, {}}},
      {"Q9Z_007.dff", DffParts{"Q9Z", {}, 7, {}}},
      {"Q9Z_V1_3.dff", DffParts{"Q9Z", {}, {}, Version{1, 3, 0}}},
      {"A12-10.dff", DffParts{"A12", 10, {}, {}}},
      {"q9z.dff", std::nullopt},
      {"Q9Z_15.dff", std::nullopt},
      {"Q9Z_1234.dff", std::nullopt},
      {"Q9Z.DFF", std::nullopt},
      {"9QZ.dff", std::nullopt},
      {"Q9Z_V12_3.dff", std::nullopt},
      {"Q9Z-99999999999999999999.dff", std::nullopt},
      {QString::fromUtf8("Q9Z-٣.dff"), std::nullopt},
      {"Q9Z.dff\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(DffParts::fromFileName(c.name), c.parts);
  }
}

// A file without the wanted variant may still serve, but one with another variant may not, and a
// variant or version that the request leaves out must be absent from the file. So Q9Z.dff serves a
// request for variant 3, while Q9Z-3.dff does not serve a request without one. A version above the
// wanted one is passed over: with 1.4.0 wanted, V1_3 is taken and V1_5 is not.
TEST_F(DffFolderTest, ChoosesTheBestFile) {
  struct Case {
    const char* name;
    QStringList files;
    DffParts wanted;
    std::optional<QString> chosen;
  } cases[] = {
      {"exact option, variant, highest older version",
       {"Q9Z.dff", "Q9Z-2.dff", "Q9Z-2_015_V1_3.dff", "Q9Z-2_015_V1_5.dff"},
       {"Q9Z", 2, 15, Version{1, 4, 0}},
       "Q9Z-2_015_V1_3.dff"},
      {"no version wanted", {"Q9Z_V1_0.dff", "Q9Z.dff"}, {"Q9Z", {}, {}, {}}, "Q9Z.dff"},
      {"no version wanted, only versioned files", {"Q9Z_V1_0.dff"}, {"Q9Z", {}, {}, {}}, std::nullopt},
      {"other variant dropped", {"Q9Z.dff", "Q9Z-2.dff"}, {"Q9Z", 3, {}, {}}, "Q9Z.dff"},
      {"variant wanted, variant preferred", {"Q9Z.dff", "Q9Z-3.dff"}, {"Q9Z", 3, {}, {}}, "Q9Z-3.dff"},
      {"no variant wanted", {"Q9Z-3.dff"}, {"Q9Z", {}, {}, {}}, std::nullopt},
      {"option preferred over variant", {"Q9Z-2.dff", "Q9Z_015.dff"}, {"Q9Z", 2, 15, {}}, "Q9Z_015.dff"},
      {"upper-case extension unseen", {"Q9Z.DFF"}, {"Q9Z", {}, {}, {}}, std::nullopt},
      {"no extension unseen", {"Q9Z"}, {"Q9Z", {}, {}, {}}, std::nullopt},
      {"other article", {"Q9Y.dff"}, {"Q9Z", {}, {}, {}}, std::nullopt},
      {"equal version", {"Q9Z_V1_4.dff"}, {"Q9Z", {}, {}, Version{1, 4, 0}}, "Q9Z_V1_4.dff"},
      {"versions sorted", {"Q9Z_V1_1.dff", "Q9Z_V1_3_1.dff", "Q9Z_V1_2.dff", "Q9Z.dff"},
       {"Q9Z", {}, {}, Version{2, 0, 0}}, "Q9Z_V1_3_1.dff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so files of the case before would still be candidates. This
    // removes the folder itself too, and makeFiles creates it again.
    QDir(dffFolder()).removeRecursively();
    makeFiles(c.files);
    const auto chosen = getDffFile(c.wanted);
    if (c.chosen) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(QFileInfo(*chosen).fileName(), *c.chosen);
    } else {
      EXPECT_EQ(chosen, std::unexpected(GetDffError{DffError::notSupported}));
    }
  }
}

TEST_F(DffFolderTest, SkipsFoldersNamedLikeFiles) {
  makeFolder();
  // The name fits the request exactly, so only the kind of the entry can rule it out.
  ASSERT_TRUE(QDir(dffFolder()).mkdir("Q9Z.dff"));
  EXPECT_EQ(getDffFile({"Q9Z", {}, {}, {}}), std::unexpected(GetDffError{DffError::notSupported}));
}

TEST_F(DffFolderTest, NoFolder) {
  EXPECT_EQ(getDffFile({"Q9Z", {}, {}, {}}), std::unexpected(GetDffError{DffError::noDffDir}));
  EXPECT_FALSE(QDir(dffFolder()).exists());  // never created
  // TearDown sets or unsets the variable again, so this does not reach later tests.
  qunsetenv("ProgramData");
  EXPECT_EQ(_getDffDir(), std::nullopt);
  EXPECT_EQ(getDffFile({"Q9Z", {}, {}, {}}), std::unexpected(GetDffError{DffError::noDffDir}));
  EXPECT_EQ(addDffFile({"Q9Z", {}, {}, {}}, "x"), std::unexpected(AddDffError{DffError::noDffDir}));
}

// The version does not go into the written name, and the option is padded to three digits: variant
// 2, option 7 and version 1.2.3 give Q9Z-2_007.dff.
TEST_F(DffFolderTest, WritesTheNamedFile) {
  makeFolder();
  struct Case {
    DffParts parts;
    QString name;
  } cases[] = {
      {{"Q9Z", 2, 7, Version{1, 2, 3}}, "Q9Z-2_007.dff"},
      {{"Q9Z", {}, 1234, {}}, "Q9Z_1234.dff"},
      {{"Q9Z", {}, {}, {}}, "Q9Z.dff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    ASSERT_TRUE(addDffFile(c.parts, "first").has_value());
    ASSERT_TRUE(addDffFile(c.parts, "second").has_value());  // replaces
    QFile file(QDir(dffFolder()).filePath(c.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "second");
  }
  // The four-digit option is never found again.
  EXPECT_EQ(getDffFile({"Q9Z", {}, 1234, {}}).value(), QDir(dffFolder()).absoluteFilePath("Q9Z.dff"));
}

// The article begins the file name, so a separator or dots in it could lead out of the folder.
// Articles of the wrong shape, such as q9z or Q9ZZ, are refused in the same way.
TEST_F(DffFolderTest, RefusesArticlesThatNameAnotherPlace) {
  makeFolder();
  for (const QString& article : {QString("..\\"), QString("../"), QString("a:b"), QString(".."), QString("Q/Z"),
                                 QString("q9z"), QString("Q9ZZ"), QString("Q9Z\n")}) {
    SCOPED_TRACE(article.toStdString());
    const auto written = addDffFile({article, {}, {}, {}}, "payload");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(std::holds_alternative<QString>(written.error()));
  }
  EXPECT_EQ(allFiles(), QStringList{});
}

TEST_F(DffFolderTest, AnUnreadableFolderIsAnErrorNotAMissingFile) {
  makeFiles({"Q9Z.dff"});
  // Root reads any folder: the listing then runs as another user, who may
  // pass through the folders above but not list this one.
  const bool root = ::geteuid() == 0;
  std::vector<std::pair<QString, QFileDevice::Permissions>> opened;
  // cdUp runs before the body, so dffs itself is left out and each folder above it, up to but not
  // including the root, is opened. Without root the body never runs.
  for (QDir up(dffFolder()); root && up.cdUp() && up.absolutePath() != QDir::rootPath();) {
    const QString path = up.absolutePath();
    opened.emplace_back(path, QFile::permissions(path));
    // The group as well: the test runs in root's group, whose bits come first.
    QFile::setPermissions(path, opened.back().second | QFileDevice::ExeGroup | QFileDevice::ExeOther);
  }
  const auto folderPermissions = QFile::permissions(dffFolder());
  // As root, the owner keeps access and the other user has none; otherwise the test's own user is
  // the owner and must lose every permission.
  ASSERT_TRUE(QFile::setPermissions(dffFolder(), root ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                      : QFileDevice::Permissions{}));
  // Starts as a success, so the check below fails unless getDffFile really answers with an error.
  std::expected<QString, GetDffError> chosen = QString();
  {
    // Back to root whatever happens, or every later test would run as nobody.
    struct AsNobody {
      // Only the effective user id changes, which lets the destructor switch back to 0.
      explicit AsNobody(bool root) : root(root) { EXPECT_TRUE(!root || ::seteuid(65534) == 0); }
      ~AsNobody() { EXPECT_TRUE(!root || ::seteuid(0) == 0); }
      bool root;
    } as_nobody(root);
    chosen = getDffFile({"Q9Z", {}, {}, {}});
  }
  // Permissions are restored before the assertions, since a failed ASSERT returns at once and
  // would leave the folders changed and the temporary folder hard to delete.
  QFile::setPermissions(dffFolder(), folderPermissions);
  for (const auto& [path, permissions] : opened) QFile::setPermissions(path, permissions);

  ASSERT_FALSE(chosen.has_value());
  const auto* reason = std::get_if<QString>(&chosen.error());
  ASSERT_NE(reason, nullptr) << "DffError " << static_cast<int>(std::get<DffError>(chosen.error()));
  EXPECT_TRUE(reason->startsWith("Cannot read the DFF folder " + dffFolder() + ": ")) << reason->toStdString();
  // The first letter is left off so that either case matches.
  EXPECT_TRUE(reason->contains("ermission denied")) << reason->toStdString();
}

// With ProgramData set, addDffFile answers a missing folder with a message; in NoFolder, with the
// variable unset, it answers noDffDir.
TEST_F(DffFolderTest, MissingFolderIsAnError) {
  const auto written = addDffFile({"Q9Z", {}, {}, {}}, "payload");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::holds_alternative<QString>(written.error()));
  EXPECT_FALSE(QDir(dffFolder()).exists());
}

}  // namespace
}  // namespace smoke_manager
