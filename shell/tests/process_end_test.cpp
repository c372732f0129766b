// Every way the program ends, at the moments a user ends it: the exit code,
// the shutdown record, no sanitizer report, no save's temporary file beside
// its target, and an end that comes promptly whatever still runs on other
// threads.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <dff_convert/reader.hpp>

#include "support/devtools.hpp"
#include "support/dff_writer.hpp"
#include "support/line_client.hpp"
#include "support/sim_central.hpp"
#include "support/studio_process.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"
#include "zelk_studio_lib/context.hpp"

namespace {

using namespace std::chrono_literals;
using zelk_studio_test::DevTools;
using zelk_studio_test::Finished;
using zelk_studio_test::LineClient;
using zelk_studio_test::StudioEnvironment;
using zelk_studio_test::StudioProcess;
namespace fs = std::filesystem;

// The sanitized program closes its windows and its web engine within seconds
// even on a busy two-core machine, and leaves reads still under way behind.
constexpr auto prompt_end = 20s;
// Window commands of the large form sent together: their reads keep the
// program's pool busy far longer than the end takes to be sent.
constexpr int large_reads = 4;
// What the reads of the large form take of memory within their first second:
// well beyond what the idle process grows by.
constexpr long converting_growth_kib = 24 * 1024;

enum class End { sigint, sigterm, sighup, last_window, server_stop };
enum class Moment { idle, converting, cfg_write };

const char* name(End end) {
  switch (end) {
    case End::sigint: return "SIGINT";
    case End::sigterm: return "SIGTERM";
    case End::sighup: return "SIGHUP";
    case End::last_window: return "the last window";
    case End::server_stop: return "server stop";
  }
  return "?";
}

std::string test_name(Moment moment) {
  switch (moment) {
    case Moment::idle: return "Idle";
    case Moment::converting: return "ConvertingALargeDff";
    case Moment::cfg_write: return "DuringACfgWrite";
  }
  return "?";
}

// A form as large as the reader takes: just under its bound on bytes besides
// pictures, a list of as many strings as its value bound allows. The sanitized program reads and
// converts it for seconds, so several such commands keep its other threads
// busy while it ends.
std::vector<std::uint8_t> large_form() {
  dff_convert::testing::DffWriter w;
  w.header();
  w.begin_object("TZELKForm", "DeviceForm");
  w.property("Items").begin_list();
  // The list is a value itself.
  for (std::size_t item = 1; item < dff_convert::max_values; ++item) w.string(fmt::format("{:018}", item));
  w.end().end().end();  // the list, the properties and the children
  EXPECT_LE(w.data().size(), dff_convert::max_form_bytes);
  return w.data();
}

fs::path write_large_form(const fs::path& folder) {
  static const std::vector<std::uint8_t> bytes = large_form();
  const fs::path file = folder / "large.dff";
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".tmp") found.push_back(it->path());
  }
  return found;
}

// Looks again every 20 ms until `done` holds; false when it did not within the limit.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = StudioProcess::start_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool sanitizer_report_in(const std::string& err) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A CFG file of one-word blocks that a module answering slowly takes many
// seconds to write.
constexpr int cfg_blocks = 80;
constexpr auto slow_answer = 150ms;  // far inside the gateway's 2 s reply limit

fs::path write_cfg(const fs::path& folder) {
  const fs::path file = folder / "module.cfg";
  std::ofstream out(file);
  for (int block = 0; block < cfg_blocks; ++block) out << fmt::format("P{:04X} {:04X}\n", 0x100 + 2 * block, block + 1);
  return file;
}

// The CFG page's Continue on its confirm card, and the card once all is written.
const QString continue_button = "[...document.querySelectorAll('main button')].find(b => b.classList.contains('bg-zelk'))";
const QString completed_card =
    "document.querySelectorAll('main button').length === 1 && document.querySelector('main svg') !== null";

// One program run that is ended one way at one moment.
struct EndedRun {
  End end;
  Moment moment;
  StudioEnvironment env;
  std::unique_ptr<zelk::sim::SimCentral> bus;  // of the CFG window
  std::optional<DevTools> pages;               // of the CFG window
  std::unique_ptr<StudioProcess> studio;
  std::string cli_server;                             // its address, where it runs
  std::unique_ptr<LineClient> client;                 // of the command server
  std::unique_ptr<LineClient> stopping;               // the one that stops it
  std::vector<std::unique_ptr<LineClient>> readers;   // of the large form's commands
  std::vector<std::unique_ptr<StudioProcess>> later;  // second starts
  long rss_before = -1;
  QElapsedTimer since_end;

  EndedRun(End e, Moment m) : end(e), moment(m) {
    if (moment != Moment::cfg_write) return;
    const int port = DevTools::free_port();
    pages.emplace(port);
    env.set_variable("QTWEBENGINE_REMOTE_DEBUGGING", QString("127.0.0.1:%1").arg(port));
    bus = std::make_unique<zelk::sim::SimCentral>();
    zelk::sim::VirtualModule module;
    module.station = 2;
    bus->add_module(module);
    zelk::sim::Faults slow;
    slow.reply_delay = slow_answer;
    bus->set_faults(slow);
  }

