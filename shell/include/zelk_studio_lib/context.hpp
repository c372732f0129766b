#pragma once

// The application context: the app's identity, the scheme that serves the
// embedded front end, the shared web profile with its permission rules, and
// the objects that each page reaches over the web channel.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QObject;
class QWebEngineProfile;

namespace zelk_studio_lib::context {

inline constexpr std::string_view product_name = "ZELK Studio";
inline constexpr std::string_view version = "1.20.0";
inline constexpr std::string_view package_name = "zelk-studio";
inline constexpr std::string_view description = "A multipurpose ZELK application";
// Names the per-user folders (application data, logs).
inline constexpr std::string_view identifier = "com.zelk.studio";

// The scheme of the embedded front end and the URL of a window's page.
inline constexpr std::string_view scheme = "zelk";
// zelk://app/index.html, or with ?mode=<mode> so that the page can fetch the
// mode's screens while it still waits for its configuration.
QUrl entry_url(std::string_view mode = {});

// Must run before the QApplication is made: registers the app's scheme and
// sets what Qt WebEngine needs from the start.
void register_scheme();

// Sets the application's names on the running QApplication.
void apply_identity();

inline constexpr std::string_view web_engine_as_root_message =
    "No window can be shown: the web engine does not run as root with its sandbox on; "
    "start zelk-studio as another user, or with QTWEBENGINE_DISABLE_SANDBOX=1";

// Why the web engine cannot start in this process, or nothing. As root its
// sandbox refuses to start unless switched off, and takes the whole process
// down with it: asked before any web engine object is made.
std::optional<std::string> web_engine_refusal();
// The refusal told to a command that reached the running instance `pid`:
// the switch counts as that instance was started, whatever the asker set.
std::string web_engine_refusal_in_running_instance_message(int pid);

// The one profile of every window (persistent: local storage stays across
// runs), with the asset scheme handler and the request rules installed.
// Made on first use, on the main thread; never where web_engine_refusal()
// gives a reason.
QWebEngineProfile& profile();
// Frees the profile at the end of the run (after the last page is gone).
void release_profile();

// The folder beside the program that holds resources/default_icon.png and
// resources/dff_icon.png.
QString resource_dir();

// Whether a page may send a request to `url`: the app's own scheme, data and
// blob URLs, and plain HTTP and WebSocket to 127.0.0.1 and localhost.
bool request_allowed(const QUrl& url);
// Whether the opener may open `url`: mailto, tel, http and https.
bool opener_allowed(const QUrl& url);

// The label of the window whose page this is. A page prepared ahead for the
// next window has none until a window takes it; then it is set once.
class PageLabel : public QObject {
  Q_OBJECT
 public:
  explicit PageLabel(std::optional<std::string> label, QObject* parent);

  const std::optional<std::string>& value() const { return label_; }
  void assign(std::string label);
  // A channel object has a call that waits for the label.
  void note_waiting();
  bool waiting() const { return waiting_; }

 signals:
  void assigned();
  // The page asked for something only its window can answer.
  void waiting_for_window();

 private:
  std::optional<std::string> label_;
  bool waiting_ = false;
};

// Objects registered on every window's web channel under `name`; the factory
// gets the page's label and the parent that owns the object.
using ChannelObjectFactory = std::function<QObject*(PageLabel& label, QObject* parent)>;
void add_channel_object(std::string name, ChannelObjectFactory factory);
void for_each_channel_object(const std::function<void(const std::string&, const ChannelObjectFactory&)>& visit);

}  // namespace zelk_studio_lib::context
