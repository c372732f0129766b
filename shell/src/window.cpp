#include "zelk_studio_lib/window.hpp"

#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include <zelk/log.hpp>
#include <zelk_server/zelk_handler/cfg_writes_in_flight.hpp>

#include "framework_bridge.hpp"
#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/browser_behaviours.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/ipc/json.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::window {
namespace {

constexpr Size wide_size{1460, 800};
constexpr Size wide_min_size{560, 460};
constexpr Size dff_fallback_size{300, 300};
constexpr Size cfg_size{512, 384};
constexpr Size log_size{840, 720};
constexpr Size log_min_size{300, 300};
constexpr double title_bar_height = 48;
constexpr double parameter_strip_height = 24;
// No window is made smaller than this, whatever a form or a page asks for: a
// title bar and a little of the page stay in reach.
constexpr QSize least_window_size{160, 120};
// The work area when no screen can be asked.
constexpr QRect assumed_work_area{0, 0, 1920, 1080};

QRect work_area() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : assumed_work_area;
}

// One side of a window between the least size and the work area; a side
// that is no number at all gets the least size.
int fitted_side(double asked, int least, int most) {
  most = std::max(most, least);
  if (!(asked >= least)) return least;
  if (asked > most) return most;
  return static_cast<int>(asked);
}

// A close request that the page has not answered in this time closes the
// window anyway: closing never waits on a page stuck in a script. A page
// that waits for its user's answer to a dialog is not stuck.
constexpr auto close_answer_timeout = std::chrono::seconds{5};
// A page whose renderer ends is loaded again in a new one; a page whose
// renderer ends more often than this within the span is not: something in
// it ends every renderer, and the window says so instead.
constexpr int most_quick_reloads = 3;
constexpr auto quick_reload_span = std::chrono::seconds{60};
// A new document that has not let a script run while its renderer used this
// much CPU time is stuck: a page starts in a fraction of it, and a script
// lets a check run between its tasks. Counted in CPU time, not in seconds
// waited, so that a machine short of CPU neither hides a stuck renderer nor
// makes a slow start look stuck. One that answers once is not watched any
// more; watching ends after the last check, however the page fares.
constexpr auto document_check_interval = std::chrono::seconds{1};
constexpr auto stuck_cpu_time = std::chrono::seconds{8};
constexpr int last_document_check = 600;

// The CPU time a process has used so far, in clock ticks; -1 when it cannot be read.
long cpu_ticks(qint64 pid) {
  if (pid <= 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(line.substr(name_end + 2));
  std::string field;
  long user = 0, system = 0;
  // After the name: state is field 3; user and system time are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stol(field);
    if (index == 15) system = std::stol(field);
  }
  return user + system;
}
// How often a window that is due to close looks whether the gateway's CFG
// writes have ended.
constexpr auto cfg_writes_check_interval = std::chrono::milliseconds{100};

// Closing a page takes its client away from the gateway, which ends the
// page's write sequence half done: no window is closed for a late answer
// while a CFG write is under way.
bool cfg_writes_under_way() { return zelk_server::zelk_handler::handler::cfg_writes_in_flight() > 0; }

auto logger() { return zelk::log::target("zelk_studio_lib::window"); }

std::string_view renderer_end(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return "ended";
    case QWebEnginePage::AbnormalTerminationStatus: return "failed";
    case QWebEnginePage::CrashedTerminationStatus: return "crashed";
    case QWebEnginePage::KilledTerminationStatus: return "was killed";
  }
  return "ended";
}

// A window whose page never reports its first screen lets the next page be prepared after this.
constexpr auto first_screen_fallback = std::chrono::seconds(10);

// A page stays on the app's own pages; links elsewhere do not navigate it.
class StudioPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

  // Called when a new document is about to replace the page's main frame
  // (the first load, a reload, a navigation); moves within the document do
  // not count.
  std::function<void()> on_new_document;
  // The page's channel objects that answer later: a document's answers go
  // to it alone.
  std::vector<QPointer<context::ChannelAnswers>> answers;

  // The document shown so far has gone, or is about to.
  void document_gone() {
    for (const auto& object : answers) {
      if (object) object->new_document();
    }
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
    const bool own = url.scheme() == QLatin1String(context::scheme.data(), context::scheme.size());
    if (!own) logger()->warn("A page was kept from navigating to {}", url.toString().toStdString());
    if (own && is_main_frame) {
      document_gone();
      if (on_new_document) on_new_document();
    }
    return own;
  }
  // No window creation from a page.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

