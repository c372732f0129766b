#include "os/settings_store.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/long_path_folder.hpp"

namespace smoke_manager {
namespace {

TEST(SettingsStore, KeepsTypesAcrossRuns) {
  QTemporaryDir folder;
  {
    SettingsStore store(folder.filePath("settings.json"));
    store.setBool("flag", true);
    store.setString("mode", "auto");
    store.setStringList("list", {"a", "b"});
  }
  SettingsStore store(folder.filePath("settings.json"));
  EXPECT_EQ(store.getBool("flag"), true);
  EXPECT_EQ(store.getString("mode"), "auto");
  EXPECT_EQ(store.getStringList("list"), (QStringList{"a", "b"}));
  EXPECT_EQ(store.getBool("missing"), std::nullopt);
}

TEST(SettingsStore, ValueOfAnotherTypeReadsAsMissing) {
  QTemporaryDir folder;
  {
    QFile file(folder.filePath("settings.json"));
    file.open(QIODevice::WriteOnly);
    file.write(R"({"number": 1, "text": "true", "mixed": ["a", 1], "flag": false, "empty": []})");
  }
  SettingsStore store(folder.filePath("settings.json"));
  EXPECT_EQ(store.getBool("number"), std::nullopt);
  EXPECT_EQ(store.getBool("text"), std::nullopt);
  EXPECT_EQ(store.getString("flag"), std::nullopt);
  EXPECT_EQ(store.getStringList("mixed"), std::nullopt);
  EXPECT_EQ(store.getStringList("text"), std::nullopt);
  EXPECT_EQ(store.getBool("flag"), false);
  EXPECT_EQ(store.getStringList("empty"), QStringList{});
}

// A damaged file that cannot be moved aside: the store runs on in memory
// and the file keeps its bytes, whatever is set and synced. The folder
// refuses the move (the kept name would be too long) to every user, root
// too, but not a write, so a write to the file would show.
TEST(SettingsStore, ADamagedFileThatCannotBeKeptIsNeverWritten) {
  QTemporaryDir base;
  const QString folder = testing::makeLongPathFolder(base.path(), QStringLiteral("settings.json").size());
  ASSERT_FALSE(folder.isEmpty());
  const QString path = folder + "/settings.json";
  const QByteArray damaged = R"({"allGroupsEnabled": true,)";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }
  std::vector<DamagedFileNotice> notices;
  {
    SettingsStore store(path, [&](const DamagedFileNotice& notice) { notices.push_back(notice); });
    EXPECT_FALSE(store.writesFile());
    EXPECT_EQ(store.getBool("allGroupsEnabled"), std::nullopt);
    store.setBool("allGroupsEnabled", false);
    store.setStringList("previousIpAddresses", {"10.0.0.1"});
    EXPECT_EQ(store.getBool("allGroupsEnabled"), false);
    EXPECT_EQ(store.getStringList("previousIpAddresses"), QStringList{"10.0.0.1"});
    store.sync();
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].path, path);
  EXPECT_EQ(notices[0].keptAs, std::nullopt);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), damaged);
  file.close();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"settings.json"});

  // The same folder takes a whole settings file: only the move was refused.
  ASSERT_TRUE(QFile::remove(path));
  {
    SettingsStore store(path);
    EXPECT_TRUE(store.writesFile());
    store.setBool("allGroupsEnabled", false);
    store.sync();
  }
  EXPECT_EQ(SettingsStore(path).getBool("allGroupsEnabled"), false);
}

}  // namespace
}  // namespace smoke_manager
