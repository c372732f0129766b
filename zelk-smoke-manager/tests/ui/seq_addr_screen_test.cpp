#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QDateTime>
#include <QMovie>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "screens/seq_addr/seq_addr_results.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "widgets/module_table/module_row.hpp"
#include "ui/ui_support/keyboard.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
using Info = SeqAddrInfoStatus;

// The screen over a real state, with actions that change the state as the
// controller does.
class SeqAddrScreenTest : public ::testing::Test {
 protected:
  SeqAddrScreenTest() {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    window.resize(1000, 620);
    window.setAutoFillBackground(true);
    // As the base layout does: no field takes the focus when a screen shows.
    window.setFocusPolicy(Qt::ClickFocus);
  }
  SeqAddrScreen* open() {
    delete screen;
    screen = new SeqAddrScreen({.state = &state,
                                .settings = &settings,
                                .columnWidths = &widths,
                                .actions = {.startSeqAddr =
                                                [this](GroupStation first) {
                                                  starts.push_back(first);
                                                  state.clearSeqAddrResults();
                                                  state.setSeqAddrStatus(ProcessStatus::ongoing);
                                                  state.setSeqAddrAddress(first);
                                                },
                                            .stopSeqAddr = [this] { state.setSeqAddrStatus(ProcessStatus::stopping); },
                                            .setSeqAddrAddress =
                                                [this](GroupStation address) {
                                                  taken.push_back(address);
                                                  state.setSeqAddrAddress(address);
                                                }}},
                               &window);
    screen->setGeometry(window.rect());
    window.show();
    window.setFocus();
    return screen;
  }
  void addressModule(int group, int station) {
    state.addSeqAddrResult(SeqAddrInfo(group, station, ModuleDevice{}, clock.now()));
  }
  QString startTooltipText() {
    testing::hoverAt(screen->startButton(), {20, 10}, QEvent::HoverEnter);
    clock.advance(300ms);
    QWidget* box = screen->startTooltip()->shownBox();
    const QString text = box ? box->findChild<StyledText*>()->text() : QString();
    testing::hoverLeave(screen->startButton());
    return text;
  }
  QString plainInfoText() const {
    QTextDocument document;
    document.setHtml(screen->infoText()->text());
    return document.toPlainText();
  }

  testing::FakeClock clock;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  ZelkState state{store};
  ColumnWidthState widths;
  std::vector<GroupStation> starts;
  std::vector<GroupStation> taken;
  QWidget window;
  SeqAddrScreen* screen = nullptr;
};

TEST_F(SeqAddrScreenTest, ArrowsStepOverTheGroupsNeverOfferedAndStopAtTheEnds) {
  struct Case {
    GroupStation shown;
    std::optional<GroupStation> previous;
    std::optional<GroupStation> next;
  } cases[] = {
      {{61, 1}, GroupStation{0, 59}, GroupStation{61, 2}},
      {{0, 59}, GroupStation{0, 58}, GroupStation{61, 1}},
      {{63, 59}, GroupStation{63, 58}, std::nullopt},
      {{0, 1}, std::nullopt, GroupStation{0, 2}},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shown));
    for (const auto& [button, expected] : {std::pair{screen->previousButton(), c.previous},
                                           std::pair{screen->nextButton(), c.next}}) {
      state.setSeqAddrAddress(c.shown);
      EXPECT_EQ(button->isEnabled(), expected.has_value());
      QTest::mouseClick(button, Qt::LeftButton);
      EXPECT_EQ(state.seqAddrAddress(), expected.value_or(c.shown));
    }
  }
}

TEST_F(SeqAddrScreenTest, TypedAddressesAreTakenOnlyInTheOfferedGroupsAndStations) {
  settings.setAllGroupsEnabled(true);
  open();
  const auto type = [](TypeableSingleNumberPicker* field, const QString& text) {
    field->field()->selectAll();
    QTest::keyClicks(field->field(), text);
    QTest::keyClick(field->field(), Qt::Key_Return);
  };
  type(screen->addressPicker()->groupField(), "5");
  type(screen->addressPicker()->groupField(), "61");
  EXPECT_EQ(state.seqAddrAddress(), (GroupStation{61, 1}));
  type(screen->addressPicker()->stationField(), "60");
  EXPECT_TRUE(screen->addressPicker()->stationField()->hasError());
  type(screen->addressPicker()->stationField(), "7");
  EXPECT_EQ(taken, (std::vector<GroupStation>{{61, 1}, {61, 7}}));
  EXPECT_EQ(state.seqAddrAddress(), (GroupStation{61, 7}));
}

