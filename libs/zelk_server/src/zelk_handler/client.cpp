/*
 * Lets a coroutine ask a bus for one thing and wait for the outcome. Each request builds a task
 * around a one-shot reply sender, hands it to the net or serial handler and awaits the receiver.
 * Errors from the bus come back inside the Reply, whereas a task that cannot be handed over, or a
 * reply that never arrives because receiving failed, throws InternalError. Central-unit requests
 * take a net handle, apart from read_central_unit, which travels as a module task. CfgWrites sends
 * a list of writes one by one and is counted process-wide until it is finished.
 */
#include "zelk_server/zelk_handler/client.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "zelk/internal_error.hpp"
#include "zelk_server/oneshot_wait.hpp"
#include "zelk_server/state.hpp"
#include "zelk_server/zelk_handler/handler.hpp"

namespace zelk_server::zelk_handler::handler {
namespace {

namespace asio = boost::asio;

// Bits count from 0 at the low end: in 0x0005, bits 0 and 2 are set and bit 1 is not. The bit is
// expected to be 0 to 15.
bool bit_of(std::uint16_t value, std::uint8_t bit) { return ((value >> bit) & 1U) != 0; }

// The bus is held by reference across the suspension, so the caller has to keep it alive until
// this coroutine has finished.
asio::awaitable<bool> send_module(const BusHandle& bus, ModuleTask task) {
    if (const auto* net = std::get_if<std::shared_ptr<NetHandlerHandle>>(&bus)) {
        co_return co_await (*net)->send_module_task(std::move(task));
    }
    co_return co_await std::get<std::shared_ptr<SerialHandlerHandle>>(bus)->send_module_task(std::move(task));
}

template <class T>
asio::awaitable<Reply<T>> await_reply(ReplyReceiver<T> rx) {
    auto result = co_await oneshot::async_receive(rx, asio::use_awaitable);
    // This tests the channel, not the bus: an error reported by the bus is a successful receive
    // whose Reply holds that error.
    if (!result) {
        throw zelk::InternalError(std::string{receive_failed_message});
    }
    co_return std::move(*result);
}

// Sends the module task that `make` builds around the reply sender.
template <class Op, class Make>
auto ask_module(const BusHandle& bus, Make make)
    -> asio::awaitable<Reply<typename decltype(Op::tx)::value_type::value_type>> {
    // A new channel is made for each request, so a reply cannot be mixed up with that of another
    // caller. The sender goes into the task and only the receiver stays here.
    auto [tx, rx] = reply_channel<Op>();
    // A false result means the task was not taken; waiting on the receiver would then make no
    // sense, so this throws first.
    if (!co_await send_module(bus, ModuleTask{make(std::move(tx))})) {
        throw zelk::InternalError(std::string{send_failed_message});
    }
    co_return co_await await_reply(std::move(rx));
}

// Works like ask_module, but wraps the operation directly in a Task, since central-unit operations
// are alternatives of Task and not of ModuleTask.
template <class Op, class Make>
auto ask_central(const NetHandlerHandle& bus, Make make)
    -> asio::awaitable<Reply<typename decltype(Op::tx)::value_type::value_type>> {
    auto [tx, rx] = reply_channel<Op>();
    if (!co_await bus.send(Task{make(std::move(tx))})) {
        throw zelk::InternalError(std::string{send_failed_message});
    }
    co_return co_await await_reply(std::move(rx));
}

Reply<bool> to_bit(const Reply<std::uint16_t>& value, std::uint8_t bit) {
    if (!value) return std::unexpected(value.error());
    return bit_of(*value, bit);
}

// The bit is taken from the word in the reply, not from the value asked for, so after an
// unsuccessful write it shows what was reported back. The success flag passes through unchanged.
Reply<WriteReply<bool>> to_bit(const Reply<WriteReply<std::uint16_t>>& reply, std::uint8_t bit) {
    if (!reply) return std::unexpected(reply.error());
    return WriteReply<bool>{bit_of(reply->value, bit), reply->write_successful};
}

}  // namespace

BusHandle bus_handle(const types::State& state, const types::BusConnection& connection) {
    if (const auto* net = std::get_if<types::NetAddr>(&connection)) {
        return state.net_handler(*net);
    }
    return state.serial_handler(std::get<types::SerialPortKey>(connection));
}

asio::awaitable<Reply<CentralUnitReply>> read_central_unit(const BusHandle& bus) {
    // Sent as a module task so that it works on both kinds of bus; the executor has one version
    // for each transport.
    co_return co_await ask_module<GetCentralUnit>(bus, [](auto tx) { return GetCentralUnit{std::move(tx)}; });
}

asio::awaitable<Reply<std::string>> type_enquire(const BusHandle& bus, ZelkAddr addr) {
    // Capturing by reference is sound because the parameters live in this coroutine's frame, which
    // stays suspended until the awaited call ends.
    co_return co_await ask_module<TypeEnquire>(bus, [&](auto tx) { return TypeEnquire{addr, std::move(tx)}; });
}

asio::awaitable<Reply<std::uint16_t>> read_param(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                 std::uint16_t param) {
    co_return co_await ask_module<ReadParam>(bus, [&](auto tx) { return ReadParam{addr, mem, param, std::move(tx)}; });
}

// Reads the whole word and picks the bit here, so the executor and the cache see an ordinary
// parameter read.
asio::awaitable<Reply<bool>> read_param_bit(const BusHandle& bus, ZelkAddr addr, MemType mem, std::uint16_t param,
                                            std::uint8_t bit) {
    co_return to_bit(co_await read_param(bus, addr, mem, param), bit);
}

// Success has two levels: an error in the Reply means the exchange failed, while a reply without
// an error can still carry write_successful as false.
asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_param(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                              std::uint16_t param, std::uint16_t data) {
    co_return co_await ask_module<WriteParam>(
        bus, [&](auto tx) { return WriteParam{addr, mem, param, data, std::move(tx)}; });
}

asio::awaitable<Reply<WriteReply<bool>>> write_param_bit(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                         std::uint16_t param, std::uint8_t bit, bool data) {
    co_return to_bit(co_await ask_module<WriteParamBit>(
                         bus, [&](auto tx) { return WriteParamBit{addr, mem, param, bit, data, std::move(tx)}; }),
                     bit);
}

// With StopCondition::NullByte the list may be shorter than the range, so callers must go by its
// size.
asio::awaitable<Reply<std::vector<std::uint16_t>>> read_param_range(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                                    ParamRange range, StopCondition stop) {
    co_return co_await ask_module<ReadParamRange>(
        bus, [&](auto tx) { return ReadParamRange{addr, mem, range, stop, std::move(tx)}; });
}

asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_param_range(const BusHandle& bus, ZelkAddr addr,
                                                                                 MemType mem, ParamRange range,
                                                                                 std::vector<std::uint16_t> data) {
    // The lambda moves data out and can therefore run only once, which holds because ask_module
    // calls make a single time.
    co_return co_await ask_module<WriteParamRange>(
        bus, [&](auto tx) { return WriteParamRange{addr, mem, range, std::move(data), std::move(tx)}; });
}

asio::awaitable<Reply<zelk::Bytes>> general_message(const BusHandle& bus, zelk::Bytes message, bool expect_reply) {
    co_return co_await ask_module<GeneralMessage>(
        bus, [&](auto tx) { return GeneralMessage{std::move(message), expect_reply, std::move(tx)}; });
}

// Disconnect carries no reply sender, so this waits only for the handler to take the task, not for
// the connection to be closed.
asio::awaitable<void> disconnect(const BusHandle& bus) {
    if (!co_await send_module(bus, ModuleTask{Disconnect{}})) {
        throw zelk::InternalError(std::string{send_failed_message});
    }
}

asio::awaitable<Reply<std::string>> type_enquire_central(const NetHandlerHandle& bus) {
    co_return co_await ask_central<TypeEnquireCentral>(bus, [](auto tx) { return TypeEnquireCentral{std::move(tx)}; });
}

asio::awaitable<Reply<std::uint16_t>> read_central_param(const NetHandlerHandle& bus, MemType mem,
                                                         std::uint16_t param) {
    co_return co_await ask_central<ReadCentralParam>(
        bus, [&](auto tx) { return ReadCentralParam{mem, param, std::move(tx)}; });
}

asio::awaitable<Reply<bool>> read_central_param_bit(const NetHandlerHandle& bus, MemType mem, std::uint16_t param,
                                                    std::uint8_t bit) {
    co_return to_bit(co_await read_central_param(bus, mem, param), bit);
}

asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_central_param(const NetHandlerHandle& bus, MemType mem,
                                                                      std::uint16_t param, std::uint16_t data) {
    co_return co_await ask_central<WriteCentralParam>(
        bus, [&](auto tx) { return WriteCentralParam{mem, param, data, std::move(tx)}; });
}

asio::awaitable<Reply<WriteReply<bool>>> write_central_param_bit(const NetHandlerHandle& bus, MemType mem,
                                                                 std::uint16_t param, std::uint8_t bit, bool data) {
    // The executor reads the word and writes it back within this one task, and answers with the
    // full word, from which to_bit extracts the requested bit.
    co_return to_bit(co_await ask_central<WriteCentralParamBit>(
                         bus, [&](auto tx) { return WriteCentralParamBit{mem, param, bit, data, std::move(tx)}; }),
                     bit);
}

asio::awaitable<Reply<std::vector<std::uint16_t>>> read_central_param_range(const NetHandlerHandle& bus, MemType mem,
                                                                            ParamRange range, StopCondition stop) {
    co_return co_await ask_central<ReadCentralParamRange>(
        bus, [&](auto tx) { return ReadCentralParamRange{mem, range, stop, std::move(tx)}; });
}

asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_central_param_range(
    const NetHandlerHandle& bus, MemType mem, ParamRange range, std::vector<std::uint16_t> data) {
    co_return co_await ask_central<WriteCentralParamRange>(
        bus, [&](auto tx) { return WriteCentralParamRange{mem, range, std::move(data), std::move(tx)}; });
}

asio::awaitable<Reply<BusStatus>> read_bus_status(const NetHandlerHandle& bus) {
    co_return co_await ask_central<ReadBusStatus>(bus, [](auto tx) { return ReadBusStatus{std::move(tx)}; });
}

asio::awaitable<Reply<bool>> scan_central_unit_addr(const NetHandlerHandle& bus, ZelkAddr addr) {
    co_return co_await ask_central<ScanCentralUnitZelkAddr>(
        bus, [&](auto tx) { return ScanCentralUnitZelkAddr{addr, std::move(tx)}; });
}

namespace {
// Shared by the CfgWrites of every bus; atomic so that it can be changed and read from different
// threads.
std::atomic<std::size_t> sequences_in_flight{0};
}  // namespace

// A snapshot: the number may have changed by the time the caller looks at it.
std::size_t cfg_writes_in_flight() { return sequences_in_flight.load(); }

// Counting starts at construction, so a sequence is in flight before its first write is sent.
CfgWrites::InFlight::InFlight() { ++sequences_in_flight; }

// Gives up its own count before taking over the other's. With two counted objects the total falls
// from 2 to 1, and the moved-from one no longer counts. Without the self check, assigning an
// object to itself would lose its count.
CfgWrites::InFlight& CfgWrites::InFlight::operator=(InFlight&& other) noexcept {
    if (this != &other) {
        release();
        counted_ = std::exchange(other.counted_, false);
    }
    return *this;
}

void CfgWrites::InFlight::release() {
    // Clearing the flag in the same step makes release harmless to repeat, which next() relies on
    // when it is called again after the end.
    if (std::exchange(counted_, false)) {
        --sequences_in_flight;
    }
}

CfgWrites::CfgWrites(BusHandle bus, ZelkAddr addr, std::vector<cfg::CfgWrite> writes)
    : bus_(std::move(bus)), addr_(addr), writes_(std::move(writes)) {}

// Leaves addr_ empty, which is how next() knows to write to the central unit. Taking a net handle
// here guarantees that the std::get in next() finds one.
CfgWrites::CfgWrites(std::shared_ptr<NetHandlerHandle> central, std::vector<cfg::CfgWrite> writes)
    : bus_(std::move(central)), writes_(std::move(writes)) {}

// Performs one write per call and returns nullopt once the list is used up. An error reply does
// not end the sequence: the position moves on and the caller decides whether to call again. Calls
// must not overlap, since the position advances only after the reply and both would send the same
// write.
asio::awaitable<std::optional<Reply<WriteReply<std::uint16_t>>>> CfgWrites::next() {
    if (next_ >= writes_.size()) {
        in_flight_.release();
        co_return std::nullopt;
    }
    const cfg::CfgWrite write = writes_[next_];
    Reply<WriteReply<std::uint16_t>> reply =
        addr_ ? co_await write_param(bus_, *addr_, write.mem_type, write.param, write.value)
              : co_await write_central_param(*std::get<std::shared_ptr<NetHandlerHandle>>(bus_), write.mem_type,
                                             write.param, write.value);
    // Reached only when a reply came back. If the request threw instead, the position stays and
    // another call repeats the same write.
    ++next_;
    // Releases together with the last reply, so a caller that stops there does not leave the
    // sequence counted. The check at the top covers an empty list.
    if (next_ >= writes_.size()) {
        in_flight_.release();
    }
    co_return reply;
}

// Nothing is sent yet; each write goes out when the caller awaits next().
CfgWrites execute_module_cfg(BusHandle bus, ZelkAddr addr, std::vector<cfg::CfgWrite> writes) {
    return CfgWrites{std::move(bus), addr, std::move(writes)};
}

CfgWrites execute_central_cfg(std::shared_ptr<NetHandlerHandle> central, std::vector<cfg::CfgWrite> writes) {
    return CfgWrites{std::move(central), std::move(writes)};
}

}  // namespace zelk_server::zelk_handler::handler
