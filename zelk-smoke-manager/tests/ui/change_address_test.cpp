/*
 * Tests the dialog that gives a module a new address, with fake operations in place of the
 * controller. Applying takes two steps: the dialog asks whether a module already answers at the
 * address, and requests the change just when the answer is no. The fake records each request with
 * its callback, so a test decides when the answer comes and what it is. Modal supplies state,
 * settings and a window and records the dialog's callbacks. The last test opens the dialog inside
 * a table to check that success leads on to the next row.
 */
#include "widgets/search/change_address.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/module_table_fixture.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

using ExistsDone = std::function<void(ZelkController::ModuleExistsResult)>;
using ModifyDone = std::function<void(ZelkController::ModifyAddressResult)>;

// Operations whose answers the test gives.
struct FakeOperations {
  std::vector<ModuleIdentifier> asked;
  // The QPointer turns null when the dialog that asked is destroyed, which is how answerExists
  // knows to drop an answer.
  std::vector<std::pair<QPointer<QObject>, ExistsDone>> exists;
  // Keeps no context, unlike the question above: the result of a change is delivered even when the
  // dialog has gone, and the Escape test relies on that.
  struct Modify {
    SearchResultId id;
    std::optional<int> group;
    std::optional<int> station;
    ModifyDone done;
  };
  std::vector<Modify> modifies;

  // Both functions capture this, so the fake must outlive the dialogs that use them and must not
  // be moved.
  ChangeAddressOperations operations() {
    return {.moduleExists =
                [this](const ModuleIdentifier& module, QObject* context, ExistsDone done) {
                  asked.push_back(module);
                  exists.emplace_back(context, std::move(done));
                },
            .modifyResultAddress =
                [this](const SearchResultId& id, std::optional<int> group, std::optional<int> station, QObject*,
                       ModifyDone done) { modifies.push_back({id, group, station, std::move(done)}); }};
  }
  // As the controller does: an answer for a context that has gone is dropped.
  void answerExists(ZelkController::ModuleExistsResult result) {
    // Takes a copy, not a reference: the callback may ask again, which grows the vector and would
    // leave a reference dangling. At least one question must have been asked.
    auto [context, done] = exists.back();
    if (context) done(result);
  }
};

// One open dialog for a module at group 0, station 1, with everything it needs. Its callbacks
// capture this, so the object must stay in place while the dialog lives.
struct Modal {
  explicit Modal(bool groupChangeable = true, bool allGroups = false) {
    settings.setAllGroupsEnabled(allGroups);
    // Station 1 is the module's own address and station 5 belongs to another result; tests for
    // used and unchanged addresses build on these two.
    for (int station : {1, 5}) {
      state.addSearchResult(FoundSearchResult{ModuleIdentifier(station, 0), {}, {}, {}, {}, {}, {}, {}, {}});
    }
    window.resize(500, 200);
    modal = new ChangeAddress(fake.operations(), &state, &settings,
                              {.currentGroup = 0,
                               .currentStation = 1,
                               .groupChangeable = groupChangeable,
                               .moved = [this](const SearchResultId& moved_id) { moved.push_back(moved_id); },
                               .done = [this] { ++done; },
                               .close = [this] {
                                 // Close is called from within the dialog's own event handling, so
                                 // the deletion is deferred; the QPointer turns null when it has
                                 // happened.
                                 ++closed;
                                 modal->deleteLater();
                               },
                               .resultId = id},
                              &window);
    modal->move(10, 10);
    window.show();
    // Keyboard focus needs an active window, and the events must run before the tests look at
    // which field has it.
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
  }

