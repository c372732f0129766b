// The window's top layer: a transparent child of the top-level window,
// raised above everything, that holds every pop-up (tooltips, follower
// pop-ups, menus, dialogs). Pop-ups are child widgets, never top-level
// windows, so they show in grab() and stay in the window's focus chain.
//
// The layer lets the pointer through unless it holds a visible entry that
// takes pointer input; entries that must not (tooltips) set
// Qt::WA_TransparentForMouseEvents. An entry that takes input brings its own
// full-window click catcher when a click beside it should close it.
#pragma once

#include <QWidget>

namespace smoke_manager {

class OverlayLayer final : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayLayer(QWidget* window);

  // The layer of the window that holds `widget`; made on first use, so any
  // top-level widget (a test's, a gallery page's) can show pop-ups.
  static OverlayLayer* of(QWidget* widget);

  // Shows `entry` on top of the other entries; the layer owns it from now on
  // and the caller removes it by deleting it.
  void insert(QWidget* entry);

  // Like insert(), for an entry that covers the whole window (a click
  // catcher, a dimmed background) and follows its size.
  void insertFullWindow(QWidget* entry);

  // Maps a point of `widget` into the layer's coordinates.
  QPoint mapFromWidget(const QWidget* widget, QPoint point) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updatePointerTransparency();
};

}  // namespace smoke_manager
