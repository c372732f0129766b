#include "state_management/zelk_server_state.hpp"

#include <QObject>

#include "os/clock.hpp"

namespace zelk_server_state {

void ZelkServerState::setConnection(std::shared_ptr<ZelkServerConnection> connection) {
  connection_ = std::move(connection);
  if (connection_) connection_set_.fire();
}

void ZelkServerState::startFailed() {
  ++failed_starts_;
  connection_set_.fire();
}

QCoro::Task<std::shared_ptr<ZelkServerConnection>> ZelkServerState::getConnection(std::chrono::milliseconds limit) {
  if (!connection_) {
    const std::uint64_t failed_before = failed_starts_;
    if (on_needed_ && !on_needed_()) co_return std::shared_ptr<ZelkServerConnection>{};
    // The timer lives in this frame: it goes with the wait.
    QObject timer_owner;
    bool expired = false;
    smoke_manager::ClockTimer* deadline = smoke_manager::clock().createTimer(&timer_owner);
    QObject::connect(deadline, &smoke_manager::ClockTimer::timeout, &timer_owner, [this, &expired] {
      expired = true;
      connection_set_.fire();
    });
    deadline->start(limit);
    while (!connection_ && !expired && failed_starts_ == failed_before) co_await connection_set_.wait();
    if (!connection_) co_return std::shared_ptr<ZelkServerConnection>{};
  }
  // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would
  // empty the member.
  co_return std::shared_ptr<ZelkServerConnection>(connection_);
}

}  // namespace zelk_server_state
