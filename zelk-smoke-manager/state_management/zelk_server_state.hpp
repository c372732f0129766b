// The current connection to the API of zelk-studio, and a wait for the
// first one.
#pragma once

#include <qcoro/qcorotask.h>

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

  // The connection held once there is one; at once when there is.
  QCoro::Task<std::shared_ptr<ZelkServerConnection>> getConnection();

 private:
  std::shared_ptr<ZelkServerConnection> connection_;
  zelk_client::WakeSignal connection_set_;
};

}  // namespace zelk_server_state
