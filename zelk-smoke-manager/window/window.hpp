// The one frameless window: its options and first placement, the 5-pixel
// resize frame (no edge while maximised), the fixed minimum size and the
// prevented close with an orderly shutdown.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "os/clock.hpp"
#include "widgets/accessibility.hpp"

namespace smoke_manager {

class ClosingWrite;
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
  // How long a close waits for the workers' last words once no bus worker
  // writes to a unit any more (at once when none did).
  static constexpr Milliseconds shutdownLimit{7000};

  // `buildContent` makes the page inside the resize frame. `shutdown` is
  // given the goodbye's two steps: `busReleased` once no bus worker runs any
  // more, `done` once the app has said goodbye; the window closes then, or
  // shutdownLimit after the bus was released at the latest.
  using ContentBuilder = std::function<QWidget*(Window& window)>;
  struct Goodbye {
    std::function<void()> busReleased;
    std::function<void()> done;
  };
  using Shutdown = std::function<void(Goodbye goodbye)>;

  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  void setContent(const ContentBuilder& buildContent);
  void setShutdown(Shutdown shutdown) { shutdown_ = std::move(shutdown); }
  // The write to a unit that the close waits for, given while the page goes.
  // The closing window says what it finishes; a second close stops it
  // sooner. When it leaves a unit unfinished, the window says which and what
  // the unit now holds, and stays until it is closed once more.
  void setClosingWrite(std::unique_ptr<ClosingWrite> write);
  // What the closing window says: what the close finishes, or what it left.
  QString closingNote() const;
  QString closingHint() const;
  // Which unit the close left unfinished and what it holds; none when every
  // write ended whole.
  std::optional<QString> leftUnfinished() const;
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
  // The bus is released (or a forced end waited its limit): the rest of
  // the goodbye gets shutdownLimit.
  void startGoodbyeLimit();
  void goodbyeDone();
  void finishClosing();
  void showClosingPage();
  void layoutContent();

  WindowControl* control_;
  OverlayLayer* overlay_;
  QPointer<QWidget> content_;
  QPointer<QWidget> closing_page_;
  QPointer<QLabel> closing_note_;
  QPointer<QLabel> closing_hint_;
  std::unique_ptr<ClosingWrite> closing_write_;
  Shutdown shutdown_;
  bool closing_ = false;
  bool goodbye_limit_started_ = false;
  // The goodbye is over; the window stays for what was left unfinished.
  bool goodbye_done_ = false;
  bool close_allowed_ = false;
  bool following_metrics_ = false;
  QPointer<QScreen> followed_screen_;
};

}  // namespace smoke_manager
