#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/settings_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/accessibility.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/number_picker.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

// Both ends are included, so range(1, 63) gives 63 numbers; a last below first gives an empty
// list.
std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// An owner as the screens are: it takes what the field reports unless it
// refuses it, and redraws the field with the value it then holds.
class Owner {
 public:
  // An onChanged given here has no effect, because withReport puts its own in its place.
  explicit Owner(TypeableSingleNumberPicker::Config config) : config_(std::move(config)) {}

  // Built on first use and without a parent; adding it to the window's layout is what gives it an
  // owner. The picker outlives an Owner declared in a test body, and its callback points back
  // here, so a test must take the focus off this picker before it ends: a focused field reports
  // once more while the window goes.
  TypeableSingleNumberPicker* picker() {
    if (!picker_) picker_ = new TypeableSingleNumberPicker(withReport());
    return picker_;
  }
  // Accepts everything by default; a test replaces it to play a screen that refuses some values.
  std::function<bool(std::optional<int>)> takes = [](std::optional<int>) { return true; };
  // Filled before takes is asked, so refused values appear here too.
  std::vector<std::optional<int>> reports;
  std::optional<int> holds() const { return config_.selectedNumber; }

 private:
  // Each call builds a fresh copy of config_ with the callback attached, so the picker always
  // receives the value held at that moment.
  TypeableSingleNumberPicker::Config withReport() {
    TypeableSingleNumberPicker::Config config = config_;
    // Captures this, so an Owner must stay at one address once its picker exists.
    config.onChanged = [this](std::optional<int> value) {
      reports.push_back(value);
      if (!takes(value)) return;
      // Must come before the redraw, since withReport copies config_; the other way round the
      // picker would be redrawn with the old number.
      config_.selectedNumber = value;
      // The redraw runs inside the picker's own report, as it does when a screen answers a change
      // at once. A refused value returns earlier and causes no redraw.
      picker_->setConfig(withReport());
    };
    return config;
  }

  TypeableSingleNumberPicker::Config config_;
  TypeableSingleNumberPicker* picker_ = nullptr;
};

class PickerTest : public ::testing::Test {
 protected:
  // The line edit has no parent until showWindow adds it to the column, so each test has to call
  // showWindow.
  PickerTest() {
    window.resize(700, 500);
    column = new QVBoxLayout(&window);
    other = new QLineEdit;
    other->setObjectName("other");
  }
  // Called after the pickers are added, which puts the plain line edit below them, where it can
  // take the focus from a picker.
  void showWindow() {
    column->addWidget(other);
    column->addStretch();
    // A holder takes the focus first, so that activating the window hands
    // none to a field. (Not the window itself: a click on a tile would pass
    // the focus up to it.)
    auto* holder = new QWidget(&window);
    // Click focus alone keeps the holder out of the Tab order, so a Tab key sent to a field cannot
    // land on it.
    holder->setFocusPolicy(Qt::ClickFocus);
    holder->setFocus();
    window.show();
    // Widgets have keyboard focus only in the active window, so without this the hasFocus checks
    // would fail.
    QApplication::setActiveWindow(&window);
  }
  TypeableSingleNumberPicker* addPicker(TypeableSingleNumberPicker::Config config) {
    auto* picker = new TypeableSingleNumberPicker(std::move(config));
    column->addWidget(picker);
    return picker;
  }
  TypeableSingleNumberPicker* addOwnedPicker(Owner& owner) {
    column->addWidget(owner.picker());
    return owner.picker();
  }
  // Sets the focus with a mouse reason but sends no click, then lets posted events run before the
  // caller looks at the field.
  void focus(TypeableSingleNumberPicker* picker) {
    picker->field()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
  }

  // Declared before the window: a focused field reports once more while the
  // window goes.
  std::vector<std::optional<int>> reports;
  int enters = 0;
  // Collects into the fixture's list. Tests that pass it to several fields get all their reports
  // mixed in one sequence.
  NumberReport report = [this](std::optional<int> value) { reports.push_back(value); };
  QWidget window;
  QVBoxLayout* column;
  QLineEdit* other;
};

