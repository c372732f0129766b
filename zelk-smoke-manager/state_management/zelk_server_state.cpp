#include "state_management/zelk_server_state.hpp"

namespace zelk_server_state {

void ZelkServerState::setConnection(std::shared_ptr<ZelkServerConnection> connection) {
  connection_ = std::move(connection);
  if (connection_) connection_set_.fire();
}

QCoro::Task<std::shared_ptr<ZelkServerConnection>> ZelkServerState::getConnection() {
  while (!connection_) co_await connection_set_.wait();
  // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would
  // empty the member.
  co_return std::shared_ptr<ZelkServerConnection>(connection_);
}

}  // namespace zelk_server_state
