// The one frameless window: its options and first placement, the 5-pixel
// resize frame (no edge while maximised), the fixed minimum size and the
// prevented close with an orderly shutdown.
#pragma once

#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>

#include "os/clock.hpp"
#include "widgets/accessibility.hpp"

namespace smoke_manager {

class OverlayLayer;
class WindowControl;

inline constexpr QSize appWindowSize{1338, 743};
inline constexpr QSize appWindowMinimumSize{663, 628};
inline const QString appWindowTitle = QStringLiteral("ZELK Rivod Aderare");

// Where the window goes once it is ready: the large size centred when the
// primary display's work area exceeds it in both directions; else the
// minimum size at the top-left corner of the pointer's display, maximised
// when the work area exceeds the minimum in both directions.
struct WindowPlacement {
  QRect geometry;
  bool maximize = false;
};
WindowPlacement windowPlacement(QRect primaryWorkArea, QRect pointerWorkArea);

class Window final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr int resizeBorder = 5;
  // How long a close waits for the workers' last words before it goes on:
  // longer than the link waits for a write to a unit to end.
  static constexpr Milliseconds shutdownLimit{7000};

  // `buildContent` makes the page inside the resize frame; `shutdown` is
  // given a callback to run once the app has said goodbye (the window closes
  // then, or after shutdownLimit at the latest).
  using ContentBuilder = std::function<QWidget*(Window& window)>;
  using Shutdown = std::function<void(std::function<void()> done)>;

  explicit Window(QWidget* parent = nullptr);

  void setContent(const ContentBuilder& buildContent);
  void setShutdown(Shutdown shutdown) { shutdown_ = std::move(shutdown); }
  // What a close waits for, said in the closing window until it closes.
  void setClosingNote(const QString& text);
  QString closingNote() const;
  // Real window control by default; tests give a fake.
  void setWindowControl(WindowControl* control);

  WindowControl* windowControl() const { return control_; }
  OverlayLayer* overlayLayer() const { return overlay_; }
  QWidget* content() const { return content_; }
  bool isClosing() const { return closing_; }
  // The edges a press at `position` resizes; none while maximised.
  Qt::Edges edgesAt(QPoint position) const;

  // Applies the options and the placement for the displays found now.
  void placeOnScreen();

  // A window titled with its title, though it draws its own frame.
  QAccessible::Role accessibleRole() const override { return QAccessible::Window; }

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Every change of the window's metrics (a resize, another display, a new
  // scaling) sets the minimum size again.
  void applyMinimumSize();
  void followScreen(QScreen* screen);
  void beginClosing();
  void finishClosing();
  void layoutContent();

  WindowControl* control_;
  OverlayLayer* overlay_;
  QPointer<QWidget> content_;
  QPointer<QWidget> closing_note_;
  Shutdown shutdown_;
  bool closing_ = false;
  bool close_allowed_ = false;
  bool following_metrics_ = false;
  QPointer<QScreen> followed_screen_;
};

}  // namespace smoke_manager
