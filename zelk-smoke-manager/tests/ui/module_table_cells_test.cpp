/*
 * Checks how single cells of the module table turn a value into text, colour and painted marks.
 * The first tests call the look and paint functions directly and compare their results or sample
 * pixels of an offscreen image. The later ones put a row into a real window through ShownRow,
 * since tooltips and flashes need live widgets. Those tests change the fixture's row data, call
 * notify where a shown row has to read it again, and move a fake clock by hand, so the outcome
 * does not hang on real time.
 */
#include "widgets/module_table/table_cells.hpp"

#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/module_table_fixture.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/communication_error_texts.hpp"
#include "zelk/error_texts.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {
namespace {

using std::chrono::milliseconds;
using testing::FakeRow;
using testing::ModuleTableFixture;
using zelk_client::KnownDeviceType;

TEST(ModuleTableCells, TextCellLooks) {
  const QColor grey = QColor::fromRgba(0xFFA9A9A9);
  struct Case {
    const char* name;
    // A CellValue holds either valid content or a communication error. Valid content without a
    // text is what reads "(not read yet)"; a present but empty text stays empty and upright.
    CellValue value;
    QString text;
    QColor colour;
    bool italic;
  } const cases[] = {
      {"not read yet", ValidCellContent{}, "(not read yet)", appTheme().onSurface, true},
      {"not read yet, deemphasized", ValidCellContent{.emphasis = CellContentEmphasis::deemphasized},
       "(not read yet)", grey, true},
      {"empty text", ValidCellContent::normal(QString()), "", appTheme().onSurface, false},
      {"warning", ValidCellContent{.text = "None", .emphasis = CellContentEmphasis::warning}, "None",
       QColor::fromRgba(0xFFFFBF64), false},
      {"n / a", ValidCellContent{.text = notApplicableText, .emphasis = CellContentEmphasis::deemphasized},
       "n\u2009/\u2009a", grey, false},
      // An error is italic in the ordinary colour, not red.
      {"error", ZelkCommunicationError::silent, "Silent Error", appTheme().onSurface, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextCellLook look = textCellLook(c.value);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.color, c.colour);
    EXPECT_EQ(look.italic, c.italic);
  }
}

TEST(ModuleTableCells, ProductContent) {
  // The two numbers are passed on unchanged to the device type's own name functions, so the
  // expected texts are computed from the same source instead of being written out here.
  const ValidCellContent gz5 = ValidCellContent::product(KnownDeviceType::gz5, 1, 15);
  EXPECT_EQ(gz5.text, ZelkDeviceType(KnownDeviceType::gz5).getDisplayName(1, 15));
  EXPECT_EQ(gz5.tooltip, ZelkDeviceType(KnownDeviceType::gz5).getFullArticle(1, 15));
  for (KnownDeviceType io : {KnownDeviceType::w26, KnownDeviceType::w38, KnownDeviceType::w63, KnownDeviceType::w86,
                             KnownDeviceType::w91, KnownDeviceType::gv8, KnownDeviceType::p49}) {
    SCOPED_TRACE(zelk_client::toString(io).toStdString());
    EXPECT_TRUE(ValidCellContent::product(io, {}, {}).text->endsWith(" (I/O)"));
  }
  // This type is the counterexample to the loop above: the suffix belongs to the listed types and
  // is not added to each product.
  EXPECT_FALSE(ValidCellContent::product(KnownDeviceType::gv9, {}, {}).text->endsWith(" (I/O)"));
  const ValidCellContent unknown = ValidCellContent::product(std::nullopt, {}, {});
  EXPECT_EQ(unknown.text, "UNKNOWN");
  // Without a known type there is no article to show, so the tooltip is absent and not an empty
  // string.
  EXPECT_EQ(unknown.tooltip, std::nullopt);
}

TEST(ModuleTableCells, ErrorWordsAndExplanations) {
  EXPECT_EQ(errorInWords(ZelkCommunicationError::busShorted), "Bus shorted");
  EXPECT_EQ(errorInWords(ZelkCommunicationError::unknownCentralZelkAddr), "Unknown central zelk addr");
  EXPECT_EQ(errorInWords(ZelkCommunicationError::silent), "Silent");
  EXPECT_EQ(errorInWords(ZelkCommunicationError::disconnected), "Disconnected");
  EXPECT_TRUE(errorExplanation(ZelkCommunicationError::doubleAddressing)
                  .startsWith("Communication with this ZELK address failed.\nMake sure"));
  EXPECT_EQ(errorExplanation(ZelkCommunicationError::disconnected),
            "ZELK Rivod Aderare is disconnected from the ZELK central unit.");
}

TEST(ModuleTableCells, DotColoursPerBit) {
  const QColor amber = QColor::fromRgba(0xFFFFBF64);
  // The map fixes one colour for each listed bit: error for the alarms, amber for the service
  // request and the damper errors, on-surface for plain states. The previous cable break is a
  // plain state, although the current one is an error.
  const std::map<PrimaryStatusBit, QColor> expected{
      {PrimaryStatusBit::standBy, appTheme().onSurface},        {PrimaryStatusBit::fireState, appTheme().error},
      {PrimaryStatusBit::functionTest, appTheme().onSurface},   {PrimaryStatusBit::sdStandBy, appTheme().onSurface},
      {PrimaryStatusBit::sdSmokeDetected, appTheme().error},    {PrimaryStatusBit::sdCableBreak, appTheme().error},
      {PrimaryStatusBit::sdCableBreakPrev, appTheme().onSurface}, {PrimaryStatusBit::sdServiceRequest, amber},
      {PrimaryStatusBit::overTemperature, appTheme().error},    {PrimaryStatusBit::damper1Open, appTheme().onSurface},
      {PrimaryStatusBit::damper1Closed, appTheme().onSurface},  {PrimaryStatusBit::damper1Error, amber},
      {PrimaryStatusBit::damper2Open, appTheme().onSurface},    {PrimaryStatusBit::damper2Closed, appTheme().onSurface},
      {PrimaryStatusBit::damper2Error, amber},
  };
  for (const auto& [bit, colour] : expected) {
    SCOPED_TRACE(enumName(bit).toStdString());
    EXPECT_EQ(statusBitDotColor(bit), colour);
  }
}

// Paints one status-bit cell on the row background and returns it.
QImage paintBit(const StatusBitCellValue& value, PrimaryStatusBit bit, PositionInTable position) {
  QImage image(statusBitCellWidth, rowHeight, QImage::Format_ARGB32);
  // The image is filled with the row colour first, because the band leaves its rounded corners
  // unpainted and the tests recognise them by this colour.
  image.fill(appTheme().surfaceContainer);
  QPainter painter(&image);
  paintStatusBitCell(painter, image.rect(), rowHeight, value, bit, position, false, 1.0);
  return image;
}

TEST(ModuleTableCells, StatusBitMarks) {
  // The mark sits in the middle of the cell, so the centre pixel tells a filled dot from a ring or
  // an empty band.
  const QPoint centre(statusBitCellWidth / 2, rowHeight / 2);
  const QImage set = paintBit(std::optional<bool>(true), PrimaryStatusBit::fireState, PositionInTable::between);
  EXPECT_TRUE(testing::isNear(set.pixelColor(centre), appTheme().error, 8));
  // An empty optional means the bit has not been read, which is drawn as a ring; a value of false
  // draws no mark at all. Keeping these apart stops an unread bit from looking like a cleared one.
  const QImage ring = paintBit(std::optional<bool>{}, PrimaryStatusBit::fireState, PositionInTable::between);
  // A ring: the rim in on-surface, the middle the band.
  EXPECT_TRUE(testing::anyPixelNear(ring, QRect(centre.x() - 4, centre.y() - 1, 2, 2), appTheme().onSurface, 40));
  EXPECT_TRUE(testing::isNear(ring.pixelColor(centre), statusBitBandColor(), 8));
  const QImage clear = paintBit(std::optional<bool>(false), PrimaryStatusBit::fireState, PositionInTable::between);
  EXPECT_TRUE(testing::isNear(clear.pixelColor(centre), statusBitBandColor(), 4));
  // The 10 by 10 area around the centre covers the place where the ring's rim was found above, so
  // this proves that no ring is drawn for false.
  EXPECT_FALSE(testing::anyPixelNear(clear, QRect(centre.x() - 5, centre.y() - 5, 10, 10), appTheme().onSurface, 40));
  const QImage error = paintBit(ZelkCommunicationError::silent, PrimaryStatusBit::fireState, PositionInTable::between);
  EXPECT_TRUE(testing::anyPixelNear(error, QRect(centre.x() - 6, centre.y() - 6, 12, 12), appTheme().onSurface, 40));
}

TEST(ModuleTableCells, BandShapesFollowThePlaceOfTheRow) {
  struct Case {
    PositionInTable position;
    // The band is inset by 2 pixels at an outer end of the table and runs to the cell's edge where
    // another row follows. For a single row in a 24-pixel cell that leaves 24 - 2 - 2 = 20 pixels,
    // and bands of neighbouring rows join without a seam.
    QRectF band;
    bool topCornerRound;
    bool bottomCornerRound;
  } const cases[] = {
      {PositionInTable::first, {7, 2, 20, 22}, true, false},
      {PositionInTable::between, {7, 0, 20, 24}, false, false},
      {PositionInTable::last, {7, 0, 20, 22}, false, true},
      {PositionInTable::single, {7, 2, 20, 20}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    EXPECT_EQ(statusBitBandRect(QRect(0, 0, statusBitCellWidth, rowHeight), rowHeight, c.position), c.band);
    const QImage image = paintBit(std::optional<bool>(false), PrimaryStatusBit::standBy, c.position);
    const int top = static_cast<int>(c.band.top());
    // QRectF::bottom() is top plus height, one past the last painted pixel row. For the first row
    // that is 2 + 22 = 24, so the pixel to sample is 23.
    const int bottom = static_cast<int>(c.band.bottom()) - 1;
    // A corner pixel of the band's rectangle is background where it is rounded.
    EXPECT_EQ(testing::isNear(image.pixelColor(7, top), appTheme().surfaceContainer, 3), c.topCornerRound);
    EXPECT_EQ(testing::isNear(image.pixelColor(7, bottom), appTheme().surfaceContainer, 3), c.bottomCornerRound);
    // The column 17 is the middle of the band, 7 + 20 / 2, well away from the rounded corners.
    EXPECT_TRUE(testing::isNear(image.pixelColor(17, (top + bottom) / 2), statusBitBandColor(), 3));
  }
}

TEST(ModuleTableCells, BandFadeOnlyInTheSecondAfterAChange) {
  // A time far from the clock's zero point, so that the ages subtracted below still give ordinary
  // positive times.
  const TimePoint now = TimePoint{} + std::chrono::hours{1000};
  EXPECT_EQ(statusBandStart(false, now - milliseconds{400}, now), std::nullopt);
  EXPECT_EQ(statusBandStart(true, std::nullopt, now), std::nullopt);
  // The start value is the part of the one-second fade that has already passed: 400 of 1000 ms
  // gives 0.4. At exactly 1000 ms the fade is over, and a change time in the future gives no fade
  // either.
  EXPECT_NEAR(*statusBandStart(true, now - milliseconds{400}, now), 0.4, 1e-9);
  EXPECT_EQ(statusBandStart(true, now - milliseconds{1000}, now), std::nullopt);
  EXPECT_EQ(statusBandStart(true, now + milliseconds{10}, now), std::nullopt);
  // A lingering column fades away while a new one fades in.
  EXPECT_EQ(bandAlpha(0.25, false), 63);
  // The alpha is cut to a whole number, not rounded: 0.25 * 255 = 63.75 becomes 63 for the new
  // column, and 0.75 * 255 = 191.25 becomes 191 for the lingering one.
  EXPECT_EQ(bandAlpha(0.25, true), 191);
}

TEST(ModuleTableCells, IndicatorSlotAndItsDot) {
  QImage idle(statusIndicatorWidth, rowHeight, QImage::Format_ARGB32);
  idle.fill(Qt::black);
  // QImage shares its pixels between copies until one is painted on, so both images start black
  // and part ways at the first stroke.
  QImage updating = idle;
  {
    // The inner block ends both painters before the pixels are read below.
    QPainter painter(&idle);
    paintStatusIndicator(painter, idle.rect(), false, 1.0);
    QPainter active(&updating);
    paintStatusIndicator(active, updating.rect(), true, 1.0);
  }
  const QPoint dot(statusIndicatorWidth - 17 - 4, rowHeight / 2);
  // With a tolerance of 0 the pixel must be exactly the black fill: an idle indicator leaves the
  // dot's place untouched.
  EXPECT_TRUE(testing::isNear(idle.pixelColor(dot), Qt::black, 0));
  EXPECT_TRUE(testing::isNear(updating.pixelColor(dot), appTheme().primary, 12));
}

// A row in a shown table, with its window, for the cell tests below.
struct ShownRow {
  // The table is handed pointers to the fixture's rows and widths, so the fixture has to outlive
  // this object; the tests declare it first for that reason. Pending events are handled at the end
  // so that the rows are laid out before a test asks for them.
  explicit ShownRow(ModuleTableFixture& fixture, std::vector<TextColumn> columns = {TextColumn::address,
                                                                                     TextColumn::product},
                    std::vector<PrimaryStatusBit> bits = {}) {
    window.resize(900, 200);
    table = new testing::FakeTable(&fixture.rows, &fixture.widths, fixture.inputs(columns, bits), &window);
    table->setGeometry(window.rect());
    window.show();
    QCoreApplication::processEvents();
  }
  // Rows are counted from the top among those that have a widget. An index past the end throws
  // instead of returning null.
  ModuleRow* row(int index = 0) const { return table->rowWidgets().at(index); }
  QWidget window;
  // Owned by the window as its child and deleted with it, so it must not be deleted here.
  testing::FakeTable* table;
};

TEST(ModuleTableCells, ErrorCellCarriesItsExplanationInA400PixelTooltip) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  fixture.add({.cells = {{TextColumn::product, ZelkCommunicationError::busShorted}}});
  ShownRow shown(fixture);
  ModuleRow* row = shown.row();
  EXPECT_TRUE(row->hasErrors());
  EXPECT_EQ(row->baseColor(), appTheme().errorContainer);
  EXPECT_EQ(appTheme().errorContainer, QColor::fromRgba(0xFF81383B));
  // Index 1 is the product column, the second of ShownRow's default columns, which is where the
  // error was stored.
  CellZone* zone = row->textCellZone(1);
  ASSERT_NE(zone->tooltip(), nullptr);
  // The tooltip's delay runs on the fake clock: the pointer enters, 310 ms pass, and a second
  // hover event at the same place follows before the tooltip is expected.
  testing::hoverAt(zone, {10, 10}, QEvent::HoverEnter);
  fakeClock.advance(milliseconds{310});
  testing::hoverAt(zone, {10, 10});
  ASSERT_TRUE(zone->tooltip()->isShown());
  QWidget* box = zone->tooltip()->shownBox();
  auto* title = box->findChild<QLabel*>("errorTooltipTitle");
  auto* explanation = box->findChild<QLabel*>("errorTooltipExplanation");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Bus Short Circuit Error");
  EXPECT_EQ(explanation->text(), errorExplanation(ZelkCommunicationError::busShorted));
  EXPECT_EQ(explanation->width(), 400);
  testing::saveScreenshot(shown.window, "module_table_error_tooltip");
}

TEST(ModuleTableCells, TextCellFlashFollowsItsChangeTime) {
  testing::FakeClock fakeClock;
  testing::TestAnimationDriver driver;
  ModuleTableFixture fixture;
  const SearchResultId id = fixture.add();
  ShownRow shown(fixture);
  ModuleRow* row = shown.row();
  // A fresh row without a change time does not flash when it first appears.
  EXPECT_EQ(row->cellFlash(1), 0);
  struct Case {
    const char* name;
    milliseconds age;
    bool flashing;
  } const cases[] = {{"now", milliseconds{0}, true},
                     {"200 ms ago: part-way", milliseconds{200}, true},
                     {"400 ms ago: over", milliseconds{400}, false},
                     {"in the future", milliseconds{-50}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeClock.advance(milliseconds{5000});
    // The age is counted back from the clock's current time, so a negative age puts the change 50
    // ms into the future. Such a change must not flash.
    fixture.rows.rows.at(id).changed[TextColumn::product] = fakeClock.now() - c.age;
    // The text changes with each case too, so notify has a really different value to deliver and
    // not just a new time.
    fixture.rows.rows.at(id).cells[TextColumn::product] = ValidCellContent::normal(QString::fromLatin1(c.name));
    fixture.rows.notify();
    EXPECT_EQ(row->cellFlash(1) > 0, c.flashing);
    if (c.age == milliseconds{200}) {
      // At 200 ms the flash has to be part-way, above 0 and below its full strength of 1. Together
      // with the case at 400 ms this bounds how long it lasts.
      EXPECT_LT(row->cellFlash(1), 1.0);
    }
  }
}

}  // namespace
}  // namespace smoke_manager
