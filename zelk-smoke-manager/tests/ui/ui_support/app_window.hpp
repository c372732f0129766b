// Sets a Window up the way the app does: the global state provider as its
// content, built from the test's own parts, and a shutdown that waits for
// the workers to end; shows it as a start does and closes it as a user does.
#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "window/app_workers.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager::testing {

struct AppWindowParts {
  std::shared_ptr<Logger> logger;
  std::shared_ptr<SettingsStore> store;
  std::shared_ptr<Registry> registry;
  zelk_client::Lifetime* lifetime = nullptr;
  std::shared_ptr<AppWorkers> workers;
  WindowErrorReporter* dialogs = nullptr;
  FakeWindowControl* control = nullptr;
};

// Returns the provider the window now holds.
inline GlobalStateProvider* setUpAppWindow(Window& window, const AppWindowParts& parts) {
  window.setWindowControl(parts.control);
  GlobalStateProvider* provider = nullptr;
  window.setContent([&](Window& frame) {
    provider = new GlobalStateProvider({.logger = parts.logger,
                                        .store = parts.store,
                                        .registry = parts.registry,
                                        .updater = nullptr,
                                        .lifetime = parts.lifetime,
                                        .workers = parts.workers->starters(),
                                        .dialogs = parts.dialogs,
                                        .windowControl = parts.control,
                                        .exit = {},
                                        .closingWrite = [&frame](std::unique_ptr<ClosingWrite> write) {
                                          frame.setClosingWrite(std::move(write));
                                        }});
    return provider;
  });
  window.setShutdown([&window, workers = parts.workers.get()](Window::Goodbye goodbye) {
    workers->whenEnded(&window, std::move(goodbye));
  });
  return provider;
}

// Sets the window up and shows it at the size the screenshots are taken in,
// as the active window.
inline GlobalStateProvider* showAppWindow(Window& window, const AppWindowParts& parts) {
  GlobalStateProvider* provider = setUpAppWindow(window, parts);
  window.resize(1280, 860);
  window.show();
  QApplication::setActiveWindow(&window);
  return provider;
}

// Closes a window still shown as the user does and waits until it has
// closed (its workers ended); then the window goes and the lifetime ends.
inline void closeAppWindow(std::unique_ptr<Window>& window, zelk_client::Lifetime& lifetime, int limitMs) {
  if (window && window->isVisible()) {
    QSignalSpy closed(window.get(), &Window::closed);
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, limitMs));
  }
  window.reset();
  lifetime.end();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace smoke_manager::testing
