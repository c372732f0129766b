// What assistive technology reads of the running app, through the
// interfaces Qt hands a screen reader or desktop automation: the window,
// the module table as a table of rows and cells after a search against the
// fake bus, and a role and a name for every control of every screen and
// dialog.
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "screens/search/search_screen.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_config_state.hpp"
#include "styles/context_menu.hpp"
#include "ui/ui_support/accessibility.hpp"
#include "ui/ui_support/fake_studio_app.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/walkthrough_steps.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/search/search_results.hpp"
#include "widgets/settings.hpp"
#include "widgets/setup/connection_form.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::ModelCentral;
using zelk_client::testing::ModelModule;

// Three tests drive the app's window against a simulated bus and read the tree of accessibility
// nodes that starts at that window. The fixture places two modules on the bus before a test body
// runs; show() changes the screen, search() builds on it to bring a search to its end, and find()
// and problems() read whatever is shown at that moment. A screen, menu or dialog therefore has to
// be open before it is looked up, and a connection has to exist before search() is called. The
// last test gathers its findings over all steps and judges them once at the end.
constexpr int wait_limit_ms = testing::FakeStudioApp::waitLimitMs;
// Set in RAM entry 32 of a module, this bit makes the table's Stand By column read "Set"; without
// it the cell reads "Not set".
constexpr std::uint16_t stand_by_bit = 0x0001;

// Roles of what a user reads or acts on; each needs a name.
bool needsName(QAccessible::Role role) {
  // Roles not listed may stay nameless. Table cells are among them, because an empty cell is a
  // valid reading: the MODULE ID cells are empty when no ID is stored.
  switch (role) {
    case QAccessible::Window:
    case QAccessible::Dialog:
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::ListItem:
    case QAccessible::List:
    case QAccessible::ColumnHeader:
    case QAccessible::Table:
    case QAccessible::Row:
    case QAccessible::ProgressBar:
    case QAccessible::StatusBar: return true;
    default: return false;
  }
}

// Our widgets that only frame, decorate or hold a place, and so may be plain
// panes: the info bar's slot (its strip lies beside it), the addressing
// results' holder while there are none.
bool isFrame(const QString& className) {
  // The match is exact and against the name the meta-object reports, so entries need the
  // namespace. A subclass with a meta-object of its own is not covered by its base's entry.
  static const QStringList frames{"smoke_manager::StandardDivider", "smoke_manager::BaseCard",
                                  "smoke_manager::OverlayLayer",    "smoke_manager::UpdateHighlighter",
                                  "smoke_manager::InfoBar",         "smoke_manager::SeqAddrResults"};
  return frames.contains(className);
}

bool hasGlyphCharacter(const QString& text) {
  // This range is Unicode's private use area, where icon fonts keep their glyphs; the upload icon
  // 0xE9FC, for example, would be caught. A QChar is one UTF-16 unit, and surrogates end at
  // 0xDFFF, just below the range, so an emoji in a name does not count as a glyph.
  return std::ranges::any_of(text, [](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF; });
}