// While a run offers 00:02, group 05 typed key by key is refused: once the
// field is left it shows the group of the address still offered, in no
// error, and the next address the run reaches shows the same.
TEST_F(SeqAddrScreenTest, ARefusedGroupGivesWayToTheOfferedAddressOnceTheFieldIsLeft) {
  open();
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  state.setSeqAddrAddress({0, 2});
  QApplication::setActiveWindow(&window);
  TypeableSingleNumberPicker* group = screen->addressPicker()->groupField();
  group->field()->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
  ASSERT_TRUE(group->field()->hasFocus());
  QTest::keyClick(group->field(), Qt::Key_0);
  QTest::keyClick(group->field(), Qt::Key_5);
  EXPECT_EQ(group->text(), "05");
  QTest::keyClick(group->field(), Qt::Key_Tab);
  EXPECT_FALSE(group->field()->hasFocus());
  EXPECT_EQ(group->text(), "00");
  EXPECT_FALSE(group->showsError());
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(state.seqAddrAddress(), (GroupStation{0, 2}));
  addressModule(0, 2);
  state.setSeqAddrAddress({0, 3});
  EXPECT_EQ(group->text(), "00");
  EXPECT_EQ(screen->addressPicker()->stationField()->text(), "03");
  EXPECT_FALSE(group->showsError());
}

// The bus goes away under the typing and comes back, as when the gateway is
// lost and the app connects again: meanwhile the field takes no input but
// keeps the digit. Once the address can be edited again, a user who stayed
// types on where they stood; one who went on elsewhere has left the field,
// which hands the typed group to the screen.
TEST_F(SeqAddrScreenTest, TypingSurvivesTheAppTurningBusyAndFreeAgain) {
  struct Case {
    const char* name;
    const char* before;
    bool clickElsewhereWhileBusy;
    const char* after;
    GroupStation taken;
  } const cases[] = {
      {"stayed", "6", false, "1", {61, 1}},
      {"went elsewhere", "62", true, "", {62, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taken.clear();
    state.setSeqAddrAddress({0, 1});
    // Made after the window is shown, from the second case on.
    open()->show();
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(700, 20, 100, 24);
    elsewhere->show();
    QApplication::setActiveWindow(&window);
    TypeableSingleNumberPicker* group = screen->addressPicker()->groupField();
    // Clicked into, it selects its number for typing over.
    QTest::mouseClick(group->field(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return group->field()->selectedText() == "00"; }, 5000));
    ASSERT_TRUE(testing::typeAtFocus(QString::fromLatin1(c.before)));

    state.setConnectionStatus(ZelkConnectionStatus::connecting);
    EXPECT_TRUE(group->isDisabledField());
    EXPECT_EQ(group->text(), c.before);
    if (!c.clickElsewhereWhileBusy) testing::saveScreenshot(window, "seq_addr_typing_kept_while_busy");
    if (c.clickElsewhereWhileBusy) QTest::mouseClick(elsewhere, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(taken.empty()) << "nothing is taken while the address cannot be edited";

    state.setConnectionStatus(ZelkConnectionStatus::connected);
    if (c.clickElsewhereWhileBusy) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !taken.empty(); }, 5000));
      EXPECT_TRUE(elsewhere->hasFocus()) << "the focus stays where the user put it";
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return group->field()->hasFocus(); }, 5000));
      EXPECT_EQ(group->text(), c.before);
      ASSERT_TRUE(testing::typeAtFocus(QString::fromLatin1(c.after)));
      ASSERT_TRUE(testing::pressAtFocus(Qt::Key_Return));
    }
    // Heard once or more, as leaving the field after Enter reports again.
    ASSERT_FALSE(taken.empty());
    for (const GroupStation& address : taken) EXPECT_EQ(address, c.taken);
    EXPECT_EQ(state.seqAddrAddress(), c.taken);
    EXPECT_EQ(group->text(), numberPickerText(c.taken.first));
  }
}

