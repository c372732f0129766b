// The whole app as main starts it, against the fake zelk-studio serving
// the API on its own bus with a central unit that takes 1.5 s for each
// EEPROM write: the technician changes its IP address 127.0.0.154 →
// 127.1.2.250 and closes the window as the first write goes out; or resets
// the detectors while zelk-studio stops answering, and closes the window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "layout/global_state_provider.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "support/fake_studio_children.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "state_management/zelk_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/setup/change_ip_field.hpp"
#include "widgets/setup/connection_form.hpp"
#include "widgets/text_field.hpp"
#include "widgets/window.hpp"
#include "window/app_main.hpp"
#include "window/guarded_application.hpp"
#include "window/window.hpp"

namespace smoke_manager {
namespace {

// Each step of the change at the unit's pace, on a busy machine.
constexpr int wait_limit_ms = 90000;

class AppCloseDuringAWrite : public ::testing::Test {
 protected:
  AppCloseDuringAWrite() {
    useScript("serve-api\nlifetime 110000\napi-pace 1500 40\n" + centralAt154);
    ::setenv("ZELK_FAKE_STUDIO_LOG", fakeLog().toLocal8Bit().constData(), 1);
    ::setenv("ZELK_FAKE_STUDIO_SCRIPT", folder.filePath("script.txt").toLocal8Bit().constData(), 1);
    ::unsetenv("ZELK_CLI_GREETING");
  }
  ~AppCloseDuringAWrite() override {
    ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
    // A child this test stopped and the app did not end.
    for (const pid_t pid : stopped) {
      if (fake_studio_children::processRuns(pid)) ::kill(pid, SIGKILL);
    }
  }

  static inline const QByteArray centralAt154 =
      "api-central eeprom 0 0x0800 eeprom 8 127 eeprom 9 0 eeprom 10 0 eeprom 11 154\n";

  // The fake's script for every start from now on.
  void useScript(const QByteArray& lines) {
    QFile script(folder.filePath("script.txt"));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(lines);
  }
  // From now on the first child counts the frames it holds.
  void arm() {
    QFile file(folder.filePath("script.txt.arm"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  }

  AppPlaces places() const {
    const QString root = folder.path();
    return {.logDirectory = [root]() -> std::expected<QString, QString> { return root + "/logs"; },
            .store = [root](const DamagedFileWarning& warn) {
              return std::make_shared<SettingsStore>(root + "/settings.json", warn);
            },
            .registry = [root](const DamagedFileWarning& warn) -> std::shared_ptr<Registry> {
              return std::make_shared<FileRegistry>(root + "/registry.json", warn);
            },
            .updater = {.programFolder = root, .temporaryFolder = root},
            .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER)};
  }
  static GuardedApplication& app() { return *static_cast<GuardedApplication*>(QCoreApplication::instance()); }

  QString fakeLog() const { return folder.filePath("fake-studio.log"); }
  QStringList fakeLines() const {
    QFile file(fakeLog());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  qsizetype writesSent() const { return fakeLines().filter(QRegularExpression("^# api PUT ")).size(); }
  // The central unit as the fake's bus holds it after its last request.
  QString centralUnit() const {
    QString last;
    for (const QString& line : fakeLines()) {
      if (line.startsWith("# unit ")) last = line.mid(7);
    }
    return last.section(QStringLiteral("; "), 0, 0);
  }

  template <typename T>
  T* shown(const QString& name = {}) const {
    for (T* found : window()->findChildren<T*>(name)) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }
  Window* window() const { return program.window(); }
  ZelkState& state() const { return *qobject_cast<GlobalStateProvider*>(window()->content())->context().state; }

  // Starts the app and connects to the unit at 127.0.0.154.
  void connectToTheUnit() {
    ASSERT_TRUE(program.prepare());
    program.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window() && window()->isVisible(); }, wait_limit_ms));
    QTest::mouseClick(shown<StandardTextButton>(QStringLiteral("changelogClose")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* form = shown<ConnectionForm>();
    ASSERT_NE(form, nullptr);
    QLineEdit* ip = form->ipField()->lineEdit();
    ip->setFocus();
    ip->selectAll();
    QTest::keyClicks(ip, QStringLiteral("127.0.0.154"));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().hasReadCentralUnitInfo(); }, wait_limit_ms));
    QApplication::processEvents();
  }

  // Starts the app, connects to the unit and starts the change; the first
  // write has gone out when this returns.
  void changeTheIpAddress() {
    ASSERT_NO_FATAL_FAILURE(connectToTheUnit());
    auto* field = shown<ChangeIpAddressField>();
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(field->isEditing());
    QLineEdit* edit = field->textField()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("127.1.2.250"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return writesSent() == 1; }, wait_limit_ms));
  }

  void saveShot(const QString& name) const {
    QDir().mkpath(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR));
    window()->grab().save(QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR "/") + name + ".png");
  }

  // The close button of the title bar the window shows: the page's, then
  // the closing page's.
  void clickClose() const {
    auto* close = shown<CaptionButton>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
  }

  QTemporaryDir folder;
  AppMain program{app(), places()};
  std::vector<pid_t> stopped;
};

