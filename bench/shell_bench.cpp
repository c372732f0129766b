// How long the shell's windows take from their creation to their first
// screen drawn, each against a bare page that this same shell loads in the
// same run: the developer window's start page, and a DFF window of a form
// with 500 controls showing all of them (against the real API server and a
// simulated central unit on 127.0.0.1), each cold (a page of its own) and
// drawn from the page prepared ahead, and the first DFF window after a
// `server start`. Then the resident memory of the process and its renderers
// with and without a prepared page. Runs on the offscreen platform.
//
// Usage: shell_bench [--rounds N]

#include <QApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "living_processes.hpp"
#include "support/dff_writer.hpp"
#include "support/sim_central.hpp"
#include <nlohmann/json.hpp>

#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_lib;

constexpr int controls = 500;
constexpr int columns = 20;

// Runs the event loop until `done` holds, checking it every few milliseconds. The loop
// sleeps between checks: a spinning bench would take the CPU from the page it measures.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  if (done()) return true;
  QEventLoop loop;
  bool met = false;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) {
      met = true;
      loop.quit();
    }
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  check.start(every);
  loop.exec();
  return met;
}

QVariant run_js(QWebEnginePage* page, const QString& script) {
  std::optional<QVariant> result;
  page->runJavaScript(script, [&](const QVariant& v) { result = v; });
  wait_until([&] { return result.has_value(); });
  return result.value_or(QVariant());
}

// Milliseconds since the epoch, as the page's performance.timeOrigin counts.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every page of the profile records the time of the first animation frame
// in which one of `conditions` holds: the frame that draws it. One script for
// every measurement, since a prepared page runs it long before it is taken.
void watch_for(const QStringList& conditions) {
  auto& scripts = *context::profile().scripts();
  for (const auto& old : scripts.find("bench-first-drawn")) scripts.remove(old);
  QString any;
  for (const auto& condition : conditions) any += (any.isEmpty() ? "" : " || ") + QString("(%1)").arg(condition);
  QWebEngineScript script;
  script.setName("bench-first-drawn");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setSourceCode(QString(R"((() => {
    const check = () => {
      let drawn = false;
      try { drawn = (%1); } catch (e) {}
      if (drawn) window.__firstDrawn = performance.timeOrigin + performance.now();
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  })();)")
                           .arg(any));
  scripts.insert(script);
}

// Waits for the page's first drawn frame and answers its time after `started`. The page is
// asked now and then only: it records the time itself.
std::optional<double> first_drawn(QWebEnginePage* page, double started) {
  struct Asked {
    std::optional<double> drawn;
    bool asking = false;
  };
  // An answer may come after a timeout: it lands in state of its own.
  auto asked = std::make_shared<Asked>();
  if (!wait_until(
          [&] {
            if (!asked->asking) {
              asked->asking = true;
              page->runJavaScript("window.__firstDrawn ?? null", [asked](const QVariant& v) {
                asked->asking = false;
                if (!v.isNull()) asked->drawn = v.toDouble();
              });
            }
            return asked->drawn.has_value();
          },
          std::chrono::seconds(60), std::chrono::milliseconds(25))) {
    return std::nullopt;
  }
  return *asked->drawn - started;
}

// The shell's own window of the given mode's size, made as the windows are,
// showing a bare page of the same profile instead of the front end.
std::optional<double> bare_page(App& app, const ipc::WindowMode& mode) {
  const double started = now_ms();
  auto* window = new window::StudioWindow(app, "bare", window::window_geometry(mode));
  // The window's own page goes to the app's pages only.
  auto* page = new QWebEnginePage(&context::profile(), window->view());
  window->view()->setPage(page);
  // Shown once its page has loaded, as the shell shows its windows.
  QObject::connect(page, &QWebEnginePage::loadFinished, window, [window](bool) { window->show(); });
  window->view()->setHtml("<!doctype html><html><body><p id=bare>bare</p></body></html>");
  auto result = first_drawn(window->view()->page(), started);
  window->destroy_window();
  delete window;
  return result;
}