TEST_F(PickerTest, TypedNumberIsShownWithTwoDigitsAndReportedWhenLeaving) {
  Owner owner({.numbers = range(1, 63), .selectedNumber = 5});
  auto* picker = addOwnedPicker(owner);
  auto& reports = owner.reports;
  showWindow();
  EXPECT_EQ(picker->text(), "05");
  focus(picker);
  ASSERT_NE(picker->openGrid(), nullptr);
  // The old text is selected on focus, which is why the 7 typed below replaces 05 instead of being
  // added to it.
  EXPECT_EQ(picker->field()->selectedText(), "05");
  testing::saveScreenshot(window, "number_picker_grid");
  QTest::keyClicks(picker->field(), "7");
  // Typing alone reports nothing; the number goes out when the field is left.
  EXPECT_TRUE(reports.empty());
  // A click beside the grid only takes the focus away.
  QTest::mouseClick(picker->openGrid(), Qt::LeftButton, {}, QPoint(650, 450));
  EXPECT_FALSE(picker->field()->hasFocus());
  EXPECT_EQ(picker->text(), "07");
  EXPECT_EQ(reports, (std::vector<std::optional<int>>{7}));
  EXPECT_EQ(picker->openGrid(), nullptr);
  EXPECT_FALSE(picker->showsError());
}

// No owner redraws this picker, so the field stays empty and focused to the end. Its last report,
// sent while the window goes, lands in the fixture's list.
TEST_F(PickerTest, EnterOnAnEmptyFieldShakesKeepsTheFocusAndStillReports) {
  auto* picker = addPicker({.numbers = range(1, 63), .selectedNumber = 5, .onChanged = report,
                            .onEnterPressed = [this] { ++enters; }});
  showWindow();
  focus(picker);
  // The first Backspace removes the selected 05 as a whole; the second finds the field already
  // empty.
  QTest::keyClick(picker->field(), Qt::Key_Backspace);
  QTest::keyClick(picker->field(), Qt::Key_Backspace);
  QTest::keyClick(picker->field(), Qt::Key_Return);
  EXPECT_TRUE(picker->isShaking());
  EXPECT_TRUE(picker->showsError());
  EXPECT_TRUE(picker->field()->hasFocus());
  // Enter reports the missing number as nullopt exactly once, and the Enter callback runs although
  // the value is in error.
  EXPECT_EQ(reports, (std::vector<std::optional<int>>{std::nullopt}));
  EXPECT_EQ(enters, 1);
  testing::saveScreenshot(window, "number_picker_error");
}

// Escape does not cancel: the typed 12 replaces the selected 05, is reported and stays.
TEST_F(PickerTest, EscapeLeavesWithTheTypedNumber) {
  Owner owner({.numbers = range(1, 63), .selectedNumber = 5});
  auto* picker = addOwnedPicker(owner);
  auto& reports = owner.reports;
  showWindow();
  focus(picker);
  QTest::keyClicks(picker->field(), "12");
  QTest::keyClick(picker->field(), Qt::Key_Escape);
  EXPECT_FALSE(picker->field()->hasFocus());
  EXPECT_EQ(picker->text(), "12");
  EXPECT_EQ(reports, (std::vector<std::optional<int>>{12}));
}

TEST_F(PickerTest, DisabledTilesIgnoreClicksAndATileClickSetsReportsAndMovesOn) {
  Owner owner({.numbers = range(1, 20), .disabledNumbers = {4}, .selectedNumber = 1, .jumpToNext = true});
  auto* first = addOwnedPicker(owner);
  auto& reports = owner.reports;
  // The empty callback matters: a picker without onChanged is disabled and could not take the
  // focus that the first one passes on.
  auto* second = addPicker({.numbers = range(1, 20), .selectedNumber = 2, .onChanged = [](std::optional<int>) {}});
  showWindow();
  focus(first);
  QWidget* disabled = first->tile(4);
  // A disabled number still has a tile, whereas a number that is not offered has none and gives
  // null.
  ASSERT_NE(disabled, nullptr);
  QTest::mouseClick(disabled, Qt::LeftButton);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(first->text(), "01");
  QTest::mouseClick(first->tile(9), Qt::LeftButton);
  testing::flushDeletes();
  // One click gives two reports of 9: one for the tile and one as the field loses the focus to the
  // next picker.
  EXPECT_EQ(reports, (std::vector<std::optional<int>>{9, 9}));
  EXPECT_EQ(first->text(), "09");
  EXPECT_TRUE(second->field()->hasFocus());
  EXPECT_NE(second->openGrid(), nullptr);
}