std::optional<double> number_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string describe_unit(const ipc::ZelkUnit& unit);

std::string describe_addr(const ipc::ZelkAddr& addr) {
  return "ZelkAddr { group: " + std::to_string(addr.group) + ", station: " + std::to_string(addr.station) + " }";
}

std::string describe_unit(const ipc::ZelkUnit& unit) {
  if (std::holds_alternative<ipc::ZelkUnitCentral>(unit)) return "Central";
  return "Module(" + describe_addr(std::get<ipc::ZelkUnitModule>(unit).addr) + ")";
}

std::string describe_baud(const std::optional<std::uint16_t>& baud) {
  return baud ? "Some(" + std::to_string(*baud) + ")" : "None";
}

std::string describe_connection(const ipc::ZelkConnectionProps& c) {
  if (const auto* net = std::get_if<ipc::NetConnection>(&c)) {
    return "Net { socket_addr: " + utils::debug_quoted(net->socket_addr) + " }";
  }
  const auto& serial = std::get<ipc::SerialConnection>(c);
  return "Serial { serial_port: " + utils::debug_quoted(serial.serial_port) +
         ", baudrate: " + describe_baud(serial.baudrate) + " }";
}

std::string describe_unit_connection(const ipc::UnitConnectionProps& c) {
  if (const auto* net = std::get_if<ipc::NetUnitConnection>(&c)) {
    return "Net { socket_addr: " + utils::debug_quoted(net->socket_addr) +
           ", zelk_unit: " + describe_unit(net->zelk_unit) + " }";
  }
  const auto& serial = std::get<ipc::SerialUnitConnection>(c);
  return "Serial { serial_port: " + utils::debug_quoted(serial.serial_port) +
         ", baudrate: " + describe_baud(serial.baudrate) + ", zelk_unit: " + describe_addr(serial.zelk_unit) + " }";
}

// A text of a window's configuration in its record: in full when short,
// else its start and its length.
constexpr std::size_t recorded_text_length = 200;

std::string recorded_text(const std::string& text) {
  if (text.size() <= recorded_text_length) return utils::debug_quoted(text);
  return utils::debug_quoted(utils::utf8_prefix(text, recorded_text_length)) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

std::size_t component_count(const nlohmann::json& object) {
  std::size_t count = 1;
  const auto children = object.find("Children");
  if (children == object.end() || !children->is_array()) return count;
  for (const auto& child : *children) {
    if (child.is_object()) count += component_count(child);
  }
  return count;
}

// A form in a window's record: its type, its name and how many components
// it has, never its whole JSON (which may be megabytes).
std::string recorded_form(const nlohmann::json& form) {
  if (!form.is_object()) return "DffJson { .. }";
  const auto text_member = [&](const char* name) {
    const auto found = form.find(name);
    return found != form.end() && found->is_string() ? recorded_text(found->get<std::string>()) : std::string("None");
  };
  return "DffJson { Type: " + text_member("Type") + ", Name: " + text_member("Name") +
         ", components: " + std::to_string(component_count(form)) + " }";
}

}  // namespace

std::optional<Size> dff_window_size(const nlohmann::json& dff_json) {
  if (!dff_json.is_object()) return std::nullopt;
  auto width = number_member(dff_json, "ClientWidth");
  if (!width) width = number_member(dff_json, "Width");
  auto height = number_member(dff_json, "ClientHeight");
  if (!height) height = number_member(dff_json, "Height");
  if (!width || !height) return std::nullopt;
  return Size{*width, *height + title_bar_height + parameter_strip_height};
}

WindowGeometry window_geometry(const ipc::WindowMode& mode) {
  return std::visit(
      [](const auto& m) -> WindowGeometry {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ipc::mode::Dff> || std::is_same_v<T, ipc::mode::ConfigurableDff>) {
          if (auto size = dff_window_size(m.dff_json)) return {*size, std::nullopt, false};
          return {dff_fallback_size, dff_fallback_size, true};
        } else if constexpr (std::is_same_v<T, ipc::mode::Cfg> || std::is_same_v<T, ipc::mode::ConfigurableCfg>) {
          return {cfg_size, std::nullopt, false};
        } else if constexpr (std::is_same_v<T, ipc::mode::Log>) {
          return {log_size, log_min_size, true};
        } else {
          return {wide_size, wide_min_size, true};
        }
      },
      mode);
}

