// The four buttons of the screens. A button whose action is absent is
// disabled: drawn disabled, ignoring clicks and taking no focus.
#pragma once

#include <QAbstractButton>

#include <functional>

#include "styles/fonts.hpp"

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class CursorPositionTooltip;

enum class ButtonSize { small, medium };

using ButtonAction = std::function<void()>;

// The colours of a text button in one state.
struct TextButtonColors {
  QColor label;
  QColor fill;     // transparent when none
  QColor outline;  // transparent when none

  bool operator==(const TextButtonColors&) const = default;
};

struct TextButtonState {
  bool disabled = false;
  bool active = false;
  bool outlined = false;
  bool hovered = false;
  bool focused = false;
  bool pressed = false;
};

TextButtonColors textButtonColors(const TextButtonState& state);

class StandardTextButton final : public QAbstractButton {
  Q_OBJECT

 public:
  struct Options {
    ButtonSize size = ButtonSize::small;
    bool active = false;
    bool outlined = false;
  };

  StandardTextButton(const QString& label, ButtonAction action, const Options& options, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  void setAction(ButtonAction action);
  void setActive(bool active);
  bool isHovered() const { return hovered_; }
  TextButtonColors currentColors() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void applyEnabled();
  QFont labelFont() const;

  ButtonAction action_;
  Options options_;
  bool hovered_ = false;
};

// An icon glyph of one of the icon fonts.
struct IconGlyph {
  FontFamily family = FontFamily::materialIcons;
  char16_t code = 0;
};

class StandardIconButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int defaultIconSize = 24;

  StandardIconButton(IconGlyph icon, ButtonAction action, const QString& tooltip, int iconSize = defaultIconSize,
                     QWidget* parent = nullptr);

  void setAction(ButtonAction action);
  QColor iconColor() const;
  CursorPositionTooltip* tooltip() const { return tooltip_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  IconGlyph icon_;
  ButtonAction action_;
  int icon_size_;
  bool hovered_ = false;
  CursorPositionTooltip* tooltip_;
};

// The address as shown: without "http://" or "https://" at its very start,
// and then without "www." right after it (case-sensitive).
QString linkButtonText(const QString& address);

// An underlined address that opens with the system's handler.
class LinkButton final : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  explicit LinkButton(const QString& address, QWidget* parent = nullptr);
  QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
  QString accessibleValue() const override { return address_; }
  bool canPress() const override { return true; }
  void accessiblePress() override { click(); }
  QString address() const { return address_; }
  QColor textColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString address_;
  bool hovered_ = false;
};

// The cross that closes an overlay card; it takes no focus.
class CloseModalButton final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int side = 32;

  explicit CloseModalButton(ButtonAction action, QWidget* parent = nullptr);
  QColor iconColor() const;
  QSize sizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ButtonAction action_;
  bool hovered_ = false;
};

}  // namespace smoke_manager
