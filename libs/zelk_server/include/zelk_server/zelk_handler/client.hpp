#pragma once

// The client side of a bus's handler: one call per task kind that sends the
// task into the bus's queue (waiting while it is full), awaits its single
// reply and returns the result or the bus error. A queue that no longer
// takes tasks, or a reply channel closed without an answer, breaks the rule
// that a handler kept by the state runs and answers for ever: both are
// internal errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/cfg.hpp"
#include "zelk_server/zelk_handler/cfg_writes_in_flight.hpp"
#include "zelk_server/zelk_handler/handler_fwd.hpp"
#include "zelk_server/zelk_handler/task.hpp"

namespace zelk_server::types {
class State;
}

namespace zelk_server::zelk_handler::handler {

inline constexpr std::string_view send_failed_message = "Error sending task to handler";
inline constexpr std::string_view receive_failed_message = "Error receiving result";

// The handler of a bus of either kind; module tasks go to both.
using BusHandle = std::variant<std::shared_ptr<NetHandlerHandle>, std::shared_ptr<SerialHandlerHandle>>;

// The bus's handler from the state, started on first use.
BusHandle bus_handle(const types::State& state, const types::BusConnection& connection);

// --- Module tasks, on either kind of bus -------------------------------------

boost::asio::awaitable<Reply<CentralUnitReply>> read_central_unit(const BusHandle& bus);
boost::asio::awaitable<Reply<std::string>> type_enquire(const BusHandle& bus, ZelkAddr addr);
boost::asio::awaitable<Reply<std::uint16_t>> read_param(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                        std::uint16_t param);
// Bit 0 is the least significant.
boost::asio::awaitable<Reply<bool>> read_param_bit(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                   std::uint16_t param, std::uint8_t bit);
boost::asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_param(const BusHandle& bus, ZelkAddr addr,
                                                                     MemType mem, std::uint16_t param,
                                                                     std::uint16_t data);
// The bit as the unit answered it, not as requested.
boost::asio::awaitable<Reply<WriteReply<bool>>> write_param_bit(const BusHandle& bus, ZelkAddr addr, MemType mem,
                                                                std::uint16_t param, std::uint8_t bit, bool data);
boost::asio::awaitable<Reply<std::vector<std::uint16_t>>> read_param_range(const BusHandle& bus, ZelkAddr addr,
                                                                           MemType mem, ParamRange range,
                                                                           StopCondition stop);
boost::asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_param_range(
    const BusHandle& bus, ZelkAddr addr, MemType mem, ParamRange range, std::vector<std::uint16_t> data);
boost::asio::awaitable<Reply<zelk::Bytes>> general_message(const BusHandle& bus, zelk::Bytes message,
                                                           bool expect_reply);
// Queues the disconnect and returns without waiting for it.
boost::asio::awaitable<void> disconnect(const BusHandle& bus);

// --- Central-unit tasks, network buses only ----------------------------------

boost::asio::awaitable<Reply<std::string>> type_enquire_central(const NetHandlerHandle& bus);
boost::asio::awaitable<Reply<std::uint16_t>> read_central_param(const NetHandlerHandle& bus, MemType mem,
                                                                std::uint16_t param);
boost::asio::awaitable<Reply<bool>> read_central_param_bit(const NetHandlerHandle& bus, MemType mem,
                                                           std::uint16_t param, std::uint8_t bit);
boost::asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_central_param(const NetHandlerHandle& bus,
                                                                             MemType mem, std::uint16_t param,
                                                                             std::uint16_t data);
boost::asio::awaitable<Reply<WriteReply<bool>>> write_central_param_bit(const NetHandlerHandle& bus, MemType mem,
                                                                        std::uint16_t param, std::uint8_t bit,
                                                                        bool data);
boost::asio::awaitable<Reply<std::vector<std::uint16_t>>> read_central_param_range(const NetHandlerHandle& bus,
                                                                                   MemType mem, ParamRange range,
                                                                                   StopCondition stop);
boost::asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_central_param_range(
    const NetHandlerHandle& bus, MemType mem, ParamRange range, std::vector<std::uint16_t> data);
boost::asio::awaitable<Reply<BusStatus>> read_bus_status(const NetHandlerHandle& bus);
boost::asio::awaitable<Reply<bool>> scan_central_unit_addr(const NetHandlerHandle& bus, ZelkAddr addr);

// --- CFG uploads ---------------------------------------------------------------

// The writes of one CFG text, sent one after another: the next task goes into
// the queue only once the previous reply is in. A bus error does not end the
// sequence; whoever pulls it decides whether to go on. While it runs it counts
// in cfg_writes_in_flight().
class CfgWrites {
public:
    // A module on a bus of either kind.
    CfgWrites(BusHandle bus, ZelkAddr addr, std::vector<cfg::CfgWrite> writes);
    // The central unit of a network bus.
    CfgWrites(std::shared_ptr<NetHandlerHandle> central, std::vector<cfg::CfgWrite> writes);

    std::size_t total() const { return writes_.size(); }
    std::size_t done() const { return next_; }
    // The next write's reply; absent once every write was answered.
    boost::asio::awaitable<std::optional<Reply<WriteReply<std::uint16_t>>>> next();

private:
    // Counts its sequence in cfg_writes_in_flight() until released or gone.
    class InFlight {
    public:
        InFlight();
        ~InFlight() { release(); }
        InFlight(InFlight&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
        InFlight& operator=(InFlight&& other) noexcept;
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        void release();

    private:
        bool counted_ = true;
    };

    BusHandle bus_;
    std::optional<ZelkAddr> addr_;  // absent: the central unit
    std::vector<cfg::CfgWrite> writes_;
    std::size_t next_ = 0;
    InFlight in_flight_;
};

CfgWrites execute_module_cfg(BusHandle bus, ZelkAddr addr, std::vector<cfg::CfgWrite> writes);
CfgWrites execute_central_cfg(std::shared_ptr<NetHandlerHandle> central, std::vector<cfg::CfgWrite> writes);

}  // namespace zelk_server::zelk_handler::handler