TEST_F(AppCloseDuringAWrite, TheChangeEndsWholeAtTheUnitsPaceAndTheAppEndsWithCodeZero) {
  changeTheIpAddress();
  QSignalSpy closed(window(), &Window::closed);
  window()->close();
  EXPECT_EQ(window()->closingNote().toStdString(), "Finishing the IP address change…");
  saveShot("app_closing_during_a_slow_ip_change");
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  // Every number, bit 15 and the restart; nothing written back.
  EXPECT_EQ(centralUnit().toStdString(), "central eeprom 0=34816 8=127 9=1 10=2 11=250 ram 0=65535");
  EXPECT_EQ(writesSent(), 6);
  const QStringList lines = fakeLines();
  const auto restart = lines.indexOf(QRegularExpression("^# api PUT .*/central/ram/param/0 .*"));
  ASSERT_GE(restart, 0);
  EXPECT_LT(restart, lines.indexOf("server stop"));
  EXPECT_EQ(window()->leftUnfinished().value_or("(none)").toStdString(), "(none)");
  EXPECT_EQ(program.exitCode(0), 0);
}

// Closed again while the second number goes out: that write ends whole,
// nothing after it is sent, and the window stays to say what the unit now
// holds; the app then ends with code 1.
TEST_F(AppCloseDuringAWrite, ASecondCloseLeavesTheUnitAsTheWindowSaysAndEndsWithCodeOne) {
  changeTheIpAddress();
  QSignalSpy closed(window(), &Window::closed);
  window()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return writesSent() == 3; }, wait_limit_ms));
  window()->close();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window()->closingHint() == QStringLiteral("Close the window again to end"); }, wait_limit_ms));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(window()->closingNote().toStdString(),
            "The IP address change was left unfinished: the central unit at 127.0.0.154 holds 127.1.0.154 in EEPROM 8 "
            "to 11 and 0x8800 in EEPROM 0, and was not restarted.");
  EXPECT_EQ(centralUnit().toStdString(), "central eeprom 0=34816 8=127 9=1 10=0 11=154 ram");
  EXPECT_EQ(writesSent(), 3);
  saveShot("app_closed_again_during_a_slow_ip_change");
  window()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  EXPECT_EQ(program.exitCode(0), 1);
}

// The window has no frame of its own: the closing page keeps the title bar,
// whose close button closes again, and then ends the app, by the mouse
// alone.
TEST_F(AppCloseDuringAWrite, TheClosingPageClosesAgainAndEndsTheAppByTheMouseAlone) {
  changeTheIpAddress();
  QSignalSpy closed(window(), &Window::closed);
  clickClose();
  EXPECT_EQ(window()->closingNote().toStdString(), "Finishing the IP address change…");
  ASSERT_NE(shown<QWidget>(QStringLiteral("closingTitleBar")), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return writesSent() == 3; }, wait_limit_ms));
  saveShot("app_closing_page_with_its_title_bar");
  clickClose();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window()->closingHint() == QStringLiteral("Close the window again to end"); }, wait_limit_ms));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(window()->closingNote().toStdString(),
            "The IP address change was left unfinished: the central unit at 127.0.0.154 holds 127.1.0.154 in EEPROM 8 "
            "to 11 and 0x8800 in EEPROM 0, and was not restarted.");
  saveShot("app_closing_page_left_unfinished");
  clickClose();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  EXPECT_EQ(program.exitCode(0), 1);
}

// 00:02 is in smoke; the reset walks at 00:01 when zelk-studio stops
// answering (stopped, as a hung child is), and the technician closes the
// window. The window stays to name the detectors the reset did not reach,
// and the app ends with code 1 once closed again.
TEST_F(AppCloseDuringAWrite, AResetWhoseGatewayWentSilentSaysWhatItLeftAndEndsWithCodeOne) {
  useScript("serve-api\nlifetime 110000\n" + centralAt154 +
            "api-module 0 2 ram 32 0x2000\nfirst: api-hold-on-frame C00105 1\n");
  ASSERT_NO_FATAL_FAILURE(connectToTheUnit());
  qobject_cast<GlobalStateProvider*>(window()->content())->context().navigation->navigateTo(Screen::search);
  arm();
  auto* reset = shown<QWidget>(QStringLiteral("resetDetectorsButton"));
  ASSERT_NE(reset, nullptr);
  QTest::mouseClick(reset, Qt::LeftButton);
  auto* confirm = shown<QWidget>(QStringLiteral("resetDetectorsConfirm"));
  ASSERT_NE(confirm, nullptr);
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fakeLines().filter(QRegularExpression("^# held ")).isEmpty(); },
                              wait_limit_ms));
  const auto pids = fake_studio_children::pidsIn(fakeLog());
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);
  stopped.push_back(pids.front());

  QSignalSpy closed(window(), &Window::closed);
  clickClose();
  EXPECT_EQ(window()->closingNote().toStdString(), "Finishing the detector reset…");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window()->closingHint() == QStringLiteral("Close the window again to end"); }, wait_limit_ms));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_EQ(window()->closingNote().toStdString(),
            "The detector reset was left unfinished: it reset no detector; smoke detectors not reset: from [00:01] on "
            "(Internal error (server)). They may still be in alarm.");
  saveShot("app_closing_after_a_silent_gateway");
  clickClose();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  EXPECT_EQ(program.exitCode(0), 1);
  // The stopped child is ended with the app's goodbye.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake_studio_children::runningIn(fakeLog()).empty(); }, wait_limit_ms));
}

}  // namespace
}  // namespace smoke_manager
