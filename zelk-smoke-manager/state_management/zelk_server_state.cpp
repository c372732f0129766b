#include "state_management/zelk_server_state.hpp"

namespace zelk_server_state {

void ZelkServerState::setConnection(std::shared_ptr<ZelkServerConnection> connection) {
  const bool first = !connection_;
  connection_ = std::move(connection);
  if (first && connection_ && !first_connection_.completed()) first_connection_.complete();
}

QCoro::Task<std::shared_ptr<ZelkServerConnection>> ZelkServerState::getConnection() {
  if (!connection_) co_await first_connection_.wait();
  // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would
  // empty the member.
  co_return std::shared_ptr<ZelkServerConnection>(connection_);
}

}  // namespace zelk_server_state
