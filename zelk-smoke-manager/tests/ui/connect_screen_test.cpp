/*
 * These tests run the whole connect screen on real state objects, with a local fake API server for
 * the serial port list and a shell script in place of ping. What the user types goes into
 * ConnectionFormState, and connecting, disconnecting or changing the address ends in callbacks
 * that the fixture only records. Three kinds of time are in play: the fake clock drives polls and
 * timed notes, the animation driver moves fades, and waitFor() spends real time on server answers
 * and child processes. A test sets up the state it needs, calls build(), and then reads the
 * widgets through the screen.
 */
#include "screens/connect.hpp"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "os/settings_store.hpp"
#include "state_management/connection_form_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_server_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/client_fixture.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/input.hpp"
#include "widgets/setup/central_unit.hpp"
#include "widgets/setup/change_ip_field.hpp"
#include "widgets/setup/connection.hpp"
#include "widgets/text_field.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::FakeApiServer;
using zelk_client::testing::FakeRoute;

// Runs the event loop until `done` holds or five seconds have passed.
bool waitFor(const std::function<bool()>& done) {
  // The condition is tried before the first wait, so one that already holds costs no time. It is
  // called again for the return value and must therefore give the same answer when asked twice.
  // The wait is real time; neither the fake clock nor the animations advance by it.
  for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(5);
  return done();
}

struct ConnectCall {
  QString address;
  int port;
};

// A stand-in for the system's ping: it appends its arguments to a file,
// prints a few lines (one with a non-ASCII letter, in UTF-8, the system's
// encoding here) and ends, or waits until it is killed: always, or from its
// second run on.
enum class FakePing { quick, hang, hangWhenRunBefore };