  // Selecting the old text makes the typed digits replace it, and clearing the focus ends the
  // edit, as when a user leaves the field. pickGroup works the same way.
  void pickStation(const QString& digits) {
    QLineEdit* field = modal->picker()->stationField()->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, digits);
    field->clearFocus();
    QCoreApplication::processEvents();
  }
  void pickGroup(const QString& digits) {
    QLineEdit* field = modal->picker()->groupField()->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, digits);
    field->clearFocus();
    QCoreApplication::processEvents();
  }
  // A failed ASSERT returns from this helper alone, not from the test that called it, so the test
  // goes on without a request having been made.
  void apply() {
    ASSERT_TRUE(modal->canApply());
    QTest::mouseClick(modal->applyButton(), Qt::LeftButton);
  }

  // Order matters here: the window, and with it the dialog, is destroyed before the fake, the
  // state and the settings it uses.
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  ZelkState state{store};
  FakeOperations fake;
  SearchResultId id = SearchResultId::create();
  std::vector<SearchResultId> moved;
  int done = 0;
  int closed = 0;
  QWidget window;
  QPointer<ChangeAddress> modal;
};

// The picker starts on the module's own address, yet no message complains about that before an
// edit; just the disabled Apply button shows that there is nothing to do.
TEST(ChangeAddress, OpensQuietWithApplyDisabled) {
  Modal modal;
  EXPECT_EQ(modal.modal->statusMessage(), "");
  EXPECT_FALSE(modal.modal->canApply());
  EXPECT_FALSE(modal.modal->applyButton()->isEnabled());
  EXPECT_TRUE(modal.modal->picker()->groupField()->field()->hasFocus());
  // The card and its title.
  EXPECT_GE(modal.modal->width(), 266);
  testing::saveScreenshot(modal.window, "change_address_open");
}

