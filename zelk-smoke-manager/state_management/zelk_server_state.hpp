// The current connection to the API of zelk-studio, and a wait for one that
// always ends.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "zelk_client/lifetime.hpp"
#include "zelk_client/wake_signal.hpp"
#include "zelk_client/zelk.hpp"

namespace zelk_server_state {

using zelk_client::ZelkServerConnection;

class ZelkServerState {
 public:
  // Waiters are cancelled when the lifetime (the GUI's) ends.
  explicit ZelkServerState(zelk_client::Lifetime& lifetime) : connection_set_(lifetime) {}

  const std::shared_ptr<ZelkServerConnection>& connection() const { return connection_; }
  // Stores the connection and wakes every waiter. Nobody is notified.
  // None: zelk-studio is gone, and its API with it.
  void setConnection(std::shared_ptr<ZelkServerConnection> connection);

  // Called by a wait that finds no connection: whoever can start
  // zelk-studio (the controller) starts it unless a start runs already, and
  // answers whether a connection may come. None: the wait just waits.
  void setOnNeeded(std::function<bool()> on_needed) { on_needed_ = std::move(on_needed); }
  // No connection comes for now (a start failed): every waiter gets none.
  void startFailed();

  // The connection held, at once when there is one; else the one that comes
  // within `limit`, after asking for a start. None when none came: no start
  // is coming, the start failed or the limit passed.
  QCoro::Task<std::shared_ptr<ZelkServerConnection>> getConnection(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<ZelkServerConnection> connection_;
  zelk_client::WakeSignal connection_set_;
  std::function<bool()> on_needed_;
  // Counts the failed starts, so that a waiter tells a failure from a wake-up
  // of its own deadline.
  std::uint64_t failed_starts_ = 0;
};

}  // namespace zelk_server_state
