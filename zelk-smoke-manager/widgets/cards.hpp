// The cards of the screens: the plain card, the titled form card and the
// floating overlay card.
#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class CloseModalButton;
class CursorPositionTooltip;
class FatTitleText;

// One child on a card: radius 6, the theme's card colour, no margin.
class BaseCard : public QWidget {
  Q_OBJECT

 public:
  explicit BaseCard(QWidget* child = nullptr, QWidget* parent = nullptr);
  void setChild(QWidget* child);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The titled group box of the screens; exactly `height` pixels high.
class FormCard final : public BaseCard {
  Q_OBJECT

 public:
  struct Options {
    int height = 100;
    bool indentChild = false;
    bool disabled = false;
    QString titleTooltip{};
    bool plainTitle = false;
  };

  FormCard(const QString& title, QWidget* child, const Options& options, QWidget* parent = nullptr);

  FatTitleText* title() const { return title_; }
  CursorPositionTooltip* titleTooltip() const { return title_tooltip_; }
  void setDisabledLook(bool disabled);

 private:
  FatTitleText* title_;
  CursorPositionTooltip* title_tooltip_ = nullptr;
};

// Size limits of an overlay card; an axis whose minimum is at least its
// maximum is fixed.
struct SizeConstraints {
  int minWidth = 0;
  int maxWidth = QWIDGETSIZE_MAX;
  int minHeight = 0;
  int maxHeight = QWIDGETSIZE_MAX;
};

// The floating card of overlays, pop-ups and lists: surface colour, a
// one-pixel on-surface outline, radius 8 and a soft shadow; with a close
// action, the close button 6 pixels from the top and right.
class OverlayCard final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  struct Options {
    std::optional<SizeConstraints> constraints{};
    QMargins padding{};
    std::function<void()> close{};
    std::optional<QString> title{};
  };

  OverlayCard(QWidget* child, const Options& options, QWidget* parent = nullptr);

  CloseModalButton* closeButton() const { return close_button_; }

  // A card with a title is a dialog named by it; one without frames a
  // pop-up's content.
  QAccessible::Role accessibleRole() const override { return titled_ ? QAccessible::Dialog : QAccessible::Client; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CloseModalButton* close_button_ = nullptr;
  bool titled_ = false;
};

enum class DividerAxis { horizontal, vertical };

// A line 0.5 pixels thick in on-surface, as long as the room allows.
class StandardDivider final : public QWidget {
  Q_OBJECT

 public:
  explicit StandardDivider(DividerAxis axis = DividerAxis::horizontal, QMargins spacing = {},
                           QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DividerAxis axis_;
  QMargins spacing_;
};

}  // namespace smoke_manager
