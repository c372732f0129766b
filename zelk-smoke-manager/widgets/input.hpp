// The choice controls of the forms: check box, radio button, switch and
// drop-down field. Each shows the value its owner passes in and reports a
// change through its callback; without a callback it is disabled.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class CursorPositionTooltip;
class StandardText;

// A 150-pixel row: the box, then the label; a click anywhere toggles.
class StandardCheckbox final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr int rowWidth = 150;

  StandardCheckbox(const QString& label, bool value, std::function<void(bool)> onChange, QWidget* parent = nullptr);

  void setValue(bool value);
  bool value() const { return value_; }
  void setOnChange(std::function<void(bool)> onChange);
  bool isDisabled() const { return !on_change_; }
  QRect boxRect() const;
  QColor boxFill() const;
  QColor boxOutline() const;
  StandardText* label() const { return label_; }
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return static_cast<bool>(on_change_); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void refreshLabel();
  bool value_;
  std::function<void(bool)> on_change_;
  bool hovered_ = false;
  bool pressed_ = false;
  StandardText* label_;
};

// A row with a radio circle and a label. A click on the row beside the
// circle reports the value even when selected; a click on the circle only
// when it was not.
class StandardRadio final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  struct Options {
    std::optional<int> width{};
    QString tooltip{};
  };

  StandardRadio(const QString& label, QVariant value, QVariant groupValue, std::function<void(const QVariant&)> onChange,
                const Options& options, QWidget* parent = nullptr);

  void setGroupValue(QVariant groupValue);
  void setOnChange(std::function<void(const QVariant&)> onChange);
  bool isSelected() const;
  bool isDisabled() const { return !on_change_; }
  QRect circleRect() const;
  QColor circleColor() const;
  CursorPositionTooltip* tooltip() const { return tooltip_; }
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return static_cast<bool>(on_change_); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refreshLabel();
  QVariant value_;
  QVariant group_value_;
  std::function<void(const QVariant&)> on_change_;
  std::optional<int> width_;
  bool hovered_ = false;
  bool pressed_ = false;
  StandardText* label_;
  CursorPositionTooltip* tooltip_ = nullptr;
};

// A bare on/off switch, 20 pixels high; its owner names it
// (setAccessibleName) after the label beside it.
class StandardSwitch final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  StandardSwitch(bool value, std::function<void(bool)> onChange, QWidget* parent = nullptr);
  void setValue(bool value);
  bool value() const { return value_; }
  QColor thumbColor() const;
  QColor trackColor() const;
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return static_cast<bool>(on_change_); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool value_;
  std::function<void(bool)> on_change_;
};

// A labelled drop-down field, 144 by 45, in a 69-pixel column with its
// helper line under it; the list opens in the window's overlay layer.
class StandardDropdownButton final : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    QVariant value;
    QString text;
  };
  static constexpr int columnHeight = 69;
  static constexpr QSize fieldSize{144, 45};

  StandardDropdownButton(const QString& label, std::vector<Entry> entries, QVariant value,
                         std::function<void(const QVariant&)> onChange, const QString& helperText = {},
                         QWidget* parent = nullptr);

  void setEntries(std::vector<Entry> entries);
  void setValue(QVariant value);
  void setHelperText(const QString& text);
  void setOnChange(std::function<void(const QVariant&)> onChange);
  QString shownText() const;
  QWidget* field() const { return field_; }
  QWidget* openList() const { return list_layer_; }
  void openMenu();

 private:
  void closeMenu();
  void choose(const QVariant& value);

  QString label_;
  std::vector<Entry> entries_;
  QVariant value_;
  std::function<void(const QVariant&)> on_change_;
  QWidget* field_;
  StandardText* helper_;
  QPointer<QWidget> list_layer_;

  friend class DropdownField;
};

}  // namespace smoke_manager