// What counts is whether the owner's value differs from its previous one, not whether it differs
// from the text. With 1 typed, a redraw with 5 again leaves the 1 alone, while a redraw with 3
// replaces it by 03 and selects it.
TEST_F(PickerTest, AnOwnerRedrawKeepsTypedDigitsUnlessItsValueChanged) {
  auto* picker = addPicker({.numbers = range(1, 63), .selectedNumber = 5, .onChanged = report});
  showWindow();
  focus(picker);
  QTest::keyClicks(picker->field(), "1");
  picker->setConfig({.numbers = range(1, 63), .selectedNumber = 5, .onChanged = report});
  EXPECT_EQ(picker->text(), "1");
  picker->setConfig({.numbers = range(1, 63), .selectedNumber = 3, .onChanged = report});
  EXPECT_EQ(picker->text(), "03");
  EXPECT_EQ(picker->field()->selectedText(), "03");
}

// Typed key by key, a number the owner refuses is reported when the field
// is left, and then the field shows what the owner holds, also when no
// redraw of the owner follows.
TEST_F(PickerTest, ARefusedNumberGivesWayToTheOwnersOnceTheFieldIsLeft) {
  // Each case starts from a held 0, and reported is the last value the owner must have heard
  // before the field falls back to 00.
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::optional<int> reported;
  } const cases[] = {
      {"not offered, by Tab", {Qt::Key_0, Qt::Key_5, Qt::Key_Tab}, 5},
      {"disabled, by Escape", {Qt::Key_6, Qt::Key_Escape}, 6},
      {"emptied, by Tab", {Qt::Key_Backspace, Qt::Key_Tab}, std::nullopt},
      {"refused though valid, by Enter", {Qt::Key_6, Qt::Key_2, Qt::Key_Return}, 62},
  };
  // Held by pointer because the vector grows: moving an Owner would leave its picker's callback
  // pointing at the old address.
  std::vector<std::unique_ptr<Owner>> owners;
  std::vector<TypeableSingleNumberPicker*> pickers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Covers three kinds of refusal: 5 is not in the list, 6 is listed but disabled, and 62 is
    // valid for the picker but turned down by takes.
    owners.push_back(std::make_unique<Owner>(TypeableSingleNumberPicker::Config{
        .numbers = {0, 6, 61, 62, 63}, .disabledNumbers = {6}, .selectedNumber = 0}));
    // The addressing screen's rule: a group it does not address is ignored.
    owners.back()->takes = [](std::optional<int> group) { return group == 0 || group == 61 || group == 63; };
    pickers.push_back(addOwnedPicker(*owners.back()));
  }
  showWindow();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TypeableSingleNumberPicker* picker = pickers[i];
    focus(picker);
    ASSERT_TRUE(picker->field()->hasFocus());
    for (const int key : c.keys) QTest::keyClick(picker->field(), static_cast<Qt::Key>(key));
    QCoreApplication::processEvents();
    // Tab and Escape leave the field by themselves; where a key leaves the focus in place, the
    // line edit takes it, so every case ends with the field left.
    if (picker->field()->hasFocus()) other->setFocus();
    ASSERT_FALSE(owners[i]->reports.empty());
    // Only the last report is compared, since leaving the field may repeat an earlier one.
    EXPECT_EQ(owners[i]->reports.back(), c.reported);
    EXPECT_EQ(owners[i]->holds(), std::optional<int>(0));
    EXPECT_EQ(picker->text(), "00");
    EXPECT_FALSE(picker->showsError());
    EXPECT_FALSE(picker->hasError());
  }
}

