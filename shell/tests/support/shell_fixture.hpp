#pragma once

// Helpers for tests that run the shell inside the test process: an App with
// a made-up API server address, running commands to their answer, opening
// windows, waiting on the event loop, running script in a page and capturing
// log records.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <zelk/log.hpp>

#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_test {

// A page loads in a second alone, but can take far longer on a busy two-core machine.
inline constexpr auto page_timeout = std::chrono::seconds(60);

// Runs the event loop until `done` holds or the time runs out. It sleeps in
// the loop between looks rather than spinning: on two busy cores a spinning
// test takes the time the gateway and the simulators need to answer.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = page_timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QEventLoop pause;
    QTimer::singleShot(5, &pause, &QEventLoop::quit);
    pause.exec();
  }
  return true;
}

inline zelk_studio_lib::CommandOutcome run_command(zelk_studio_lib::App& app, zelk_studio_lib::cli::CliCommand command,
                                                   bool allow_unreleased = false) {
  std::optional<zelk_studio_lib::CommandOutcome> outcome;
  zelk_studio_lib::handle_command(app, std::move(command), allow_unreleased,
                                  [&](zelk_studio_lib::CommandOutcome o) { outcome = std::move(o); });
  if (!wait_until([&] { return outcome.has_value(); })) return std::unexpected(std::string("no answer in time"));
  return *outcome;
}

// Runs `script` in the page and answers its value (a promise is awaited).
inline QVariant run_js(QWebEnginePage* page, const QString& script) {
  std::optional<QVariant> result;
  page->runJavaScript(script, [&](const QVariant& v) { result = v; });
  wait_until([&] { return result.has_value(); });
  return result.value_or(QVariant());
}

// Runs an async script that stores its answer in window.__answer, then reads it.
inline QVariant run_async_js(QWebEnginePage* page, const QString& body) {
  run_js(page, "window.__answer = undefined; (async () => { " + body +
                   " })().then(v => { window.__answer = v; }, e => { window.__answer = 'rejected: ' + e; });");
  QVariant answer;
  wait_until([&] {
    answer = run_js(page, "window.__answer === undefined ? null : window.__answer");
    return !answer.isNull();
  });
  return answer;
}

class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + " " +
                        std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// An App with a fixed token and address; exits are recorded, not carried out.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<CapturedLog>();
    zelk::log::sinks().add_sink(log_);
    app_ = std::make_unique<zelk_studio_lib::App>();
    app_->set_server_state({token, "127.0.0.1:4711", nullptr});
    app_->set_exit_handler([this](int code) {
      exits_.push_back(code);
      app_->cancel_exit();
    });
  }
  void TearDown() override {
    app_.reset();
    QCoreApplication::processEvents();
    zelk::log::sinks().remove_sink(log_);
    // What the shell and the gateway logged tells why a test failed far from here.
    if (HasFailure()) {
      std::cerr << "--- log of the failed test ---\n";
      for (const auto& line : log_->lines()) std::cerr << line << '\n';
    }
  }

  // Runs a window-opening command and answers its window once shown; none
  // when the command fails or the window never shows.
  zelk_studio_lib::window::StudioWindow* open_window(zelk_studio_lib::cli::CliCommand command) {
    auto outcome = run_command(*app_, std::move(command));
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    if (!outcome || !outcome->output) return nullptr;
    auto* window = app_->windows().find(*outcome->output);
    if (window == nullptr || !wait_until([&] { return window->isVisible(); })) return nullptr;
    return window;
  }

  static constexpr const char* token = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  std::shared_ptr<CapturedLog> log_;
  std::unique_ptr<zelk_studio_lib::App> app_;
  std::vector<int> exits_;
};

}  // namespace zelk_studio_test
