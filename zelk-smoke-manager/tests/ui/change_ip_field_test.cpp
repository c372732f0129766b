/*
 * These tests put the IP address cell in a window of its own and drive it with simulated clicks
 * and keys. An edit starts from the action button or startEditing(), the typed text is checked and
 * cleaned on Enter or Submit, and the result reaches a callback that only records it in `sent`.
 * ZelkState is the other side: the tests change it to make the cell busy, blocked or changing, and
 * read the cell's reaction. Error timeouts run on the fake clock, so no test waits for them in
 * real time.
 */
#include "widgets/setup/change_ip_field.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/text_field.hpp"

namespace smoke_manager {
namespace {

// A unit whose address may be changed: known bus address and no DHCP set here. CannotChangeCases
// takes this same unit and spoils one thing at a time. The default address is the one the other
// tests edit, so "234" is the number their typing replaces.
CentralUnitInfo networkUnit(const QString& ip = "192.168.0.234") {
  CentralUnitInfo info;
  info.isNetworkConnection = true;
  info.centralAddress = ModuleIdentifier(1, 0);
  info.stringFields = {{CentralUnitField::ipAddress, ip}};
  return info;
}

// The order of the members matters. The settings file lies in `folder`, `state` is built on
// `store`, and `window` comes after `state` and `sent`. Members go in reverse, so the window
// deletes its child cell while the state and the vector the cell's callback writes to still exist.
struct ChangeIpFixture {
  testing::FakeClock fakeClock;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  std::vector<QString> sent;
  QWidget window;
  ChangeIpAddressField* cell;
  QLineEdit* other;

  // The state is filled before the cell is made, so the cell starts out editable. The callback
  // holds `this`, which means a fixture must stay where it was built and not be copied or moved.
  ChangeIpFixture() {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    state.setCentralUnitInfo(networkUnit());
    cell = new ChangeIpAddressField(&state, [this](const QString& ip) { sent.push_back(ip); }, &window);
    cell->setGeometry(10, 40, 300, 30);
    other = new QLineEdit(&window);
    other->setGeometry(10, 90, 100, 24);
    window.resize(340, 130);
    window.show();
    // The focus checks below need an active window: hasFocus() is false for a widget in an
    // inactive one.
    QApplication::setActiveWindow(&window);
  }
  // Empty when the cell has no action button, as while an address is being changed. The text is
  // read from the accessible name, so no tooltip has to pop up.
  QString tooltip() const { return cell->actionButton() ? cell->actionButton()->accessibleName() : QString(); }
};

TEST(ChangeIpAddressField, EditingSelectsTheLastNumberAndSendsTheCleanedAddress) {
  ChangeIpFixture f;
  EXPECT_EQ(f.tooltip(), "Change IP-Address");
  QTest::mouseClick(f.cell->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(f.cell->isEditing());
  QLineEdit* edit = f.cell->textField()->lineEdit();
  EXPECT_EQ(edit->text(), "192.168.0.234");
  EXPECT_EQ(edit->selectedText(), "234");
  EXPECT_EQ(f.cell->textField()->width(), ChangeIpAddressField::fieldWidth);
  EXPECT_EQ(f.tooltip(), "Submit");
  f.cell->textField()->setText("192.168.000.235");
  edit->setFocus();
  QTest::mouseClick(f.cell->actionButton(), Qt::LeftButton);
  // Each number loses its leading zeros on the way out: "000" is sent as "0".
  EXPECT_EQ(f.sent, std::vector<QString>{"192.168.0.235"});
  EXPECT_FALSE(f.cell->isEditing());
}

// The bus state notifies many times a second during a poll; a press and
// its release on the edit button with a notification between them still
// make one click.
TEST(ChangeIpAddressField, TheEditButtonKeepsItsClickThroughStateNotifications) {
  ChangeIpFixture f;
  // QPointer turns null when the button is deleted, which is how the test notices a button that
  // was replaced between press and release.
  QPointer<StandardIconButton> button = f.cell->actionButton();
  ASSERT_NE(button, nullptr);
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  f.state.setIdentifyingModule(SearchResultId{3});
  f.state.setSearchingStatus(ProcessStatus::finished);
  // A plain event loop turn might leave a deleteLater() pending. Sending the deferred deletes here
  // makes a replaced button really go before the release.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(button) << "the pressed button went before its release";
  EXPECT_EQ(f.cell->actionButton(), button);
  QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_TRUE(f.cell->isEditing());
  // The submit icon likewise.
  QPointer<StandardIconButton> submit = f.cell->actionButton();
  // Starting the edit does swap the button, edit icon for submit icon; only state notifications
  // must leave it alone.
  ASSERT_NE(submit, button);
  f.cell->textField()->lineEdit()->setFocus();
  f.cell->textField()->setText("192.168.0.235");
  QTest::mousePress(submit, Qt::LeftButton, {}, submit->rect().center());
  f.state.setIdentifyingModule(std::nullopt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(submit) << "the pressed button went before its release";
  QTest::mouseRelease(submit, Qt::LeftButton, {}, submit->rect().center());
  EXPECT_EQ(f.sent, std::vector<QString>{"192.168.0.235"});
}

TEST(ChangeIpAddressField, RejectedAddressShowsItsErrorForFiveSeconds) {
  struct Case {
    const char* typed;
    const char* error;
  } const cases[] = {
      {"192.168.0.234", "* Already has this Address"},
      // Leading zeros name the same address.
      {"192.168.000.234", "* Already has this Address"},
      {"192.168.0", "* Invalid IP(v4) address"},
  };
  // A fixture for each case, so no error or running timeout carries over from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ChangeIpFixture f;
    f.cell->startEditing();
    f.cell->textField()->setText(c.typed);
    QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_TRUE(f.cell->isEditing());
    EXPECT_EQ(f.cell->shownError(), c.error);
    EXPECT_TRUE(f.cell->textField()->lineEdit()->hasFocus());
    // Three seconds, a second Enter, then three more: six seconds after the first failure but
    // three after the second, so the error must still stand. Another 2.1 seconds make 5.1 since
    // the second failure, and it is gone while the edit stays open.
    f.fakeClock.advance(std::chrono::seconds(3));
    // A second failure restarts the five seconds.
    QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Return);
    f.fakeClock.advance(std::chrono::seconds(3));
    EXPECT_EQ(f.cell->shownError(), c.error);
    f.fakeClock.advance(std::chrono::milliseconds(2100));
    EXPECT_EQ(f.cell->shownError(), QString());
    EXPECT_TRUE(f.cell->isEditing());
  }
}

// The user's own moves end the edit without sending anything.
TEST(ChangeIpAddressField, AClickElsewhereTabOrEscapeEndsEditingWithoutSending) {
  // Every move gets a fresh fixture with an edit already open and one key typed.
  const std::pair<const char*, std::function<void(ChangeIpFixture&)>> moves[] = {
      {"click elsewhere", [](ChangeIpFixture& f) { QTest::mouseClick(f.other, Qt::LeftButton); }},
      {"tab", [](ChangeIpFixture& f) { QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Tab); }},
      {"escape", [](ChangeIpFixture& f) { QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Escape); }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    ChangeIpFixture f;
    f.cell->startEditing();
    // The draft now differs from the current address, so an empty `sent` cannot be put down to an
    // unchanged address.
    QTest::keyClicks(f.cell->textField()->lineEdit(), "9");
    move(f);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.cell->isEditing());
    EXPECT_TRUE(f.sent.empty());
  }
}

