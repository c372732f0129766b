// The cells of a module row, painted by the row: text cells with their
// flash band, status-bit cells with their column band, the status-updating
// indicator, and the tooltip that explains a bus error. Tooltips hang on
// small invisible zones over the cells, which let every click through to
// the row.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

#include "os/clock.hpp"
#include "widgets/module_table/cell_content.hpp"
#include "widgets/setup/central_unit_values.hpp"

class QPainter;

namespace smoke_manager {

class CursorPositionTooltip;

inline const QColor deemphasizedGrey = QColor::fromRgba(0xFFA9A9A9);
inline constexpr int errorTooltipWidth = 400;
inline constexpr Milliseconds cellTooltipWait{300};
inline constexpr Milliseconds openDffHintWait{1000};
inline constexpr Milliseconds statusIndicatorTooltipWait{500};
inline const QString statusIndicatorTooltip =
    QStringLiteral("Continuously reading status, flashes when status is read.");
inline constexpr auto statusBitBandTime = std::chrono::seconds{1};

QColor emphasisColor(CellContentEmphasis emphasis);
QColor statusBitDotColor(PrimaryStatusBit bit);
// The band behind the status-bit marks: 10 % white over the surface container.
QColor statusBitBandColor();

// The content of the error tooltip: triangle, short text, explanation.
QWidget* buildCommunicationErrorTooltip(ZelkCommunicationError error);

// The text a text cell shows and how.
struct TextCellLook {
  QString text;
  QColor color;
  bool italic = false;
};
TextCellLook textCellLook(const CellValue& value);

// Drawing, in the row's coordinates; `cell` is the cell's own rectangle.
void paintTextCell(QPainter& painter, QRect cell, const CellValue& value, bool centred, double flash);
void paintStatusBitCell(QPainter& painter, QRect cell, int rowHeight, const StatusBitCellValue& value,
                        PrimaryStatusBit bit, PositionInTable position, bool focused, double bandOpacity);
void paintStatusIndicator(QPainter& painter, QRect slot, bool updating, double flash);
// The band's rectangle in a cell of the row's height.
QRectF statusBitBandRect(QRect cell, int rowHeight, PositionInTable position);

// Opacity of a status-bit band from its animation value.
int bandAlpha(double value, bool lingering);
// Where a status-bit band's animation starts: none when it stays full.
std::optional<double> statusBandStart(bool keepChangedStatusBits, std::optional<TimePoint> changeTime,
                                      TimePoint now);

// An invisible zone over one cell that carries the cell's tooltip.
class CellZone final : public QWidget {
  Q_OBJECT

 public:
  explicit CellZone(QWidget* parent);
  ~CellZone() override;

  // Replaces the tooltip when `key` differs from the present one; an empty
  // key removes it.
  void setTooltip(const QString& key, std::function<QWidget*()> builder, Milliseconds wait);
  const QString& tooltipKey() const { return key_; }
  CursorPositionTooltip* tooltip() const { return tooltip_.get(); }

 private:
  QString key_;
  std::unique_ptr<CursorPositionTooltip> tooltip_;
};

}  // namespace smoke_manager
