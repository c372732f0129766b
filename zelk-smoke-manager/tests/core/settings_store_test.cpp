#include "os/settings_store.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace smoke_manager