// The app moving the focus is no reason to drop what the user typed: a
// dialog or overlay taking the focus, another window becoming active. The
// typing goes on where it stood once the user is back.
TEST(ChangeIpAddressField, AnEditSurvivesTheAppMovingTheFocus) {
  // The focus reason alone does not tell the user from the app. The overlay case passes
  // Qt::TabFocusReason without a key press and the edit must live on, while a real Tab key in the
  // test above ends it. The second window is used by the last case only.
  const std::pair<const char*, std::function<void(ChangeIpFixture&, QWidget&)>> moves[] = {
      // As an overlay takes it, and as a dialog does.
      {"overlay", [](ChangeIpFixture& f, QWidget&) { f.other->setFocus(Qt::TabFocusReason); }},
      {"dialog", [](ChangeIpFixture& f, QWidget&) { f.other->setFocus(Qt::OtherFocusReason); }},
      {"another window", [](ChangeIpFixture&, QWidget& window) {
         window.show();
         QApplication::setActiveWindow(&window);
       }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    ChangeIpFixture f;
    QWidget another;
    another.resize(100, 100);
    QTest::mouseClick(f.cell->actionButton(), Qt::LeftButton);
    // Replaces the selected "234", leaving 192.168.0.2.
    QTest::keyClicks(f.cell->textField()->lineEdit(), "2");
    move(f, another);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.cell->isEditing());
    EXPECT_EQ(f.cell->textField()->text(), "192.168.0.2");
    QApplication::setActiveWindow(&f.window);
    QTest::mouseClick(f.cell->textField()->lineEdit(), Qt::LeftButton);
    // The click may have put the cursor anywhere in the text. Moving it to the end without
    // selecting makes the "5" an addition: 192.168.0.25.
    f.cell->textField()->lineEdit()->end(false);
    QTest::keyClicks(f.cell->textField()->lineEdit(), "5");
    QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(f.sent, std::vector<QString>{"192.168.0.25"});
  }
}