TEST_F(SeqAddrScreenTest, ARunShowsItsStartTheAddressedModulesAndTheWaitingInstruction) {
  open();
  EXPECT_EQ(screen->infoStatus(), Info::notAddressing);
  EXPECT_EQ(screen->shownAnimation(), nullptr);
  EXPECT_EQ(plainInfoText(),
            "Choose the desired start address and then press start. Further instructions will follow.");
  testing::saveScreenshot(window, "seq_addr_not_addressing");

  state.setSeqAddrAddress({61, 7});
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  EXPECT_EQ(starts, (std::vector<GroupStation>{{61, 7}}));
  EXPECT_EQ(screen->infoStatus(), Info::addressingStart);
  EXPECT_EQ(screen->shownAnimation()->fileName(), seq_addr_animations::addressingStart);
  EXPECT_EQ(screen->shownAnimation()->currentFrameNumber(), 0);
  EXPECT_EQ(plainInfoText(),
            "All connected modules should blink. Press for 1 second to take address 61:07, or\n3 seconds to also "
            "perform function test.");
  EXPECT_TRUE(screen->infoText()->text().contains("'75Bold'\">61:07<"));
  testing::saveScreenshot(window, "seq_addr_addressing_start");
  clock.advance(3119ms);
  EXPECT_EQ(screen->infoStatus(), Info::addressingStart);
  clock.advance(1ms);
  EXPECT_EQ(screen->infoStatus(), Info::waiting);
  EXPECT_EQ(screen->shownAnimation()->fileName(), seq_addr_animations::waiting);
  testing::saveScreenshot(window, "seq_addr_waiting");

  addressModule(61, 7);
  state.setSeqAddrAddress({61, 8});
  EXPECT_EQ(screen->infoStatus(), Info::moduleAddressed);
  EXPECT_EQ(screen->shownAnimation()->fileName(), seq_addr_animations::moduleAddressed);
  EXPECT_EQ(plainInfoText(), "Module successfully addressed: 61:07");
  EXPECT_TRUE(screen->infoText()->text().contains("'75Bold'\">61:07<"));
  testing::saveScreenshot(window, "seq_addr_module_addressed");
  // A second module while the message shows starts its time again.
  clock.advance(3s);
  addressModule(61, 8);
  EXPECT_EQ(plainInfoText(), "Module successfully addressed: 61:08");
  clock.advance(4319ms);
  EXPECT_EQ(screen->infoStatus(), Info::moduleAddressed);
  clock.advance(1ms);
  EXPECT_EQ(screen->infoStatus(), Info::waiting);
  EXPECT_EQ(plainInfoText(),
            "All connected modules should blink. Press for 1 second to take address 61:08, or\n3 seconds to also "
            "perform function test.");

  // Stop while the success shows: the start text at once, and it stays.
  addressModule(61, 9);
  EXPECT_EQ(screen->infoStatus(), Info::moduleAddressed);
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  EXPECT_EQ(screen->infoStatus(), Info::notAddressing);
  clock.advance(5s);
  EXPECT_EQ(screen->infoStatus(), Info::notAddressing);
}

// While the run cannot reach the bus it offers nothing: the screen says why
// it waits and which address comes next, in place of the instruction to
// press, and gives the instruction back once the bus answers.
TEST_F(SeqAddrScreenTest, ARunThatWaitsForTheBusSaysWhyAndNamesTheNextAddress) {
  const struct {
    ZelkCommunicationError reason;
    const char* text;
  } cases[] = {
      {ZelkCommunicationError::centralUnreachable,
       "Waiting for the bus to answer (Central unreachable). Press no module until it does; the next address is "
       "00:31."},
      {ZelkCommunicationError::zelkServerError,
       "Waiting for zelk-studio to answer again. Press no module until it does; the next address is 00:31."},
  };
  const QString instruction =
      "All connected modules should blink. Press for 1 second to take address 00:31, or\n3 seconds to also perform "
      "function test.";
  open();
  state.setSeqAddrAddress({0, 30});
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  addressModule(0, 30);
  state.setSeqAddrAddress({0, 31});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Said over the success of the module before too, once that has shown.
    state.setSeqAddrWaitingFor(c.reason);
    EXPECT_EQ(plainInfoText(), "Module successfully addressed: 00:30");
    clock.advance(5s);
    EXPECT_EQ(screen->infoStatus(), Info::waiting);
    EXPECT_EQ(plainInfoText(), c.text);
    EXPECT_TRUE(screen->infoText()->text().contains("'75Bold'\">00:31<"));
    EXPECT_EQ(screen->shownAnimation(), nullptr);
    testing::saveScreenshot(window, c.reason == ZelkCommunicationError::centralUnreachable ? "seq_addr_waiting_for_the_bus"
                                                                                     : "seq_addr_waiting_for_studio");
    state.setSeqAddrWaitingFor(std::nullopt);
    EXPECT_EQ(plainInfoText(), instruction);
    ASSERT_NE(screen->shownAnimation(), nullptr);
    EXPECT_EQ(screen->shownAnimation()->fileName(), seq_addr_animations::waiting);
    addressModule(0, 30);
  }
}