// An address found in the search results is a warning and may still be applied, whereas an invalid
// or unchanged one blocks Apply. Station 60 and group 5 are the addresses that need the legacy
// setting, so station 60 is tried with the setting off and on.
TEST(ChangeAddress, AddressMessagesAfterAnEdit) {
  const QColor amber = QColor::fromRgba(0xFFFFBF64);
  struct Case {
    const char* name;
    bool allGroups;
    QString group;
    QString station;
    QString message;
    QColor colour;
    bool canApply;
  } const cases[] = {
      {"used by another result: a warning only", false, "", "05", "Address exists in search results", amber, true},
      {"station 60 without legacy addresses", false, "", "60", "* Invalid address", appTheme().error, false},
      {"station 60 with legacy addresses", true, "", "60", "", amber, true},
      {"group 5 without legacy addresses", false, "05", "", "* Invalid address", appTheme().error, false},
      {"back to its own address", false, "", "01", "* Module already has this address", appTheme().error, false},
      {"a free address", false, "", "07", "", amber, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Modal modal(true, c.allGroups);
    if (!c.group.isEmpty()) modal.pickGroup(c.group);
    // Goes to 07 first, so that typing 01 is a real change back to the module's own address.
    if (c.station == "01") modal.pickStation("07");
    if (!c.station.isEmpty()) modal.pickStation(c.station);
    EXPECT_EQ(modal.modal->statusMessage(), c.message);
    // An empty message has no visible colour, so the colour given for those cases is not compared.
    if (!c.message.isEmpty()) {
      EXPECT_EQ(modal.modal->statusColor(), c.colour);
    }
    EXPECT_EQ(modal.modal->canApply(), c.canApply);
    EXPECT_EQ(modal.modal->applyButton()->isEnabled(), c.canApply);
  }
  Modal legacy(true, true);
  // The list is indexed by group, then holds stations: with all groups enabled, station 60 is free
  // in group 0, while 5 stays taken by the other result.
  EXPECT_FALSE(legacy.modal->unavailableStations()[0].contains(60));
  EXPECT_TRUE(legacy.modal->unavailableStations()[0].contains(5));
  Modal plain;
  EXPECT_TRUE(plain.modal->unavailableStations()[61].contains(60));
  EXPECT_TRUE(plain.modal->unavailableStations()[0].contains(1));
}

// Covers failures in both steps. Where the modify entry is nullopt, the check has already ended
// the attempt and no change is expected; the other cases answer false first and then fail the
// change itself.
TEST(ChangeAddress, FailuresInWords) {
  struct Case {
    const char* name;
    std::optional<ZelkController::ModuleExistsResult> exists;
    std::optional<ZelkController::ModifyAddressResult> modify;
    QString message;
  } const cases[] = {
      {"another module answers", true, std::nullopt, "Double addressing error:\nAnother module has this address"},
      {"the check fails", ZelkCommunicationError::invalidReply, std::nullopt, "Double addressing error:\nInvalid reply"},
      {"the change fails", false, ZelkCommunicationError::busShorted, "Failed to change address:\nBus shorted"},
      {"the worker ended", false, ZelkCommunicationError::disconnected, "Failed to change address:\nDisconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Modal modal;
    modal.pickStation("07");
    modal.apply();
    EXPECT_EQ(modal.modal->statusMessage(), "Checking for double addressing");
    EXPECT_TRUE(modal.modal->isBusy());
    EXPECT_TRUE(modal.modal->picker()->stationField()->isDisabledField());
    ASSERT_EQ(modal.fake.asked.size(), 1u);
    // Just the station was edited, so the question must carry the unchanged group 0 along with
    // station 7.
    EXPECT_EQ(modal.fake.asked[0].groupAddress, 0);
    EXPECT_EQ(modal.fake.asked[0].stationAddress, 7);
    modal.fake.answerExists(*c.exists);
    if (c.modify) {
      EXPECT_EQ(modal.modal->statusMessage(), "Changing address");
      ASSERT_EQ(modal.fake.modifies.size(), 1u);
      EXPECT_EQ(modal.fake.modifies[0].station, 7);
      modal.fake.modifies[0].done(*c.modify);
      // The id is reported even though the change failed.
      EXPECT_EQ(modal.moved, std::vector{modal.id});
    }
    EXPECT_EQ(modal.modal->statusMessage(), c.message);
    EXPECT_EQ(modal.modal->statusColor(), appTheme().error);
    // A failure keeps the dialog open so that its message can be read and another address tried.
    EXPECT_EQ(modal.closed, 0);
    // The loop variable refers to the array element itself, so the subtraction gives its index, 0
    // to 3, for the file name.
    testing::saveScreenshot(modal.window, QString("change_address_failure_%1").arg(&c - cases));
  }
}

// The refusal holds for as long as the address stays the same. Choosing 08 resets the status, and
// a return to 07 may then be applied again, since the earlier answer is not remembered.
TEST(ChangeAddress, AfterADoubleAddressApplyWaitsForAnotherAddress) {
  Modal modal;
  modal.pickStation("07");
  modal.apply();
  modal.fake.answerExists(true);
  EXPECT_FALSE(modal.modal->canApply());
  modal.pickStation("08");
  EXPECT_EQ(modal.modal->status(), ChangeAddressStatus::unsubmitted);
  EXPECT_EQ(modal.modal->statusMessage(), "");
  modal.pickStation("07");
  EXPECT_TRUE(modal.modal->canApply());
}

TEST(ChangeAddress, SuccessClosesThenMovesTheFocusOn) {
  Modal modal;
  modal.pickStation("07");
  modal.apply();
  modal.fake.answerExists(false);
  // For the change itself nullopt means success: there is no error to report.
  modal.fake.modifies[0].done(std::nullopt);
  EXPECT_EQ(modal.moved, std::vector{modal.id});
  EXPECT_EQ(modal.closed, 1);
  EXPECT_EQ(modal.done, 1);
}

// A change already sent cannot be taken back by closing the dialog, so its result must still reach
// moved. Done must stay silent, because the user has left the sequence.
TEST(ChangeAddress, EscapeWhileBusyClosesAndTheMoveStillArrives) {
  Modal modal;
  modal.pickStation("07");
  modal.apply();
  modal.fake.answerExists(false);
  ASSERT_TRUE(modal.modal->isBusy());
  // Being busy disables the fields, so possibly nothing has the focus; the key then goes to the
  // dialog itself.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : modal.modal.data(), Qt::Key_Escape);
  EXPECT_EQ(modal.closed, 1);
  // Runs the deferred deletion, so the answer below arrives when the dialog no longer exists.
  testing::flushDeletes();
  ASSERT_TRUE(modal.modal.isNull());
  modal.fake.modifies[0].done(std::nullopt);
  EXPECT_EQ(modal.moved, std::vector{modal.id});
  EXPECT_EQ(modal.done, 0);
}

TEST(ChangeAddress, EnterAppliesOnlyWhenAllowedAndEscapeLeavesAFieldFirst) {
  Modal modal;
  QLineEdit* station = modal.modal->picker()->stationField()->field();
  station->setFocus();
  station->selectAll();
  // 01 is the address the module already has, so Enter must not send a question.
  QTest::keyClicks(station, "01");
  QTest::keyClick(station, Qt::Key_Return);
  EXPECT_TRUE(modal.fake.asked.empty());
  station->setFocus();
  station->selectAll();
  QTest::keyClicks(station, "09");
  // One press is enough: it takes over the typed 09 and applies it, without the field being left
  // first.
  QTest::keyClick(station, Qt::Key_Return);
  ASSERT_EQ(modal.fake.asked.size(), 1u);
  EXPECT_EQ(modal.fake.asked[0].stationAddress, 9);

  Modal other;
  QLineEdit* group = other.modal->picker()->groupField()->field();
  ASSERT_TRUE(group->hasFocus());
  // The first Escape just leaves the field; the second, sent to whatever has the focus then,
  // closes the dialog.
  QTest::keyClick(group, Qt::Key_Escape);
  EXPECT_EQ(other.closed, 0);
  QCoreApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(other.closed, 1);
}

// With the group fixed, the initial focus goes to the station field, the one that can still be
// edited.
TEST(ChangeAddress, GroupLockedWhenTheTypeTakesNoGroupAddress) {
  Modal modal(false);
  EXPECT_TRUE(modal.modal->picker()->groupField()->isDisabledField());
  EXPECT_TRUE(modal.modal->picker()->stationField()->field()->hasFocus());
}

// In the table: F2 opens the modal under the row; a change that succeeds
// closes it and selects the next row, where F2 opens it again.
TEST(ChangeAddress, InTheTableSuccessFocusesTheNextRow) {
  // Lends its operations, state and settings to the dialog opened in the table; its own dialog
  // takes no part.
  Modal services;
  testing::ModuleTableFixture fixture;
  fixture.offers.modifyAddress = true;
  // Set before the table is built from fixture.inputs(). The table's next function is passed as
  // done, so a successful change moves the selection on, and closing goes through the table's
  // modal controller.
  fixture.onModify = [&](const SearchResultId& id, RowModalController<SearchResultId>& modals,
                         std::function<void()> next) {
    modals.openModal(new ChangeAddress(services.fake.operations(), &services.state, &services.settings,
                                       {.currentGroup = 0, .currentStation = 1, .groupChangeable = true,
                                        .moved = [](const SearchResultId&) {}, .done = next,
                                        .close = modals.closeModalCallback(), .resultId = id}),
                     id);
  };
  fixture.add();
  fixture.add();
  QWidget window;
  window.resize(900, 300);
  auto* table = new testing::FakeTable(&fixture.rows, &fixture.widths, fixture.inputs(), &window);
  table->setGeometry(window.rect());
  window.show();
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  ModuleRow* first = table->rowOf(fixture.order[0]);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_F2);
  ASSERT_TRUE(first->isModalOpen());
  // Null if the open modal is of another class, which the assertion after it catches.
  auto* modal = qobject_cast<ChangeAddress*>(table->modalController().modal());
  ASSERT_NE(modal, nullptr);
  testing::saveScreenshot(window, "change_address_under_row");
  QLineEdit* station = modal->picker()->stationField()->field();
  station->setFocus();
  station->selectAll();
  QTest::keyClicks(station, "07");
  QTest::keyClick(station, Qt::Key_Return);
  services.fake.answerExists(false);
  services.fake.modifies.back().done(std::nullopt);
  // Lets the deferred deletion finish before the rows are asked about modal and focus.
  testing::flushDeletes();
  EXPECT_FALSE(first->isModalOpen());
  ModuleRow* second = table->rowOf(fixture.order[1]);
  EXPECT_TRUE(second->hasFocus());
  // F2 works without a click in between, so a run of modules can be readdressed from the keyboard
  // alone.
  QTest::keyClick(second, Qt::Key_F2);
  EXPECT_TRUE(second->isModalOpen());
}

}  // namespace
}  // namespace smoke_manager
