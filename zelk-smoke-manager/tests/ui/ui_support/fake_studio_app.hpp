// The whole app against the fake zelk-studio, whose start line names a fake
// API served in the test's process: a window set up as the app does, the
// change log of a first start closed, and the connect screen's way to the
// bus, as the user takes it.
#pragma once

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/app_window.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/walkthrough_steps.hpp"
#include "widgets/buttons.hpp"
#include "widgets/setup/connection_form.hpp"
#include "widgets/text_field.hpp"
#include "window/app_workers.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager::testing {

using zelk_client::testing::FakeApiServer;
using zelk_client::testing::FakeRoute;

// The lines of a file, without a last empty one.
inline QStringList linesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

class FakeStudioApp : public ::testing::Test {
 public:
  static constexpr int waitLimitMs = 15000;

 protected:
  FakeStudioApp() {
    ::setenv("ZELK_FAKE_STUDIO_LOG", fakeLog().toLocal8Bit().constData(), 1);
    ::unsetenv("ZELK_CLI_GREETING");
    QFile script(folder.filePath("script.txt"));
    script.open(QIODevice::WriteOnly);
    script.write("api " + api.address().toUtf8() + " " + api.token().toUtf8() + "\n");
    script.close();
    ::setenv("ZELK_FAKE_STUDIO_SCRIPT", folder.filePath("script.txt").toLocal8Bit().constData(), 1);
    api.setSerialPorts({"/dev/ttyS0", "/dev/ttyUSB0"});

    window = std::make_unique<Window>();
    provider = showAppWindow(*window, {.logger = logger,
                                       .store = store,
                                       .registry = registry,
                                       .lifetime = &lifetime,
                                       .workers = workers,
                                       .dialogs = &dialogs,
                                       .control = &control});
    closeChangelog();
  }

  // A first start shows the change log over the screens, until the user
  // closes it.
  void closeChangelog() {
    ASSERT_TRUE(provider->context().changelog->isOpen());
    auto* close = visibleChild<StandardTextButton>(window.get(), QStringLiteral("changelogClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(provider->context().changelog->isOpen());
  }

  ~FakeStudioApp() override {
    closeAppWindow(window, lifetime, waitLimitMs);
    ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
  }

  QString fakeLog() const { return folder.filePath("fake-studio.log"); }
  ZelkState& state() const { return *provider->context().state; }
  ConnectionForm* form() const { return window->findChild<ConnectionForm*>(); }
  std::size_t releases() const { return api.requests(FakeRoute::disconnect).size(); }

  // Types the address into the form and presses Connect, as the user does.
  void connectTo(const QString& address) {
    ASSERT_NE(form(), nullptr) << "the app opens on the connect screen";
    QLineEdit* ip = form()->ipField()->lineEdit();
    ip->setFocus();
    ip->selectAll();
    QTest::keyClicks(ip, address);
    QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().hasReadCentralUnitInfo(); }, waitLimitMs));
    QApplication::processEvents();
  }

  FakeClock clock;
  QTemporaryDir folder;
  FakeApiServer api;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  FakeWindowControl control;
  std::shared_ptr<AppWorkers> workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
      .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER),
      .logDirectory = folder.filePath("logs"),
      .betaAllowed = [] { return false; },
  });
  std::unique_ptr<Window> window;
  GlobalStateProvider* provider = nullptr;
};


}  // namespace smoke_manager::testing