TEST_F(SeqAddrScreenTest, StartButtonFollowsTheRunAndWaitsFiveSecondsAfterIt) {
  open();
  StandardTextButton* start = screen->startButton();
  EXPECT_EQ(start->text(), "Start");
  EXPECT_TRUE(start->isEnabled());
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(start->text(), "Stop");
  EXPECT_TRUE(start->isEnabled());
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(start->text(), "Stop");
  EXPECT_FALSE(start->isEnabled());
  state.setSeqAddrStatus(ProcessStatus::finished);
  EXPECT_EQ(start->text(), "Start");
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(startTooltipText(), "You need to wait a few seconds before starting another addressing.");
  clock.advance(4s);
  EXPECT_FALSE(start->isEnabled());
  clock.advance(1s);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(startTooltipText(), "");

  // Opened 2 s after a run: disabled for the 3 s left.
  state.setSeqAddrStatus(ProcessStatus::ongoing);
  state.setSeqAddrStatus(ProcessStatus::finished);
  clock.advance(2s);
  open();
  EXPECT_TRUE(screen->isCoolingDown());
  EXPECT_FALSE(screen->startButton()->isEnabled());
  clock.advance(2999ms);
  EXPECT_FALSE(screen->startButton()->isEnabled());
  clock.advance(1ms);
  EXPECT_TRUE(screen->startButton()->isEnabled());
}

