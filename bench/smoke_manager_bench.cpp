// How long zelk_smoke_manager takes from its process start to its first
// window shown with the connect screen drawn and the start reply of its
// `zelk-studio server start` read, against a bare `zelk-studio server start`
// to its start reply in the same run. Runs on the offscreen platform, with
// folders of its own for the settings, the registry file and the logs.
//
// Usage: smoke_manager_bench [--rounds N]
//
// The smoke manager is this same program started again with --app: it runs
// what zelk_smoke_manager's main runs, from the same libraries, and prints
// when the connect screen was drawn and when the start reply was read.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "layout/global_state_provider.hpp"
#include "living_processes.hpp"
#include "screens/connect.hpp"
#include "state_management/zelk_server_state.hpp"
#include "styles/app_style.hpp"
#include "widgets/build_settings.hpp"
#include "window/app_main.hpp"
#include "window/guarded_application.hpp"
#include "window/window.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"

namespace {

using namespace smoke_manager;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the smoke manager, with its probe --------------------------------------

// Notes the moment the connect screen was first drawn and the moment the
// start reply of zelk-studio was read, then ends the app.
class StartProbe : public QObject {
 public:
  explicit StartProbe(AppMain& program) : program_(program) {
    qApp->installEventFilter(this);
    // The start reply gives the API connection; looked for every 2 ms.
    connect(&poll_, &QTimer::timeout, this, [this] {
      if (reply_ms_) return;
      auto* window = program_.window();
      auto* provider = window ? qobject_cast<GlobalStateProvider*>(window->content()) : nullptr;
      if (provider && provider->context().serverState && provider->context().serverState->connection()) {
        reply_ms_ = now_ms();
        finish_when_both();
      }
    });
    poll_.start(2);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Paint || drawn_ms_ || painting_) return false;
    auto* widget = qobject_cast<QWidget*>(object);
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
      if (qobject_cast<ConnectScreen*>(w) != nullptr && widget->window()->isVisible()) {
        // The rest of this paint pass runs before the next event: drawn then.
        painting_ = true;
        QTimer::singleShot(0, this, [this] {
          drawn_ms_ = now_ms();
          finish_when_both();
        });
        break;
      }
    }
    return false;
  }

 private:
  void finish_when_both() {
    if (!drawn_ms_ || !reply_ms_) return;
    std::printf("bench: drawn=%.3f reply=%.3f\n", *drawn_ms_, *reply_ms_);
    std::fflush(stdout);
    poll_.stop();
    QCoreApplication::exit(0);
  }

  AppMain& program_;
  QTimer poll_;
  bool painting_ = false;
  std::optional<double> drawn_ms_;
  std::optional<double> reply_ms_;
};

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& process : bench::living_processes()) {
    if (process.parent == parent) found.push_back(process.pid);
  }
  return found;
}

// What main.cpp of zelk_smoke_manager runs, with zelk-studio taken from
// `studio_folder`.
int run_smoke_manager(int argc, char** argv, const QString& studio_folder) {
  int status = 0;
  {
    GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelk_smoke_manager"));
    QCoreApplication::setApplicationVersion(appVersion());
    applyAppStyle(app);

    AppPlaces places = AppPlaces::forUser();
    places.programFolder = studio_folder;
    AppMain program(app, std::move(places));
    if (!program.prepare()) return 1;
    program.start();
    StartProbe probe(program);
    status = QApplication::exec();
  }
  // The app has said goodbye to its zelk-studio; the next round starts once it has ended.
  for (int i = 0; i < 500 && !children_of(::getpid()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status;
}

// ---- the bench ---------------------------------------------------------------

QProcessEnvironment environment(const std::string& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    env.insert(var, QString::fromStdString(home));
  }
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("ZELK_CLI_GREETING");
  if (::geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return env;
}

// The first line of standard output, waited for at most a minute.
std::optional<QByteArray> first_line(QProcess& process) {
  QByteArray out;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 60000) {
    out += process.readAllStandardOutput();
    if (const auto end = out.indexOf('\n'); end >= 0) return out.left(end);
    if (process.state() == QProcess::NotRunning) return std::nullopt;
    process.waitForReadyRead(10);
  }
  return std::nullopt;
}

// A bare `zelk-studio server start`: from its start to its start reply. The
// server is stopped again through its command server.
std::optional<double> bare_studio(const std::string& home) {
  QProcess studio;
  studio.setProcessEnvironment(environment(home));
  const double started = now_ms();
  studio.start(QStringLiteral(ZELK_STUDIO_PROGRAM), {QStringLiteral("server"), QStringLiteral("start")});
  const auto line = first_line(studio);
  const double replied = now_ms();
  if (!line) return std::nullopt;
  const QString address = QJsonDocument::fromJson(*line).object().value("cli_server").toString();
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(address.section(':', 1).toUInt()));
  if (socket.waitForConnected(5000)) {
    socket.write(QByteArray(zelk_studio_lib::cli_server::default_greeting.data(),
                            static_cast<qsizetype>(zelk_studio_lib::cli_server::default_greeting.size())) +
                 "\nserver stop\n");
    socket.waitForBytesWritten(5000);
  }
  if (!studio.waitForFinished(30000)) studio.kill();
  return replied - started;
}