// Enter while the app is busy (a search started meanwhile) is refused with
// the reason beside the field; the typing stays, and Enter sends it once
// the app is free again.
TEST(ChangeIpAddressField, EnterWhileBusyIsRefusedWithTheReasonAndKeepsTheTyping) {
  ChangeIpFixture f;
  QTest::mouseClick(f.cell->actionButton(), Qt::LeftButton);
  QLineEdit* edit = f.cell->textField()->lineEdit();
  QTest::keyClicks(edit, "25");
  // The search starts only after the edit is open; had it run before, the button would have been
  // disabled and there would be no edit to refuse.
  f.state.setSearchingStatus(ProcessStatus::ongoing);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(f.sent.empty());
  ASSERT_TRUE(f.cell->isEditing());
  EXPECT_EQ(f.cell->shownError(), "* Cannot change IP-Address while busy");
  EXPECT_EQ(edit->text(), "192.168.0.25");
  EXPECT_TRUE(edit->hasFocus());
  testing::saveScreenshot(f.window, "change_ip_refused_while_busy");
  // The fake clock has not moved, so the error goes because the state changed and not because its
  // five seconds are over.
  f.state.setSearchingStatus(ProcessStatus::finished);
  EXPECT_EQ(f.cell->shownError(), QString()) << "the reason is gone with the cause";
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(f.sent, std::vector<QString>{"192.168.0.25"});
  EXPECT_FALSE(f.cell->isEditing());
}

// The widget is made anew (a new layout, a rebuilt card): the new one takes
// up the edit with its text, cursor and focus; a draft for an address that
// has changed meanwhile is not.
TEST(ChangeIpAddressField, ANewCellTakesUpTheEditInProgress) {
  ChangeIpFixture f;
  QTest::mouseClick(f.cell->actionButton(), Qt::LeftButton);
  QTest::keyClicks(f.cell->textField()->lineEdit(), "2");
  // The old cell is gone before the new one exists, so the draft has to be kept outside the cell.
  delete f.cell;
  f.cell = new ChangeIpAddressField(&f.state, [&](const QString& ip) { f.sent.push_back(ip); }, &f.window);
  f.cell->setGeometry(10, 40, 300, 30);
  f.cell->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(f.cell->isEditing());
  QLineEdit* edit = f.cell->textField()->lineEdit();
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClicks(edit, "5");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(f.sent, std::vector<QString>{"192.168.0.25"});

  // Ended edits leave nothing behind; nor does one whose address changed.
  delete f.cell;
  // The callback is empty because the cells from here on never send.
  f.cell = new ChangeIpAddressField(&f.state, {}, &f.window);
  EXPECT_FALSE(f.cell->isEditing());
  f.cell->show();
  f.cell->startEditing();
  QTest::keyClicks(f.cell->textField()->lineEdit(), "7");
  delete f.cell;
  f.state.setCentralUnitInfo(networkUnit("192.168.0.99"));
  f.cell = new ChangeIpAddressField(&f.state, {}, &f.window);
  EXPECT_FALSE(f.cell->isEditing());
}

// Each case starts from an editable cell and changes the state afterwards, so the cell has to turn
// its button off on a notification and not just when it is made.
TEST(ChangeIpAddressField, CannotChangeCases) {
  auto dhcp = networkUnit();
  dhcp.dhcpActive = true;
  auto noAddress = networkUnit();
  noAddress.centralAddress.reset();
  struct Case {
    const char* name;
    std::optional<CentralUnitInfo> info;
    bool blocked;
  } const cases[] = {
      {"blocked", networkUnit(), true},
      {"no information", std::nullopt, false},
      {"bus address unknown", noAddress, false},
      {"dhcp", dhcp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeIpFixture f;
    f.state.setCentralUnitInfo(c.info);
    if (c.blocked) f.state.setSearchingStatus(ProcessStatus::ongoing);
    EXPECT_EQ(f.tooltip(), "Cannot change IP-Address");
    EXPECT_FALSE(f.cell->actionButton()->isEnabled());
  }
}

TEST(ChangeIpAddressField, ChangingShowsTheDisabledFieldAndASpinner) {
  ChangeIpFixture f;
  f.cell->startEditing();
  f.cell->textField()->setText("192.168.000.235");
  QTest::keyClick(f.cell->textField()->lineEdit(), Qt::Key_Return);
  // The callback merely records the address, so the test itself plays the part of the change
  // starting and, further down, ending.
  f.state.setIsChangingIpAddress(true);
  EXPECT_TRUE(f.cell->textField()->isVisible());
  EXPECT_FALSE(f.cell->textField()->lineEdit()->isEnabled());
  // The field keeps the text as typed, though the address went out cleaned.
  EXPECT_EQ(f.cell->textField()->text(), "192.168.000.235");
  EXPECT_TRUE(f.cell->spinner()->isVisible());
  EXPECT_EQ(f.cell->spinner()->width(), 16);
  // The spinner stands in for the button, so code that uses actionButton() must allow for null.
  EXPECT_EQ(f.cell->actionButton(), nullptr);
  testing::saveScreenshot(f.window, "change_ip_changing");
  f.state.setIsChangingIpAddress(false);
  EXPECT_FALSE(f.cell->textField()->isVisible());
  EXPECT_FALSE(f.cell->spinner()->isVisible());
}

}  // namespace
}  // namespace smoke_manager
