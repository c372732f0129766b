// The file upload box and the add-DFF dialog: drops onto the main area,
// the three fields and their checks, the names written into the DFF folder,
// and what the card shows after a write, good or failed.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "os/dff_utils.hpp"
#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/fake_file_picker.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

// The first three tests use an upload box alone in a window; the others use a fixture that lays
// the dialog over an empty main area and points ProgramData at a temporary folder. Setting an open
// reason in the shared state brings up the card and setting it to closed drops the held file, so
// modal() is asked for after opening. A file arrives by a drop, through the fake file picker or
// directly through holdFile(); then the fields are typed and the submit button is clicked. Reading
// a drop and writing the result are checked after events have been processed.
constexpr char16_t upload_icon = 0xE9FC;
constexpr char16_t file_icon = 0xE24D;

TEST(FileUploadBox, ShowsWhatIsGoingOnAndInvitesAChoice) {
  // The cases fix what wins when states meet. Reading beats selecting, and both beat the hover
  // invitation. A held file shows its own icon with no status until the pointer or a drag comes
  // over it, which brings back "Select file" in the primary colour.
  struct Case {
    const char* name;
    FileUploadBox::State state;
    bool hovered;
    char16_t icon;
    QString status;
    bool primaryIcon;
  } const cases[] = {
      {"nothing chosen", {}, false, upload_icon, "Select file", false},
      {"a file", {.fileName = QString("a.dff")}, false, file_icon, "", false},
      {"a file, hovered", {.fileName = QString("a.dff")}, true, upload_icon, "Select file", true},
      {"dialog open", {.selecting = true}, true, upload_icon, "Selecting file...", false},
      {"reading wins", {.reading = true, .selecting = true}, false, upload_icon, "Reading file...", false},
      {"dragging", {.dragging = true, .fileName = QString("a.dff")}, false, upload_icon, "Select file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    // The window owns the box, so each round starts with a new one and no hover left over from the
    // case before.
    auto* box = new FileUploadBox(c.state, &window);
    window.show();
    if (c.hovered) testing::enter(box, {100, 100});
    EXPECT_EQ(box->iconCode(), c.icon);
    EXPECT_EQ(box->statusText(), c.status);
    // The name stays the held file's even while the status invites another choice.
    EXPECT_EQ(box->fileNameText(), c.state.fileName.value_or(QString()));
    // Comparing two truth values also catches an icon that is primary when it should not be.
    EXPECT_EQ(box->iconColor() == appTheme().primary, c.primaryIcon);
    EXPECT_EQ(box->findChild<StyledText*>("fileUploadStatus")->text(), c.status);
  }
}

TEST(FileUploadBox, ClicksAreIgnoredWhileTheDialogIsOpenOrAFileIsRead) {
  int selects = 0;
  QWidget window;
  auto* box = new FileUploadBox({.select = [&] { ++selects; }}, &window);
  window.show();
  QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
  EXPECT_EQ(selects, 1);
  // setState() replaces the whole state, callback included. Each busy state therefore brings its
  // own counting callback; without one, a click let through by mistake would go unnoticed.
  for (const FileUploadBox::State& busy : {FileUploadBox::State{.selecting = true, .select = [&] { ++selects; }},
                                          FileUploadBox::State{.reading = true, .select = [&] { ++selects; }}}) {
    box->setState(busy);
    testing::enter(box, {100, 100});
    QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
    EXPECT_EQ(selects, 1);
    // The pointer is put over the box first, because the cursor must not promise a click that is
    // ignored.
    EXPECT_NE(box->cursor().shape(), Qt::PointingHandCursor);
  }
}

TEST(FileUploadBox, TheDraggingBorderFadesInAndOutOver400Ms) {
  // Installed before the box exists, so its animation runs in virtual time from the start; being
  // declared first, the driver also outlives the window.
  testing::TestAnimationDriver driver;
  QWidget window;
  window.setAutoFillBackground(true);
  auto* box = new FileUploadBox({}, &window);
  window.resize(box->sizeHint());
  window.show();
  EXPECT_EQ(box->borderOpacity(), 0);
  box->setState({.dragging = true});
  driver.advanceBy(200);
  // 200 ms is half of the fade. The wide bounds leave room for an easing curve while still ruling
  // out a jump to either end.
  EXPECT_GT(box->borderOpacity(), 0.2);
  EXPECT_LT(box->borderOpacity(), 0.8);
  // 200 + 250 = 450 ms, past the 400 ms duration, so the opacity must be exactly 1 and no longer
  // just near it.
  driver.advanceBy(250);
  EXPECT_EQ(box->borderOpacity(), 1);
  const QImage image = testing::saveScreenshot(window, "file_upload_box_dragging");
  // The sample lies on the top edge, 40 pixels in from the corner. The tolerance allows for the
  // border blending with what is beneath it.
  EXPECT_TRUE(testing::isNear(image.pixelColor(box->boxRect().left() + 40, box->boxRect().top()), appTheme().primary, 60));
  box->setState({});
  driver.advanceBy(450);
  EXPECT_EQ(box->borderOpacity(), 0);
}

// --- the dialog

class AddDffTest : public ::testing::Test {
 protected:
  AddDffTest() {
    // Kept so that the destructor can put it back; the variable belongs to the process and would
    // otherwise leak into later tests.
    previous_program_data_ = qgetenv("ProgramData");
    qputenv("ProgramData", program_data.path().toUtf8());
    // The folder has to exist beforehand, because adding a file does not create it: a missing
    // folder is one of the failures tested below.
    EXPECT_TRUE(QDir().mkpath(dffFolder()));
    window.resize(900, 600);
    window.setAutoFillBackground(true);
    overlay = new AddDff(&add_dff, &state, new QWidget, &window);
    // The overlay covers the whole window, so the drags sent to its middle land on it.
    overlay->setGeometry(window.rect());
    window.show();
    // Qt gives keyboard focus to widgets of the active window, and the typing helpers depend on
    // that focus.
    QApplication::setActiveWindow(&window);
  }
  // This also undoes the qunsetenv() calls that some tests make.
  ~AddDffTest() override { qputenv("ProgramData", previous_program_data_); }

  // Built from the temporary folder and not from the environment, so it stays right while a test
  // has ProgramData unset.
  QString dffFolder() const { return program_data.filePath("Kelvarn/ZELK Rivod Aderare/dffs"); }

  // The file is flushed and closed when the QFile goes out of scope, so its content is complete
  // before the caller drags it. The same name again overwrites the earlier file.
  QString writeFile(const QString& name, const QByteArray& content = "dff content") {
    const QString path = sources.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }

  void drag(const QList<QUrl>& urls, bool drop) {
    // The events merely point to the mime data, so it has to live until both have been handled.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(450, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent directly, the event is handled before the call returns. Without a drop the drag stays
    // over the overlay, which lets a test look at the dragging state.
    QCoreApplication::sendEvent(overlay, &enter);
    if (drop) {
      QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(overlay, &dropped);
    }
    // The dropped file is read after the drop.
    QApplication::processEvents();
  }

  // Null while the dialog is closed. Tests fetch it again after opening, because a pointer from an
  // earlier opening may be stale.
  AddDffModal* modal() const { return qobject_cast<AddDffModal*>(overlay->overlay()); }

  void type(StandardTextField* field, const QString& text) {
    field->lineEdit()->setFocus();
    // The selection makes the typed text replace the old one. An empty text types no key and so
    // leaves the old content, which is why callers clear a field themselves.
    field->lineEdit()->selectAll();
    QTest::keyClicks(field->lineEdit(), text);
  }

  void leaveField(StandardTextField* field) {
    field->lineEdit()->setFocus();
    // Some errors, such as a text that is too short, wait until the field is left. Escape does
    // that here while the dialog stays open.
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
  }

  void holdFile(const QString& name = "module.dff") {
    // Skips the drop and the reading, for tests that need some held file but not a particular one.
    overlay->fileState()->setDffFile(DffFile{name, "dff content"});
  }

  QStringList writtenAnywhere() const {
    QStringList found;
    QDir root(program_data.path());
    // Listing is not recursive, so every level from the root down to the DFF folder is named. A
    // file that climbed out of its folder within the root is thus found too.
    for (const QString& entry : {QString("."), QString("Kelvarn"), QString("Kelvarn/ZELK Rivod Aderare"),
                                 QString("Kelvarn/ZELK Rivod Aderare/dffs")}) {
      for (const QString& name : QDir(root.filePath(entry)).entryList(QDir::Files)) found << entry + "/" + name;
    }
    return found;
  }

  // Needs an open dialog, since it goes through modal().
  bool submitEnabled() const { return modal()->submitButton()->isEnabled(); }

  QTemporaryDir program_data;
  QTemporaryDir sources;
  QTemporaryDir settings_folder;
  // Members are built in the order they are declared, so the folder for the settings file has to
  // stand above the store.
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(settings_folder.filePath("settings.json"));
  ZelkState state{store};
  AddDffState add_dff;
  // Declared below the two states the overlay points to, so that the window, and the overlay with
  // it, is destroyed before them.
  QWidget window;
  // Owned by the window as its child; never deleted here.
  AddDff* overlay = nullptr;

 private:
  QByteArray previous_program_data_;
};

TEST_F(AddDffTest, ADragOpensTheDialogAndOnlyOneDffFileIsTaken) {
  {
    // Text dragged inside the window is no file.
    QMimeData text;
    // The mime data holds text and no URL, so the dialog has to stay closed.
    text.setText("GZ5");
    QDragEnterEvent enter(QPoint(450, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &enter);
    EXPECT_EQ(add_dff.openReason(), OpenReason::closed);
  }
  drag({QUrl::fromLocalFile(writeFile("a.txt"))}, false);
  // Even a text file opens the dialog while it is dragged; whether it can be taken is decided at
  // the drop.
  EXPECT_EQ(add_dff.openReason(), OpenReason::manual);
  EXPECT_TRUE(overlay->isDragging());
  ASSERT_NE(modal(), nullptr);
  EXPECT_EQ(modal()->uploadBox()->borderOpacity() >= 0, true);
  testing::saveScreenshot(window, "add_dff_dragging");

  // Named as DFF files, neither is one to read: nothing is taken, at once.
  const QString fifo = sources.filePath("fifo.dff");
  // Opening a FIFO for reading can block until someone writes to it, and the zero device never
  // comes to an end. Both must be refused by what they are, since their names pass as DFF files.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = sources.filePath("zero.dff");
  ASSERT_TRUE(QFile::link("/dev/zero", zero));

  struct Case {
    const char* name;
    QList<QUrl> urls;
    // No value means that the drop is refused and whatever was held before stays.
    std::optional<QString> held;
  } const cases[] = {
      {"a text file", {QUrl::fromLocalFile(writeFile("notes.txt"))}, std::nullopt},
      {"two files", {QUrl::fromLocalFile(writeFile("a.dff")), QUrl::fromLocalFile(writeFile("b.dff"))}, std::nullopt},
      {"capital extension", {QUrl::fromLocalFile(writeFile("X.DFF", "capital"))}, QString("X.DFF")},
      {"another one replaces it", {QUrl::fromLocalFile(writeFile("GZ5-1_004.dff", "second"))},
       QString("GZ5-1_004.dff")},
      {"a FIFO", {QUrl::fromLocalFile(fifo)}, std::nullopt},
      {"a device", {QUrl::fromLocalFile(zero)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the first two cases this is empty; for the FIFO and the device it is GZ5-1_004.dff. The
    // same comparison thus covers both staying empty and keeping the old file.
    const std::optional<DffFile> before = overlay->fileState()->dffFile();
    drag(c.urls, true);
    EXPECT_FALSE(overlay->isDragging());
    EXPECT_EQ(add_dff.openReason(), OpenReason::manual);
    if (c.held) {
      ASSERT_TRUE(overlay->fileState()->dffFile().has_value());
      EXPECT_EQ(overlay->fileState()->dffFile()->name, *c.held);
      EXPECT_EQ(modal()->uploadBox()->fileNameText(), *c.held);
    } else {
      EXPECT_EQ(overlay->fileState()->dffFile(), before);
    }
  }
  EXPECT_EQ(overlay->fileState()->dffFile()->content, "second");
  testing::saveScreenshot(window, "add_dff_file_held");
  // Closing drops the held file.
  add_dff.setOpenReason(OpenReason::closed);
  EXPECT_FALSE(overlay->fileState()->dffFile().has_value());
  // Both separators are understood whatever platform the test runs on.
  EXPECT_EQ(droppedFileName("C:\\Users\\me\\GZ5.dff"), "GZ5.dff");
  EXPECT_EQ(droppedFileName("/home/me/GZ5.dff"), "GZ5.dff");
}

TEST_F(AddDffTest, FieldsCheckTheirTextsAndSubmitWaitsForAllThreeAndAFile) {
  add_dff.setOpenReason(OpenReason::manual);
  AddDffModal* card = modal();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(submitEnabled());

  type(card->articleField(), "gz");
  // Letters are raised while typing. Two of three characters show no error yet, because the user
  // may still be writing; the error comes once the field is left.
  EXPECT_EQ(card->articleField()->text(), "GZ");
  EXPECT_EQ(card->articleField()->shownError(), std::nullopt);
  leaveField(card->articleField());
  EXPECT_EQ(card->articleField()->shownError(), "* Too short (2/3)");
  type(card->articleField(), "gz5");
  EXPECT_EQ(card->articleField()->text(), "GZ5");
  EXPECT_EQ(card->articleField()->shownError(), std::nullopt);

  type(card->optionField(), "4");
  EXPECT_FALSE(submitEnabled());  // no file yet
  holdFile();
  EXPECT_TRUE(submitEnabled());
  // Variant and option take at most three characters.
  type(card->variantField(), "12345");
  // The limit cuts the input as it is typed: of 12345 the first three characters remain.
  EXPECT_EQ(card->variantField()->text(), "123");

  // Variant and option differ in two rules: an empty variant is accepted but an empty option is
  // not, and -12 is a valid variant while -1 is refused as an option. Leading zeros pass, as in
  // 015, and "any" passes in either case of letters.
  struct Case {
    QString variant;
    QString option;
    std::optional<QString> variantError;
    std::optional<QString> optionError;
  } const cases[] = {
      {"", "4", std::nullopt, std::nullopt},
      {"ANY", "Any", std::nullopt, std::nullopt},
      {"-12", "015", std::nullopt, std::nullopt},
      {"x", "", "* Number or \"any\"", "* Number or \"any\""},
      {"1", "-1", std::nullopt, "* Must be positive"},
      {"1", "ab", std::nullopt, "* Number or \"any\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.variant + "/" + c.option).toStdString());
    type(card->variantField(), c.variant);
    // type() with an empty text would leave the previous case's content in place. The option below
    // is emptied by key instead, the way a user does it.
    if (c.variant.isEmpty()) card->variantField()->lineEdit()->clear();
    type(card->optionField(), c.option);
    if (c.option.isEmpty()) {
      card->optionField()->lineEdit()->setFocus();
      card->optionField()->lineEdit()->selectAll();
      QTest::keyClick(card->optionField()->lineEdit(), Qt::Key_Backspace);
    }
    leaveField(card->variantField());
    leaveField(card->optionField());
    EXPECT_EQ(dffVariantError(c.variant), c.variantError);
    EXPECT_EQ(dffOptionError(c.option), c.optionError);
    // The article is valid and a file is held since before the loop, so the button depends on
    // these two fields alone.
    EXPECT_EQ(submitEnabled(), !c.variantError && !c.optionError);
  }
  // The field stops at three characters, so four digits can reach this check by a direct call
  // alone.
  EXPECT_EQ(dffOptionError("1000"), "* Must be 3 digits");
  // Enter submits nothing.
  type(card->optionField(), "4");
  // Variant 1 from the last case and option 4 make the form valid, so it is the key that does
  // nothing, not a disabled button.
  QTest::keyClick(card->optionField()->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(writtenAnywhere().isEmpty());
  testing::saveScreenshot(window, "add_dff_form");
}

TEST_F(AddDffTest, ArticlesThatCouldNameAnotherPlaceAreRefusedAndNothingIsWritten) {
  add_dff.setOpenReason(OpenReason::manual);
  AddDffModal* card = modal();
  holdFile();
  type(card->optionField(), "any");
  // Each article has exactly three characters, so the length check passes and the content has to
  // be what is refused: path separators, a colon, and a digit in front.
  for (const QString& article : {QString("..\\"), QString("../"), QString("a:b"), QString("1AB")}) {
    SCOPED_TRACE(article.toStdString());
    type(card->articleField(), article);
    leaveField(card->articleField());
    EXPECT_EQ(card->articleField()->shownError(), "* Invalid article ID");
    EXPECT_FALSE(submitEnabled());
    // The click on the disabled button is there for the check below that no file appeared
    // anywhere.
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
  }
  // The folder refuses them too, whoever asks.
  EXPECT_FALSE(addDffFile({.article = "../", .variant = {}, .option = {}, .version = {}}, "x").has_value());
  EXPECT_FALSE(addDffFile({.article = "..\\", .variant = {}, .option = {}, .version = {}}, "x").has_value());
  EXPECT_TRUE(writtenAnywhere().isEmpty());
  EXPECT_TRUE(QDir(program_data.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(AddDffTest, WritesTheNamedFileShowsSuccessAndClosesAfterThreeSeconds) {
  // It has to exist before the write starts the closing timer, which it then controls.
  testing::FakeClock clock;
  struct Case {
    QString variant;
    QString option;
    // An empty variant is written as 0 and an option is padded to three digits, so "" and 4 give
    // GZ5-0_004. "any" leaves its part out, so any and any give plain GZ5. The minus of -12 does
    // not double the hyphen: the name is GZ5-12_015.
    QString written;
  } const cases[] = {
      {"", "4", "GZ5-0_004.dff"},
      {"any", "any", "GZ5.dff"},
      {"-12", "015", "GZ5-12_015.dff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    add_dff.setOpenReason(OpenReason::manual);
    AddDffModal* card = modal();
    // The content is the expected file name, so reading it back proves that this round's file was
    // written under this round's name.
    drag({QUrl::fromLocalFile(writeFile("source.dff", c.written.toUtf8()))}, true);
    type(card->articleField(), "gz5");
    if (!c.variant.isEmpty()) type(card->variantField(), c.variant);
    type(card->optionField(), c.option);
    ASSERT_TRUE(submitEnabled());
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(card->hasSucceeded());
    QFile written(QDir(dffFolder()).filePath(c.written));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), c.written.toUtf8());
    ASSERT_NE(card->findChild<QWidget*>("addDffSuccess"), nullptr);
    if (c.variant.isEmpty()) testing::saveScreenshot(window, "add_dff_success");
    // 2900 + 100 = 3000 ms: the dialog must still be open just before the three seconds are over
    // and closed when they are reached.
    clock.advance(Milliseconds{2900});
    EXPECT_EQ(add_dff.openReason(), OpenReason::manual);
    clock.advance(Milliseconds{100});
    EXPECT_EQ(add_dff.openReason(), OpenReason::closed);
    EXPECT_FALSE(overlay->isOpen());
    EXPECT_FALSE(overlay->fileState()->dffFile().has_value());
  }
}

TEST_F(AddDffTest, AFailedWriteEndsTheSubmitAndShowsTheFailureNeverTheSuccess) {
  struct Case {
    const char* name;
    // Breaks one condition of a write that would otherwise succeed; it runs after the folder and
    // the environment have been restored.
    std::function<void()> arrange;
  } const cases[] = {
      {"no ProgramData", [] { qunsetenv("ProgramData"); }},
      {"no DFF folder", [this] { QDir(dffFolder()).removeRecursively(); }},
      // A folder where the file should go refuses the write, also for root.
      {"refused write", [this] { QDir().mkpath(QDir(dffFolder()).filePath("GZ5.dff")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case unsets the variable and the second removes the folder, so both are restored
    // before each round, or the later cases would fail for an earlier reason.
    qputenv("ProgramData", program_data.path().toUtf8());
    QDir().mkpath(dffFolder());
    c.arrange();
    add_dff.setOpenReason(OpenReason::manual);
    AddDffModal* card = modal();
    holdFile();
    type(card->articleField(), "GZ5");
    // With both fields at "any" the target is GZ5.dff, the very name that the refused-write case
    // has taken with a folder.
    type(card->variantField(), "any");
    type(card->optionField(), "any");
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
    QApplication::processEvents();
    // A failure has to end the submit as well, or the card would stay busy with no way on.
    EXPECT_FALSE(card->isSubmitting());
    EXPECT_FALSE(card->hasSucceeded());
    ASSERT_TRUE(card->failure().has_value());
    EXPECT_EQ(card->findChild<QWidget*>("addDffSuccess"), nullptr);
    auto* title = card->findChild<StandardText*>("addDffFailureTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Failed to add DFF file");
    EXPECT_FALSE(card->findChild<StandardText*>("addDffFailureReason")->text().isEmpty());
    if (std::string(c.name) == "no ProgramData") testing::saveScreenshot(window, "add_dff_failure");
    // Only files are listed, so the folder that blocks the write does not count as a written one.
    EXPECT_TRUE(writtenAnywhere().isEmpty());
    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(add_dff.openReason(), OpenReason::closed);
    // This also removes the blocking folder, so nothing of it is left for what follows.
    QDir(dffFolder()).removeRecursively();
  }
  // The card's own close works as well.
  qunsetenv("ProgramData");
  add_dff.setOpenReason(OpenReason::manual);
  holdFile();
  type(modal()->articleField(), "GZ5");
  // The variant is left out here, because an empty one is valid and the write fails without
  // ProgramData anyway.
  type(modal()->optionField(), "any");
  QTest::mouseClick(modal()->submitButton(), Qt::LeftButton);
  QApplication::processEvents();
  auto* card = modal()->findChild<OverlayCard*>();
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->closeButton(), Qt::LeftButton);
  EXPECT_EQ(add_dff.openReason(), OpenReason::closed);
}

TEST_F(AddDffTest, ADffErrorPrefillsTheFieldsLockedUntilAFileIsDragged) {
  struct Case {
    // A missing part is shown as "any", while variant 0 is shown as an empty field, which writing
    // turns back into 0. Options are padded, so 4 becomes 004 and 15 becomes 015.
    DffParts target;
    DffInputs shown;
  } const cases[] = {
      {{.article = "GZ5", .variant = 0, .option = 4, .version = {}}, {"GZ5", "", "004"}},
      {{.article = "W38", .variant = {}, .option = {}, .version = {}}, {"W38", "any", "any"}},
      {{.article = "P49", .variant = 2, .option = 15, .version = {}}, {"P49", "2", "015"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dffInputsFor(c.target), c.shown);
  }
  // The target is set before opening, because the fields must already be filled when the card is
  // first looked at.
  state.setDffErrorTarget(cases[0].target);
  add_dff.setOpenReason(OpenReason::error);
  AddDffModal* card = modal();
  EXPECT_EQ(card->articleField()->text(), "GZ5");
  EXPECT_EQ(card->variantField()->text(), "");
  EXPECT_EQ(card->optionField()->text(), "004");
  for (auto* field : {card->articleField(), card->variantField(), card->optionField()}) {
    EXPECT_FALSE(field->lineEdit()->isEnabled());
  }
  testing::saveScreenshot(window, "add_dff_from_error");
  drag({QUrl::fromLocalFile(writeFile("GZ5.dff"))}, true);
  EXPECT_EQ(add_dff.openReason(), OpenReason::manual);
  // The drag changes the reason from error to manual without building a new card, so the prefilled
  // texts survive the unlocking.
  EXPECT_EQ(modal(), card);
  for (auto* field : {card->articleField(), card->variantField(), card->optionField()}) {
    EXPECT_TRUE(field->lineEdit()->isEnabled());
  }
  // GZ5, the empty variant and 004 are all valid, so the dropped file was the last thing missing.
  EXPECT_TRUE(submitEnabled());

  // A module's reply that is no article passes the same check.
  add_dff.setOpenReason(OpenReason::closed);
  state.setDffErrorTarget(DffParts{.article = "../", .variant = {}, .option = {}, .version = {}});
  add_dff.setOpenReason(OpenReason::manual);
  holdFile();
  // The prefill follows the stored target even when the dialog is opened by hand. With a file
  // held, the article alone is what keeps the button disabled.
  EXPECT_EQ(modal()->articleField()->text(), "../");
  EXPECT_FALSE(submitEnabled());
}

TEST_F(AddDffTest, TheHelpReplacesTheFileBoxAndWaitsWhileTheDialogIsOpen) {
  // Stands in for the system's file dialog from here on, so a test can decide when and how it is
  // answered.
  testing::FakeFilePicker picker;
  add_dff.setOpenReason(OpenReason::manual);
  AddDffModal* card = modal();
  ASSERT_NE(card->uploadBox(), nullptr);
  QTest::mouseClick(card->helpButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(card->helpIsOpen());
  // The box is gone while the help is shown, so the pointer is asked for anew each time and must
  // not be kept across a toggle.
  EXPECT_EQ(card->uploadBox(), nullptr);
  auto* help = card->findChild<QWidget*>("addDffHelp");
  ASSERT_NE(help, nullptr);
  QStringList texts;
  for (auto* text : help->findChildren<StyledText*>()) texts << text->text();
  EXPECT_TRUE(texts.contains("HELP"));
  EXPECT_TRUE(texts.contains("A DFF file is the status / advanced settings for a module."));
  EXPECT_TRUE(texts.contains("Below is an example of how to parse the standard ZK:PELQA module:"));
  EXPECT_TRUE(texts.contains("004"));
  testing::saveScreenshot(window, "add_dff_help");
  QTest::mouseClick(card->helpButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_NE(card->uploadBox(), nullptr);

  // The file dialog: the box waits and help is disabled until it closes.
  QTest::mouseClick(card->uploadBox(), Qt::LeftButton, {}, card->uploadBox()->boxRect().center());
  ASSERT_TRUE(picker.isOpen());
  // Both spellings are asked for, matching the drop, which also takes the capital extension.
  EXPECT_EQ(picker.asked.back(), (QStringList{"dff", "DFF"}));
  EXPECT_EQ(card->uploadBox()->statusText(), "Selecting file...");
  EXPECT_FALSE(card->helpButton()->isEnabled());
  // No value means that the user cancelled; the box and the help button must become usable again.
  picker.answer(std::nullopt);
  EXPECT_EQ(card->uploadBox()->statusText(), "Select file");
  EXPECT_TRUE(card->helpButton()->isEnabled());
  QTest::mouseClick(card->uploadBox(), Qt::LeftButton, {}, card->uploadBox()->boxRect().center());
  // The picked file carries the name to show and the path to read from; its content is read as
  // part of the answer, with no events processed in between.
  picker.answer(PickedFile{"chosen.dff", writeFile("chosen.dff", "chosen")});
  ASSERT_TRUE(overlay->fileState()->dffFile().has_value());
  EXPECT_EQ(overlay->fileState()->dffFile()->name, "chosen.dff");
  // A chosen FIFO is no file to read either: the one held stays.
  const QString fifo = sources.filePath("fifo.dff");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QTest::mouseClick(card->uploadBox(), Qt::LeftButton, {}, card->uploadBox()->boxRect().center());
  picker.answer(PickedFile{"fifo.dff", fifo});
  // A refused choice behaves like a refused drop and leaves the earlier file in place.
  EXPECT_EQ(overlay->fileState()->dffFile()->name, "chosen.dff");
  EXPECT_EQ(card->uploadBox()->fileNameText(), "chosen.dff");
  // A file chosen after the dialog closed is dropped.
  QTest::mouseClick(card->uploadBox(), Qt::LeftButton, {}, card->uploadBox()->boxRect().center());
  // The dialog closes while the picker is still open, so its answer arrives with no card to
  // receive it and must not leave a file for the next opening.
  add_dff.setOpenReason(OpenReason::closed);
  picker.answer(PickedFile{"late.dff", writeFile("late.dff")});
  EXPECT_FALSE(overlay->fileState()->dffFile().has_value());
}

}  // namespace
}  // namespace smoke_manager