  // The last window ends only a process without the command server.
  bool with_server() const { return moment == Moment::cfg_write ? end == End::server_stop : end != End::last_window; }

  QStringList cfg_command() const {
    return {"cfg", QString::fromStdString(write_cfg(env.folder()).string()), "--net",
            QString("127.0.0.1:%1").arg(bus->port()), "--zelk-addr", "0:2"};
  }

  void start() {
    if (!with_server()) {
      studio = std::make_unique<StudioProcess>(env, moment == Moment::cfg_write ? cfg_command() : QStringList{"modbus-helper"});
      EXPECT_EQ(studio->read_line(), "1");
      return;
    }
    studio = std::make_unique<StudioProcess>(env, QStringList{"server", "start"});
    const auto reply = zelk_studio_test::read_start_reply(*studio);
    cli_server = reply.cli_server;
    client = std::make_unique<LineClient>(cli_server);
    client->send(zelk_studio_lib::cli_server::default_greeting);
    client->send("window list\n");
    EXPECT_EQ(client->read_line(), "[]");
    if (moment == Moment::cfg_write) {
      client->send(cfg_command().join(' ').toStdString() + "\n");
      EXPECT_EQ(client->read_line(), "1");
    }
  }

  // Settled: the page that the start prepares is ready, the window is drawn,
  // or the CFG window waits on its confirm card.
  bool settled() {
    if (moment == Moment::cfg_write) return pages->until_true(continue_button + " !== undefined", StudioProcess::start_limit);
    return env.log_holds("full.log", with_server() ? "A page is prepared" : "Preparing a page",
                         StudioProcess::start_limit);
  }

  // Window commands that read the large form, each on a connection or in a
  // second start of its own: the lines of one connection wait for each
  // other's answers.
  void convert(const fs::path& form) {
    rss_before = zelk_studio_test::resident_kib(studio->pid());
    for (int read = 0; read < large_reads; ++read) {
      if (!with_server()) {
        later.push_back(std::make_unique<StudioProcess>(env, QStringList{QString::fromStdString(form.string())}));
        continue;
      }
      readers.push_back(std::make_unique<LineClient>(cli_server));
      readers.back()->send(zelk_studio_lib::cli_server::default_greeting);
      readers.back()->send(form.string() + "\n");
    }
  }

  // True once the conversion is well under way.
  bool converting() {
    return wait_for([&] { return zelk_studio_test::resident_kib(studio->pid()) >= rss_before + converting_growth_kib; });
  }

  // Continue on the confirm card; true once the module gets the writes.
  bool writing() {
    bus->clear_received();
    if (!pages->until_true("(() => { const b = " + continue_button + "; b?.click(); return !!b; })()",
                           StudioProcess::start_limit)) {
      return false;
    }
    return bus->wait_received(3, StudioProcess::start_limit);
  }

  void close_window() { later.push_back(std::make_unique<StudioProcess>(env, QStringList{"window", "close", "1"})); }

  void end_it() {
    since_end.start();
    switch (end) {
      case End::sigint: ::kill(static_cast<pid_t>(studio->pid()), SIGINT); break;
      case End::sigterm: ::kill(static_cast<pid_t>(studio->pid()), SIGTERM); break;
      case End::sighup: ::kill(static_cast<pid_t>(studio->pid()), SIGHUP); break;
      case End::server_stop:
        // On a connection of its own: the lines of one connection wait for
        // each other's answers.
        stopping = std::make_unique<LineClient>(cli_server);
        stopping->send(zelk_studio_lib::cli_server::default_greeting);
        stopping->send("server stop\n");
        break;
      case End::last_window: close_window(); break;
    }
  }

  // The last window and a server stop leave a CFG write alone: it goes on to
  // its end, and the window's close ends the process after it.
  void let_the_write_end() {
    if (moment != Moment::cfg_write || end == End::sigint || end == End::sigterm || end == End::sighup) return;
    if (end == End::last_window) {
      ASSERT_TRUE(env.log_holds("full.log", "Window 1 is not closable now; its close request is refused"));
    } else {
      // Stopped: a new client finds nobody listening.
      ASSERT_TRUE(wait_for([&] { return !LineClient(cli_server).connected(); }));
    }
    bus->set_faults({});
    ASSERT_TRUE(pages->until_true(completed_card, StudioProcess::start_limit));
    since_end.start();
    close_window();
  }

