#pragma once

// The application handle: the state that lives for the whole run, the exit
// rule, and the entry of the program.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "zelk_studio_lib/ipc/types.hpp"

class QObject;

namespace zelk_studio_lib {

class CliServer;
namespace prepared_page {
class PagePreparer;
}
namespace window {
class WindowRegistry;
}

// What the shell keeps of the running API server. Written once at start-up,
// read-only afterwards.
struct ZelkServerState {
  std::string auth_token;  // 44 characters of padded standard base64
  std::string address;     // "127.0.0.1:" and the bound port
  std::shared_ptr<void> server;  // keeps the server running until the process ends

  // Makes a fresh token and starts the API server on 127.0.0.1 with a port
  // chosen by the system. Throws InternalError when the server cannot start.
  static ZelkServerState start();
};

// The window-state map: label -> configuration, and the count of windows made.
// Entries stay for the whole run, so a reloaded page finds its configuration.
// A configuration may hold megabytes (a form's JSON) and is never changed
// once stored: it is shared, so that whoever takes it under the lock copies
// a pointer, not the form.
struct WindowStateInner {
  std::unordered_map<std::string, std::shared_ptr<const ipc::WindowConfig>> windows;
  std::uint64_t window_count = 0;
};

// The way back to the main thread for work that runs elsewhere. It outlives
// the App that made it: what a pool task or a thread of its own posts after
// the App has gone is dropped, not run against state that is gone.
class App;

class MainThread {
 public:
  // Runs `task` on the main (GUI) thread while the App lives. From any thread.
  void post(std::function<void()> task);
  // Runs `use` on the calling thread with the App, which cannot go meanwhile;
  // false, without running it, once the App has gone. From any thread. Posts
  // do not wait for it: `use` holds only the App's lifetime, and may post.
  bool with_app(const std::function<void(App&)>& use);

 private:
  friend class App;
  std::mutex post_mutex_;
  QObject* receiver_ = nullptr;  // guarded by post_mutex_; none once the App goes
  std::shared_mutex app_mutex_;
  App* app_ = nullptr;           // guarded by app_mutex_; none once the App goes
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const ZelkServerState& server_state() const { return server_state_; }
  // Set once at start-up, before any command runs.
  void set_server_state(ZelkServerState state) { server_state_ = std::move(state); }

  // The window-state map behind its lock.
  std::unique_lock<std::mutex> lock_window_state() { return std::unique_lock(window_state_mutex_); }
  WindowStateInner& window_state() { return window_state_; }  // only under the lock

  // The command server behind its lock.
  std::unique_lock<std::mutex> lock_cli_server() { return std::unique_lock(cli_server_mutex_); }
  CliServer& cli_server() { return *cli_server_; }  // only under the lock

  // The open windows. Usable from any thread.
  window::WindowRegistry& windows() { return *windows_; }
  // The page prepared ahead for the next window. Main thread only.
  prepared_page::PagePreparer& prepared_pages() { return *pages_; }

  // Runs `task` on the main (GUI) thread, from any thread, while the App
  // lives. Work that may outlive the App holds main_thread() instead of the App.
  void post(std::function<void()> task) { main_thread_->post(std::move(task)); }
  std::shared_ptr<MainThread> main_thread() const { return main_thread_; }

  // Ends the process with `code` (an exit request that carries a code).
  void exit(int code);
  // An exit request without a code: ends the process with 0 when should_exit holds.
  void request_exit();

  // Called on the main thread when the event loop is about to end; `code` as
  // given to exit(). Replaces the default, which quits the Qt event loop.
  void set_exit_handler(std::function<void(int code)> handler);

  // From the moment an exit is let through until the process ends, commands
  // (a hand-over among them) are refused: a window opened now would be
  // destroyed at once. No page is prepared then either. Main thread only.
  bool exiting() const { return exiting_; }
  // For an exit handler that does not end the run after all.
  void cancel_exit();

  // Closes every window at the end of the run without consulting the exit
  // rule. The prepared page is no window and stays.
  void close_all_windows();

 private:
  void exit_on_main(std::optional<int> code);

  ZelkServerState server_state_;
  std::mutex window_state_mutex_;
  WindowStateInner window_state_;
  std::mutex cli_server_mutex_;
  std::unique_ptr<CliServer> cli_server_;
  std::unique_ptr<window::WindowRegistry> windows_;
  std::unique_ptr<prepared_page::PagePreparer> pages_;
  std::function<void(int)> exit_handler_;
  std::unique_ptr<QObject> main_context_;  // receiver of posted tasks; drops them when the App goes
  std::shared_ptr<MainThread> main_thread_;
  bool closing_all_ = false;
  bool exiting_ = false;
};

// The exit rule: no window open and the command server not running.
bool should_exit(App& app);

// The program: starts the application and runs its event loop; answers the
// process's exit code.
int run(int argc, char** argv);

}  // namespace zelk_studio_lib