std::string describe_mode(const ipc::WindowMode& mode) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ipc::mode::Dev>) return "Dev";
        else if constexpr (std::is_same_v<T, ipc::mode::ModbusHelper>) return "ModbusHelper";
        else if constexpr (std::is_same_v<T, ipc::mode::Dff>)
          return "Dff { dff_json: " + recorded_form(m.dff_json) + ", connection: " + describe_unit_connection(m.connection) + " }";
        else if constexpr (std::is_same_v<T, ipc::mode::ConfigurableDff>)
          return "ConfigurableDff { dff_json: " + recorded_form(m.dff_json) + " }";
        else if constexpr (std::is_same_v<T, ipc::mode::Cfg>)
          return "Cfg { cfg_text: " + recorded_text(m.cfg_text) +
                 ", connection: " + describe_unit_connection(m.connection) + " }";
        else if constexpr (std::is_same_v<T, ipc::mode::ConfigurableCfg>)
          return "ConfigurableCfg { cfg_text: " + recorded_text(m.cfg_text) + " }";
        else if constexpr (std::is_same_v<T, ipc::mode::SmokeConfigurator>)
          return "SmokeConfigurator { scp: " + (m.scp ? "Some(" + recorded_text(*m.scp) + ")" : std::string("None")) +
                 ", zelk_con: " + (m.zelk_con ? "Some(" + describe_connection(*m.zelk_con) + ")" : std::string("None")) +
                 ", extract: " + (m.extract ? "true" : "false") + " }";
        else {
          static_assert(std::is_same_v<T, ipc::mode::Log>);
          return "Log { connection: " + describe_unit_connection(m.connection) + " }";
        }
      },
      mode);
}

// ---- StudioWindow ----------------------------------------------------------

WindowPage make_window_page(std::optional<std::string> label, QObject* parent) {
  WindowPage parts;
  auto* page = new StudioPage(&context::profile(), parent);
  parts.page = page;
  parts.page->setBackgroundColor(QColor(background_red, background_green, background_blue, 255));
  parts.label = new context::PageLabel(std::move(label), parts.page);
  auto* channel = new QWebChannel(parts.page);
  parts.framework = new context::FrameworkBridge(channel);
  channel->registerObject("framework", parts.framework);
  page->answers.emplace_back(parts.framework);
  context::for_each_channel_object([&](const std::string& name, const context::ChannelObjectFactory& factory) {
    QObject* object = factory(*parts.label, channel);
    if (object == nullptr) return;
    channel->registerObject(QString::fromStdString(name), object);
    if (auto* answers = qobject_cast<context::ChannelAnswers*>(object)) page->answers.emplace_back(answers);
  });
  // A renderer that ends takes its document along.
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [page] { page->document_gone(); });
  parts.page->setWebChannel(channel);
  return parts;
}

StudioWindow::StudioWindow(App& app, std::string label, const WindowGeometry& geometry,
                           std::optional<WindowPage> prepared)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      app_(app),
      label_(std::move(label)),
      from_prepared_page_(prepared.has_value()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(context::product_name.data(), context::product_name.size()));
  const QColor background(background_red, background_green, background_blue, 255);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  setPalette(palette);
  setAutoFillBackground(true);

  // Kept within the work area when made, then centred on it.
  const QRect area = work_area();
  const QSize size = fitted_size(geometry.size);
  if (geometry.resizable) {
    if (geometry.min_size) {
      setMinimumSize(static_cast<int>(geometry.min_size->width), static_cast<int>(geometry.min_size->height));
    }
    resize(size);
  } else {
    setFixedSize(size);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  }
  move(area.center() - QPoint(size.width() / 2, size.height() / 2));

  view_ = new QWebEngineView(this);
  // Before the page: its render widget joins the view after this.
  browser_behaviours::block_in_view(*view_);
  const WindowPage page = prepared ? *prepared : make_window_page(label_, view_);
  page.page->setParent(view_);
  static_cast<StudioPage*>(page.page)->on_new_document = [this] {
    forget_page_state();
    watch_new_document();
  };
  view_->setPage(page.page);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  framework_ = page.framework;
  page.framework->attach(this);
  // A prepared page's waiting calls are answered for this window from now on.
  page.label->assign(label_);

  connect(page.page, &QWebEnginePage::loadFinished, this, [this](bool) { show_and_focus(); });
  connect(page.page, &QWebEnginePage::windowCloseRequested, this, &StudioWindow::request_close);
  connect(page.page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            renderer_gone(renderer_end(status), exit_code);
          });
  close_deadline_.setSingleShot(true);
  close_deadline_.setInterval(close_answer_timeout);
  connect(&close_deadline_, &QTimer::timeout, this, &StudioWindow::close_unanswered);
  document_watch_.setInterval(document_check_interval);
  connect(&document_watch_, &QTimer::timeout, this, &StudioWindow::check_new_document);
  cfg_writes_check_.setInterval(cfg_writes_check_interval);
  connect(&cfg_writes_check_, &QTimer::timeout, this, &StudioWindow::close_once_cfg_writes_ended);
}

