#pragma once

// The page prepared ahead for the next window: loaded from the embedded
// assets, its script run, its root waiting for a window's configuration. It
// is no window: it has no label, no title and no view until a window takes
// it, and it holds no bus connection.

#include <QObject>
#include <QTimer>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib::prepared_page {

// After its renderer ended, a page is prepared again this much later.
inline constexpr auto prepare_again_after = std::chrono::seconds(2);
// A page that is not ready this long after it was started is taken for stuck
// and replaced; one that loads at all is ready within a few seconds.
inline constexpr std::chrono::milliseconds default_ready_deadline = std::chrono::seconds(30);

// Holds at most one prepared page. Main thread only.
class PagePreparer : public QObject {
  Q_OBJECT
 public:
  explicit PagePreparer(std::chrono::milliseconds ready_deadline = default_ready_deadline);
  ~PagePreparer() override;
  PagePreparer(const PagePreparer&) = delete;
  PagePreparer& operator=(const PagePreparer&) = delete;

  // The process has opened a window: pages may be prepared from now on.
  void window_opened();
  // A window drew its first screen: once the event loop is idle a page is
  // prepared, unless one is held already.
  void window_drawn();
  // The command server started: the program that drives this one opens its
  // windows later, so a page is prepared once the event loop is idle.
  void server_started();
  // The command server stopped: the held page goes, and none is prepared
  // again until the server starts again.
  void server_stopped();
  // The ready page for a window to take, or none.
  std::optional<window::WindowPage> take();
  // Drops the held page; a later window's first screen prepares another.
  void drop();
  // The process ends: drops the held page and prepares none until resumed.
  void end();
  void resume() { ending_ = false; }

  // A page waits for its window.
  bool ready() const { return page_ && ready_; }
  // A page is held, loading or ready.
  bool holds() const { return page_ != nullptr; }
  // The held page's renderer process, 0 without one.
  qint64 renderer_pid() const;

 private:
  // Every road to a new page passes here: a first screen, the fallback for a
  // window that never reports one, the retry after a lost page, a server start.
  void prepare_when_idle();
  bool may_prepare() const;
  void prepare();
  // The held page's renderer ended, its load failed or it did not become
  // ready in time: the page goes, and another is prepared later.
  void lost();
  // Stops listening to the held page, which is no longer ready.
  void unhook();
  void forget();

  std::unique_ptr<QWebEnginePage> page_;
  std::vector<std::unique_ptr<QWebEnginePage>> dying_;
  window::WindowPage parts_;
  std::vector<QMetaObject::Connection> connections_;
  QTimer ready_deadline_;
  QTimer retry_;
  bool ready_ = false;
  bool allowed_ = false;
  bool ending_ = false;
  bool server_stopped_ = false;
  bool scheduled_ = false;
  int lost_in_a_row_ = 0;
};

}  // namespace zelk_studio_lib::prepared_page