class AccessibilityTest : public testing::FakeStudioApp {
 protected:
  // Both modules lie inside the range search() covers. They differ in station and in the stand-by
  // bit alone, so the rows expected later differ in just those two cells.
  AccessibilityTest() {
    api.bus().addModule(ModelModule{.group = 0, .station = 3});
    api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, stand_by_bit}}});
  }

  // Qt keeps the interface in its own cache and owns it, so callers must not delete it.
  QAccessibleInterface* windowInterface() const { return QAccessible::queryAccessibleInterface(window.get()); }

  // The first shown node of the window's tree with that role (and name).
  QAccessibleInterface* find(QAccessible::Role role, const QString& name = {}) const {
    QAccessibleInterface* found = nullptr;
    testing::walkAccessible(windowInterface(), [&](QAccessibleInterface* node, int) {
      // The callback has no return value to stop the walk with, so the null check keeps a later
      // match from replacing the first. An empty name accepts any name, as in the search for the
      // status bar.
      if (found == nullptr && node->role() == role && (name.isEmpty() || node->text(QAccessible::Name) == name)) {
        found = node;
      }
    });
    return found;
  }

  // What a user would miss on the screen shown now: a control without a
  // name, a widget of ours that draws itself with no role, a glyph read out
  // as a character.
  QStringList problems(const QString& where) const {
    QStringList found;
    testing::walkAccessible(windowInterface(), [&](QAccessibleInterface* node, int) {
      const QString name = node->text(QAccessible::Name);
      const QString line = where + QStringLiteral(": ") + testing::describe(node);
      // A name of nothing but spaces counts as missing, since a screen reader would have nothing
      // to say.
      if (needsName(node->role()) && name.trimmed().isEmpty()) found << line + QStringLiteral(" has no name");
      if (hasGlyphCharacter(name)) found << line + QStringLiteral(" reads a glyph");
      const QObject* object = node->object();
      // Client is the role Qt gives a widget that declares none. A node with children is passed
      // over because its children are judged themselves, and a node without a QObject has no class
      // to check. The name and glyph checks stand above this return so that they still apply to
      // such nodes.
      if (object == nullptr || node->childCount() > 0 || node->role() != QAccessible::Client) return;
      const QString type = QString::fromLatin1(object->metaObject()->className());
      // The namespace tells the app's widgets from Qt's own classes, which may stay plain panes.
      if (type.startsWith(QStringLiteral("smoke_manager::")) && !isFrame(type)) {
        found << line + QStringLiteral(" draws itself with no role");
      }
    });
    return found;
  }

  void show(Screen screen) {
    provider->context().navigation->navigateTo(screen);
    QApplication::processEvents();
    // Widgets given to deleteLater() can outlive processEvents(), so deletions get a step of their
    // own. Without it findChild() and the tree walk could still meet the screen just left.
    testing::flushDeletes();
  }

  // Needs a connection. A failed ASSERT leaves just this helper, not the test, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void search() {
    const AppContext& context = provider->context();
    context.searchConfig->setEndGroupAddress(0);
    // With group 0 and station 6 as the end, the search reaches stations 3 and 5 and stops soon
    // after.
    context.searchConfig->setEndStationAddress(6);
    context.controller->setStatusBitMode(StatusBitMode::auto_);
    show(Screen::search);
    auto* screen = window->findChild<SearchScreen*>();
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->searchBar()->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchingStatus() == ProcessStatus::finished; }, wait_limit_ms));
    ASSERT_EQ(state().searchResultsLength(), 2u);
    SearchResults::Table* table = screen->results()->table();
    ASSERT_NE(table, nullptr);
    // The status bits are waited for separately from the end of the search. Without this wait the
    // table could still lack its Stand By column when a test reads it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table->inputs().shownStatusBits.empty(); }, wait_limit_ms));
  }
};

