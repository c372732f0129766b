// Closing the window against the fake zelk-studio: the link says goodbye
// ("server stop") before the window is gone.
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "ui/ui_support/app_window.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "window/app_workers.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

// Runs a real window and its workers against a fake zelk-studio process and follows the shutdown
// through the log that process writes. The test names the log in the environment, waits for the
// line that shows the link is up, closes the window, then checks the workers and the log again.
// Each poll rereads the whole file, and a file that cannot be opened yet counts as no lines, so
// polling simply goes on.
QStringList linesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  // Text ending in a newline splits into one part too many: "window list\n" gives "window list"
  // and "".
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

TEST(AppClose, TheLinkStopsTheServerBeforeTheWindowCloses) {
  // Declared first, so it is destroyed last, after everything that keeps files in it.
  QTemporaryDir folder;
  const QString fake_log = folder.filePath("fake-studio.log");
  ::setenv("ZELK_FAKE_STUDIO_LOG", fake_log.toLocal8Bit().constData(), 1);
  ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
  ::unsetenv("ZELK_CLI_GREETING");
  auto store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  auto logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  testing::FakeWindowControl control;
  auto workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
      .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER),
      .logDirectory = folder.filePath("logs"),
      .betaAllowed = [] { return false; },
  });
  {
    // The inner scope destroys the window while the lifetime, dialogs and control it points to
    // still exist.
    Window window;
    testing::setUpAppWindow(window, {.logger = logger,
                                     .store = store,
                                     .registry = registry,
                                     .lifetime = &lifetime,
                                     .workers = workers,
                                     .dialogs = &dialogs,
                                     .control = &control});
    window.show();
    // The link has started the child and greeted its command server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesOf(fake_log).contains("window list"); }, 10000));

    QSignalSpy closed(&window, &Window::closed);
    bool stop_seen_when_closed = false;
    // Sampled inside the signal, because a later look could not tell which came first.
    QObject::connect(&window, &Window::closed,
                     [&] { stop_seen_when_closed = linesOf(fake_log).contains("server stop"); });
    window.close();
    // close() only begins the shutdown; the signal arrives once the event loop has run.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
    // The link had ended, its last act writing "server stop" to the socket;
    // the fake, another process, may log the line a moment later.
    EXPECT_FALSE(workers->anyRunning());
    EXPECT_TRUE(stop_seen_when_closed ||
                QTest::qWaitFor([&] { return linesOf(fake_log).contains("server stop"); }, 5000));
  }
  lifetime.end();
  // No event loop runs here, so pending deleteLater() calls are carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace smoke_manager
