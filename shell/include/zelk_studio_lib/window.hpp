#pragma once

// Building the webview windows and keeping the set of open ones.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk_studio_lib/ipc/types.hpp"

class QWebEnginePage;
class QWebEngineView;

namespace zelk_studio_lib {
class App;
}

namespace zelk_studio_lib::context {
class FrameworkBridge;
class PageLabel;
}

namespace zelk_studio_lib::window {

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Size, minimum size and the resizable/maximizable flag of a mode's window.
struct WindowGeometry {
  Size size;
  std::optional<Size> min_size;
  bool resizable = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

inline constexpr int background_red = 47, background_green = 48, background_blue = 47;

// The size a DFF form asks for: its client (or outer) width, and its height
// plus the title bar (48) and the parameter strip (24).
std::optional<Size> dff_window_size(const nlohmann::json& dff_json);

WindowGeometry window_geometry(const ipc::WindowMode& mode);

// A page of the front end with its web channel: the framework bridge, the
// label that its channel objects answer for, and the objects registered for
// every page.
struct WindowPage {
  QWebEnginePage* page = nullptr;
  context::FrameworkBridge* framework = nullptr;
  context::PageLabel* label = nullptr;
};

// Makes a page of the app's profile; `label` none: a page prepared ahead of
// its window, whose calls wait until a window takes it.
WindowPage make_window_page(std::optional<std::string> label, QObject* parent);

// One frameless window whose webview shows the front end: a page of its own,
// or one prepared ahead that already runs the front end.
class StudioWindow : public QWidget {
  Q_OBJECT
 public:
  StudioWindow(App& app, std::string label, const WindowGeometry& geometry,
               std::optional<WindowPage> prepared = std::nullopt);
  ~StudioWindow() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  bool from_prepared_page() const { return from_prepared_page_; }

  void show_and_focus();
  // The page reports its first screen drawn; only the first report counts.
  void page_drawn();
  bool first_screen_reported() const { return drawn_; }

  // Sets the window's size, kept within the work area and above the least
  // size (a change is logged).
  void resize_within_work_area(const Size& asked);

  // A close request (the close button, `window close`, the system's close):
  // refused while the window is not closable; held while one of its dialogs
  // is open (see dialog_opened); otherwise the page decides when it listens
  // for close requests, or the window closes. A page that does not answer
  // within a few seconds, or whose renderer goes while it is asked, does not
  // keep the window, not even one it made not closable; while a CFG write of
  // the gateway is under way such a window closes only once the writes have
  // ended or its renderer is gone. A page that waits for its user's answer
  // is answering. False when refused.
  bool request_close();
  // Closes without asking the page; its open dialogs are ended as their Cancel first.
  void destroy_window();
  // The page registers (or drops) its interest in close requests.
  void set_close_listened(bool listened) { close_listened_ = listened; }
  bool close_listened() const { return close_listened_; }
  // While not closable, every close request is refused as long as the page
  // answers. The state belongs to the page's document: a new document or a
  // renderer that is gone ends it.
  void set_closable(bool closable) { closable_ = closable; }
  bool closable() const { return closable_; }

  // The page has asked its user something, and has its answer. A page that
  // waits for its user is alive: a close request that comes meanwhile waits
  // for the answer, and is passed on after it, unless the dialog was the
  // page's own question about that close. A window that goes without waiting
  // (the program ends, its document goes) ends its dialogs as their Cancel
  // first; it is never destroyed under one.
  void dialog_opened(QObject* dialog);
  void dialog_answered(QObject* dialog);
  bool dialog_open() const { return !dialogs_.empty(); }

 signals:
  void close_requested();
  // The window's size or its maximised state changed.
  void resized();
  void first_screen_drawn();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QSize fitted_size(const Size& asked) const;
  void ask_page_to_close();
  // Checks that a script still runs in the page; without an answer in time
  // the window closes.
  void probe_page();
  void close_unanswered();
  void close_once_cfg_writes_ended();
  void renderer_gone(std::string_view how, int exit_code);
  void forget_page_state();
  // A new document (a reload, a navigation) is watched until it answers: one
  // whose renderer works on without ever letting a script run is stuck in
  // the web engine, and gets a fresh renderer.
  void watch_new_document();
  void check_new_document();

  void end_dialogs(std::string_view why);
  // The page cannot be drawn again: says so, with a way to close the window.
  void show_page_lost(std::string_view how);

  App& app_;
  std::string label_;
  QWebEngineView* view_ = nullptr;
  QPointer<context::FrameworkBridge> framework_;
  struct OpenDialog {
    QObject* dialog;
    // Opened while the page decided a close request: its answer is the decision.
    bool answers_close;
  };
  std::vector<OpenDialog> dialogs_;
  // A close request was passed to the page, and no dialog has been answered since.
  bool page_deciding_close_ = false;
  // A close request waits for the dialogs' answers.
  bool close_held_ = false;
  // When the page was last loaded again after its renderer ended, and how
  // often within a short time.
  std::chrono::steady_clock::time_point last_reload_{};
  int quick_reloads_ = 0;
  int documents_ = 0;
  QTimer document_watch_;
  qint64 document_began_ms_ = 0;  // since the epoch, as a document's time origin
  long renderer_ticks_ = -1;      // the renderer's CPU time when the document began
  int document_checks_ = 0;
  bool close_listened_ = false;
  bool closable_ = true;
  bool destroying_ = false;
  QTimer close_deadline_;
  // The page did not answer in time, and the window waits for the CFG writes.
  bool close_overdue_ = false;
  QTimer cfg_writes_check_;
  int close_probes_ = 0;  // a probe's answer counts only while it is the latest
  bool from_prepared_page_ = false;
  bool drawn_ = false;
};

// The open windows by label. Read from any thread, changed on the main thread.
class WindowRegistry {
 public:
  void add(const std::string& label, StudioWindow* window);
  void remove(const std::string& label);
  std::vector<std::string> labels() const;
  std::size_t count() const;
  // Main thread only: the window of `label`, or null.
  StudioWindow* find(const std::string& label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, QPointer<StudioWindow>> windows_;
};

// Stores the configuration of `mode` under a new label, builds its window and
// answers the label. The window takes the prepared page when one is ready and
// is shown at once; otherwise it is built hidden and shown once its own page
// has loaded. Main thread only. Throws InternalError("Failed to build window").
std::string open_window(App& app, ipc::WindowMode mode, bool allow_unreleased);

// The diagnostic form of a mode in the "Building window: " record: a form as
// its type, name and number of components, a long text as its start and
// length.
std::string describe_mode(const ipc::WindowMode& mode);

}  // namespace zelk_studio_lib::window
