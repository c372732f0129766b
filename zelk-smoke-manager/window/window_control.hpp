// What the screens may do with the one frameless window: drag, maximise,
// restore, minimise, close and the maximise events. The offscreen platform
// has no window manager, so tests use a fake.
#pragma once

#include <QObject>

class QWidget;

namespace smoke_manager {

class WindowControl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual void startDrag() = 0;
  // Resizes by the given edges (a side or a corner) under the pointer.
  virtual void startResize(Qt::Edges edges) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  virtual bool isMaximized() const = 0;
  virtual bool isMinimized() const = 0;
  virtual void close() = 0;

  // Double click on a drag area.
  void toggleMaximized() {
    if (isMaximized()) {
      unmaximize();
    } else {
      maximize();
    }
  }

 signals:
  void maximizedChanged(bool maximized);
};

// The real window, through QWindow and the widget's window states.
class QtWindowControl final : public WindowControl {
  Q_OBJECT

 public:
  explicit QtWindowControl(QWidget* window);
  void startDrag() override;
  void startResize(Qt::Edges edges) override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void restore() override;
  bool isMaximized() const override;
  bool isMinimized() const override;
  void close() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  bool maximized_;
};

}  // namespace smoke_manager
