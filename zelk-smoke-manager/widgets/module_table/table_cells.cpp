/*
 * Turns cell values into drawing: text cells, status-bit marks on their column band, and the dot
 * that tells of status reading. The paint functions keep no state; the caller passes in the flash
 * or opacity, for which statusBandStart() gives the point where a band's animation begins and
 * bandAlpha() the opacity at a given value. CellZone stands apart from the painting and only
 * carries a tooltip, replaced when its key changes.
 */
#include "widgets/module_table/table_cells.hpp"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/communication_error_texts.hpp"
#include "zelk/error_texts.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

// Half of 255; paintTextCell() rounds down, so a full flash has alpha 127.
constexpr double full_band_alpha = 127.5;
// The flash band reaches this far beyond each side of a text cell.
constexpr int flash_overhang = 10;
constexpr double dot_diameter = 8;
constexpr int warning_icon_pixels = 12;
constexpr int band_width = 20;
constexpr int band_inset = 7;
constexpr double band_radius = 25.0 / 3.0;
constexpr int focus_frame_top = 2;
constexpr double focus_line = 0.5;
constexpr int indicator_dot_right = 17;

// Mixes channel by channel, with `alpha` as the share of `top`, and keeps the opacity of `base`.
// White at 0.1 over black gives 0.1 in each channel.
QColor over(const QColor& base, const QColor& top, double alpha) {
  return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - alpha) + top.redF() * alpha),
                          static_cast<float>(base.greenF() * (1 - alpha) + top.greenF() * alpha),
                          static_cast<float>(base.blueF() * (1 - alpha) + top.blueF() * alpha), base.alphaF());
}

void drawWarning(QPainter& painter, QRectF box, const QColor& color, int pixels) {
  painter.save();
  painter.setFont(appFont(FontFamily::materialIcons, pixels));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, QString(QChar(icons::warning)));
  painter.restore();
}

// A 12 or 16 pixel warning triangle as a widget, for tooltips and lines.
class WarningIcon final : public QWidget {
 public:
  WarningIcon(int pixels, QColor color, QWidget* parent = nullptr)
      : QWidget(parent), pixels_(pixels), color_(std::move(color)) {
    // A plain QWidget has no size hint, so without a fixed size a layout could shrink the icon to
    // nothing.
    setFixedSize(pixels, pixels);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawWarning(painter, rect(), color_, pixels_);
  }

 private:
  int pixels_;
  QColor color_;
};

}  // namespace

QColor emphasisColor(CellContentEmphasis emphasis) {
  switch (emphasis) {
    case CellContentEmphasis::normal: return appTheme().onSurface;
    case CellContentEmphasis::deemphasized: return deemphasizedGrey;
    case CellContentEmphasis::warning: return warningAmber;
  }
  return appTheme().onSurface;
}

// A bit not listed, such as sdCableBreakPrev, takes the plain onSurface colour, so a new alarm bit
// has to be added to a case to stand out.
QColor statusBitDotColor(PrimaryStatusBit bit) {
  switch (bit) {
    case PrimaryStatusBit::fireState:
    case PrimaryStatusBit::sdSmokeDetected:
    case PrimaryStatusBit::sdCableBreak:
    case PrimaryStatusBit::overTemperature: return appTheme().error;
    case PrimaryStatusBit::sdServiceRequest:
    case PrimaryStatusBit::damper1Error:
    case PrimaryStatusBit::damper2Error: return warningAmber;
    default: return appTheme().onSurface;
  }
}

QColor statusBitBandColor() {
  // An invalid colour means that the theme sets no surfaceContainer; surface is then the base.
  const QColor base = appTheme().surfaceContainer.isValid() ? appTheme().surfaceContainer : appTheme().surface;
  return over(base, Qt::white, 0.1);
}

