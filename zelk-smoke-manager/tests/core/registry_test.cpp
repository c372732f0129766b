/*
 * Runs the registry helpers against FileRegistry, which keeps keys and typed values in a JSON
 * file, so no real registry is touched. The helpers take any Registry; CountingRegistry sits
 * between them and the file where a test must know how often they created, deleted or wrote.
 * Several tests open a second object on the same path to show that a value went through the file
 * and not just through memory.
 */
#include "os/registry.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "os/utils.hpp"
#include "support/long_path_folder.hpp"

namespace smoke_manager {
namespace {

// Counts what reaches the registry, to see what was written.
class CountingRegistry final : public Registry {
 public:
  explicit CountingRegistry(const QString& path) : inner_(path) {}

  RegistryResult<QStringList> subkeyNames(const QString& key) override { return inner_.subkeyNames(key); }
  // Counted before the call is passed on, so a request for a subkey that already exists counts
  // too. The delete and write counters work the same way.
  RegistryResult<void> createSubkey(const QString& parent, const QString& name) override {
    ++subkeysCreated;
    return inner_.createSubkey(parent, name);
  }
  RegistryResult<std::optional<RegistryValue>> readValue(const QString& key, const QString& name) override {
    return inner_.readValue(key, name);
  }
  RegistryResult<void> deleteValue(const QString& key, const QString& name) override {
    ++deletes;
    return inner_.deleteValue(key, name);
  }
  RegistryResult<void> writeValue(const QString& key, const RegistryValue& value) override {
    ++writes;
    return inner_.writeValue(key, value);
  }

  // The counters are public so that a test can set them back to zero between two steps.
  int subkeysCreated = 0;
  int deletes = 0;
  int writes = 0;

 private:
  FileRegistry inner_;
};

// Each test gets its own temporary folder, so it starts with no registry file and leaves none
// behind.
class RegistryTest : public ::testing::Test {
 protected:
  QString path() const { return folder_.filePath("registry.json"); }
  QTemporaryDir folder_;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndMatchNamesWithoutCase) {
  FileRegistry writer(path());
  ASSERT_TRUE(createRegPath(writer, "SOFTWARE\\Test").has_value());
  ASSERT_TRUE(writer.writeValue("SOFTWARE\\Test", {"Count", RegistryValueType::dword, "7"}).has_value());

  // Another object on the same file sees it at once.
  FileRegistry reader(path());
  const auto value = reader.readValue("software\\TEST", "count");
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->has_value());
  // The lookup ignores case, but the name comes back as it was written, not as it was asked for.
  EXPECT_EQ((*value)->name, "Count");
  EXPECT_EQ((*value)->type, RegistryValueType::dword);
  EXPECT_EQ((*value)->data, "7");

  // A missing key is a failed result, while a missing value under an existing key is a good result
  // holding nothing. Callers have to check both levels.
  EXPECT_FALSE(reader.readValue("SOFTWARE\\Missing", "Count").has_value());
  EXPECT_EQ(reader.readValue("SOFTWARE\\Test", "Other").value(), std::nullopt);
}

TEST_F(RegistryTest, DriverValuesAreWrittenOnlyWhenTheyDiffer) {
  CountingRegistry registry(path());
  ASSERT_TRUE(ensureCorrectDriverSettings(registry).has_value());
  // One write for each of the two driver keys, since neither value exists yet.
  EXPECT_EQ(registry.writes, 2);
  for (const auto& [key, name] : {std::pair{driverNetSetupKey, QString("CompatibleMode")},
                                  std::pair{driverSerialAdvancedKey, QString("AutoEchoDetect")}}) {
    const auto value = registry.readValue(key, name).value();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, (RegistryValue{name, RegistryValueType::string, "True"}));
  }

  registry.writes = 0;
  ASSERT_TRUE(ensureCorrectDriverSettings(registry).has_value());
  EXPECT_EQ(registry.writes, 0);
  EXPECT_EQ(registry.deletes, 0);