struct SmokeRun {
  double total;  // until both: the connect screen drawn and the start reply read
  double drawn;
  double reply;
};

std::optional<SmokeRun> smoke_manager_start(const std::string& home, const char* self) {
  QProcess app;
  app.setProcessEnvironment(environment(home));
  app.setProcessChannelMode(QProcess::SeparateChannels);
  app.setStandardErrorFile(QString::fromStdString(home + "/smoke-manager-stderr.log"), QIODevice::Append);
  const double started = now_ms();
  app.start(QString::fromUtf8(self), {QStringLiteral("--app"), QStringLiteral(ZELK_SMOKE_MANAGER_FOLDER)});
  // It ends by itself once it has printed its figures and its zelk-studio has ended.
  if (!app.waitForFinished(60000)) app.kill();
  for (const QByteArray& line : app.readAllStandardOutput().split('\n')) {
    double drawn = 0, reply = 0;
    if (std::sscanf(line.constData(), "bench: drawn=%lf reply=%lf", &drawn, &reply) == 2) {
      return SmokeRun{std::max(drawn, reply) - started, drawn - started, reply - started};
    }
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--app") == 0) return run_smoke_manager(argc, argv, QString::fromUtf8(argv[2]));

  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  QCoreApplication qt(argc, argv);
  std::string home = (std::filesystem::temp_directory_path() / "zelk-smoke-manager-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;

  int status = 0;
  std::vector<double> bare, total, drawn, reply, difference;
  // One of each first: the first start shows the change log and fills the caches.
  bare_studio(home);
  smoke_manager_start(home, argv[0]);
  for (int round = 0; round < rounds; ++round) {
    const auto studio = bare_studio(home);
    const auto app = smoke_manager_start(home, argv[0]);
    if (!studio || !app) {
      std::fprintf(stderr, "%s gave no figure (see %s/smoke-manager-stderr.log)\n",
                   studio ? "zelk_smoke_manager" : "zelk-studio server start", home.c_str());
      status = 1;
      break;
    }
    bare.push_back(*studio);
    total.push_back(app->total);
    drawn.push_back(app->drawn);
    reply.push_back(app->reply);
    difference.push_back(app->total - *studio);
  }
  if (status == 0) {
    std::printf("process start to the start reply of zelk-studio server start, median of %d rounds (offscreen)\n",
                rounds);
    std::printf("  %-62s %8.1f ms\n", "bare zelk-studio server start", median(bare));
    std::printf("  %-62s %8.1f ms\n", "zelk_smoke_manager: window with the connect screen, reply read", median(total));
    std::printf("  %-62s %8.1f ms\n", "  of which the connect screen drawn", median(drawn));
    std::printf("  %-62s %8.1f ms\n", "  of which the start reply read", median(reply));
    const double more = median(difference);
    std::printf("  %-62s %8.1f ms  (target at most 500 ms)%s\n", "difference", more, more <= 500 ? "" : "  OVER");
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
