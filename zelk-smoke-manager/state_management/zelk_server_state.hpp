// The current connection to the API of zelk-studio, and a wait for the
// first one.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "zelk_client/lifetime.hpp"
#include "zelk_client/oneshot.hpp"
#include "zelk_client/zelk.hpp"

namespace zelk_server_state {

using zelk_client::ZelkServerConnection;

class ZelkServerState {
 public:
  // Waiters are cancelled when the lifetime (the GUI's) ends.
  explicit ZelkServerState(zelk_client::Lifetime& lifetime) : first_connection_(lifetime) {}

  const std::shared_ptr<ZelkServerConnection>& connection() const { return connection_; }
  // Stores the connection; the first one also wakes every waiter. Nobody
  // is notified.
  void setConnection(std::shared_ptr<ZelkServerConnection> connection);

  // The connection held once there is one; at once when there is.
  QCoro::Task<std::shared_ptr<ZelkServerConnection>> getConnection();

 private:
  std::shared_ptr<ZelkServerConnection> connection_;
  zelk_client::Oneshot<> first_connection_;
};

}  // namespace zelk_server_state
