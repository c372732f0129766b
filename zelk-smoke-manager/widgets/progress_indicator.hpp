// The progress ring: 75 by 75 with a 10-pixel stroke and the percentage in
// its middle, or an endless spin without a value.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "widgets/accessibility.hpp"

namespace smoke_manager {

// "50.0%": the value times 100 with one decimal.
QString progressText(double value);

class StandardProgressIndicator final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr int side = 75;
  static constexpr int stroke = 10;

  explicit StandardProgressIndicator(std::optional<double> value = std::nullopt, QWidget* parent = nullptr);

  void setValue(std::optional<double> value);
  // A smaller ring for rows and buttons.
  void setRing(int diameter, int strokeWidth);
  std::optional<double> value() const { return value_; }
  // The text in the ring; empty while spinning.
  QString text() const;
  bool isSpinning() const { return spin_.state() == QAbstractAnimation::Running; }

  // Its value is the percentage shown; an endless spin has none.
  QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
  QString accessibleNameText() const override { return QStringLiteral("Progress"); }
  QString accessibleValue() const override { return text(); }
  std::optional<double> accessibleFraction() const override { return value_; }
  QAccessible::State accessibleState() const override {
    QAccessible::State state;
    state.readOnly = true;
    state.busy = !value_;
    return state;
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> value_;
  int stroke_ = stroke;
  QVariantAnimation spin_;
};

}  // namespace smoke_manager