// The widget is returned without a parent, so the caller has to take ownership of it.
QWidget* buildCommunicationErrorTooltip(ZelkCommunicationError error) {
  auto* content = new QWidget;
  content->setFixedWidth(errorTooltipWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  const QColor text_colour = appTheme().surface;
  first->addWidget(new WarningIcon(16, text_colour));
  auto* title = new BoldText(communicationErrorShortText(error), {.size = TextSize::medium, .color = text_colour});
  title->setObjectName(QStringLiteral("errorTooltipTitle"));
  first->addWidget(title, 1);
  column->addLayout(first);
  auto* explanation = new StandardText(errorExplanation(error), {.size = TextSize::medium, .color = text_colour});
  explanation->setObjectName(QStringLiteral("errorTooltipExplanation"));
  explanation->setWordWrap(true);
  explanation->setFixedWidth(errorTooltipWidth);
  // The height of wrapped text depends on its width, so it is computed after wrapping and width
  // are set, and then fixed. The content thus has its full size before it is shown.
  explanation->setFixedHeight(explanation->heightForWidth(errorTooltipWidth));
  column->addWidget(explanation);
  return content;
}

TextCellLook textCellLook(const CellValue& value) {
  if (const auto* error = std::get_if<ZelkCommunicationError>(&value)) {
    return {.text = communicationErrorShortText(*error), .color = appTheme().onSurface, .italic = true};
  }
  const auto& content = std::get<ValidCellContent>(value);
  // A missing text is not the same as an empty one: the first shows the not-read-yet text in
  // italics, the second leaves the cell blank.
  if (!content.text) {
    return {.text = QString::fromLatin1(notReadYetText), .color = emphasisColor(content.emphasis), .italic = true};
  }
  return {.text = *content.text, .color = emphasisColor(content.emphasis), .italic = false};
}

void paintTextCell(QPainter& painter, QRect cell, const CellValue& value, bool centred, double flash) {
  if (flash > 0) {
    // The band is wider than the cell, so a painter clipped to the cell would cut off the faded
    // ends.
    const QRect band = cell.adjusted(-flash_overhang, 0, flash_overhang, 0);
    QColor full = appTheme().onSurface;
    full.setAlpha(static_cast<int>(std::floor(flash * full_band_alpha)));
    QColor clear = full;
    clear.setAlpha(0);
    // The share of the band that each fade takes. A cell 100 pixels wide has a band of 120, so
    // edge is 10/120, about 0.083, and the full tint covers just the cell.
    const double edge = static_cast<double>(flash_overhang) / band.width();
    // QRect::right() is the last pixel inside the rectangle, hence the 1 to reach its true edge.
    QLinearGradient gradient(band.left(), 0, band.right() + 1, 0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(edge, full);
    gradient.setColorAt(1 - edge, full);
    gradient.setColorAt(1, clear);
    painter.fillRect(band, gradient);
  }
  const TextCellLook look = textCellLook(value);
  QFont font = appFont(FontFamily::medium65, TextSize::small);
  font.setItalic(look.italic);
  painter.save();
  painter.setFont(font);
  painter.setPen(look.color);
  const QString shown = QFontMetrics(font).elidedText(look.text, Qt::ElideRight, cell.width());
  painter.drawText(cell, (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, shown);
  painter.restore();
}

// The first band ends at the row's bottom edge and the last begins at its top edge, so that the
// bands of neighbouring rows meet. The one between is 24 high whatever `rowHeight` is, which just
// fills a row of 24. In such a row the first band runs from 2 to 24 and a single one from 2 to 22.
QRectF statusBitBandRect(QRect cell, int rowHeight, PositionInTable position) {
  const double left = cell.left() + band_inset;
  const double top = cell.top();
  switch (position) {
    case PositionInTable::first: return {left, top + rowHeight - 22.0, band_width, 22};
    case PositionInTable::between: return {left, top, band_width, 24};
    case PositionInTable::last: return {left, top, band_width, 22};
    case PositionInTable::single: break;
  }
  return {left, top + (rowHeight - 20) / 2.0, band_width, 20};
}

int bandAlpha(double value, bool lingering) {
  // The same rising value fades a new column in and a lingering one out: at 0.25 the alpha is 63
  // for the first and 191 for the second.
  const double shown = lingering ? 1 - value : value;
  return static_cast<int>(std::floor(std::clamp(shown, 0.0, 1.0) * 255));
}

std::optional<double> statusBandStart(bool keepChangedStatusBits, std::optional<TimePoint> changeTime, TimePoint now) {
  if (!keepChangedStatusBits || !changeTime) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *changeTime);
  // A change time in the future or a full second or more ago needs no animation. Otherwise the
  // start is the share already elapsed, so 400 ms after the change it is 0.4 and a band built
  // halfway does not begin again from zero.
  if (elapsed < std::chrono::microseconds{0} || elapsed >= statusBitBandTime) return std::nullopt;
  return std::chrono::duration<double>(elapsed).count() / std::chrono::duration<double>(statusBitBandTime).count();
}

void paintStatusBitCell(QPainter& painter, QRect cell, int rowHeight, const StatusBitCellValue& value,
                        PrimaryStatusBit bit, PositionInTable position, bool focused, double bandOpacity) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor band = statusBitBandColor();
  band.setAlphaF(static_cast<float>(band.alphaF() * bandOpacity));
  const QRectF band_rect = statusBitBandRect(cell, rowHeight, position);
  QPainterPath path;
  const double r = band_radius;
  switch (position) {
    case PositionInTable::between: path.addRect(band_rect); break;
    case PositionInTable::single: path.addRoundedRect(band_rect, r, r); break;
    case PositionInTable::first:
      path.addRoundedRect(band_rect, r, r);
      path.addRect(band_rect.adjusted(0, band_rect.height() / 2, 0, 0));
      // The square lower half covers the bottom corners, leaving only the top ones round; the
      // radius of about 8.3 fits within the 11-pixel half. Under the default odd-even rule the
      // overlap of the two shapes would stay unfilled.
      path.setFillRule(Qt::WindingFill);
      break;
    case PositionInTable::last:
      path.addRoundedRect(band_rect, r, r);
      // The mirror of the first row: the upper half is squared and the bottom corners stay round.
      path.addRect(band_rect.adjusted(0, 0, 0, -band_rect.height() / 2));
      path.setFillRule(Qt::WindingFill);
      break;
  }
  painter.fillPath(path.simplified(), band);

  if (focused) {
    QPen pen(appTheme().onSurface, focus_line);
    painter.setPen(pen);
    const double left = cell.left() + band_inset;
    const double top = cell.top() + focus_frame_top;
    // Each line is moved inwards by half its thickness, so both lie within the 20 pixels from 2 to
    // 22 below the cell's top. Only the top and bottom edges are drawn.
    painter.drawLine(QPointF(left, top + focus_line / 2), QPointF(left + band_width, top + focus_line / 2));
    painter.drawLine(QPointF(left, top + band_width - focus_line / 2),
                     QPointF(left + band_width, top + band_width - focus_line / 2));
  }

  const QPointF centre(cell.left() + cell.width() / 2.0, cell.top() + rowHeight / 2.0);
  const QRectF dot(centre.x() - dot_diameter / 2, centre.y() - dot_diameter / 2, dot_diameter, dot_diameter);
  if (std::holds_alternative<ZelkCommunicationError>(value)) {
    drawWarning(painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), appTheme().onSurface, warning_icon_pixels);
  } else if (const auto& flag = std::get<std::optional<bool>>(value); !flag) {
    // An empty optional shows as a ring, true as a filled dot, and false as the bare band.
    painter.setPen(QPen(appTheme().onSurface, 1));
    painter.setBrush(Qt::NoBrush);
    // The inset of half a pixel keeps the 1-pixel stroke inside the 8-pixel circle.
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  } else if (*flag) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(statusBitDotColor(bit));
    painter.drawEllipse(dot);
  }
  painter.restore();
}