StudioWindow::~StudioWindow() {
  // The page goes first, while this is still a whole window: it answers its
  // pending scripts and may report its renderer as it ends.
  destroying_ = true;
  end_dialogs("its window goes");
  delete view_;
  view_ = nullptr;
  app_.windows().remove(label_);
  app_.request_exit();
}

void StudioWindow::show_and_focus() {
  show();
  raise();
  activateWindow();
}

void StudioWindow::page_drawn() {
  if (drawn_) return;
  drawn_ = true;
  emit first_screen_drawn();
}

QSize StudioWindow::fitted_size(const Size& asked) const {
  const QRect area = work_area();
  const QSize size(fitted_side(asked.width, least_window_size.width(), area.width()),
                   fitted_side(asked.height, least_window_size.height(), area.height()));
  // Fractions of a pixel are dropped without a word.
  if (size.width() != std::trunc(asked.width) || size.height() != std::trunc(asked.height)) {
    logger()->warn("Window {} asked for a size of {} x {}; made it {} x {} (the work area is {} x {}, the least size {} x {})",
                   label_, asked.width, asked.height, size.width(), size.height(), area.width(), area.height(),
                   least_window_size.width(), least_window_size.height());
  }
  return size;
}

void StudioWindow::resize_within_work_area(const Size& asked) {
  const QSize size = fitted_size(asked);
  if (minimumSize() == maximumSize()) setFixedSize(size);
  else resize(size);
}

bool StudioWindow::request_close() {
  if (!closable_) {
    logger()->info("Window {} is not closable now; its close request is refused", label_);
    // Only a page that is alive keeps its window so.
    probe_page();
    return false;
  }
  // A page that has asked its user something is answering.
  if (!dialogs_.empty()) {
    const bool asked_about_close =
        std::any_of(dialogs_.begin(), dialogs_.end(), [](const OpenDialog& open) { return open.answers_close; });
    if (asked_about_close) {
      logger()->info("Window {} asks its user whether to close; the answer decides this close request too", label_);
    } else if (!close_held_) {
      logger()->info("Window {} closes once its user has answered its dialog", label_);
      close_held_ = true;
    }
    return true;
  }
  if (!close_listened_) {
    destroy_window();
    return true;
  }
  ask_page_to_close();
  return true;
}

void StudioWindow::destroy_window() {
  if (destroying_) return;
  destroying_ = true;
  end_dialogs("its window closes");
  close_deadline_.stop();
  cfg_writes_check_.stop();
  close();
}

void StudioWindow::ask_page_to_close() {
  page_deciding_close_ = true;
  emit close_requested();
  probe_page();
}

void StudioWindow::dialog_opened(QObject* dialog) { dialogs_.push_back({dialog, page_deciding_close_}); }

void StudioWindow::dialog_answered(QObject* dialog) {
  const auto found =
      std::find_if(dialogs_.begin(), dialogs_.end(), [dialog](const OpenDialog& open) { return open.dialog == dialog; });
  if (found == dialogs_.end()) return;
  const bool answered_close = found->answers_close;
  dialogs_.erase(found);
  page_deciding_close_ = false;
  if (destroying_) return;
  // The page's answer to a close request is its decision on those that came meanwhile.
  if (answered_close) close_held_ = false;
  if (!dialogs_.empty() || !close_held_) return;
  close_held_ = false;
  // After the answer, which is on its way to the page.
  QTimer::singleShot(0, this, [this] { request_close(); });
}

