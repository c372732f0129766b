/*
 * Drives a row prefix through a source and a set of capabilities that the tests control, then
 * reads back the picture, text, tooltip and cancel it settles on. A change in the source or the
 * offers is followed by refresh() before the result is read. Presses on the prefix end up as names
 * in a shared call list, which shows the cancel that ran. The pictures come from a single cache
 * for the whole process, so a film's position can outlast the prefix that showed it, and the last
 * test checks when such a film is dropped.
 */
#include "widgets/module_table/row_prefix.hpp"

#include <QLabel>
#include <QMovie>
#include <QTest>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "ui/ui_support/module_table_fixture.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

namespace pictures = module_table_pictures;
using zelk_client::KnownDeviceType;

// A source whose indicator readings the test sets.
class PrefixSource final : public RowSource {
 public:
  // With these defaults there is nothing to indicate and the prefix makes no choice, so each test
  // sets only what it is about.
  bool dffOpen = false;
  bool identifying = false;
  std::optional<FunctionTestStatus> functionTest;
  std::optional<ZelkDeviceType> type;

  // The cell values and times stay empty because no test here varies them. buildCapabilities()
  // gives null as well: the prefix under test gets its capabilities straight from the struct
  // below.
  CellValue cellValue(TextColumn) const override { return ValidCellContent{}; }
  std::optional<TimePoint> cellChangeTime(TextColumn) const override { return std::nullopt; }
  StatusBitCellValue statusBitValue(PrimaryStatusBit) const override { return std::optional<bool>{}; }
  bool isDffOpen() const override { return dffOpen; }
  bool isIdentifyingModule() const override { return identifying; }
  std::optional<FunctionTestStatus> functionTestStatus() const override { return functionTest; }
  std::optional<TimePoint> statusUpdateTime() const override { return std::nullopt; }
  bool isStatusUpdating() const override { return false; }
  std::optional<ZelkDeviceType> deviceType() const override { return type; }
  std::optional<TimePoint> highlightTime() const override { return std::nullopt; }
  std::unique_ptr<ModuleCapabilities> buildCapabilities(std::function<void()>) const override { return nullptr; }
};

struct Prefix {
  // Without offers there is nothing to cancel. The call list can be passed on here because it is
  // declared, and so initialised, before the capabilities.
  explicit Prefix(testing::FakeCapabilities::Offers offers = {})
      : capabilities(offers, calls, {}) {
    window.resize(60, 30);
    // The window is the parent and deletes the prefix; the struct keeps a plain pointer. The
    // window is declared after the source and the capabilities, so it is destroyed before them and
    // the prefix never outlives what it points to.
    prefix = new RowPrefix(&source, &capabilities, &window);
    prefix->setGeometry(0, 0, rowPrefixWidth, rowHeight);
    window.show();
  }
  PrefixSource source;
  std::shared_ptr<std::vector<QString>> calls = std::make_shared<std::vector<QString>>();
  testing::FakeCapabilities capabilities;
  QWidget window;
  RowPrefix* prefix;
};

