// The CFG upload dialog: when Upload may be pressed, the card while the
// upload runs, the choice kept between openings, and a path the desktop
// program link refuses.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "ui/ui_support/fake_file_picker.hpp"
#include "ui/ui_support/app_window.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/cards.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/screen_wrapper/upload_cfg.hpp"
#include "window/app_workers.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;

// A table of choices against cfgUploadIsValid(). The central unit needs only a file: its case
// carries address 5:60, which would not do for a module, and still passes. A module needs group,
// station and file, and the address must be one the check accepts: 61:05 and 00:59 pass, while
// station 60 and group 5 do not.
TEST(UploadCfgChoice, UploadNeedsAFileATargetAndAStandardModuleAddress) {
  const PickedFile file{"reset.cfg", "/cfg/reset.cfg"};
  struct Case {
    const char* name;
    CfgUploadChoice choice;
    bool valid;
  } const cases[] = {
      {"nothing chosen", {}, false},
      {"central unit without a file", {.centralUnit = true}, false},
      {"file without a target", {.file = file}, false},
      {"central unit and a file", {.group = 5, .station = 60, .file = file, .centralUnit = true}, true},
      {"module without address", {.file = file, .centralUnit = false}, false},
      {"module without station", {.group = 61, .file = file, .centralUnit = false}, false},
      {"module at 61:05", {.group = 61, .station = 5, .file = file, .centralUnit = false}, true},
      {"module at 00:59", {.group = 0, .station = 59, .file = file, .centralUnit = false}, true},
      {"module at 61:60", {.group = 61, .station = 60, .file = file, .centralUnit = false}, false},
      {"module at 05:03", {.group = 5, .station = 3, .file = file, .centralUnit = false}, false},
  };
  // The name is printed on failure, as the loop gives no other hint of which case it was.
  for (const auto& c : cases) EXPECT_EQ(cfgUploadIsValid(c.choice), c.valid) << c.name;
}

// The popup on a bare window, with real state objects and a callback in place of the upload. The
// callback records the path and target and sets the uploading flag; tests end the upload by
// clearing that flag themselves. The window is declared after the states and so destroyed before
// them, which keeps them alive while its child widgets go.
class UploadCfgPopupTest : public ::testing::Test {
 protected:
  UploadCfgPopupTest() {
    // Upload is offered only while connected, so the tests start from there.
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    window.resize(900, 640);
    window.setAutoFillBackground(true);
    popup = new UploadCfgPopup(&dialog, &state, &settings,
                               [this](const QString& path, const lm::CfgTarget& target) {
                                 uploads.emplace_back(path, target);
                                 state.setIsUploadingCfg(true);
                               },
                               new QWidget, &window);
    popup->setGeometry(window.rect());
    window.show();
    // Typing into the address fields needs the keyboard focus, which belongs to the active window.
    QApplication::setActiveWindow(&window);
  }

  // Asked of the popup each time instead of being stored, since the overlay can change between
  // steps. Null when there is no overlay or it is of another type.
  UploadCfgModal* modal() const { return qobject_cast<UploadCfgModal*>(popup->overlay()); }
  bool uploadEnabled() const { return modal()->uploadButton()->isEnabled(); }

  // Types the address as a user would, group first, then station. Numbers go in without a leading
  // zero: 62 and 7 are typed as "62" and "7", though the station later reads "07".
  void enterAddress(int group, int station) {
    for (auto [field, number] : {std::pair{modal()->addressPicker()->groupField(), group},
                                 std::pair{modal()->addressPicker()->stationField(), station}}) {
      field->field()->setFocus(Qt::MouseFocusReason);
      QApplication::processEvents();
      // Typing then replaces the old text; without this, a second address would be added to the
      // first one's digits.
      field->field()->selectAll();
      QTest::keyClicks(field->field(), QString::number(number));
      QTest::keyClick(field->field(), Qt::Key_Escape);
    }
  }

  // Walks through one file choice: the click opens the fake picker, the box shows that it is
  // waiting, and the answer ends the wait. The path is made up as "/cfg/" plus the name; no such
  // file is written.
  void chooseFile(const QString& name) {
    auto* box = modal()->findChild<FileUploadBox*>();
    // Aimed at the box's own rectangle, which need not be centred in the widget.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
    ASSERT_TRUE(picker.isOpen());
    EXPECT_EQ(picker.asked.back(), (QStringList{"cfg", "CFG"}));
    EXPECT_EQ(box->statusText(), "Selecting file...");
    picker.answer(PickedFile{name, "/cfg/" + name});
  }

