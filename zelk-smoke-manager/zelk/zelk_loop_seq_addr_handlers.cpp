#include "zelk/zelk_loop_seq_addr_handlers.hpp"

#include "os/clock.hpp"
#include "zelk/seq_addr_run.hpp"

namespace smoke_manager::zelk_loop {

namespace {

using namespace std::chrono_literals;

QCoro::Task<void> seqAddr(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ZelkLoopRequest running = request;
  SeqAddrRun run(running.get_if<SeqAddrRequest>()->next, clock());
  const ResponseSink sink = [&worker](ZelkLoopResponse response) { worker.send(std::move(response)); };
  const SequenceNumber sequence = running.get_if<SeqAddrRequest>()->sequenceNumber;
  run.onGiven([&worker, &run, sequence](const SeqAddrInfo& given) {
    // Past the last address there is nothing to resume: the run ends.
    ZelkLoopRequest rest = run.next() ? ZelkLoopRequest(SeqAddrRequest{*run.next(), sequence})
                                      : ZelkLoopRequest(StopSeqAddrRequest{});
    worker.setRemainder(std::move(rest), ModuleAddressedResponse{given});
  });
  run.onFreeAgain([&worker, &run, sequence] { worker.setRemainder(SeqAddrRequest{*run.next(), sequence}); });
  // Cut during an offer, whether a module took it is not known.
  run.onOffer([&worker](const SeqAddrOffer& offer) { worker.owe(SeqAddrFinishedResponse{offer}); });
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
    if (const auto next = run.next()) worker.setRemainder(SeqAddrRequest{*next, sequence});
    co_await run.step(*bus, sink);
  }
  worker.send(SeqAddrFinishedResponse{run.lastOffer()});
}

}  // namespace

void addSeqAddrHandlers(ZelkLoopHandlers& handlers) { handlers.on<SeqAddrRequest>(seqAddr); }

}  // namespace smoke_manager::zelk_loop
