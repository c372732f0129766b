/*
 * Turns single facts about the central unit into cells that flash when their value changes.
 * FieldValue watches the state, centralUnitFieldValue picks out the value, and
 * CentralUnitValueCell sets text and colour and notes the time of a change. From that time
 * FlashAnimator works out where in the rise, hold and fall the flash should be, and
 * UpdateHighlighter paints the matching band behind the text. Because the flash is derived from a
 * time stamp, it can be picked up in the middle.
 */
#include "widgets/setup/central_unit_values.hpp"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

using std::chrono::microseconds;

const QColor unknown_grey = QColor::fromRgba(0xFF757575);
constexpr double full_band_alpha = 127.5;

}  // namespace

FlashAnimator::FlashAnimator(QObject* parent)
    : QObject(parent), fall_(new QVariantAnimation(this)), hold_timer_(clock().createTimer(this)) {
  connect(fall_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setStrength(value.toDouble()); });
  // When the hold ends, the fall starts from the current strength, which is 1 after a hold.
  connect(hold_timer_, &ClockTimer::timeout, this, [this] { runFall(strength_); });
}

// Equal values are dropped, so listeners repaint only when the strength really changes.
void FlashAnimator::setStrength(double strength) {
  if (strength == strength_) return;
  strength_ = strength;
  emit strengthChanged(strength_);
}

void FlashAnimator::stopAll() {
  hold_timer_->stop();
  fall_->stop();
}

void FlashAnimator::startHold(microseconds alreadySpent) {
  // Rounds up to whole milliseconds, so the hold is not cut short: 400.2 ms left becomes 401 ms.
  hold_timer_->start(std::chrono::ceil<Milliseconds>(hold - alreadySpent));
}

void FlashAnimator::runFall(double from) {
  fall_->stop();
  if (from <= 0) {
    setStrength(0);
    return;
  }
  fall_->setStartValue(from);
  fall_->setEndValue(0.0);
  // A partial fall keeps the full fall's pace.
  fall_->setDuration(static_cast<int>(std::lround(from * std::chrono::duration<double, std::milli>(fall).count())));
  // Set before the animation starts, so the band has the right strength from the first repaint.
  setStrength(from);
  fall_->start();
}

// Places the flash by the age of the change rather than starting it anew. Whatever was running is
// stopped first, so an old hold timer cannot start a fall in the middle of the new flash.
void FlashAnimator::handle(TimePoint changeTime) {
  stopAll();
  const auto elapsed = std::chrono::duration_cast<microseconds>(clock().now() - changeTime);
  const auto fallStart = rise + hold;
  if (elapsed < microseconds{0} || elapsed >= fallStart + fall) {
    // A change time in the future (the clock was set back) shows no band.
    setStrength(0);
  } else if (elapsed <= rise) {
    // The rise is shorter than any frame: the band is full at once.
    setStrength(1);
    startHold(microseconds{0});
  } else if (elapsed <= fallStart) {
    setStrength(1);
    startHold(elapsed - rise);
  } else {
    // The remaining strength falls in a straight line: a quarter of the way into the fall it is
    // 0.75, and runFall then takes three quarters of the full time.
    runFall(1.0 - static_cast<double>((elapsed - fallStart).count()) / static_cast<double>(fall.count()));
  }
}

