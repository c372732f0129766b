#include "zelk/zelk_loop_seq_addr_handlers.hpp"

#include "os/clock.hpp"
#include "zelk/seq_addr_run.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager::zelk_loop {

namespace {

using namespace std::chrono_literals;

// Between two looks at a bus that could not be reached; a request that
// arrives meanwhile ends the pause.
constexpr auto busWaitPause = 1000ms;

QCoro::Task<void> pauseForTheBus(ZelkLoopWorker& worker) {
  auto timer = worker.timers().singleShot(busWaitPause, [&worker] { worker.wake().fire(); });
  co_await worker.wake().wait();
}

QCoro::Task<void> seqAddr(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ZelkLoopRequest running = request;
  const SeqAddrRequest& asked = *running.get_if<SeqAddrRequest>();
  SeqAddrRun run(asked.next, clock(), asked.unseen);
  const ResponseSink sink = [&worker](ZelkLoopResponse response) { worker.send(std::move(response)); };
  const SequenceNumber sequence = asked.sequenceNumber;
  // Where a run cut now starts again on a fresh child: an offer whose answer
  // it did not see is looked for first.
  const auto rest = [&run, sequence] {
    return run.next() ? ZelkLoopRequest(SeqAddrRequest{*run.next(), sequence, run.unseen()})
                      : ZelkLoopRequest(StopSeqAddrRequest{});
  };
  run.onGiven([&worker, rest](const SeqAddrInfo& given) { worker.setRemainder(rest(), ModuleAddressedResponse{given}); });
  run.onStandingChanged([&worker, rest] { worker.setRemainder(rest()); });
  // Cut during an offer, whether a module took it is not known.
  run.onOffer([&worker](const SeqAddrOffer& offer) { worker.owe(SeqAddrFinishedResponse{offer}); });
  if (run.lastOffer()) worker.owe(SeqAddrFinishedResponse{run.lastOffer()});
  while (run.next()) {
    // Lets the listeners queue what arrived meanwhile.
    co_await worker.timers().sleep(0ms);
    // Given way to: the run is over and not queued again.
    if (worker.shouldYield(running)) break;
    if (!worker.queue().empty() && worker.queue().first().is<UpdateSeqAddrRequest>()) {
      GroupStation newest = run.next().value_or(GroupStation{});
      worker.removeRequests<UpdateSeqAddrRequest>({}, [&](const UpdateSeqAddrRequest& update) { newest = update.next; });
      run.setNext(newest);
    }
    // Kept for the whole step: a reconnection may replace the worker's bus.
    const auto bus = worker.bus();
    worker.setRemainder(rest());
    bool waiting = false;
    try {
      waiting = co_await run.step(*bus, sink);
    } catch (const zelk_client::GatewayLost&) {
      // The worker waits for a fresh zelk-studio before the run goes on.
      worker.send(SeqAddrWaitingResponse{ZelkCommunicationError::zelkServerError});
      throw;
    }
    if (waiting && !worker.shouldYield(running)) co_await pauseForTheBus(worker);
  }
  worker.send(SeqAddrFinishedResponse{run.lastOffer()});
}

}  // namespace

void addSeqAddrHandlers(ZelkLoopHandlers& handlers) { handlers.on<SeqAddrRequest>(seqAddr); }

}  // namespace smoke_manager::zelk_loop