TEST_F(AccessibilityTest, TheWindowAndTheSearchResultsReadAsATableOfTheirCells) {
  QAccessibleInterface* main = windowInterface();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->role(), QAccessible::Window);
  EXPECT_EQ(main->text(QAccessible::Name), "ZELK Rivod Aderare");

  connectTo(QStringLiteral("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(search());
  QAccessibleInterface* table = find(QAccessible::Table, QStringLiteral("Search results"));
  ASSERT_NE(table, nullptr);
  QAccessibleTableInterface* cells = table->tableInterface();
  ASSERT_NE(cells, nullptr);
  ASSERT_EQ(cells->rowCount(), 2);

  QStringList headers;
  for (int column = 0; column < cells->columnCount(); ++column) headers << cells->columnDescription(column);
  // Stand By is the sixth column, so the later reads of that bit use column index 5.
  EXPECT_EQ(headers.join(" | ").toStdString(), "ADDRESS | PRODUCT | WATCHDOG | MODULE ID | FIRE CELL | Stand By");
  // As the rows draw them: no module ID stored, and no configuration read
  // from this central unit to place the modules in fire cells.
  const auto rowTexts = [&](int row) {
    QStringList texts;
    for (int column = 0; column < cells->columnCount(); ++column) {
      QAccessibleInterface* cell = cells->cellAt(row, column);
      // A missing cell turns into a readable mark instead of a null access, and stays distinct
      // from a cell that exists with an empty text.
      texts << (cell != nullptr ? cell->text(QAccessible::Name) : QStringLiteral("<none>"));
    }
    return texts.join(" | ").toStdString();
  };
  // The two spaces between bars are the empty MODULE ID text after joining.
  EXPECT_EQ(rowTexts(0), "00 : 03 | ZK:PELQA/TAVRO | None |  | Unknown | Not set");
  EXPECT_EQ(rowTexts(1), "00 : 05 | ZK:PELQA/TAVRO | None |  | Unknown | Set");

  // Each cell knows its place, its header, and its table.
  QAccessibleInterface* product = cells->cellAt(1, 1);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->role(), QAccessible::Cell);
  EXPECT_EQ(product->parent(), table);
  QAccessibleTableCellInterface* place = product->tableCellInterface();
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->rowIndex(), 1);
  EXPECT_EQ(place->columnIndex(), 1);
  ASSERT_EQ(place->columnHeaderCells().size(), 1);
  EXPECT_EQ(place->columnHeaderCells().front()->text(QAccessible::Name), "PRODUCT");
  // The index is not spelled out, because the table may count other children before its cells;
  // what matters is that looking up the cell and going back gives the same node.
  EXPECT_EQ(table->child(table->indexOfChild(product)), product);
  EXPECT_FALSE(product->rect().isEmpty());

  // A bit the other module sets is read anew from the same cell.
  QAccessibleInterface* bit = cells->cellAt(0, 5);
  // The module is copied, changed and added again under the same address, so the bus then answers
  // with the new bit.
  auto module = *api.bus().module(0, 3);
  module.ram[32] = stand_by_bit;
  api.bus().addModule(module);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each poll moves the fake clock on by a second, so that timed rereads come due while
        // qWaitFor() handles the real events. With the clock standing still the wait could run to
        // its limit.
        clock.advance(Milliseconds{1000});
        return bit->text(QAccessible::Name) == "Set";
      },
      wait_limit_ms));
  // The same interface must still stand for the cell, because a screen reader holds on to it while
  // values change.
  EXPECT_EQ(cells->cellAt(0, 5), bit);

  // A row's menu, opened from its cell as a screen reader does, lists the
  // module's commands by name; choosing one makes the module blink.
  QAccessibleActionInterface* actions = cells->cellAt(1, 0)->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  actions->doAction(QAccessibleActionInterface::showMenuAction());
  // The search starts at the window, so the menu has to appear inside the window's own tree to be
  // found.
  QAccessibleInterface* identify = find(QAccessible::MenuItem, QStringLiteral("Identify (blink lights)"));
  ASSERT_NE(identify, nullptr);
  ASSERT_TRUE(identify->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  identify->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The menu was opened from row 1, which is station 5; comparing IDs shows that the command
  // reached that row's module and not the first one.
  EXPECT_EQ(state().identifyingModule(), state().getSearchResultIdFromAddress({0, 5}));
  QAccessibleInterface* status = find(QAccessible::StatusBar);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(QAccessible::Value), "Running identification blink on module [00 : 05]");
}