  QTemporaryDir folder;
  // Kept in the temporary folder, so no settings carry over from one test to the next.
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  ZelkState state{store};
  UploadCfgState dialog;
  testing::FakeFilePicker picker;
  std::vector<std::pair<QString, lm::CfgTarget>> uploads;
  QWidget window;
  UploadCfgPopup* popup = nullptr;
};

// Changes one condition at a time and checks the button after each: target, file, address, then
// connection. The file chosen for the central unit still counts after the switch to a module, so
// only the address is missing then.
TEST_F(UploadCfgPopupTest, UploadIsOfferedForAValidChoiceWhileConnected) {
  dialog.open();
  ASSERT_NE(modal(), nullptr);
  EXPECT_FALSE(uploadEnabled());
  // The address is for modules only.
  EXPECT_TRUE(modal()->addressPicker()->groupField()->isDisabledField());
  QTest::mouseClick(modal()->centralUnitRadio(), Qt::LeftButton);
  EXPECT_FALSE(uploadEnabled());
  chooseFile("reset.cfg");
  EXPECT_TRUE(uploadEnabled());
  testing::saveScreenshot(window, "upload_cfg_central_unit");

  QTest::mouseClick(modal()->moduleRadio(), Qt::LeftButton);
  EXPECT_FALSE(modal()->addressPicker()->groupField()->isDisabledField());
  EXPECT_FALSE(uploadEnabled());
  enterAddress(61, 5);
  EXPECT_EQ(popup->choice().group, 61);
  EXPECT_EQ(popup->choice().station, 5);
  EXPECT_TRUE(uploadEnabled());
  // The picker offers 01:XX-60:XX with legacy addresses; Upload still waits.
  settings.setAllGroupsEnabled(true);
  enterAddress(5, 3);
  // The choice does take the group, so it is the validity check, not a refused entry, that keeps
  // Upload off.
  EXPECT_EQ(popup->choice().group, 5);
  EXPECT_FALSE(uploadEnabled());
  enterAddress(61, 5);
  EXPECT_TRUE(uploadEnabled());
  testing::saveScreenshot(window, "upload_cfg_module");

  // The connection can end while the dialog is open.
  state.setConnectionStatus(ZelkConnectionStatus::notConnected);
  EXPECT_FALSE(uploadEnabled());
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  // The choice survived the lost connection: nothing has to be entered again.
  EXPECT_TRUE(uploadEnabled());
}

// Follows one upload from the click to the next opening. Two things hold the popup open, the
// dialog state and the running upload, and the test changes them separately to show that either
// one is enough.
TEST_F(UploadCfgPopupTest, UploadingCannotBeClosedAndTheChoiceIsKeptForTheNextOpening) {
  dialog.open();
  QTest::mouseClick(modal()->moduleRadio(), Qt::LeftButton);
  enterAddress(62, 7);
  chooseFile("module.cfg");
  QTest::mouseClick(modal()->uploadButton(), Qt::LeftButton);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].first, "/cfg/module.cfg");
  EXPECT_EQ(uploads[0].second, (lm::CfgTarget{GroupStation{62, 7}}));
  // The dialog state is closed by the press, yet the popup below is still open, because the
  // callback has set the uploading flag.
  EXPECT_FALSE(dialog.isOpen());
  // Lets widgets that were left for later deletion go, so that the searches below do not find
  // parts of the earlier card.
  testing::flushDeletes();
  ASSERT_TRUE(popup->isOpen());
  EXPECT_TRUE(modal()->showsUploading());
  EXPECT_EQ(modal()->findChild<OverlayCard*>()->closeButton(), nullptr);
  EXPECT_NE(modal()->findChild<QWidget*>("uploadingCfgText"), nullptr);
  testing::saveScreenshot(window, "upload_cfg_uploading");
  // The card stays while the upload runs, also when someone opens the dialog.
  dialog.open();
  EXPECT_TRUE(modal()->showsUploading());
  // Closed again first, so that the end of the upload leaves nothing to hold the popup open.
  dialog.close();
  state.setIsUploadingCfg(false);
  EXPECT_FALSE(popup->isOpen());

  dialog.open();
  ASSERT_NE(modal(), nullptr);
  EXPECT_TRUE(modal()->moduleRadio()->isSelected());
  EXPECT_EQ(modal()->addressPicker()->groupField()->text(), "62");
  // Shown with two digits, although "7" was typed.
  EXPECT_EQ(modal()->addressPicker()->stationField()->text(), "07");
  EXPECT_EQ(modal()->findChild<FileUploadBox*>()->fileNameText(), "module.cfg");
  // Cancelling the dialog keeps the file.
  auto* box = modal()->findChild<FileUploadBox*>();
  QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
  // No file stands for a cancelled picker.
  picker.answer(std::nullopt);
  EXPECT_EQ(box->fileNameText(), "module.cfg");
  QTest::mouseClick(modal()->findChild<QWidget*>("cfgClose"), Qt::LeftButton);
  EXPECT_FALSE(popup->isOpen());
}

