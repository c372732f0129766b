// main's start in the program's own guarded application: an uncaught error
// of the GUI thread is logged as "Main thread exception: " and, once the
// window exists, shown in the dialog "An error occurred"; the app goes on.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include "os/registry.hpp"
#include "os/utils.hpp"
#include "os/settings_store.hpp"
#include "support/long_path_folder.hpp"
#include "window/app_main.hpp"
#include "window/guarded_application.hpp"
#include "window/window.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {
namespace {

// The upper bound of each wait, not a pause: qWaitFor returns as soon as its condition holds.
constexpr int wait_limit_ms = 15000;

// GoogleTest builds a new fixture for each test, so each one starts with an empty temporary
// folder, and its logs, settings and registry never meet those of another test.
class AppMainTest : public ::testing::Test {
 protected:
  // The environment outlives a single test, so the log path is set anew each time, and the two
  // other variables are cleared in case the shell or an earlier test left them set. The folder
  // member already exists when this body runs.
  AppMainTest() {
    ::setenv("ZELK_FAKE_STUDIO_LOG", folder.filePath("fake-studio.log").toLocal8Bit().constData(), 1);
    ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
    ::unsetenv("ZELK_CLI_GREETING");
  }

  // The settings and the registry file in `config`, the test's folder
  // unless given.
  AppPlaces places(QString config = {}) const {
    // The lambdas below capture their paths by value, because they are called after this function
    // has returned.
    const QString root = folder.path();
    // Only the settings and the registry move with `config`; the logs stay in the test's folder,
    // where log() reads them.
    if (config.isEmpty()) config = root;
    return {.logDirectory = [root]() -> std::expected<QString, QString> { return root + "/logs"; },
            .store = [config](const DamagedFileWarning& warn) {
              return std::make_shared<SettingsStore>(config + "/settings.json", warn);
            },
            .registry = [config](const DamagedFileWarning& warn) -> std::shared_ptr<Registry> {
              return std::make_shared<FileRegistry>(config + "/registry.json", warn);
            },
            // No updater here: the check answers "no update" at once.
            .updater = {.programFolder = root, .temporaryFolder = root},
            .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER)};
  }
  // Reads the file afresh on each call and gives an empty string while it cannot be opened, so a
  // wait can poll it before the first line is written.
  QString log() const {
    QFile file(folder.filePath("logs/latest.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // The cast is unchecked: the test program has to create its application object as a
  // GuardedApplication before any test runs.
  static GuardedApplication& app() { return *static_cast<GuardedApplication*>(QCoreApplication::instance()); }
  // The zero timer throws from the event loop instead of from the test's body, so the exception
  // passes through the application's event delivery. Only the pointer is captured, so the text
  // must live until the event runs; the callers pass string literals.
  static void throwFromAnEvent(const char* text) {
    QTimer::singleShot(0, qApp, [text] { throw zelk_client::InternalError(text); });
  }

  QTemporaryDir folder;
};

TEST_F(AppMainTest, AnErrorOfTheGuiThreadIsLoggedAndShownAndTheAppGoesOn) {
  AppMain program(app(), places());
  ASSERT_TRUE(program.prepare());
  program.start();
  // The window may not exist yet when start() returns, so the pointer is tested before it is used.
  ASSERT_TRUE(QTest::qWaitFor([&] { return program.window() && program.window()->isVisible(); }, wait_limit_ms));

  throwFromAnEvent("Broken on purpose");
  QWidget* dialog = nullptr;
  // The condition also stores what it finds, so `dialog` is set for the checks below once the wait
  // has succeeded.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (dialog = program.window()->findChild<QWidget*>("errorDialog")) != nullptr; }, wait_limit_ms));
  EXPECT_EQ(dialog->findChild<QLabel*>("errorDialogTitle")->text(), "An error occurred");
  const QString shown = dialog->findChild<QTextEdit*>("errorDialogText")->toPlainText();
  EXPECT_TRUE(shown.startsWith("Broken on purpose\n\n")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("app_main_test.cpp")) << "the throw site stands for the stack";
  EXPECT_TRUE(log().contains("Main thread exception: ")) << log().toStdString();
  EXPECT_TRUE(log().contains("Broken on purpose"));

  // The app goes on: the next event runs, and the window closes as usual.
  bool later = false;
  QTimer::singleShot(0, qApp, [&] { later = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, wait_limit_ms));
  // The spy is connected before close(), or a signal sent during the call would be missed.
  QSignalSpy closed(program.window(), &Window::closed);
  program.window()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
}

// A full disk or a file-size limit stops a write short; Qt reports that as a
// smaller count, so the writer must notice it before it replaces the file.
TEST_F(AppMainTest, AWritePastTheFileSizeLimitLeavesTheOldFileAndTheAppGoesOn) {
  // start() is not called here: the test drives its own registry and settings objects on the same
  // files, without a window.
  AppMain program(app(), places());
  ASSERT_TRUE(program.prepare());
  // 64 KiB of one-byte characters, four times the 16 KiB limit set below, so this write has to
  // cross it.
  const QString large(64 * 1024, 'x');
  // Lets both file formats go through the same steps: a small value that must survive, then a
  // large one that must not reach the file.
  struct Writer {
    const char* name;
    QString file;
    std::function<void()> writeSmall;
    std::function<bool()> writeLarge;  // whether the writer says it wrote
  };
  FileRegistry registry(folder.filePath("registry.json"));
  SettingsStore settings(folder.filePath("settings.json"));
  const Writer writers[] = {
      {"registry", folder.filePath("registry.json"),
       [&] {
         // A failed ASSERT leaves only this lambda, not the test; the check for "kept" below then
         // ends the test.
         ASSERT_TRUE(createRegPath(registry, "SOFTWARE\\Test").has_value());
         ASSERT_TRUE(registry.writeValue("SOFTWARE\\Test", {"Small", RegistryValueType::string, "kept"}).has_value());
       },
       [&] { return registry.writeValue("SOFTWARE\\Test", {"Large", RegistryValueType::string, large}).has_value(); }},
      {"settings", folder.filePath("settings.json"),
       [&] {
         settings.setString("small", "kept");
         settings.sync();
       },
       [&] {
         settings.setString("large", large);
         settings.sync();
         // Says nothing about success: the settings are judged by their file alone, and only the
         // registry's answer is checked below.
         return true;
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    writer.writeSmall();
    const auto contents = [&] {
      QFile file(writer.file);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    // Shows that the small write reached the disk. Without it, two failed reads would compare as
    // equal empty arrays and the test would pass.
    ASSERT_TRUE(before.contains("kept"));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered; a process may raise that again up to its unchanged hard
    // limit without special rights.
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every file the process writes, the log included, so it covers this one
    // call, and the result is checked only after the limit is lifted.
    const bool wrote = writer.writeLarge();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    // Reached only because the limit's signal did not end the process.
    if (std::string_view{writer.name} == "registry") EXPECT_FALSE(wrote);
    EXPECT_EQ(contents(), before);
    // The pattern needs something after ".json.", so it skips the two real files but finds a
    // leftover such as settings.json.tmp; Hidden adds names that begin with a dot.
    EXPECT_EQ(QDir(folder.path()).entryList({"*.json.*"}, QDir::Files | QDir::Hidden), QStringList{})
        << "no temporary file is left";
  }
}

// A switch flipped on the settings screen while the file-size limit stops
// every write of the settings: the file keeps what it had, the window says
// so once (not again at the next failed write), the log too, and the
// switch holds for this run.
TEST_F(AppMainTest, ASettingsWriteThatFailsIsShownOnceAndLeavesTheOldFile) {
  AppMain program(app(), places());
  ASSERT_TRUE(program.prepare());
  program.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return program.window() && program.window()->isVisible(); }, wait_limit_ms));
  Window* window = program.window();
  // Several widgets may share an object name, some of them hidden, so this returns the first one
  // on show, or null when there is none, which lets the waits poll it.
  const auto visible = [&](const char* name) -> QWidget* {
    for (QWidget* found : window->findChildren<QWidget*>(name)) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible("changelogClose") != nullptr; }, wait_limit_ms));
  QTest::mouseClick(visible("changelogClose"), Qt::LeftButton);
  QTest::mouseClick(visible("sideBarEntry_Settings"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible("minimizeSearchSwitch") != nullptr; }, wait_limit_ms));
  const auto contents = [&] {
    QFile file(folder.filePath("settings.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // Read just before the limit is set, so whatever the start and the clicks so far have written
  // belongs to the expected contents.
  const QByteArray before = contents();

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit none = saved;
  // With a limit of zero no regular file can take even one byte, so small settings fail to be
  // written too; 16 KiB, as in the test above, would let them through.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  // Two switches are flipped under the limit, so there is a second failed write to prove that the
  // message is not repeated.
  QTest::mouseClick(visible("minimizeSearchSwitch"), Qt::LeftButton);
  QTest::mouseClick(visible("customPortsSwitch"), Qt::LeftButton);
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(contents(), before);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window->findChild<QWidget*>("errorDialog")) != nullptr; },
                              wait_limit_ms));
  EXPECT_EQ(dialog->findChild<QLabel*>("errorDialogTitle")->text(), "Settings not saved");
  const QString shown = dialog->findChild<QTextEdit*>("errorDialogText")->toPlainText();
  EXPECT_TRUE(shown.contains(folder.filePath("settings.json") + " could not be written and keeps the settings it had."))
      << shown.toStdString();
  QDir().mkpath(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR));
  window->grab().save(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR "/settings_not_saved_dialog.png"));
  // The second failed write comes after the first was shown: still one.
  QCoreApplication::processEvents();
  EXPECT_EQ(window->findChildren<QWidget*>("errorDialog").size(), 1);
  EXPECT_EQ(log().count("could not be written to " + folder.filePath("settings.json")), 1) << log().toStdString();

  QSignalSpy closed(window, &Window::closed);
  window->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
}

