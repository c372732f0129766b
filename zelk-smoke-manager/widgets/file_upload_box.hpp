// The square target in which an overlay asks for one file. It holds no file
// and opens no dialog: its owner passes in what is going on and what a click
// does.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "widgets/accessibility.hpp"
#include "widgets/buttons.hpp"

namespace smoke_manager {

class IconText;
class StyledText;

class FileUploadBox final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr int margin = 12;
  static constexpr QSize boxSize{250, 224};
  static constexpr int iconSize = 50;
  static constexpr int borderAnimationMs = 400;

  struct State {
    bool dragging = false;   // a file is dragged over the owner's drop area
    bool reading = false;    // a dropped file is being read
    bool selecting = false;  // the owner's file dialog is open
    ButtonAction select{};
    std::optional<QString> fileName{};
  };

  explicit FileUploadBox(State state, QWidget* parent = nullptr);

  void setState(State state);

  // What the box shows now.
  bool invitesChoice() const;
  QString statusText() const;
  QString fileNameText() const;
  char16_t iconCode() const;
  QColor iconColor() const;
  // The border's opacity, 0 to 1; it moves over 400 ms when dragging
  // starts or ends.
  double borderOpacity() const { return border_opacity_; }
  bool isHovered() const { return hovered_; }
  bool takesClicks() const { return !state_.reading && !state_.selecting; }
  QRect boxRect() const { return {margin, margin, boxSize.width(), boxSize.height()}; }

  QSize sizeHint() const override { return boxSize + QSize(2 * margin, 2 * margin); }

  // A button that chooses the file, whose value is the file chosen.
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QString accessibleValue() const override { return fileNameText(); }
  bool canPress() const override { return takesClicks() && static_cast<bool>(state_.select); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refresh();

  State state_;
  bool hovered_ = false;
  double border_opacity_ = 0;
  QVariantAnimation border_;
  IconText* icon_;
  StyledText* name_;
  StyledText* status_;
};

}  // namespace smoke_manager