QString writeFakePing(const QTemporaryDir& folder, FakePing mode) {
  const QString path = folder.filePath("ping");
  const QByteArray args = folder.filePath("ping_args").toUtf8();
  QFile script(path);
  script.open(QIODevice::WriteOnly);
  QByteArray text = "#!/bin/sh\n";
  // This test must stand before the line that appends the arguments; after it, the first run would
  // find its own arguments and hang as well.
  if (mode == FakePing::hangWhenRunBefore) text += "[ -s '" + args + "' ] && ran_before=1\n";
  // Appending with >> keeps the arguments of earlier runs, so runs can be counted. The process id
  // is written before anything is printed: whoever has seen output can rely on the id being there.
  // The first printed line is blank but for spaces, which lets a test check that leading space is
  // dropped.
  text += "printf '%s\\n' \"$@\" >> '" + args +
          "'\n"
          "echo $$ > '" +
          folder.filePath("ping_pid").toUtf8() +
          "'\n"
          "printf '  \\nPING %s 56 data bytes\\n' \"$3\"\n"
          "printf 'Svar fr\\303\\245n %s: tid=1ms\\n' \"$3\"\n";
  // With exec, sleep takes over the shell's process and its id. The id in ping_pid is then the
  // process that runs on, and killing it leaves no child behind.
  if (mode == FakePing::hang) text += "exec sleep 30\n";
  // On the first run the variable is empty, the test fails and the script goes on to its normal
  // exit.
  if (mode == FakePing::hangWhenRunBefore) text += "[ -n \"$ran_before\" ] && exec sleep 30\n";
  text += "exit 0\n";
  script.write(text);
  // The file has to be closed before it is run: this writes out the buffered text, and Linux
  // refuses to execute a file that is still open for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Holds all the screen depends on, but not the screen itself: a test first prepares the form,
// settings and state and then calls build(). The screen gets plain pointers to these members, so
// it must be deleted before they are.
class ConnectScreenTest : public ::testing::Test {
 protected:
  // The client connection gets the address and token of the fake server, and the port list starts
  // out empty, so a test that wants ports sets them itself.
  ConnectScreenTest() {
    server_state.setConnection(
        zelk_client::ZelkServerConnection::create(api.address(), api.token(), logger, lifetime));
    api.setSerialPorts({});
    window.setAutoFillBackground(true);
  }
  // The screen goes first, while the objects it points to are alive. Then the lifetime ends, and
  // the short wait gives the event loop a turn before the members are destroyed. Deleting the
  // screen also takes it out of `window`, which would otherwise delete it as its child.
  ~ConnectScreenTest() override {
    delete screen;
    lifetime.end();
    QTest::qWait(1);
  }

  // By default ping is a path that does not exist, so a test that forgets to pass a script cannot
  // reach a real host. Before a second call the old screen must be deleted by the test, as
  // `screen` is simply overwritten.
  void build(ProcessRunner ping = ProcessRunner(QStringLiteral("/nonexistent/ping"), {}), int width = 1236) {
    screen = new ConnectScreen({.form = &form,
                                .state = &state,
                                .settings = &settings,
                                .serverState = &server_state,
                                .actions = {.netConnect = [this](const QString& ip,
                                                                 int port) { net_connects.push_back({ip, port}); },
                                            .serialConnect = [this](const QString& port,
                                                                    int baud) { serial_connects.push_back({port, baud}); },
                                            .disconnect = [this] { ++disconnects; },
                                            .changeIpAddress = [this](const QString& ip) { ip_changes.push_back(ip); }},
                                .ping = std::move(ping)},
                               &window);
    window.resize(width, 800);
    screen->setGeometry(window.rect());
    window.show();
    QApplication::setActiveWindow(&window);
  }
  ConnectionForm* connectionForm() const { return screen->connection()->form(); }
  // One tick of the poll, and its answer.
  void poll() {
    // Counted before the clock moves, so that only a request caused by this tick ends the wait. A
    // request that has reached the server is not enough: the form must also have dealt with the
    // answer, hence isPolling(). No other poll may be running on entry, since a tick during one
    // asks nothing and the wait would time out.
    const auto asked = api.requests(FakeRoute::serialPorts).size();
    clock.advance(ConnectionForm::pollInterval);
    ASSERT_TRUE(waitFor([&] {
      return api.requests(FakeRoute::serialPorts).size() > asked && !connectionForm()->isPolling();
    }));
  }
  QString serialHelper() const { return connectionForm()->serialHelperText(); }
  // The arguments of all runs so far in one flat list, or an empty list if the script has not run.
  // Two runs with "-c 4 address" give six entries.
  QStringList pingArguments() const {
    QFile file(folder.filePath("ping_args"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // The clock and the animation driver are passed to no other member. They stand first so that
  // they exist before, and outlast, the objects whose timers and fades the tests control.
  testing::FakeClock clock;
  testing::TestAnimationDriver animations;
  QTemporaryDir folder;
  // Declared ahead of `server_state`, which is built on it.
  zelk_client::Lifetime lifetime;
  FakeApiServer api;
  std::shared_ptr<zelk_client::testing::RecordingLogger> logger =
      std::make_shared<zelk_client::testing::RecordingLogger>();
  zelk_server_state::ZelkServerState server_state{lifetime};
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  ZelkState state{store};
  ConnectionFormState form{settings, store};
  std::vector<ConnectCall> net_connects;
  std::vector<std::pair<QString, int>> serial_connects;
  int disconnects = 0;
  std::vector<QString> ip_changes;
  QWidget window;
  // Null until build(); the destructor may delete it all the same, for tests that never build.
  ConnectScreen* screen = nullptr;
};

TEST_F(ConnectScreenTest, ConnectCleansTheAddressShowsItAndSavesItFirst) {
  build();
  StandardTextField* ip = connectionForm()->ipField();
  ip->lineEdit()->setFocus();
  QTest::keyClicks(ip->lineEdit(), "192.168.000.010");
  // While typing, the form keeps the text exactly as entered. It is cleaned only on connecting,
  // and then the callback, the form and the field all get 192.168.0.10.
  EXPECT_EQ(form.ipAddress(), "192.168.000.010");
  EXPECT_TRUE(connectionForm()->connectButton()->isEnabled());
  QTest::mouseClick(connectionForm()->connectButton(), Qt::LeftButton);
  ASSERT_EQ(net_connects.size(), 1u);
  EXPECT_EQ(net_connects[0].address, "192.168.0.10");
  EXPECT_EQ(net_connects[0].port, 1024);
  EXPECT_EQ(form.ipAddress(), "192.168.0.10");
  EXPECT_EQ(connectionForm()->ipField()->text(), "192.168.0.10");
  EXPECT_EQ(form.savedIpAddresses().first(), "192.168.0.10") << "saved whatever becomes of the connection";
  // Enter connects too; with the status busy it does nothing.
  state.setConnectionStatus(ZelkConnectionStatus::connecting);
  // Called directly, since the field is disabled while connecting and would take no key.
  connectionForm()->connectIfValid();
  EXPECT_EQ(net_connects.size(), 1u);
}

TEST_F(ConnectScreenTest, TheIpErrorShowsAfterTheFirstFocusLossOrAtOnceForAStoredAddress) {
  build();
  StandardTextField* ip = connectionForm()->ipField();
  EXPECT_EQ(ip->text(), "");
  // An empty field is invalid too, which the disabled button's tooltip says, but the field itself
  // shows no error before the user has been there.
  EXPECT_EQ(ip->shownError(), std::nullopt);
  EXPECT_FALSE(connectionForm()->connectButton()->isEnabled());
  EXPECT_EQ(connectionForm()->connectTooltip(), "* Invalid IP(v4) address");
  ip->lineEdit()->setFocus();
  QTest::keyClicks(ip->lineEdit(), "10.0");
  EXPECT_EQ(ip->shownError(), std::nullopt);
  // The button serves only as somewhere for the focus to go. It is not clicked, so the form stays
  // in network mode.
  connectionForm()->serialButton()->setFocus();
  EXPECT_EQ(ip->shownError(), "* Invalid IP(v4) address");
  ip->lineEdit()->setFocus();
  QTest::keyClicks(ip->lineEdit(), ".0.1");
  EXPECT_EQ(ip->shownError(), std::nullopt);

  delete screen;
  // The text is in the form before the new screen exists, as a stored address would be. The user
  // will not necessarily visit the field, so the error must not wait for a focus loss.
  form.setIpAddress(QStringLiteral("10.0"));
  build();
  EXPECT_EQ(connectionForm()->ipField()->text(), "10.0");
  EXPECT_EQ(connectionForm()->ipField()->shownError(), "* Invalid IP(v4) address");
}

// Enter with an address that cannot be connected to says why at once; the
// typing stays, and Enter connects once it is a valid address.
TEST_F(ConnectScreenTest, EnterWithAnInvalidAddressIsRefusedWithTheReason) {
  build();
  StandardTextField* ip = connectionForm()->ipField();
  ip->lineEdit()->setFocus();
  QTest::keyClicks(ip->lineEdit(), "10.0");
  // Unlike in the test above, the focus never leaves the field: Enter alone must bring up the
  // error.
  QTest::keyClick(ip->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(net_connects.empty());
  EXPECT_EQ(ip->shownError(), "* Invalid IP(v4) address");
  EXPECT_TRUE(ip->lineEdit()->hasFocus());
  EXPECT_EQ(ip->text(), "10.0");
  testing::saveScreenshot(window, "connect_enter_refused");
  QTest::keyClicks(ip->lineEdit(), ".0.1");
  QTest::keyClick(ip->lineEdit(), Qt::Key_Return);
  ASSERT_EQ(net_connects.size(), 1u);
  EXPECT_EQ(net_connects[0].address, "10.0.0.1");
}

TEST_F(ConnectScreenTest, ACustomPortIsCheckedAndSwitchingCustomPortsOffRestores1024) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  // Set before build() so that the port field is there from the start; the address field is
  // narrower beside it.
  settings.setZelkNetPortEnabled(true);
  build();
  StandardTextField* port = connectionForm()->portField();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(connectionForm()->ipField()->width(), 144);
  // Typing then replaces the 1024 already there. 70000 is above 65535, the highest port number.
  port->lineEdit()->selectAll();
  QTest::keyClicks(port->lineEdit(), "70000");
  EXPECT_EQ(port->shownError(), "* Invalid port");
  EXPECT_FALSE(connectionForm()->connectButton()->isEnabled());
  EXPECT_EQ(connectionForm()->connectTooltip(), "* Invalid port");
  settings.setZelkNetPortEnabled(false);
  // The port field is removed by a deferred delete, so `port` must not be used from here on.
  testing::flushDeletes();
  EXPECT_EQ(connectionForm()->portField(), nullptr);
  EXPECT_EQ(connectionForm()->ipField()->width(), 300);
  // The invalid 70000 must not linger in the form unseen: with the field gone, the user could
  // neither see nor correct what keeps Connect disabled.
  EXPECT_EQ(form.port(), "1024");
  EXPECT_TRUE(connectionForm()->connectButton()->isEnabled());
}

TEST_F(ConnectScreenTest, TheConnectButtonAndTheTypeButtonsFollowTheStatus) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  build();
  const struct {
    ZelkConnectionStatus status;
    const char* label;
    bool enabled;
  } cases[] = {
      {ZelkConnectionStatus::notConnected, "Connect", true},
      {ZelkConnectionStatus::connecting, "Connecting", false},
      {ZelkConnectionStatus::connected, "Disconnect", true},
      {ZelkConnectionStatus::disconnecting, "Disconnecting", false},
      {ZelkConnectionStatus::error, "Connect", true},
  };
  // One screen goes through all the statuses in turn, so each case also checks the change from the
  // status before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    state.setConnectionStatus(c.status);
    // A status change may replace widgets. Pending deletes are carried out first, and the widgets
    // are then fetched anew instead of being kept from the previous round.
    testing::flushDeletes();
    ConnectionForm* f = connectionForm();
    // Connected counts as busy for the inputs, though the button is enabled then: it reads
    // "Disconnect", and address and type stay locked until it has been used.
    const bool busy = c.status != ZelkConnectionStatus::notConnected && c.status != ZelkConnectionStatus::error;
    EXPECT_EQ(f->connectButton()->text(), c.label);
    EXPECT_EQ(f->connectButton()->isEnabled(), c.enabled);
    EXPECT_EQ(f->serialButton()->isDisabledState(), busy);
    EXPECT_EQ(f->serialButton()->focusPolicy(), busy ? Qt::NoFocus : Qt::StrongFocus);
    EXPECT_EQ(f->serialButton()->cursor().shape(), busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    EXPECT_EQ(f->ipField()->lineEdit()->isEnabled(), !busy);
  }
  // The loop ended with the error status, in which the type buttons can be used.
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  // Selecting SERIAL / USB while connected is impossible.
  QTest::mouseClick(connectionForm()->serialButton(), Qt::LeftButton);
  EXPECT_EQ(form.connectionMode(), ConnectionMode::net);
  QTest::mouseClick(connectionForm()->connectButton(), Qt::LeftButton);
  EXPECT_EQ(disconnects, 1);
  // While connected the disabled field shows an address given to the unit.
  form.setIpAddress(QStringLiteral("192.168.0.77"));
  EXPECT_EQ(connectionForm()->ipField()->text(), "192.168.0.77");
}

// Follows one screen through a series of polls. Each step builds on the list the previous poll
// left behind, so the steps cannot be reordered.
TEST_F(ConnectScreenTest, SerialPortsArePolledAndNewOnesNotedForTenSeconds) {
  form.setConnectionMode(ConnectionMode::serialPort);
  build();
  EXPECT_EQ(serialHelper(), "No devices found");
  api.setSerialPorts({"/dev/ttyS0"});
  poll();
  EXPECT_EQ(connectionForm()->serialPorts(), QStringList{"/dev/ttyS0"});
  EXPECT_EQ(serialHelper(), "") << "the first list is no news";

  form.setSerialPort(QStringLiteral("/dev/ttyS0"));
  EXPECT_TRUE(connectionForm()->connectButton()->isEnabled());
  QTest::mouseClick(connectionForm()->connectButton(), Qt::LeftButton);
  ASSERT_EQ(serial_connects.size(), 1u);
  // 4800 is the baud rate the form has when none was chosen.
  EXPECT_EQ(serial_connects[0], (std::pair<QString, int>{"/dev/ttyS0", 4800}));

  api.setSerialPorts({"/dev/ttyS0", "/dev/ttyUSB0"});
  poll();
  // Only the difference from the previous list is named; ttyS0 was there before. The selection
  // stays where it was.
  EXPECT_EQ(serialHelper(), "Found new ports: /dev/ttyUSB0");
  EXPECT_EQ(connectionForm()->serialPortList()->shownText(), "/dev/ttyS0");
  testing::saveScreenshot(window, "connect_serial_new_port");
  // Nine seconds leave the note up, and one more makes the full ten.
  clock.advance(std::chrono::milliseconds{9000});
  EXPECT_EQ(serialHelper(), "Found new ports: /dev/ttyUSB0");
  clock.advance(std::chrono::milliseconds{1000});
  EXPECT_EQ(serialHelper(), "");
  // The ten seconds also passed poll ticks, and a request from one may still be open. It has to
  // finish first, because poll() needs a tick that really asks.
  ASSERT_TRUE(waitFor([&] { return !connectionForm()->isPolling(); }));

  // The selected port goes away: the selection is cleared.
  api.setSerialPorts({"/dev/ttyUSB0"});
  poll();
  // A successful answer without the selected port clears the selection, whereas the failed poll
  // further down keeps it.
  EXPECT_EQ(form.serialPort(), std::nullopt);
  EXPECT_FALSE(connectionForm()->connectButton()->isEnabled());
  EXPECT_EQ(connectionForm()->connectTooltip(), "* Invalid serial port");

  // A failed poll empties the list; the next success reports every port.
  form.setSerialPort(QStringLiteral("/dev/ttyUSB0"));
  // The scripted failure serves one request only; the poll after it gets the ordinary list again.
  api.script(FakeRoute::serialPorts, {.status = 500, .body = "{}"});
  poll();
  // No value means the list is unknown, which is not the same as an empty list. The two have
  // different helper texts: "Failed to get devices" here, "No devices found" at the start.
  EXPECT_EQ(connectionForm()->serialPorts(), std::nullopt);
  EXPECT_EQ(serialHelper(), "Failed to get devices");
  EXPECT_EQ(form.serialPort(), "/dev/ttyUSB0") << "a failed poll leaves the selection";
  // The form still holds ttyUSB0, but with no list to find it in, the widget shows nothing.
  EXPECT_EQ(connectionForm()->serialPortList()->shownText(), "");
  poll();
  // The failure wiped what was known, so ttyUSB0 is reported as new although it was listed before.
  EXPECT_EQ(serialHelper(), "Found new ports: /dev/ttyUSB0");
}

TEST_F(ConnectScreenTest, OnlyOnePollIsInFlight) {
  form.setConnectionMode(ConnectionMode::serialPort);
  build();
  // The delay is real time at the server, while the ticks come from the fake clock. That lets many
  // ticks fall within one open request.
  api.script(FakeRoute::serialPorts, {.delay = std::chrono::milliseconds{300}});
  clock.advance(ConnectionForm::pollInterval);
  ASSERT_TRUE(waitFor([&] { return api.requests(FakeRoute::serialPorts).size() == 1; }));
  ASSERT_TRUE(connectionForm()->isPolling());
  // Ticks while the answer is delayed ask nothing more.
  clock.advance(std::chrono::milliseconds{3000});
  // Gives a wrongly sent second request time to arrive. It is well short of the 300 ms delay, so
  // the first request is still unanswered.
  QTest::qWait(50);
  EXPECT_EQ(api.requests(FakeRoute::serialPorts).size(), 1u);
  ASSERT_TRUE(waitFor([&] { return !connectionForm()->isPolling(); }));
  // Skipping ticks must not stop the polling for good: the first tick after the answer asks again.
  clock.advance(ConnectionForm::pollInterval);
  EXPECT_TRUE(waitFor([&] { return api.requests(FakeRoute::serialPorts).size() == 2; }));
}

TEST_F(ConnectScreenTest, TheTwoLayoutsKeepOneForm) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  CentralUnitInfo info;
  info.deviceType = zelk_client::KnownDeviceType::nq8;
  info.isNetworkConnection = true;
  info.centralAddress = ModuleIdentifier(1, 0);
  state.setCentralUnitInfo(info);
  state.setHasReadCentralUnitInfo(true);
  // The indent is added because the screen keeps it to the left of its content, which leaves the
  // connection exactly 1200 wide.
  build(ProcessRunner(QStringLiteral("/nonexistent/ping"), {}), 1200 + ConnectScreen::indent);
  QApplication::processEvents();
  Connection* connection = screen->connection();
  // Kept to compare after the resize. The new layout must move this very form and not build
  // another, which could lose what was typed.
  ConnectionForm* the_form = connectionForm();
  EXPECT_EQ(connection->width(), 1200);
  EXPECT_TRUE(connection->isWide());
  const QImage wide = testing::saveScreenshot(window, "connect_wide");
  const QPoint unit_in_window = connection->centralUnit()->mapTo(&window, QPoint(0, 0));
  // Further right than the form's own right edge, so the unit is beside the form and not merely
  // shifted.
  EXPECT_GT(unit_in_window.x(), the_form->mapTo(&window, QPoint(0, 0)).x() + ConnectionForm::formWidth);
  EXPECT_LT(unit_in_window.y(), 40) << "beside the form";

  window.resize(800 + ConnectScreen::indent, 900);
  screen->setGeometry(window.rect());
  QApplication::processEvents();
  EXPECT_FALSE(connection->isWide());
  EXPECT_EQ(connectionForm(), the_form);
  EXPECT_EQ(the_form->ipField()->text(), "192.168.0.234");
  testing::saveScreenshot(window, "connect_narrow");
  EXPECT_GT(connection->centralUnit()->mapTo(&window, QPoint(0, 0)).y(),
            the_form->mapTo(&window, QPoint(0, 0)).y() + the_form->height()) << "under the form";
  EXPECT_EQ(the_form->mapTo(&window, QPoint(0, 0)).x(), ConnectScreen::indent);
}

// Typing a new address for the central unit while the screen lays itself
// out again at its width threshold (maximise, restore) and back: the edit
// goes on in the new cell, and what was typed key by key is what is sent.
TEST_F(ConnectScreenTest, AnIpChangeBeingTypedSurvivesBothLayouts) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  CentralUnitInfo info;
  info.isNetworkConnection = true;
  info.centralAddress = ModuleIdentifier(1, 0);
  info.stringFields = {{CentralUnitField::ipAddress, QStringLiteral("192.168.0.234")}};
  state.setCentralUnitInfo(info);
  state.setHasReadCentralUnitInfo(true);
  // The two widths lie 100 pixels on either side of the threshold, so each resize crosses it.
  const int wide_width = static_cast<int>(Connection::wideFrom) + ConnectScreen::indent + 100;
  const int narrow_width = static_cast<int>(Connection::wideFrom) + ConnectScreen::indent - 100;
  build(ProcessRunner(QStringLiteral("/nonexistent/ping"), {}), wide_width);
  QApplication::processEvents();
  // Looked up on every use, because a new layout makes a new cell and a pointer to the old one
  // would dangle.
  const auto cell = [&] { return screen->findChild<ChangeIpAddressField*>(); };
  ASSERT_NE(cell(), nullptr);
  QTest::mouseClick(cell()->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(cell()->isEditing());
  // Typing replaces the selected last number.
  QTest::keyClicks(cell()->textField()->lineEdit(), "1");

  // One digit is typed in each layout: "1" before the loop, "0" when narrow and "0" when wide
  // again, giving .1, .10 and .100. Any restart of the edit, or a cursor put back in the wrong
  // place, would show in the final address.
  for (const int width : {narrow_width, wide_width}) {
    SCOPED_TRACE(width);
    const bool was_wide = screen->connection()->isWide();
    window.resize(width, 800);
    screen->setGeometry(window.rect());
    QApplication::processEvents();
    // Makes sure the layout really changed; without that the rest of the round would prove
    // nothing.
    ASSERT_NE(screen->connection()->isWide(), was_wide) << "laid out anew";
    ASSERT_NE(cell(), nullptr);
    ASSERT_TRUE(cell()->isEditing());
    QTest::keyClicks(cell()->textField()->lineEdit(), "0");
  }
  EXPECT_EQ(cell()->textField()->text(), "192.168.0.100");
  QTest::keyClick(cell()->textField()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(ip_changes, std::vector<QString>{"192.168.0.100"});
  EXPECT_FALSE(cell()->isEditing());
}

TEST_F(ConnectScreenTest, ThePingGetsTheCleanedAddressAndItsOutputStaysUntilItFades) {
  form.setIpAddress(QStringLiteral("192.168.000.010"));
  build(ProcessRunner(writeFakePing(folder, FakePing::quick), {"-c", "4"}));
  ConnectionForm* f = connectionForm();
  EXPECT_EQ(f->pingButton()->text(), "Ping IP");
  EXPECT_EQ(f->pingTooltip(), "Send test messages to configured IP address");
  QTest::mouseClick(f->pingButton(), Qt::LeftButton);
  EXPECT_TRUE(f->isPinging());
  EXPECT_EQ(f->pingButton()->text(), "Cancel Ping");
  // If it did start a second run, the arguments checked below would appear twice.
  f->startPing();  // a second press while pinging starts nothing
  // The script runs in real time while the animation driver stands still, so the box is still
  // fully shown when the ping ends.
  ASSERT_TRUE(waitFor([&] { return !f->isPinging(); }));
  // Octal reading of "010" would ping another host than Connect reaches.
  EXPECT_EQ(pingArguments(), (QStringList{"-c", "4", "192.168.0.10"}));
  ASSERT_TRUE(f->pingOutput()->isVisible());
  EXPECT_TRUE(f->pingOutput()->text().startsWith("PING 192.168.0.10 56 data bytes")) << "leading space dropped";
  EXPECT_TRUE(f->pingOutput()->text().contains(QString::fromUtf8("Svar från 192.168.0.10: tid=1ms")));
  EXPECT_EQ(f->pingButton()->text(), "Ping IP");
  testing::saveScreenshot(window, "connect_ping_output");

  // Held while the pointer rests on it, then it fades out over 5 s.
  testing::enter(f->pingOutput());
  // Longer than the whole five-second fade, so the box is still there only because the pointer
  // holds it.
  animations.advanceBy(6000);
  EXPECT_TRUE(f->pingOutput()->isVisible());
  // The fade starts with this event. After 2500 ms it is about half done, and 2600 ms more bring
  // it to 5100, past its end.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(f->pingOutput(), &leave);
  animations.advanceBy(2500);
  EXPECT_TRUE(f->pingOutput()->isVisible());
  EXPECT_LT(f->pingOutput()->opacity(), 0.75);
  animations.advanceBy(2600);
  EXPECT_FALSE(f->pingOutput()->isVisible());
}

TEST_F(ConnectScreenTest, ANewPingDuringTheFadeBringsTheBoxBackWithinHalfASecond) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  // The second ping runs on, so its end cannot start a new fade-out.
  build(ProcessRunner(writeFakePing(folder, FakePing::hangWhenRunBefore), {"-c", "4"}));
  // The script ends at once on its first run, which starts the fade, and sleeps on its second,
  // which keeps isPinging() true to the end of the test.
  ConnectionForm* f = connectionForm();
  f->startPing();
  ASSERT_TRUE(waitFor([&] { return !f->isPinging(); }));
  animations.advanceBy(2500);
  // Animations move only through advanceBy(), so the opacity can be compared exactly after the
  // second start.
  const double faded = f->pingOutput()->opacity();
  ASSERT_LT(faded, 0.75);
  f->startPing();
  EXPECT_TRUE(f->isPinging());
  EXPECT_EQ(f->pingOutput()->opacity(), faded) << "no jump: the box fades back in";
  animations.advanceBy(500);
  EXPECT_EQ(f->pingOutput()->opacity(), 1.0);
  EXPECT_TRUE(f->isPinging());
  // The script writes its arguments some time after the start, hence the wait. Each run adds
  // three, so six entries mean both runs took place.
  EXPECT_TRUE(waitFor([&] { return pingArguments().size() == 6; })) << "two runs";
  // Ends the sleeping second run instead of leaving it to the teardown.
  f->cancelPing();
}

TEST_F(ConnectScreenTest, CancelKillsTheRunningPingAndRemovesTheBox) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  build(ProcessRunner(writeFakePing(folder, FakePing::hang), {"-c", "4"}));
  ConnectionForm* f = connectionForm();
  f->startPing();
  // "tid=1ms" is in the last line the script prints, and the process id is written before that, so
  // ping_pid is complete when it is read next.
  ASSERT_TRUE(waitFor([&] { return f->pingOutput()->text().contains("tid=1ms"); }));
  QFile pid_file(folder.filePath("ping_pid"));
  ASSERT_TRUE(pid_file.open(QIODevice::ReadOnly));
  // Linux keeps a directory for each process under /proc; its stat file is there until the process
  // has been reaped.
  const QString proc = "/proc/" + QString::fromUtf8(pid_file.readAll()).trimmed() + "/stat";
  EXPECT_TRUE(QFile::exists(proc));
  // Switching to serial hides the ping button but not the running ping.
  form.setConnectionMode(ConnectionMode::serialPort);
  testing::flushDeletes();
  EXPECT_FALSE(f->pingButton()->isVisibleTo(f));
  EXPECT_TRUE(f->isPinging());
  EXPECT_TRUE(f->pingOutput()->isVisible());
  // Back to network mode, as the button that cancels the ping is hidden in serial mode.
  form.setConnectionMode(ConnectionMode::net);
  QTest::mouseClick(f->pingButton(), Qt::LeftButton);
  EXPECT_FALSE(f->isPinging());
  EXPECT_FALSE(f->pingOutput()->isVisible());
  // Gone, or a zombie until it is reaped.
  EXPECT_TRUE(waitFor([&] {
    QFile stat(proc);
    if (!stat.open(QIODevice::ReadOnly)) return true;
    // In the stat file the state letter follows the command name, which stands in brackets.
    // Looking for the closing bracket as well keeps a "Z" within the name from matching.
    return stat.readAll().contains(") Z ");
  }));
}

TEST_F(ConnectScreenTest, APingThatCannotStartEndsAndSaysSo) {
  form.setIpAddress(QStringLiteral("192.168.0.234"));
  // Nothing was written at this path, so the process fails to start. The form must treat that as
  // the end of the ping, or the button would stay on "Cancel Ping".
  build(ProcessRunner(folder.filePath("no_such_ping"), {}));
  ConnectionForm* f = connectionForm();
  f->startPing();
  ASSERT_TRUE(waitFor([&] { return !f->isPinging(); }));
  EXPECT_EQ(f->pingButton()->text(), "Ping IP");
  EXPECT_TRUE(f->pingButton()->isEnabled());
  EXPECT_TRUE(f->pingOutput()->isVisible());
  // Only the beginning is compared; what follows it is left open.
  EXPECT_TRUE(f->pingOutput()->text().startsWith("Ping could not be started: "));
}

TEST_F(ConnectScreenTest, AnInvalidAddressDisablesThePingWithTheReason) {
  build();
  ConnectionForm* f = connectionForm();
  EXPECT_FALSE(f->pingButton()->isEnabled());
  EXPECT_EQ(f->pingTooltip(), "* Invalid IP(v4) address");
  // The call goes past the disabled button, so startPing() has to check the address itself.
  f->startPing();
  EXPECT_FALSE(f->isPinging());
}

}  // namespace
}  // namespace smoke_manager
