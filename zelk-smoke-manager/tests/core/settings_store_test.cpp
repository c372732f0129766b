#include "os/settings_store.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "support/long_path_folder.hpp"

namespace smoke_manager {
namespace {

// The file-size limit stops writes, then not, then again: each time writing
// starts failing after it worked, the failure is told once.
TEST(SettingsStore, AFailureAfterWritesWorkedAgainIsToldAgain) {
  QTemporaryDir folder;
  SettingsStore store(folder.filePath("settings.json"));
  int told = 0;
  store.onWriteFailure([&](const QString&) { ++told; });
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  // A sync with nothing to write says nothing of the file either way.
  struct Step {
    bool limited;
    bool writes;
    int told;
  } steps[] = {{false, true, 0}, {true, true, 1}, {true, true, 1}, {false, true, 1},
               {false, false, 1}, {true, true, 2}, {true, false, 2}, {false, false, 2}};
  int written = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(&step - steps);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, step.limited ? &none : &saved), 0);
    if (step.writes) {
      store.setString("value", QString::number(++written));
    } else {
      store.sync();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(told, step.told);
    if (!step.limited && step.writes) {
      EXPECT_EQ(SettingsStore(folder.filePath("settings.json")).getString("value"), QString::number(written));
    }
  }
  std::signal(SIGXFSZ, previous);
}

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