void paintStatusIndicator(QPainter& painter, QRect slot, bool updating, double flash) {
  if (!updating) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The dot's right side lies 17 pixels in from the slot's edge: in a slot from 0 to 40 it spans
  // 15 to 23. At flash 0 the fill is clear but the border still shows.
  const QRectF dot(slot.right() + 1 - indicator_dot_right - dot_diameter,
                   slot.top() + (slot.height() - dot_diameter) / 2.0, dot_diameter, dot_diameter);
  QColor fill = appTheme().primary;
  fill.setAlpha(static_cast<int>(std::floor(std::clamp(flash, 0.0, 1.0) * 255)));
  QColor border = Qt::white;
  border.setAlphaF(0.24f);
  painter.setBrush(fill);
  painter.setPen(QPen(border, 1));
  painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
}

CellZone::CellZone(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  // Tracking delivers mouse moves with no button held, for a tooltip placed at the cursor.
  setMouseTracking(true);
}

CellZone::~CellZone() = default;

void CellZone::setTooltip(const QString& key, std::function<QWidget*()> builder, Milliseconds wait) {
  // Builders cannot be compared, so the key stands for the content: a new builder or wait under
  // the same key is ignored, and the key must change whenever the tooltip should.
  if (key == key_) return;
  key_ = key;
  // The old tooltip goes before the new one is made, so the zone does not carry two at once.
  tooltip_.reset();
  if (!key.isEmpty()) tooltip_ = std::make_unique<CursorPositionTooltip>(this, std::move(builder), wait);
}

}  // namespace smoke_manager
