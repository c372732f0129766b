#pragma once

// The local command server, as the command handler and the exit rule see it.

#include <memory>
#include <optional>
#include <string>

namespace zelk_studio_lib {

class App;

class CliServer {
 public:
  CliServer();
  ~CliServer();
  CliServer(const CliServer&) = delete;
  CliServer& operator=(const CliServer&) = delete;

  // Starts the server unless one is running. Failures are logged, not returned:
  // the recorded state then stays as it was.
  void start(App& app);
  // Stops the running server, if any, and forgets it.
  void stop();
  // A server is recorded and its accept loop has not ended.
  bool is_running() const;
  // The recorded server's bound address ("127.0.0.1:" and the port).
  std::optional<std::string> address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk_studio_lib