TEST(RowPrefix, PictureAndTextInOrderOfPrecedence) {
  const auto ft = [](FunctionTestStatus status) { return std::optional(status); };
  // The first two rows set several indicators at once to fix the order: an open settings window
  // beats a blink, and a blink beats a running test. Of the types tried, GZ6 has a blink picture
  // of its own, while GZ4 and an unknown type share another.
  struct Case {
    const char* name;
    bool dff;
    bool identifying;
    std::optional<FunctionTestStatus> test;
    std::optional<ZelkDeviceType> type;
    QString picture;
    QString text;
  } const cases[] = {
      {"settings window wins over a blink", true, true, ft(FunctionTestStatus::isRunning), KnownDeviceType::gz6,
       pictures::dff, "Status / advanced settings is open"},
      {"blink of a GZ6", false, true, ft(FunctionTestStatus::isRunning), KnownDeviceType::gz6, pictures::identifyGz6,
       "Module running identification blink"},
      {"blink of another type", false, true, std::nullopt, KnownDeviceType::gz4, pictures::identifyGz5,
       "Module running identification blink"},
      {"blink of an unknown type", false, true, std::nullopt, std::nullopt, pictures::identifyGz5,
       "Module running identification blink"},
      {"test running", false, false, ft(FunctionTestStatus::isRunning), std::nullopt, pictures::functionTest,
       "Function testing has been requested.\nThis may take a minute or two\u2026"},
      {"test succeeded", false, false, ft(FunctionTestStatus::wasSuccessful), std::nullopt,
       pictures::functionTestSuccess, "Function testing succeeded"},
      {"test failed", false, false, ft(FunctionTestStatus::wasUnsuccessful), std::nullopt, pictures::functionTestFail,
       "Function testing failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new prefix for each row, so that no remembered test status carries over from the row
    // before.
    Prefix prefix;
    prefix.source.dffOpen = c.dff;
    prefix.source.identifying = c.identifying;
    prefix.source.functionTest = c.test;
    prefix.source.type = c.type;
    prefix.prefix->refresh(false);
    ASSERT_TRUE(prefix.prefix->choice().has_value());
    EXPECT_EQ(prefix.prefix->choice()->picture, c.picture);
    EXPECT_EQ(prefix.prefix->choice()->text, c.text);
    // These prefixes were made without offers, so even an open settings window has no cancel.
    EXPECT_FALSE(prefix.prefix->choice()->cancel.has_value());
    // Every picture is there to be drawn.
    if (c.picture.endsWith(".gif")) {
      EXPECT_TRUE(PictureCache::instance().movie(c.picture)->isValid());
    } else {
      EXPECT_FALSE(PictureCache::instance().image(c.picture).isNull());
    }
  }
  Prefix empty;
  EXPECT_FALSE(empty.prefix->choice().has_value());
  // The overlay picture is not part of any choice above and is checked by itself.
  EXPECT_FALSE(PictureCache::instance().image(pictures::cancelOverlay).isNull());
}

TEST(RowPrefix, CancelOnHoverRunsTheOfferedCancel) {
  testing::FakeClock fakeClock;
  struct Case {
    // Each row offers one cancel only. The blink is on in both, so the first row also shows that
    // the open settings window decides which cancel is used: with both indicators set it must be
    // closeDff.
    const char* name;
    bool dff;
    testing::FakeCapabilities::Offers offers;
    QString cancelText;
    QString call;
  } const cases[] = {
      {"close the settings window", true, {.closeDff = true}, "Close status / advanced settings", "closeDff"},
      {"stop the blink", false, {.stopIdentifying = true}, "Stop identification blink", "stopIdentifying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prefix prefix(c.offers);
    prefix.source.dffOpen = c.dff;
    prefix.source.identifying = true;
    prefix.prefix->refresh(false);
    // The cancel is expected as soon as the pointer is inside, before any tooltip delay has
    // passed.
    testing::enter(prefix.prefix);
    EXPECT_TRUE(prefix.prefix->showsCancel());
    testing::hoverAt(prefix.prefix, {10, 10}, QEvent::HoverEnter);
    // The fake clock moves 310 ms between two hover events at the same point, so the tooltip's
    // delay passes without real waiting. The tooltip is checked only after the second event.
    fakeClock.advance(std::chrono::milliseconds{310});
    testing::hoverAt(prefix.prefix, {10, 10});
    ASSERT_NE(prefix.prefix->tooltip(), nullptr);
    ASSERT_TRUE(prefix.prefix->tooltip()->isShown());
    EXPECT_EQ(prefix.prefix->tooltip()->shownBox()->findChild<QLabel*>()->text(), c.cancelText);
    EXPECT_EQ(prefix.prefix->cursor().shape(), Qt::PointingHandCursor);
    testing::saveScreenshot(prefix.window, QString("row_prefix_cancel_") + c.call);
    QTest::mouseClick(prefix.prefix, Qt::LeftButton, {}, QPoint(14, 12));
    // Comparing the whole list also catches a press that runs the cancel twice or runs the other
    // one too.
    EXPECT_EQ(*prefix.calls, std::vector<QString>{c.call});
  }
  // Without a cancel the press does nothing and the tooltip names the state.
  Prefix without;
  without.source.dffOpen = true;
  without.prefix->refresh(false);
  testing::enter(without.prefix);
  EXPECT_FALSE(without.prefix->showsCancel());
  QTest::mouseClick(without.prefix, Qt::LeftButton, {}, QPoint(14, 12));
  EXPECT_TRUE(without.calls->empty());
  // The cancel follows the capabilities.
  without.capabilities.setOffers({.closeDff = true});
  without.prefix->refresh(true);
  EXPECT_TRUE(without.prefix->showsCancel());
}

TEST(RowPrefix, ResultAnimationStartsAgainFromItsFirstFrame) {
  Prefix prefix;
  // The test goes through the running state first, because the change from running to a result is
  // the step that must not drop the result's film.
  prefix.source.functionTest = FunctionTestStatus::isRunning;
  prefix.prefix->refresh(false);
  prefix.source.functionTest = FunctionTestStatus::wasSuccessful;
  prefix.prefix->refresh(false);
  // Nothing was remembered but the running test: nothing is dropped.
  QMovie* success = PictureCache::instance().movie(pictures::functionTestSuccess);
  // The last frame marks this film: if the cache kept it, the next result would go on from here
  // instead of from frame 0.
  success->jumpToFrame(success->frameCount() - 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(PictureCache::instance().holds(pictures::functionTestSuccess));
  prefix.prefix->refresh(true);
  // A repeated refresh with the same result keeps it remembered.
  EXPECT_EQ(prefix.prefix->rememberedStatus(), FunctionTestStatus::wasSuccessful);

  // The result ends: after the frame its animation leaves the cache.
  prefix.source.functionTest.reset();
  prefix.prefix->refresh(false);
  EXPECT_FALSE(prefix.prefix->choice().has_value());
  EXPECT_TRUE(PictureCache::instance().holds(pictures::functionTestSuccess));
  // Until this pass the film is still in the cache. Afterwards the pointer taken above must not be
  // used, which is why the last check asks the cache again.
  QCoreApplication::processEvents();
  EXPECT_FALSE(PictureCache::instance().holds(pictures::functionTestSuccess));
  EXPECT_EQ(prefix.prefix->rememberedStatus(), std::nullopt);
  prefix.source.functionTest = FunctionTestStatus::wasSuccessful;
  prefix.prefix->refresh(false);
  // Frame 0 shows that the second result got a newly loaded film, as the old one stood on its last
  // frame.
  EXPECT_EQ(PictureCache::instance().movie(pictures::functionTestSuccess)->currentFrameNumber(), 0);
}

}  // namespace
}  // namespace smoke_manager