// Three empty fields side by side: one without a callback, which is disabled and shows no error;
// one that holds its error back until it has been focused and left; and one that shows it at once.
TEST_F(PickerTest, ADisabledFieldNeverErrsNorOpens) {
  auto* picker = addPicker({.numbers = range(1, 63), .selectedNumber = std::nullopt});
  auto* hidden = addPicker({.numbers = range(1, 63), .selectedNumber = std::nullopt, .onChanged = report,
                            .hideInitialError = true});
  auto* shown = addPicker({.numbers = range(1, 63), .selectedNumber = std::nullopt, .onChanged = report});
  showWindow();
  EXPECT_FALSE(picker->showsError());
  EXPECT_EQ(picker->field()->focusPolicy(), Qt::NoFocus);
  // Qt's setFocus does not consult the focus policy, so this tries to get past NoFocus; the grid
  // must stay closed even then.
  picker->field()->setFocus();
  EXPECT_EQ(picker->openGrid(), nullptr);
  EXPECT_FALSE(hidden->showsError());
  EXPECT_TRUE(shown->showsError());
  focus(hidden);
  other->setFocus();
  EXPECT_TRUE(hidden->showsError());
}

// Assistive technology reads the field as a text field, invalid exactly
// while it shows its error, and hears when that changes.
TEST_F(PickerTest, AFieldInErrorIsReadAsInvalid) {
  auto* picker = addPicker({.numbers = range(1, 63), .selectedNumber = 5, .onChanged = report});
  picker->field()->setAccessibleName("Station");
  showWindow();
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(picker->field());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role(), QAccessible::EditableText);
  EXPECT_EQ(field->text(QAccessible::Name), "Station");
  EXPECT_EQ(field->text(QAccessible::Value), "05");
  ASSERT_NE(field->textInterface(), nullptr);
  EXPECT_EQ(field->textInterface()->text(0, field->textInterface()->characterCount()), "05");
  EXPECT_TRUE(field->state().editable);
  EXPECT_FALSE(field->state().invalid);

  // Started after the first checks, so it holds only events caused by the input that follows.
  testing::AccessibleEventLog events;
  focus(picker);
  QTest::keyClick(picker->field(), Qt::Key_Backspace);
  QTest::keyClick(picker->field(), Qt::Key_Backspace);
  QTest::keyClick(picker->field(), Qt::Key_Return);
  ASSERT_TRUE(picker->showsError());
  EXPECT_TRUE(field->state().invalid);
  // Comparing the whole list demands exactly one state change, from the field itself, over the
  // focus, both Backspaces and Return.
  EXPECT_EQ(events.targetsOf(QAccessible::StateChanged), std::vector<QAccessibleInterface*>{field});

  events.clear();
  // The error goes as soon as a valid number is typed, without leaving the field, and that is
  // announced once as well.
  QTest::keyClicks(picker->field(), "7");
  EXPECT_FALSE(picker->showsError());
  EXPECT_FALSE(field->state().invalid);
  EXPECT_EQ(events.targetsOf(QAccessible::StateChanged), std::vector<QAccessibleInterface*>{field});

  // A field whose error is not shown yet is not invalid.
  auto* fresh = addPicker({.numbers = range(1, 63), .onChanged = report, .hideInitialError = true});
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(fresh->field())->state().invalid);
}

// The folder is declared first so that it is removed only after the settings and this store
// pointer are gone. A new folder per test means no settings carry over from one to the next.
class AddressPickerTest : public PickerTest {
 protected:
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
};

TEST_F(AddressPickerTest, GroupsFollowTheLegacySettingAndColonJumpsToTheStation) {
  auto* picker = new AddressPicker(&settings, {.group = 0, .station = 1, .onGroupChanged = report,
                                               .onStationChanged = [](std::optional<int>) {}});
  column->addWidget(picker);
  showWindow();
  focus(picker->groupField());
  for (const int group : {0, 61, 62, 63}) EXPECT_NE(picker->groupField()->tile(group), nullptr) << group;
  // With the initial settings only 0, 61, 62 and 63 of the groups checked here have tiles, so the
  // 5 typed next is an error and Return keeps the focus.
  EXPECT_EQ(picker->groupField()->tile(5), nullptr);
  QTest::keyClicks(picker->groupField()->field(), "5");
  QTest::keyClick(picker->groupField()->field(), Qt::Key_Return);
  EXPECT_TRUE(picker->groupField()->isShaking());
  EXPECT_TRUE(picker->groupField()->field()->hasFocus());

  // Changing the setting makes the 5 already in the field valid with no further key, so the picker
  // has to follow the settings while it is shown.
  settings.setAllGroupsEnabled(true);
  EXPECT_FALSE(picker->groupField()->hasError());
  QTest::keyClick(picker->groupField()->field(), ':');
  EXPECT_TRUE(picker->stationField()->field()->hasFocus());
  EXPECT_EQ(picker->separator()->text(), " : ");
}