  // Each case differs from the wanted value in type or in data alone. Expandable text counts as
  // different even with the same data.
  struct Case {
    const char* name;
    RegistryValue present;
  } cases[] = {
      {"other type", {"CompatibleMode", RegistryValueType::dword, "True"}},
      {"other data", {"CompatibleMode", RegistryValueType::string, "False"}},
      {"expandable text", {"CompatibleMode", RegistryValueType::expandString, "True"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(registry.writeValue(driverNetSetupKey, c.present).has_value());
    // Zeroed after the test's own write, which goes through the same counters. What is left is the
    // repair: one delete and one write for this key, none for the other, still correct key.
    registry.writes = registry.deletes = 0;
    ASSERT_TRUE(ensureCorrectDriverSettings(registry).has_value());
    EXPECT_EQ(registry.deletes, 1);
    EXPECT_EQ(registry.writes, 1);
    EXPECT_EQ(registry.readValue(driverNetSetupKey, "CompatibleMode").value(),
              (RegistryValue{"CompatibleMode", RegistryValueType::string, "True"}));
  }
}

TEST_F(RegistryTest, PathInOtherLetterCaseReusesTheKey) {
  CountingRegistry registry(path());
  ASSERT_TRUE(createRegPath(registry, "SOFTWARE\\ZELK\\ZELK Rivod Aderare").has_value());
  ASSERT_TRUE(createRegPath(registry, "software\\zelk\\zelk rivod aderare").has_value());
  EXPECT_EQ(registry.subkeysCreated, 6);  // the second path asks again for every part
  // The spelling of the first path stays; the second one finds the keys and adds no sibling that
  // differs in case.
  EXPECT_EQ(registry.subkeyNames("").value(), QStringList{"SOFTWARE"});
  EXPECT_EQ(registry.subkeyNames("SOFTWARE").value(), QStringList{"ZELK"});
  EXPECT_EQ(registry.subkeyNames("SOFTWARE\\ZELK").value(), QStringList{"ZELK Rivod Aderare"});
}

TEST_F(RegistryTest, FirstStartMarker) {
  FileRegistry registry(path());
  EXPECT_EQ(getStartedSiceLastInstall(registry).value(), false);
  // The first query stores the answer it gives, so asking has a side effect: a missing marker
  // becomes the text "False".
  EXPECT_EQ(registry.readValue(appRegistryKey, "StartedSiceLastInstall").value(),
            (RegistryValue{"StartedSiceLastInstall", RegistryValueType::string, "False"}));
  EXPECT_EQ(getStartedSiceLastInstall(registry).value(), false);

  ASSERT_TRUE(setStartedSinceLastInstall(registry).has_value());
  EXPECT_EQ(getStartedSiceLastInstall(registry).value(), true);

  // A marker that is not text counts as missing and is written anew.
  ASSERT_TRUE(registry.writeValue(appRegistryKey, {"StartedSiceLastInstall", RegistryValueType::dword, "True"})
                  .has_value());
  EXPECT_EQ(getStartedSiceLastInstall(registry).value(), false);
  EXPECT_EQ(registry.readValue(appRegistryKey, "StartedSiceLastInstall").value()->type, RegistryValueType::string);
}

// A damaged stand-in that cannot be moved aside: the registry runs on in
// memory, with what this run writes, and the file keeps its bytes. The
// folder refuses the move (the kept name would be too long) to every user,
// root too, but not a write, so a write to the file would show.
TEST_F(RegistryTest, ADamagedFileThatCannotBeKeptIsNeverWritten) {
  // The length of the file name goes in so that registry.json itself still fits under the folder
  // path while a longer name doesn't.
  const QString folder = testing::makeLongPathFolder(folder_.path(), QStringLiteral("registry.json").size());
  ASSERT_FALSE(folder.isEmpty());
  const QString file_path = folder + "/registry.json";
  // The JSON breaks off inside an object, so it can't be parsed.
  const QByteArray damaged = R"({"subkeys": {"SOFTWARE": {)";
  {
    // The block closes the file, so the bytes are on disk before the registry opens it.
    QFile file(file_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }
  int notices = 0;
  {
    FileRegistry registry(file_path, [&](const DamagedFileNotice& notice) {
      ++notices;
      EXPECT_EQ(notice.keptAs, std::nullopt);
    });
    EXPECT_EQ(getStartedSiceLastInstall(registry).value(), false);
    ASSERT_TRUE(ensureCorrectDriverSettings(registry).has_value());
    ASSERT_TRUE(setStartedSinceLastInstall(registry).has_value());
    // The marker set a line above is read back from memory, as the file can't have taken it.
    EXPECT_EQ(getStartedSiceLastInstall(registry).value(), true);
  }
  // Told once, not at every access.
  EXPECT_EQ(notices, 1);
  // Read after the registry is destroyed, so a late write from its destructor would show as well.
  QFile file(file_path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), damaged);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"registry.json"});

  // The same folder takes a whole registry file: only the move was refused.
  ASSERT_TRUE(QFile::remove(file_path));
  {
    FileRegistry registry(file_path);
    ASSERT_TRUE(setStartedSinceLastInstall(registry).has_value());
  }
  // A new object after the writer is gone: the true below can only have come from the file.
  FileRegistry reader(file_path);
  EXPECT_EQ(getStartedSiceLastInstall(reader).value(), true);
}

}  // namespace
}  // namespace smoke_manager