// A window of `command`, from the prepared page when `prepared`, else cold.
std::optional<double> studio_window(App& app, cli::CliCommand command, bool prepared) {
  std::optional<CommandOutcome> outcome;
  const double started = now_ms();
  handle_command(app, std::move(command), false, [&](CommandOutcome o) { outcome = std::move(o); });
  if (!wait_until([&] { return outcome.has_value(); }) || !*outcome || !(*outcome)->output) return std::nullopt;
  auto* window = app.windows().find(*(*outcome)->output);
  if (window == nullptr) return std::nullopt;
  if (window->from_prepared_page() != prepared) {
    std::fprintf(stderr, "window %s was %s\n", window->label().c_str(), prepared ? "not drawn from the prepared page" : "drawn from a prepared page");
    return std::nullopt;
  }
  auto result = first_drawn(window->view()->page(), started);
  if (!result) {
    std::fprintf(stderr, "page shows: %s\n",
                 run_js(window->view()->page(), "document.querySelectorAll('[data-type=TVSEdit] input').length + ' ' + document.querySelector('[data-type]:not([data-type=TZELKForm])')?.outerHTML.slice(0, 400)")
                     .toString()
                     .toStdString()
                     .c_str());
  }
  // Closed once it has told the shell it drew, as a user's window is: a page is being prepared then.
  wait_until([&] { return app.prepared_pages().holds(); }, std::chrono::seconds(15), std::chrono::milliseconds(10));
  const std::string label = window->label();
  window->destroy_window();
  // Its deletion was posted outside any event loop; only a direct send runs it.
  wait_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return app.windows().find(label) == nullptr;
  });
  return result;
}

bool process_gone(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// No prepared page, and its renderer has ended: the next window is cold.
bool without_prepared_page(App& app) {
  const qint64 renderer = app.prepared_pages().renderer_pid();
  app.prepared_pages().drop();
  return renderer == 0 || wait_until([&] { return process_gone(renderer); }, std::chrono::seconds(30), std::chrono::milliseconds(20));
}

// The command server as the smoke manager drives it: `server start`, then one
// connection held open for the whole run.
bool start_server(App& app, QTcpSocket& driver) {
  std::optional<CommandOutcome> started;
  handle_command(app, cli::command::StartServer{}, false, [&](CommandOutcome o) { started = std::move(o); });
  if (!wait_until([&] { return started.has_value(); }) || !*started || !(*started)->output) return false;
  const auto address = nlohmann::json::parse(*(*started)->output).value("cli_server", std::string{});
  driver.abort();
  driver.connectToHost("127.0.0.1", static_cast<quint16>(std::stoi(address.substr(address.find(':') + 1))));
  if (!driver.waitForConnected(5000)) return false;
  driver.write(QByteArray(cli_server::default_greeting.data(), cli_server::default_greeting.size()) + "\n");
  return driver.flush() || driver.bytesToWrite() == 0;
}

// `server stop`, then `server start` again: the next window is the first
// after a start, with no page left over from before the stop.
bool restart_server(App& app, QTcpSocket& driver) {
  const qint64 renderer = app.prepared_pages().renderer_pid();
  std::optional<CommandOutcome> stopped;
  handle_command(app, cli::command::StopServer{}, false, [&](CommandOutcome o) { stopped = std::move(o); });
  if (!wait_until([&] { return stopped.has_value(); }) || !*stopped) return false;
  if (renderer != 0 && !wait_until([&] { return process_gone(renderer); }, std::chrono::seconds(30), std::chrono::milliseconds(20))) {
    return false;
  }
  return start_server(app, driver);
}

// A prepared page that has settled, as it has when a user opens the next window.
bool with_prepared_page(App& app) {
  if (!wait_until([&] { return app.prepared_pages().ready(); }, std::chrono::seconds(60), std::chrono::milliseconds(10))) {
    std::fprintf(stderr, "no page was prepared\n");
    return false;
  }
  wait_until([] { return false; }, std::chrono::milliseconds(500), std::chrono::milliseconds(50));
  return true;
}

// Resident and proportional set sizes in kB of this process and every process below it.
struct Memory {
  double rss_kb = 0;
  double pss_kb = 0;
  int processes = 0;
};

double status_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atof(line.c_str() + key.size());
  }
  return 0;
}

