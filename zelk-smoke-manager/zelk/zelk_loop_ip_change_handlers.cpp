#include "zelk/zelk_loop_ip_change_handlers.hpp"

#include "zelk/ip_address_change.hpp"

namespace smoke_manager::zelk_loop {

namespace {

using zelk_client::NetworkConnectionConfig;

// The worker's bus of the moment: after a child loss the fresh child's.
class WorkerBus final : public ChangeBus {
 public:
  explicit WorkerBus(ZelkLoopWorker& worker) : worker_(worker) {}
  QCoro::Task<std::shared_ptr<zelk_client::Zelk>> current() override {
    // A failed API with a disconnection waiting gets no fresh child: the
    // change ends here through its own failure, which says what it left,
    // instead of being cut by the disconnection.
    if (!worker_.gatewayReady() && worker_.disconnectionAsked()) {
      std::shared_ptr<zelk_client::Zelk> none;
      co_return none;
    }
    auto bus = co_await worker_.liveBus();
    server_ = worker_.server();
    co_return bus;
  }
  void failed() override { worker_.gatewayFailed(server_); }
  void left(const ChangeIpAddressFailedResponse& cut) override { worker_.owe(cut); }

 private:
  ZelkLoopWorker& worker_;
  std::shared_ptr<zelk_client::ZelkServerConnection> server_;
};

QCoro::Task<void> changeIpAddress(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ChangeIpAddressRequest change = *request.get_if<ChangeIpAddressRequest>();
  WorkerBus current(worker);
  if (auto failed = co_await _handleChangeIpAddress(change, current, worker.logger())) {
    // The bus stays open at the old address.
    worker.send(*failed);
    worker.owe(std::nullopt);
    co_return;
  }
  // The unit holds and uses the new address: nothing of it is left unfinished.
  worker.owe(std::nullopt);
  const auto bus = worker.bus();
  if (bus->connected()) co_await bus->closeConnection();

  // The new address with the old port; a serial bus keeps its settings.
  zelk_client::ZelkConnectionConfig reopenAt = worker.connectionConfig();
  if (const auto* network = std::get_if<NetworkConnectionConfig>(&reopenAt)) {
    reopenAt = NetworkConnectionConfig{ipv4Text(*parseIpv4Address(change.newIpAddress)), network->port};
  }
  worker.setConnectionConfig(reopenAt);
  // The unit has taken the address; a disconnection (a Disconnect, or the
  // window's close) that waits would only close the bus opened there.
  if (worker.disconnectionAsked()) {
    worker.send(ChangeIpAddressFinishedResponse{change.newIpAddress});
    co_return;
  }

  ReconnectResult reopened =
      co_await worker._reconnectToZelk(reopenAt, ConnectionError::reconnectionFailureChangeIp);
  if (auto* zelk = std::get_if<std::shared_ptr<zelk_client::Zelk>>(&reopened)) {
    worker.setBus(*zelk);
    worker.send(ChangeIpAddressFinishedResponse{change.newIpAddress});
    co_return;
  }
  // The controller shows the cause of the lost connection from the
  // reconnection's own report, so that one ends the worker.
  worker.send(ChangeIpAddressFailedResponse{ChangeIpAddressError::reconnection, change.newIpAddress});
  co_await worker.disconnect(std::get<DisconnectedResponse>(reopened));
}

}  // namespace

void addIpChangeHandlers(ZelkLoopHandlers& handlers) { handlers.on<ChangeIpAddressRequest>(changeIpAddress); }

}  // namespace smoke_manager::zelk_loop
