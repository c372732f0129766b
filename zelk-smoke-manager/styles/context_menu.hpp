// The look of every context menu (the card and its entries) and the
// window-wide layer that shows one menu at a time.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "styles/fonts.hpp"
#include "widgets/accessibility.hpp"

namespace smoke_manager {

struct ContextMenuEntry {
  QString label;
  std::optional<char16_t> icon{};  // a glyph of the general icon font
  std::function<void()> action{};  // absent: drawn disabled
  QString shortcut{};              // a key shown at the right end ("F2")
};

// The colours and spacing of the entries, made once on first use.
struct ContextMenuButtonStyle {
  QColor text;
  QColor background;
  QColor hoverBackground;  // white at 24 % over the background
  int paddingX;
  int paddingY;
  QFont font;
  double disabledOpacity;
};
const ContextMenuButtonStyle& contextMenuButtonStyle();

// One entry of a menu drawn with the shared style.
class ContextMenuButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  ContextMenuButton(const ContextMenuEntry& entry, std::function<void()> pressed, QWidget* parent = nullptr);
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::MenuItem; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return static_cast<bool>(entry_.action); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ContextMenuEntry entry_;
  std::function<void()> pressed_action_;
  bool hovered_ = false;
};

// The card around a menu's entries: radius 6, a one-pixel light outline, the
// dark background and 4 pixels above and below the entries.
QWidget* contextMenuCardBuilder(const std::vector<QWidget*>& entries);

// Opens a menu at `position` (in `element`'s coordinates) in the window of
// `element`, closing the menu shown before; a click beside the menu closes
// it, and so does pressing an entry with an action (before it runs).
QWidget* showContextMenu(QWidget* element, QPoint position, const std::vector<ContextMenuEntry>& entries);

// The menu shown now in the window of `element`, if any.
QWidget* shownContextMenu(QWidget* element);

}  // namespace smoke_manager
