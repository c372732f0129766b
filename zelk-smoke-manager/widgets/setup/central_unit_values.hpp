// The value cells of the central unit card: a text or yes/no value that
// flashes a soft band behind itself when it has just changed.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "os/clock.hpp"
#include "zelk/central_unit_types.hpp"

class QVariantAnimation;

namespace smoke_manager {

class ClockTimer;
class StandardText;
class ZelkState;

// The strength (0 to 1) of the flash after a change: full at once, held
// 50 ms, then falling over 300 ms. Asked again after a rebuild, it continues
// where the flash would be, so every flash ends 350 ms after its change.
class FlashAnimator final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::microseconds rise{10};
  static constexpr std::chrono::microseconds hold{50'000};
  static constexpr std::chrono::microseconds fall{300'000};

  explicit FlashAnimator(QObject* parent = nullptr);

  // Places the flash for a value that last changed at `changeTime`.
  void handle(TimePoint changeTime);
  double strength() const { return strength_; }

 signals:
  void strengthChanged(double strength);

 private:
  void setStrength(double strength);
  void stopAll();
  void startHold(std::chrono::microseconds alreadySpent);
  void runFall(double from);

  double strength_ = 0;
  QVariantAnimation* fall_;
  ClockTimer* hold_timer_;
};

// Draws the band of its animator behind the child: the on-surface colour at
// up to half opacity, transparent at both ends.
class UpdateHighlighter final : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateHighlighter(QWidget* child, QWidget* parent = nullptr);
  FlashAnimator* animator() const { return animator_; }
  // The band's colour at full width, for tests and drawing alike.
  QColor bandColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FlashAnimator* animator_;
};

// What one cell shows: a text (none reads "UNKNOWN") or a yes/no value.
struct CentralUnitValue {
  enum class Kind { text, yesNo };
  Kind kind = Kind::text;
  std::optional<QString> text{};
  std::optional<bool> flag{};
  bool doubleAddressing = false;
  friend bool operator==(const CentralUnitValue&, const CentralUnitValue&) = default;
};

// The value of one field of the information (none: no information).
CentralUnitValue centralUnitFieldValue(const std::optional<CentralUnitInfo>& info, CentralUnitField field);

// A selectable text that flashes when its value changes while it is shown.
class CentralUnitValueCell final : public QWidget {
  Q_OBJECT

 public:
  explicit CentralUnitValueCell(QWidget* parent = nullptr);
  static CentralUnitValueCell* forString(std::optional<QString> value, QWidget* parent = nullptr);
  static CentralUnitValueCell* forBool(std::optional<bool> value, bool doubleAddressing, QWidget* parent = nullptr);

  void setValue(const CentralUnitValue& value);
  StandardText* text() const { return text_; }
  UpdateHighlighter* highlighter() const { return highlighter_; }

 private:
  std::optional<CentralUnitValue> value_;
  // The epoch: a value shown for the first time does not flash.
  TimePoint changed_at_{};
  StandardText* text_;
  UpdateHighlighter* highlighter_;
};

// One field of ZelkState's central unit information, redrawn only when its
// value changes.
class FieldValue final : public QWidget {
  Q_OBJECT

 public:
  FieldValue(ZelkState* state, CentralUnitField field, QWidget* parent = nullptr);
  CentralUnitValueCell* cell() const { return cell_; }

 private:
  CentralUnitValueCell* cell_;
};

}  // namespace smoke_manager