TEST_F(AppMainTest, AnErrorBeforeTheWindowExistsIsOnlyLogged) {
  AppMain program(app(), places());
  ASSERT_TRUE(program.prepare());
  // start() has not been called, so there is no window that could show the dialog when this error
  // arrives.
  throwFromAnEvent("Too early");
  ASSERT_TRUE(QTest::qWaitFor([&] { return log().contains("Too early"); }, wait_limit_ms));
  EXPECT_TRUE(log().contains("Main thread exception: "));
  EXPECT_EQ(program.window(), nullptr);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    EXPECT_EQ(top->findChild<QWidget*>("errorDialog"), nullptr);
  }
}

TEST_F(AppMainTest, DamagedSettingsAndRegistryAreKeptAndTheAppStartsFromTheDefaults) {
  // The comma before the closing brace makes this invalid JSON, though its keys are still
  // readable; the registry text below breaks off in the middle of an object.
  const QByteArray settings = R"({"statusBitMode": "all", "allGroupsEnabled": true,})";
  const QByteArray registry = R"({"subkeys": {"SOFTWARE": {)";
  for (const auto& [name, bytes] : {std::pair{"settings.json", settings}, std::pair{"registry.json", registry}}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  {
    // The block destroys the program before the files are examined, so the checks also cover
    // anything written while it shuts down.
    AppMain program(app(), places());
    ASSERT_TRUE(program.prepare());
    program.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.window() && program.window()->isVisible(); }, wait_limit_ms));
    QSignalSpy closed(program.window(), &Window::closed);
    program.window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  }

  for (const auto& [name, bytes] : {std::pair{"settings.json", settings}, std::pair{"registry.json", registry}}) {
    SCOPED_TRACE(name);
    // The end of the kept name is not known beforehand, so the copy is found by its pattern;
    // exactly one must exist for each file.
    const QStringList kept = QDir(folder.path()).entryList({QString(name) + ".damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile copy(folder.filePath(kept[0]));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    const QString warning = folder.filePath(name) + " is not one JSON object: kept it as " + folder.filePath(kept[0]) +
                            " and started from the defaults";
    EXPECT_TRUE(log().contains(warning)) << log().toStdString();
    // The file in use is whole again and holds none of the damaged values.
    QFile current(folder.filePath(name));
    // The damaged file was moved away, so a file under the old name must have been written anew
    // during the run.
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QJsonDocument document = QJsonDocument::fromJson(current.readAll());
    ASSERT_TRUE(document.isObject());
    EXPECT_FALSE(document.object().contains("statusBitMode"));
  }
}

// Two folders that refuse to move a damaged file aside. A read-only one also
// refuses every write, and root moves files in it all the same (it then
// refuses the move as it would to everyone else). A path too long for the
// kept name refuses the move to every user but takes a write, so a damaged
// file written over would show there.
TEST_F(AppMainTest, DamagedFilesThatCannotBeMovedAsideKeepTheirBytesAndAreShownOnceAStart) {
  const QByteArray settings = R"({"statusBitMode": "all", "allGroupsEnabled": true,})";
  const QByteArray registry = R"({"subkeys": {"SOFTWARE": {)";
  enum class Refusal { readOnlyFolder, nameTooLong };
  for (const Refusal refusal : {Refusal::readOnlyFolder, Refusal::nameTooLong}) {
    SCOPED_TRACE(refusal == Refusal::readOnlyFolder ? "read-only folder" : "kept name too long");
    // The helper is given the length of "settings.json", 13 characters; "registry.json" is just as
    // long, so one folder serves both files.
    const QString config = refusal == Refusal::readOnlyFolder
                               ? folder.filePath("config")
                               : testing::makeLongPathFolder(folder.filePath("long"),
                                                             QStringLiteral("settings.json").size());
    ASSERT_FALSE(config.isEmpty());
    ASSERT_TRUE(QDir().mkpath(config));
    const std::pair<QString, QByteArray> files[] = {{config + "/settings.json", settings},
                                                    {config + "/registry.json", registry}};
    // The files have to be in place before the folder loses its write permission, since none can
    // be created in it afterwards.
    for (const auto& [path, bytes] : files) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    if (refusal == Refusal::readOnlyFolder) {
      ASSERT_TRUE(QFile::setPermissions(config, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
      // Tries a real move instead of asking for the user's id. If it succeeds, the file gets its
      // name back, and a mover that always reports failure takes over for this round.
      const bool folderRefuses = !QFile::rename(files[0].first, files[0].first + ".probe");
      if (!folderRefuses) {
        ASSERT_TRUE(QFile::rename(files[0].first + ".probe", files[0].first));
        setDamagedFileMoverForTests([](const QString&, const QString&) { return false; });
      }
    }

    // The second start meets the same damaged bytes and must report them again, which shows that
    // the first one neither replaced them nor silenced the message. Each pass destroys its program
    // before the next begins.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      AppMain program(app(), places(config));
      ASSERT_TRUE(program.prepare());
      program.start();
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return program.window() && program.window()->isVisible(); }, wait_limit_ms));
      QWidget* dialog = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return (dialog = program.window()->findChild<QWidget*>("errorDialog")) != nullptr; }, wait_limit_ms));
      // One dialog names both files.
      EXPECT_EQ(program.window()->findChildren<QWidget*>("errorDialog").size(), 1);
      EXPECT_EQ(dialog->findChild<QLabel*>("errorDialogTitle")->text(), "Damaged settings file");
      const QString shown = dialog->findChild<QTextEdit*>("errorDialogText")->toPlainText();
      for (const auto& [path, bytes] : files) {
        EXPECT_TRUE(shown.contains(path + " is damaged and could not be set aside."));
      }
      if (start == 1 && refusal == Refusal::readOnlyFolder) {
        QDir().mkpath(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR));
        program.window()->grab().save(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR "/damaged_settings_dialog.png"));
      }
      QSignalSpy closed(program.window(), &Window::closed);
      program.window()->close();
      ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
    }
    // The mover is shared by the whole process, so it is put back before the next round and the
    // tests that follow.
    setDamagedFileMoverForTests({});
    // Gives the owner write access again, without which the temporary folder could not be emptied
    // at the end.
    ASSERT_TRUE(QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    for (const auto& [path, bytes] : files) {
      SCOPED_TRACE(path.toStdString());
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), bytes);
      // One line for each of the two starts, as all starts of this test log into the same folder.
      // The path contains `config`, so the lines of one round are not counted in the other.
      EXPECT_EQ(log().count(path + " is not one JSON object and could not be kept beside it; started from the "
                                   "defaults, which are not written to it during this run"),
                2);
    }
    // entryList sorts by name, hence registry first. The exact list also rules out a leftover
    // probe name or a copy set aside.
    EXPECT_EQ(QDir(config).entryList(QDir::Files), (QStringList{"registry.json", "settings.json"}));
  }
}

}  // namespace
}  // namespace smoke_manager