Memory process_tree_memory() {
  const std::vector<bench::LivingProcess> living = bench::living_processes();
  std::vector<pid_t> tree{::getpid()};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& process : living) {
      if (process.parent == tree[i]) tree.push_back(process.pid);
    }
  }
  Memory memory;
  for (const pid_t pid : tree) {
    const std::string dir = "/proc/" + std::to_string(pid);
    memory.rss_kb += status_kb(dir + "/status", "VmRSS:");
    memory.pss_kb += status_kb(dir + "/smaps_rollup", "Pss:");
    ++memory.processes;
  }
  return memory;
}

// A form of 500 number fields on RAM parameters 0 to 499, in rows of 20.
std::vector<std::uint8_t> large_form() {
  constexpr int width = 44, height = 24;
  dff_convert::testing::DffWriter w;
  w.header();
  w.begin_object("TZELKForm", "DeviceForm");
  w.property("ClientHeight").int16(static_cast<std::int16_t>((controls / columns) * height + 8));
  w.property("ClientWidth").int16(static_cast<std::int16_t>(columns * width + 8));
  w.property("Font.Color").ident("clWindowText").property("Font.Height").int8(-11);
  w.property("Font.Name").string("MS Sans Serif").property("Font.Style").set({});
  w.end();
  for (int i = 0; i < controls; ++i) {
    w.begin_object("TVSEdit", "Field" + std::to_string(i));
    w.property("Left").int16(static_cast<std::int16_t>(4 + (i % columns) * width));
    w.property("Top").int16(static_cast<std::int16_t>(4 + (i / columns) * height));
    w.property("Width").int8(40).property("Height").int8(21);
    w.property("NumericType").ident("ntUnsigned").property("ParamMaskStr").string("FFFF");
    w.property("ParameterNr").int16(static_cast<std::int16_t>(i)).property("MemoryType").ident("mtRam");
    w.property("Scale").int8(1);
    w.end().end();
  }
  w.end();
  return w.data();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

struct Measured {
  const char* name;
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // A profile and runtime files of this run only.
  std::string home = (std::filesystem::temp_directory_path() / "zelk-shell-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    ::setenv(var, home.c_str(), 1);
  }

  int status = 0;
  {
    context::register_scheme();
    QApplication qt(argc, argv);
    context::apply_identity();
    QApplication::setQuitOnLastWindowClosed(false);
    {
      App app;
      app.set_server_state(ZelkServerState::start());
      app.set_exit_handler([&app](int) { app.cancel_exit(); });
      ipc::Installation ipc(app);
      // Windows come and go here as they do for a program that drives the shell through its
      // command server: a connection held open keeps the run, and its prepared page, going.
      QTcpSocket driver;
      if (!start_server(app, driver)) return 1;
      zelk::sim::SimCentral central;
      zelk::sim::VirtualModule module;
      for (std::uint16_t p = 0; p < controls; ++p) module.ram[p] = p;
      central.add_module(module);  // 00:01

      const auto form_file = std::filesystem::path(home) / "large.dff";
      {
        const auto bytes = large_form();
        std::ofstream(form_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
      }
      const ipc::NetUnitConnection unit{"127.0.0.1:" + std::to_string(central.port()), ipc::ZelkUnitModule{{0, 1}}};
      using Run = std::function<std::optional<double>()>;
      const QString dev_drawn = "document.querySelectorAll('nav a').length === 12 && !!document.querySelector('main h1')";
      const QString dff_drawn = QString("document.querySelectorAll('[data-type=TVSEdit] input').length === %1").arg(controls);
      watch_for({"document.getElementById('bare') !== null", dev_drawn, dff_drawn});
      const auto dev = [&](bool prepared) { return studio_window(app, cli::command::Dev{}, prepared); };
      const auto dff = [&](bool prepared) { return studio_window(app, cli::command::Dff{form_file, unit}, prepared); };
      const ipc::WindowMode dev_mode = ipc::mode::Dev{};
      const ipc::WindowMode dff_mode = ipc::mode::Dff{read_dff_json(form_file).value(), unit};
      const Run bare_dev = [&] { return without_prepared_page(app) ? bare_page(app, dev_mode) : std::nullopt; };
      const Run bare_dff = [&] { return without_prepared_page(app) ? bare_page(app, dff_mode) : std::nullopt; };
      const Run dev_cold = [&] { return without_prepared_page(app) ? dev(false) : std::nullopt; };
      const Run dff_cold = [&] { return without_prepared_page(app) ? dff(false) : std::nullopt; };
      const Run dev_prepared = [&] { return with_prepared_page(app) ? dev(true) : std::nullopt; };
      const Run dff_prepared = [&] { return with_prepared_page(app) ? dff(true) : std::nullopt; };
      // The smoke manager's technician opens a device window some time after the start.
      const Run dff_after_start = [&] {
        return restart_server(app, driver) && with_prepared_page(app) ? dff(true) : std::nullopt;
      };

      // One of each first: the engine's own start is not the windows' cost.
      for (const auto& run : {bare_dev, dev_cold, dff_cold}) run();

      Measured bare_for_dev{"bare page", {}}, developer_cold{"developer window, cold", {}},
          developer_prepared{"developer window, prepared", {}};
      Measured bare_for_dff{"bare page (form's size)", {}}, large_cold{"500-control DFF window, cold", {}},
          large_prepared{"500-control DFF, prepared", {}}, large_after_start{"first DFF after server start", {}};
      for (int round = 0; round < rounds && status == 0; ++round) {
        for (const auto& [measured, run] :
             {std::pair{&bare_for_dev, bare_dev}, std::pair{&developer_cold, dev_cold}, std::pair{&developer_prepared, dev_prepared},
              std::pair{&bare_for_dff, bare_dff}, std::pair{&large_cold, dff_cold}, std::pair{&large_prepared, dff_prepared},
              std::pair{&large_after_start, dff_after_start}}) {
          auto ms = run();
          if (!ms) {
            std::fprintf(stderr, "%s: never drawn\n", measured->name);
            status = 1;
            break;
          }
          measured->ms.push_back(*ms);
        }
      }
      if (status == 0) {
        std::printf("creation to first screen drawn, median of %d rounds (offscreen)\n", rounds);
        const auto report = [&](const Measured& base, std::initializer_list<std::pair<const Measured*, double>> windows) {
          const double base_ms = median(base.ms);
          std::printf("  %-30s %8.1f ms\n", base.name, base_ms);
          for (const auto& [m, target] : windows) {
            const double ms = median(m->ms);
            std::printf("  %-30s %8.1f ms  %5.2fx the bare page (target at most %.1fx)%s\n", m->name, ms, ms / base_ms,
                        target, ms / base_ms <= target ? "" : "  OVER");
          }
        };
        report(bare_for_dev, {{&developer_cold, 2.0}, {&developer_prepared, 0.5}});
        report(bare_for_dff, {{&large_cold, 3.0}, {&large_prepared, 1.5}, {&large_after_start, 1.5}});

        // One developer window open, with and without the page prepared after it.
        std::optional<CommandOutcome> opened;
        handle_command(app, cli::command::Dev{}, false, [&](CommandOutcome o) { opened = std::move(o); });
        if (wait_until([&] { return opened.has_value(); }) && *opened && with_prepared_page(app)) {
          wait_until([] { return false; }, std::chrono::seconds(2), std::chrono::milliseconds(100));
          const Memory with = process_tree_memory();
          without_prepared_page(app);
          wait_until([] { return false; }, std::chrono::seconds(2), std::chrono::milliseconds(100));
          const Memory without = process_tree_memory();
          std::printf("resident memory of the process and its renderers, one developer window open\n");
          const auto line = [](const char* name, const Memory& m) {
            std::printf("  %-30s %8.1f MB resident (%.1f MB proportional), %d processes\n", name, m.rss_kb / 1024,
                        m.pss_kb / 1024, m.processes);
          };
          line("with a prepared page", with);
          line("without", without);
          std::printf("  %-30s %8.1f MB resident (%.1f MB proportional)\n", "the prepared page costs",
                      (with.rss_kb - without.rss_kb) / 1024, (with.pss_kb - without.pss_kb) / 1024);
        } else {
          std::fprintf(stderr, "memory: the developer window or its prepared page did not come\n");
          status = 1;
        }
      }
    }
    context::release_profile();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