TEST_F(AddressPickerTest, ANonEditableGroupIsGreyUnfocusableAndExplains) {
  testing::FakeClock clock;
  // Both callbacks are given, so only groupEditable locks the group; the station stays usable.
  auto* picker = new AddressPicker(&settings, {.group = 0, .station = 1, .onGroupChanged = report,
                                               .onStationChanged = report, .groupEditable = false});
  // Without callbacks the whole picker is disabled, which gives the grey separator to compare
  // with.
  auto* silent = new AddressPicker(&settings, {.group = 0, .station = 1});
  column->addWidget(picker);
  column->addWidget(silent);
  showWindow();
  EXPECT_EQ(picker->groupField()->field()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(picker->stationField()->field()->focusPolicy(), Qt::StrongFocus);
  testing::hoverAt(picker->groupField()->field(), {5, 5});
  // The tooltip delay runs on the fake clock, so no real time is spent waiting.
  clock.advance(Milliseconds(300));
  ASSERT_TRUE(picker->groupTooltip()->isShown());
  EXPECT_NE(picker->separator()->color(), disabledGrey);
  EXPECT_EQ(silent->separator()->color(), disabledGrey);
}

TEST_F(AddressPickerTest, RangeEndCannotLieBeforeTheStart) {
  // All four callbacks feed one list, which is why it is cleared before a step whose own report is
  // to be read.
  auto* range_picker = new AddressRangePicker(&settings, {.startGroup = 61, .startStation = 10, .endGroup = 61,
                                                          .endStation = 20,
                                                          .onStartGroupChanged = report,
                                                          .onStartStationChanged = report,
                                                          .onEndGroupChanged = report,
                                                          .onEndStationChanged = report});
  column->addWidget(range_picker);
  showWindow();
  EXPECT_EQ(range_picker->startLabel()->text(), "Start Address");
  EXPECT_EQ(range_picker->endLabel()->text(), "End Address");
  EXPECT_EQ(range_picker->separator()->text(), "  -  ");
  focus(range_picker->end()->groupField());
  QTest::mouseClick(range_picker->end()->groupField()->tile(0), Qt::LeftButton);
  EXPECT_TRUE(reports.empty());  // group 00 is below the start group
  focus(range_picker->end()->stationField());
  reports.clear();  // the group field reported its 61 as it lost the focus
  testing::saveScreenshot(window, "address_range_station_grid");
  // With both groups at 61 the end station may not be below 10: tile 9 does nothing, while tile 10
  // is accepted, so the limit itself is allowed.
  QTest::mouseClick(range_picker->end()->stationField()->tile(9), Qt::LeftButton);
  EXPECT_TRUE(reports.empty());
  QTest::mouseClick(range_picker->end()->stationField()->tile(10), Qt::LeftButton);
  // Only the first report is read, because losing the focus afterwards can add more.
  EXPECT_EQ(reports.front(), std::optional<int>(10));

  // Without a start station the station limit goes.
  range_picker->setConfig({.startGroup = 61, .startStation = std::nullopt, .endGroup = 61, .endStation = 20,
                           .onStartGroupChanged = report, .onStartStationChanged = report,
                           .onEndGroupChanged = report, .onEndStationChanged = report});
  focus(range_picker->end()->stationField());
  // Drops what the earlier click and the focus change reported, so that the front entry is the one
  // from tile 3.
  reports.clear();
  QTest::mouseClick(range_picker->end()->stationField()->tile(3), Qt::LeftButton);
  EXPECT_EQ(reports.front(), std::optional<int>(3));

  // Disabling both ends turns the separator grey as well, not just the labels.
  range_picker->setConfig({.startGroup = 61, .startStation = 10, .endGroup = 61, .endStation = 20,
                           .startDisabled = true, .endDisabled = true});
  EXPECT_EQ(range_picker->startLabel()->color(), disabledGrey);
  EXPECT_EQ(range_picker->separator()->color(), disabledGrey);
}

}  // namespace
}  // namespace smoke_manager
