// The dialog wrappers: content blurred and closed to the pointer with a card
// centred over it while open, and the wrappers that decide when to open.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace smoke_manager {

class ConfirmResetDetectorsState;
class ZelkState;

// Builds the overlay afresh each time the wrapper opens; it is deleted when
// the wrapper closes, and its inner state goes with it.
using OverlayBuilder = std::function<QWidget*()>;

// Closed: the content alone. Open: the content without pointer input and
// blurred (Gaussian, sigma 2), the overlay centred on top. It never closes
// by itself: neither Escape nor a click beside the overlay closes it. While
// open, the keyboard focus stays inside the overlay.
class BaseScreenOverlayWrapper : public QWidget {
  Q_OBJECT

 public:
  // Qt's blur radius for a Gaussian of sigma 2.
  static constexpr double blurRadius = 5;

  BaseScreenOverlayWrapper(QWidget* child, OverlayBuilder buildOverlay, QWidget* parent = nullptr);
  ~BaseScreenOverlayWrapper() override;

  void setOpen(bool open);
  bool isOpen() const { return overlay_ != nullptr; }
  QWidget* child() const { return child_; }
  QWidget* overlay() const { return overlay_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutLayers();
  void keepFocusInside(QWidget* now);

  QWidget* child_;
  OverlayBuilder build_overlay_;
  QWidget* input_catcher_;
  QPointer<QWidget> overlay_;
};

// Covers a screen that needs the bus with a notice while the connection
// status is neither connecting nor connected.
class ConnectionRequiredWrapper final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  ConnectionRequiredWrapper(ZelkState* state, QWidget* child, QWidget* parent = nullptr);
};

// The innermost dialog wrapper: the confirmation of a reset of all smoke
// detectors, then its progress until the reset ends.
class ResetDetectorsOverlay final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  static constexpr QSize contentSize{274, 272};

  ResetDetectorsOverlay(ConfirmResetDetectorsState* confirmation, ZelkState* state,
                        std::function<void()> resetAllDetectors, QWidget* child, QWidget* parent = nullptr);
};

}  // namespace smoke_manager
