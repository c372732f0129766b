// The title bar of the frameless window: the caption (only for pre-release
// versions), the drag area, and the three caption buttons.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace smoke_manager {

class StandardText;
class WindowControl;

// Pressing and dragging moves the window; a double click maximises or
// restores it. Used by the title bar's caption and the side bar's header.
class WindowDragArea : public QWidget {
  Q_OBJECT

 public:
  explicit WindowDragArea(WindowControl* control, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  WindowControl* control_;
  std::optional<QPoint> press_position_;
};

class CaptionButton final : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { minimize, maximize, restore, close };
  CaptionButton(Kind kind, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  void setKind(Kind kind);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Kind kind_;
  bool hovered_ = false;
};

// The version's caption text: the whole version for a pre-release (one with
// a hyphen), else nothing.
QString titleBarCaption(const QString& version);

class TitleBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int barHeight = 32;

  explicit TitleBar(WindowControl* control, QWidget* parent = nullptr);

  QString caption() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateMaximizeButton();

  WindowControl* control_;
  StandardText* caption_;
  CaptionButton* maximize_;
};

}  // namespace smoke_manager