// The whole app against the fake zelk-studio, which serves the fake API: a
// path with a double quote never reaches a command line, and the upload ends
// at once.
TEST(UploadCfgThroughTheLink, APathWithAQuoteEndsTheUploadAtOnce) {
  // Everything the app writes goes into this folder, which is declared first and so removed last.
  QTemporaryDir folder;
  const QString fake_log = folder.filePath("fake-studio.log");
  QFile script_file(folder.filePath("script.txt"));
  ASSERT_TRUE(script_file.open(QIODevice::WriteOnly));
  script_file.write("serve-api\n");
  script_file.close();
  ::setenv("ZELK_FAKE_STUDIO_LOG", fake_log.toLocal8Bit().constData(), 1);
  ::setenv("ZELK_FAKE_STUDIO_SCRIPT", script_file.fileName().toLocal8Bit().constData(), 1);
  ::unsetenv("ZELK_CLI_GREETING");
  // Reads the fake's log afresh on each call. A log that does not exist yet counts as no lines.
  const auto lines = [&] {
    QFile file(fake_log);
    if (!file.open(QIODevice::ReadOnly)) return QStringList{};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  };
  auto store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  const QString log_folder = folder.filePath("logs");
  auto logger = std::make_shared<Logger>(LogSink::forFolder(log_folder));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  testing::FakeWindowControl control;
  // Declared outside the window's block, so it can answer for as long as the window exists.
  testing::FakeFilePicker picker;
  auto workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
      .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER),
      .logDirectory = log_folder,
      .betaAllowed = [] { return false; },
  });
  {
    // The block destroys the window before the lifetime is ended and the log is read.
    Window window;
    GlobalStateProvider* provider = testing::setUpAppWindow(window, {.logger = logger,
                                                                     .store = store,
                                                                     .registry = registry,
                                                                     .lifetime = &lifetime,
                                                                     .workers = workers,
                                                                     .dialogs = &dialogs,
                                                                     .control = &control});
    window.resize(1280, 800);
    window.show();
    const AppContext& app = provider->context();
    // Closed through its state, not by a click, since the change log is not what is tested here.
    app.changelog->close();
    app.controller->serialConnect(QStringLiteral("COM5"), 4800);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.state->connectionStatus() == ZelkConnectionStatus::connected; }, 15000));

    app.uploadCfg->open();
    auto* popup = window.findChild<UploadCfgPopup*>();
    ASSERT_NE(popup, nullptr);
    auto* modal = qobject_cast<UploadCfgModal*>(popup->overlay());
    ASSERT_NE(modal, nullptr);
    QTest::mouseClick(modal->centralUnitRadio(), Qt::LeftButton);
    auto* box = modal->findChild<FileUploadBox*>();
    QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
    ASSERT_TRUE(picker.isOpen());
    // The quotes sit inside the name. Were it simply put between quotes on a command line, it
    // would read as "reset", then --allow-unreleased as an argument of its own, then ".cfg".
    const QString path = folder.filePath("reset\" --allow-unreleased \".cfg");
    picker.answer(PickedFile{"reset\" --allow-unreleased \".cfg", path});
    // The dialog accepts the name, so the refusal has to come from further down.
    ASSERT_TRUE(modal->uploadButton()->isEnabled());
    QTest::mouseClick(modal->uploadButton(), Qt::LeftButton);
    // The flag is already set when the click returns; the end of the upload comes later, through
    // the event loop, which is why the next step waits.
    EXPECT_TRUE(app.state->isUploadingCfg());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.state->isUploadingCfg(); }, 10000));
    EXPECT_FALSE(popup->isOpen());
    // The fake's log must hold no line that starts with "cfg", which shows that the upload command
    // did not reach it.
    for (const QString& line : lines()) EXPECT_FALSE(line.startsWith("cfg")) << line.toStdString();

    // Disconnects and waits before closing, so the window is not torn down in the middle of a
    // connection.
    app.controller->disconnect();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app.state->connectionStatus() == ZelkConnectionStatus::notConnected; }, 10000));
    window.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000));
  }
  lifetime.end();
  // No event loop runs at this point, so deferred deletions have to be carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The refusal is in the log.
  bool logged = false;
  // Looks through every file in the folder, so the test does not depend on how the log files are
  // named.
  for (const QString& name : QDir(log_folder).entryList(QDir::Files)) {
    QFile file(QDir(log_folder).filePath(name));
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Refused a CFG upload")) logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace smoke_manager