UpdateHighlighter::UpdateHighlighter(QWidget* child, QWidget* parent)
    : QWidget(parent), animator_(new FlashAnimator(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the highlighter the parent of the child, which is then painted on top of the
  // band.
  layout->addWidget(child);
  connect(animator_, &FlashAnimator::strengthChanged, this, qOverload<>(&QWidget::update));
}

QColor UpdateHighlighter::bandColor() const {
  QColor color = appTheme().onSurface;
  // Half of full opacity at most: strength 1 gives alpha 127, strength 0.5 gives 63.
  color.setAlpha(static_cast<int>(std::floor(animator_->strength() * full_band_alpha)));
  return color;
}

void UpdateHighlighter::paintEvent(QPaintEvent*) {
  if (animator_->strength() <= 0) return;
  QPainter painter(this);
  const QColor full = bandColor();
  QColor clear = full;
  clear.setAlpha(0);
  QLinearGradient gradient(0, 0, width(), 0);
  gradient.setColorAt(0, clear);
  // The band fades in over the first tenth of the width and out over the last, so it has no hard
  // edges.
  gradient.setColorAt(0.1, full);
  gradient.setColorAt(0.9, full);
  gradient.setColorAt(1, clear);
  painter.fillRect(rect(), gradient);
}

CentralUnitValue centralUnitFieldValue(const std::optional<CentralUnitInfo>& info, CentralUnitField field) {
  using enum CentralUnitField;
  switch (field) {
    case shortedToDC:
    case shortedToAC:
    case shortedToGround:
    case doubleAddressing: {
      CentralUnitValue value{.kind = CentralUnitValue::Kind::yesNo, .doubleAddressing = field == doubleAddressing};
      if (info) {
        // A flag that is not in the map stays empty and reads "UNKNOWN", so it is not mistaken for
        // "NO".
        if (const auto found = info->boolFields.find(field); found != info->boolFields.end()) value.flag = found->second;
      }
      return value;
    }
    case zelkAddress:
      if (!info || !info->centralAddress) return {};
      // The central unit sits in group 0.
      return {.text = toAddressStr(0, info->centralAddress->stationAddress)};
    default:
      break;
  }
  if (!info) return {};
  // Tested before the stored strings, so with DHCP active an address that was read is not shown.
  if (field == ipAddress && info->dhcpActive) return {.text = QStringLiteral("Automatic (DHCP)")};
  if (const auto found = info->stringFields.find(field); found != info->stringFields.end()) {
    return {.text = found->second};
  }
  return {};
}

CentralUnitValueCell::CentralUnitValueCell(QWidget* parent) : QWidget(parent) {
  text_ = new StandardText(QString(), {.size = TextSize::mediumPlus, .selectable = true});
  highlighter_ = new UpdateHighlighter(text_, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(highlighter_);
  layout->addStretch();
}

CentralUnitValueCell* CentralUnitValueCell::forString(std::optional<QString> value, QWidget* parent) {
  auto* cell = new CentralUnitValueCell(parent);
  cell->setValue({.text = std::move(value)});
  return cell;
}

CentralUnitValueCell* CentralUnitValueCell::forBool(std::optional<bool> value, bool doubleAddressing,
                                                    QWidget* parent) {
  auto* cell = new CentralUnitValueCell(parent);
  cell->setValue({.kind = CentralUnitValue::Kind::yesNo, .flag = value, .doubleAddressing = doubleAddressing});
  return cell;
}

void CentralUnitValueCell::setValue(const CentralUnitValue& value) {
  // The first value only fills the cell. The change time moves only when an earlier value exists
  // and differs.
  if (value_ && *value_ != value) changed_at_ = clock().now();
  value_ = value;
  QString shown;
  std::optional<QColor> colour;
  if (value.kind == CentralUnitValue::Kind::text) {
    shown = value.text.value_or(QStringLiteral("UNKNOWN"));
    if (!value.text) colour = unknown_grey;
  } else if (!value.flag) {
    shown = QStringLiteral("UNKNOWN");
    colour = unknown_grey;
  } else if (*value.flag) {
    shown = QStringLiteral("YES");
    // The flags report faults, so YES takes the error colour and NO the primary one.
    colour = appTheme().error;
  } else if (value.doubleAddressing) {
    shown = QStringLiteral("Not detected");
  } else {
    shown = QStringLiteral("NO");
    colour = appTheme().primary;
  }
  text_->setText(shown);
  text_->setColor(colour);
  // Called for unchanged values too; the change time is then the old one, so a running flash goes
  // on from where it should be.
  highlighter_->animator()->handle(changed_at_);
}

FieldValue::FieldValue(ZelkState* state, CentralUnitField field, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  cell_ = new CentralUnitValueCell(this);
  layout->addWidget(cell_);
  const auto read = [state, field] { return centralUnitFieldValue(state->centralUnitInfo(), field); };
  cell_->setValue(read());
  Selector<CentralUnitValue>::watch(state, this, read, [cell = cell_](const CentralUnitValue& value) {
    cell->setValue(value);
  });
}

}  // namespace smoke_manager