TEST_F(SeqAddrScreenTest, ABlockedBusDisablesStartAndTheAddressUnlessARunIsGoingOn) {
  struct Case {
    const char* name;
    std::function<void()> block;
  } cases[] = {
      {"search", [this] { state.setSearchingStatus(ProcessStatus::ongoing); }},
      {"device window", [this] { state.addDff(DffId::create(), SearchResultId::create()); }},
      {"not connected", [this] { state.setConnectionStatus(ZelkConnectionStatus::notConnected); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.onDisconnect();
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    open();
    c.block();
    EXPECT_EQ(screen->startButton()->text(), "Start");
    EXPECT_FALSE(screen->startButton()->isEnabled());
    EXPECT_FALSE(screen->previousButton()->isEnabled());
    EXPECT_FALSE(screen->nextButton()->isEnabled());
    EXPECT_TRUE(screen->addressPicker()->stationField()->field()->isReadOnly());
    EXPECT_TRUE(screen->addressPicker()->groupField()->field()->isReadOnly());
    EXPECT_EQ(screen->addressCard()->title()->color(), appTheme().primaryContainer);
  }
  // A run blocks too, but its address may move.
  state.setSearchingStatus(ProcessStatus::finished);
  state.setSeqAddrStatus(ProcessStatus::ongoing);
  EXPECT_TRUE(screen->nextButton()->isEnabled());
  EXPECT_FALSE(screen->addressPicker()->stationField()->field()->isReadOnly());
  EXPECT_EQ(screen->addressCard()->title()->color(), appTheme().primary);
}

TEST_F(SeqAddrScreenTest, OpenedDuringARunItWaitsAndAfterARunItReportsNoOldModule) {
  state.setSeqAddrStatus(ProcessStatus::ongoing);
  addressModule(0, 4);
  open();
  EXPECT_EQ(screen->infoStatus(), Info::waiting);
  EXPECT_EQ(screen->shownAnimation()->fileName(), seq_addr_animations::waiting);
  EXPECT_TRUE(plainInfoText().startsWith("All connected modules should blink."));
  state.setSeqAddrAddress({0, 5});
  EXPECT_EQ(screen->infoStatus(), Info::waiting);

  // Back on the screen after the run: a change of the state is no news of
  // the module addressed before.
  state.setSeqAddrStatus(ProcessStatus::finished);
  clock.advance(10s);
  open();
  state.setIsScanningCentralUnitZelkAddr(true);
  EXPECT_EQ(screen->infoStatus(), Info::notAddressing);
}

TEST_F(SeqAddrScreenTest, ResultsListTheModulesOfTheRunFlashingTheNewAndClosingTheRemoved) {
  testing::TestAnimationDriver animations;
  open();
  const auto results = [this] { return screen->findChild<SeqAddrResults*>()->table(); };
  EXPECT_EQ(results(), nullptr);
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  ASSERT_NE(results(), nullptr);
  EXPECT_TRUE(results()->inputs().resultIds.empty());
  EXPECT_EQ(results()->inputs().textColumns,
            (std::vector<TextColumn>{TextColumn::address, TextColumn::product, TextColumn::time}));

  const TimePoint morning{std::chrono::milliseconds(
      QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7), Qt::LocalTime).toMSecsSinceEpoch())};
  state.addSeqAddrResult(
      SeqAddrInfo(61, 7, ModuleDevice{ZelkDeviceType(zelk_client::KnownDeviceType::gz5), {}, {}}, morning));
  state.addSeqAddrResult(SeqAddrInfo(61, 8, ZelkCommunicationError::invalidReply, clock.now()));
  const SeqAddrResultId first = *state.getSeqAddrResultIdFromAddress({61, 7});
  const SeqAddrResultId second = *state.getSeqAddrResultIdFromAddress({61, 8});
  ASSERT_EQ(results()->inputs().resultIds, (std::vector<SeqAddrResultId>{first, second}));
  struct Case {
    SeqAddrResultId id;
    TextColumn column;
    CellValue expected;
  } cases[] = {
      {first, TextColumn::address, ValidCellContent::normal("61 : 07")},
      {first, TextColumn::product, ValidCellContent::product(zelk_client::KnownDeviceType::gz5, {}, {})},
      {first, TextColumn::time, ValidCellContent::normal("09:05:07")},
      {second, TextColumn::product, ZelkCommunicationError::invalidReply},
      {SeqAddrResultId::create(), TextColumn::time,
       ValidCellContent{.text = notApplicableText, .emphasis = CellContentEmphasis::deemphasized}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.column));
    EXPECT_EQ(seqAddrCellValue(state, c.id, c.column), c.expected);
  }
  EXPECT_THROW(seqAddrCellValue(state, first, TextColumn::watchdog), zelk_client::InternalError);
  // Assistive technology reads the same rows under the table's name.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(results());
  EXPECT_EQ(table->text(QAccessible::Name), "Addressed modules");
  ASSERT_EQ(table->tableInterface()->rowCount(), 2);
  EXPECT_EQ(table->tableInterface()->cellAt(0, 2)->text(QAccessible::Name), "09:05:07");
  EXPECT_EQ(table->tableInterface()->cellAt(1, 1)->text(QAccessible::Name), "Invalid module reply");

  // The fresh row flashes from its addressing time and offers no menu.
  ModuleRow* row = results()->rowOf(second);
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->capabilities().canUseContextMenu());
  animations.advanceBy(100);
  EXPECT_LT(row->highlightValue(), 1.0);
  animations.advanceBy(1000);
  EXPECT_EQ(row->highlightValue(), 1.0);
  testing::saveScreenshot(window, "seq_addr_results");

  // A module that stops answering leaves a gap that closes.
  state.removeSeqAddrResult(first);
  ASSERT_NE(results()->dummyRow(), nullptr);
  EXPECT_EQ(results()->dummyIndex(), 0);
  EXPECT_EQ(results()->dummyRow()->currentHeight(), rowHeight);
  animations.advanceBy(1100);
  EXPECT_EQ(results()->dummyRow()->currentHeight(), 0);
}

}  // namespace
}  // namespace smoke_manager