void StudioWindow::end_dialogs(std::string_view why) {
  page_deciding_close_ = false;
  if (framework_) framework_->end_dialogs(why);
  dialogs_.clear();
}

void StudioWindow::probe_page() {
  // A page that waits for its user is alive.
  if (!dialogs_.empty()) return;
  // One deadline for requests that come while the page has not answered yet.
  if (close_deadline_.isActive()) return;
  close_deadline_.start();
  // Any script that runs proves the page alive; it then decides in its own time.
  const int probe = ++close_probes_;
  view_->page()->runJavaScript(
      "true", QWebEngineScript::ApplicationWorld, [window = QPointer<StudioWindow>(this), probe](const QVariant& answer) {
        if (window && probe == window->close_probes_ && answer.toBool()) window->close_deadline_.stop();
      });
}

void StudioWindow::close_unanswered() {
  // No answer yet is no answer: a page that asked its user something decides once the user has.
  if (destroying_ || close_overdue_ || !dialogs_.empty()) return;
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(close_answer_timeout).count();
  if (cfg_writes_under_way()) {
    // The page has lost its say; the module being written has not.
    close_overdue_ = true;
    logger()->warn("Window {} did not answer its close request within {} s; it closes once the CFG writes under way "
                   "have ended",
                   label_, waited);
    cfg_writes_check_.start();
    return;
  }
  // A page stuck while it held the window open has lost the say too.
  if (closable_) logger()->warn("Window {} did not answer its close request within {} s; closing it", label_, waited);
  else logger()->warn("Window {} is not closable, but its page did not answer within {} s; closing it", label_, waited);
  destroy_window();
}

void StudioWindow::close_once_cfg_writes_ended() {
  if (destroying_ || cfg_writes_under_way()) return;
  logger()->info("The CFG writes have ended; window {}, which did not answer its close request, closes now", label_);
  destroy_window();
}

void StudioWindow::renderer_gone(std::string_view how, int exit_code) {
  if (destroying_) return;
  document_watch_.stop();
  // Nothing is left that listens or holds the window open.
  forget_page_state();
  if (close_deadline_.isActive() || close_overdue_) {
    logger()->warn("The page of window {} is gone (its renderer {}, exit code {}); the window closes, as it was asked to",
                   label_, how, exit_code);
    destroy_window();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  quick_reloads_ = now - last_reload_ < quick_reload_span ? quick_reloads_ + 1 : 1;
  last_reload_ = now;
  if (quick_reloads_ > most_quick_reloads) {
    logger()->error("The page of window {} is gone (its renderer {}, exit code {}), the {}th time within {} s; it is not "
                    "loaded again",
                    label_, how, exit_code, quick_reloads_,
                    std::chrono::duration_cast<std::chrono::seconds>(quick_reload_span).count());
    show_page_lost(how);
    return;
  }
  logger()->warn("The page of window {} is gone (its renderer {}, exit code {}); it is loaded again", label_, how,
                 exit_code);
  // Not from within the engine's own report of the end.
  QTimer::singleShot(0, this, [this] {
    if (!destroying_) view_->page()->triggerAction(QWebEnginePage::Reload);
  });
}

void StudioWindow::watch_new_document() {
  // The first document is the one the window was made with.
  if (documents_++ == 0) return;
  document_began_ms_ = QDateTime::currentMSecsSinceEpoch();
  renderer_ticks_ = cpu_ticks(view_->page()->renderProcessPid());
  document_checks_ = 0;
  document_watch_.start();
}

void StudioWindow::check_new_document() {
  if (destroying_ || ++document_checks_ > last_document_check) {
    document_watch_.stop();
    return;
  }
  // Answered by the new document alone: the old one began before it.
  constexpr qint64 origin_slack_ms = 2000;
  view_->page()->runJavaScript("performance.timeOrigin", QWebEngineScript::ApplicationWorld,
                               [window = QPointer<StudioWindow>(this), began = document_began_ms_](const QVariant& origin) {
                                 if (window && window->document_began_ms_ == began &&
                                     origin.toDouble() > static_cast<double>(began - origin_slack_ms)) {
                                   window->document_watch_.stop();
                                 }
                               });
  const qint64 renderer = view_->page()->renderProcessPid();
  const long ticks = cpu_ticks(renderer);
  // A renderer not there yet, or another one: counted from now.
  if (ticks < 0 || renderer_ticks_ < 0 || ticks < renderer_ticks_) {
    renderer_ticks_ = ticks;
    return;
  }
  const double used = static_cast<double>(ticks - renderer_ticks_) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (used < std::chrono::duration<double>(stuck_cpu_time).count()) return;
  document_watch_.stop();
  logger()->error("The new document of window {} has let no script run in {} s, while its renderer used {:.1f} s of CPU "
                  "time; the renderer is ended and the page loaded again in a new one",
                  label_, document_checks_, used);
  ::kill(static_cast<pid_t>(renderer), SIGKILL);
}

void StudioWindow::show_page_lost(std::string_view how) {
  view_->hide();
  auto* lost = new QWidget(this);
  auto* column = new QVBoxLayout(lost);
  auto* text = new QLabel(QString::fromStdString("The page of this window has stopped (its renderer " + std::string(how) +
                                                 ") and could not be started again."),
                          lost);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  QPalette light = text->palette();
  light.setColor(QPalette::WindowText, Qt::white);
  text->setPalette(light);
  auto* close_button = new QPushButton(QStringLiteral("Close"), lost);
  close_button->setObjectName(QStringLiteral("page_lost_close"));
  connect(close_button, &QPushButton::clicked, this, &StudioWindow::destroy_window);
  column->addStretch();
  column->addWidget(text);
  column->addWidget(close_button, 0, Qt::AlignCenter);
  column->addStretch();
  layout()->addWidget(lost);
  show_and_focus();
}

void StudioWindow::forget_page_state() {
  // The document that asked is gone, and so is whoever would read the answer.
  end_dialogs("its page's document is gone");
  close_listened_ = false;
  closable_ = true;
  ++close_probes_;
}

void StudioWindow::closeEvent(QCloseEvent* event) {
  // The system's close (a key, the task bar) and close() itself.
  if (destroying_ || (closable_ && !close_listened_)) {
    destroying_ = true;
    close_deadline_.stop();
    cfg_writes_check_.stop();
    event->accept();
    return;
  }
  event->ignore();
  // Refused while not closable; otherwise the page decides, and calls
  // windowDestroy when it agrees.
  request_close();
}

void StudioWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit resized();
}

void StudioWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) emit resized();
}

// ---- WindowRegistry ---------------------------------------------------------

void WindowRegistry::add(const std::string& label, StudioWindow* window) {
  std::lock_guard lock(mutex_);
  windows_[label] = window;
}

void WindowRegistry::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

std::vector<std::string> WindowRegistry::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

std::size_t WindowRegistry::count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

StudioWindow* WindowRegistry::find(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

// ---- open_window --------------------------------------------------------------

std::string open_window(App& app, ipc::WindowMode mode, bool allow_unreleased) {
  zelk::log::target("zelk_studio_lib::window")->info("Building window: {}", describe_mode(mode));
  const WindowGeometry geometry = window_geometry(mode);

  const QUrl url = context::entry_url(ipc::mode_name(mode));

  auto lock = app.lock_window_state();
  auto& state = app.window_state();
  ++state.window_count;
  std::string label = std::to_string(state.window_count);
  state.windows[label] = std::make_shared<const ipc::WindowConfig>(
      ipc::WindowConfig{std::move(mode), app.server_state().address, app.server_state().auth_token, allow_unreleased});
  auto& pages = app.prepared_pages();
  std::optional<WindowPage> prepared = pages.take();
  StudioWindow* window = nullptr;
  try {
    window = new StudioWindow(app, label, geometry, prepared);
  } catch (const std::exception&) {
    if (prepared) delete prepared->page;
    throw InternalError("Failed to build window");
  }
  app.windows().add(label, window);
  QObject::connect(window, &StudioWindow::first_screen_drawn, &pages,
                   &prepared_page::PagePreparer::window_drawn);
  // A page that never reports its first screen still lets the next one be prepared.
  QTimer::singleShot(first_screen_fallback, window, [&pages] { pages.window_drawn(); });
  pages.window_opened();
  if (prepared) {
    logger()->info("Window {} shows the prepared page", label);
    window->show_and_focus();
  } else {
    window->view()->setUrl(url);
  }
  return label;
}

}  // namespace zelk_studio_lib::window