TEST_F(AccessibilityTest, TheNamedLinksAndButtonsReadTheirTextsOrTooltips) {
  show(Screen::info);
  QAccessibleInterface* logs = find(QAccessible::Link, QStringLiteral("Open logs folder"));
  ASSERT_NE(logs, nullptr);
  EXPECT_TRUE(logs->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  EXPECT_NE(find(QAccessible::Link, QStringLiteral("License information")), nullptr);

  show(Screen::connect);
  connectTo(QStringLiteral("127.0.0.1"));
  EXPECT_NE(find(QAccessible::Button, QStringLiteral("Change IP-Address")), nullptr);
  EXPECT_NE(find(QAccessible::RadioButton, QStringLiteral("NET")), nullptr);
  QAccessibleInterface* ip = find(QAccessible::EditableText, QStringLiteral("IP Address"));
  ASSERT_NE(ip, nullptr);
  // The label is the name and the content is the value, so a reader can tell what the field is
  // from what it holds.
  EXPECT_EQ(ip->text(QAccessible::Value), "127.0.0.1");

  show(Screen::seqAddr);
  EXPECT_NE(find(QAccessible::Button, QStringLiteral("Previous address")), nullptr);
  EXPECT_NE(find(QAccessible::Button, QStringLiteral("Next address")), nullptr);
  QAccessibleInterface* station = find(QAccessible::EditableText, QStringLiteral("Address station"));
  ASSERT_NE(station, nullptr);
  // Station 1 is read with its leading zero, just as it is drawn.
  EXPECT_EQ(station->text(QAccessible::Value), "01");

  QAccessibleInterface* addressing = find(QAccessible::Button, QStringLiteral("Addressing"));
  ASSERT_NE(addressing, nullptr);
  // The checked state tells a reader which screen is current: after the move to addressing this
  // button has it and Connect does not.
  EXPECT_TRUE(addressing->state().checked);
  EXPECT_FALSE(find(QAccessible::Button, QStringLiteral("Connect"))->state().checked);
}

TEST_F(AccessibilityTest, EveryControlOnEveryScreenAndDialogHasARoleAndAName) {
  const AppContext& context = provider->context();
  QStringList found = problems(QStringLiteral("connect"));
  QTest::mouseClick(form()->serialButton(), Qt::LeftButton);
  found << problems(QStringLiteral("connect, serial"));
  // The form goes back to the network type before connectTo() enters an IP address, because the
  // serial form was opened for the check above.
  QTest::mouseClick(window->findChild<ConnectionTypeButton*>(QStringLiteral("netTypeButton")), Qt::LeftButton);
  connectTo(QStringLiteral("127.0.0.1"));
  found << problems(QStringLiteral("connected"));

  ASSERT_NO_FATAL_FAILURE(search());
  found << problems(QStringLiteral("search results"));
  ModuleRow* row = testing::shownRows(*window).front();
  row->openContextMenu({40, 10});
  found << problems(QStringLiteral("row menu"));
  // The entry's object name ends in its label, so renaming the menu command breaks this lookup.
  QWidget* change = shownContextMenu(row)->findChild<QWidget*>(QStringLiteral("contextMenuEntry_Change address"));
  ASSERT_NE(change, nullptr);
  QTest::mouseClick(change, Qt::LeftButton);
  EXPECT_NE(find(QAccessible::Dialog, QStringLiteral("Change Address")), nullptr);
  found << problems(QStringLiteral("change address"));
  // Escape goes to whichever widget has the focus and ends the dialog before the next screen is
  // checked.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

  show(Screen::seqAddr);
  found << problems(QStringLiteral("addressing"));
  show(Screen::info);
  found << problems(QStringLiteral("information"));
  show(Screen::settings);
  // The advanced settings have to be unfolded first, or their controls would be missing from the
  // tree and go unchecked.
  QTest::mouseClick(window->findChild<SettingsExpandButton*>(), Qt::LeftButton);
  found << problems(QStringLiteral("settings, advanced"));

  // Each dialog is read as one, under its title.
  const auto dialog = [&](const QString& title, const std::function<void()>& open, const std::function<void()>& close) {
    // One dialog is up at a time, so a finding can be told by its title. The lookup is an EXPECT,
    // so that a failure still lets close() run and the next dialog starts from a clean window.
    open();
    QApplication::processEvents();
    EXPECT_NE(find(QAccessible::Dialog, title), nullptr) << title.toStdString();
    found << problems(title);
    close();
    QApplication::processEvents();
  };
  dialog(QStringLiteral("Set watchdog for all damper modules"), [&] { context.setWatchdog->open(*context.controller); },
         [&] { context.setWatchdog->close(); });
  dialog(QStringLiteral("Write CFG"), [&] { context.uploadCfg->open(); }, [&] { context.uploadCfg->close(); });
  dialog(QStringLiteral("Add DFF file to ZELK Rivod Aderare"),
         [&] { context.addDff->setOpenReason(OpenReason::manual); },
         [&] { context.addDff->setOpenReason(OpenReason::closed); });
  dialog(QStringLiteral("Reset smoke detectors"), [&] { context.confirmResetDetectors->open(); },
         [&] { context.confirmResetDetectors->close(); });
  // Findings from all steps are printed together, one per line, so a single run names every
  // control that needs work.
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

}  // namespace
}  // namespace smoke_manager