  void check_the_end() {
    SCOPED_TRACE(std::string(name(end)) + ", " + test_name(moment));
    const Finished finished = studio->finish(prompt_end + 40s);
    const auto took = std::chrono::milliseconds(since_end.elapsed());
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_LE(took, prompt_end) << "the end took " << took.count() << " ms";
    EXPECT_FALSE(sanitizer_report_in(finished.err)) << finished.err;
    const bool by_the_window = end == End::last_window || (end == End::server_stop && moment == Moment::cfg_write);
    const std::string record = std::string("ZELK Studio shutting down. Exit code: ") + (by_the_window ? "None" : "Some(0)");
    EXPECT_NE(env.log_text("full.log").find(record), std::string::npos) << env.log_text("full.log");
    EXPECT_EQ(temporary_files(env.folder()), std::vector<fs::path>{});
    if (moment == Moment::converting) {
      // Ended in the middle: the form never reached a window.
      EXPECT_EQ(env.log_text("full.log").find("Building window: ConfigurableDff"), std::string::npos);
    }
    if (moment == Moment::cfg_write && by_the_window) {
      const auto module = bus->module(0, 2);
      ASSERT_TRUE(module.has_value());
      for (int block = 0; block < cfg_blocks; ++block) {
        EXPECT_EQ(module->eeprom.at(static_cast<std::uint16_t>(0x100 + 2 * block)), block + 1) << block;
      }
    }
  }
};

class ProgramEnd : public testing::TestWithParam<Moment> {};

// The five ends of one moment run side by side, each in a program of its own.
TEST_P(ProgramEnd, EveryEndIsOrderlyAndPrompt) {
  const Moment moment = GetParam();
  std::vector<std::unique_ptr<EndedRun>> runs;
  for (End end : {End::sigint, End::sigterm, End::sighup, End::last_window, End::server_stop}) {
    runs.push_back(std::make_unique<EndedRun>(end, moment));
  }
  for (auto& run : runs) run->start();
  for (auto& run : runs) ASSERT_TRUE(run->settled()) << name(run->end);
  if (moment == Moment::converting) {
    // Each run is ended as soon as its reads are seen under way.
    for (auto& run : runs) {
      run->convert(write_large_form(run->env.folder()));
      ASSERT_TRUE(run->converting()) << name(run->end) << ": the conversion did not get under way";
      run->end_it();
    }
  }
  if (moment == Moment::cfg_write) {
    for (auto& run : runs) ASSERT_TRUE(run->writing()) << name(run->end) << ": the write did not get under way";
  }
  if (moment != Moment::converting) {
    for (auto& run : runs) run->end_it();
  }
  // The signals' ends first: each end is timed as it comes.
  for (auto& run : runs) {
    run->let_the_write_end();
    run->check_the_end();
  }
  // The second starts' own ends are not what is looked at here.
  for (auto& run : runs) {
    for (auto& second : run->later) second->kill_hard();
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ProgramEnd, testing::Values(Moment::idle, Moment::converting, Moment::cfg_write),
                         [](const testing::TestParamInfo<Moment>& info) { return test_name(info.param); });

// As root the web engine runs only with its sandbox switched off. Without
// the switch the command server serves on and says why no window opens, and
// the end is the orderly one. A command that reaches it running is told to
// start it again: the switch of whoever asks does not count.
TEST(ProgramEndAsRoot, WithoutTheSandboxSwitchTheServerServesAndWindowsAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  StudioEnvironment env;
  env.unset_variable("QTWEBENGINE_DISABLE_SANDBOX");
  env.unset_variable("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string refusal(zelk_studio_lib::context::web_engine_as_root_message);

  StudioProcess server(env, {"server", "start"});
  const auto reply = zelk_studio_test::read_start_reply(server);
  LineClient client(reply.cli_server);
  client.send(zelk_studio_lib::cli_server::default_greeting);
  ASSERT_TRUE(env.log_holds("full.log", "No page is prepared for the next window: " + refusal));
  const std::string running_refusal =
      "No window can be shown: the web engine does not run as root with its sandbox on, and the running zelk-studio "
      "(process " + std::to_string(server.pid()) + ") was started without QTWEBENGINE_DISABLE_SANDBOX=1; end it "
      "(zelk-studio server stop) and start it again as another user, or with QTWEBENGINE_DISABLE_SANDBOX=1";
  client.send("dev\n");
  EXPECT_EQ(client.read_line(), running_refusal);
  env.set_variable("QTWEBENGINE_DISABLE_SANDBOX", "1");
  const Finished handed_over = StudioProcess(env, {"dev"}).finish();
  EXPECT_EQ(handed_over.exit_code, 1);
  EXPECT_EQ(handed_over.out, "");
  EXPECT_EQ(handed_over.err, running_refusal + "\n");
  env.unset_variable("QTWEBENGINE_DISABLE_SANDBOX");
  client.send("window list\n");
  EXPECT_EQ(client.read_line(), "[]");
  client.send("server stop\n");
  const Finished stopped = server.finish();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_FALSE(sanitizer_report_in(stopped.err)) << stopped.err;
  EXPECT_NE(env.log_text("full.log").find("ZELK Studio shutting down. Exit code: Some(0)"), std::string::npos);

  // A window command of its own fails with the reason.
  StudioProcess window(env, {"modbus-helper"});
  const Finished refused = window.finish();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.ends_with(refusal + "\n")) << refused.err;
  EXPECT_FALSE(sanitizer_report_in(refused.err)) << refused.err;
}

}  // namespace
