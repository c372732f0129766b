#pragma once

// Carries out one task of a bus: module tasks through the bus operations
// (the same code on both kinds of bus), central-unit tasks through the
// central unit's own commands. The reply goes out on the task's channel; what
// was learnt comes back as a cache update for the handler loop to store.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zelk/internal_error.hpp"
#include "zelk/net.hpp"
#include "zelk/serial.hpp"
#include "zelk_server/zelk_handler/cache.hpp"
#include "zelk_server/zelk_handler/task.hpp"

namespace zelk_server::zelk_handler::handler {

// The cache of one bus behind its read-write lock. Everything of one bus runs
// on its handler's strand, so the lock is only ever held between two
// suspension points, never across one.
struct CacheCell {
    mutable std::shared_mutex lock;
    HandlerCache cache;
};
using SharedCache = std::shared_ptr<CacheCell>;

// The transport of one bus with its lock. A bus has at most one execution at
// a time, so the lock is never contended; a second holder would be a broken
// invariant, not a reason to wait.
template <class Transport>
class TransportCell {
public:
    template <class... Args>
    explicit TransportCell(Args&&... args) : transport_(std::forward<Args>(args)...) {}

    class Guard {
    public:
        explicit Guard(TransportCell& cell) : cell_(&cell) {
            if (std::exchange(cell.held_, true)) {
                throw zelk::InternalError("bus transport used by two executions at once");
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { cell_->held_ = false; }

        Transport& transport() const { return cell_->transport_; }

    private:
        TransportCell* cell_;
    };

    Guard lock() { return Guard{*this}; }
    bool held() const { return held_; }

private:
    Transport transport_;
    bool held_ = false;
};

using NetTransportCell = TransportCell<zelk::net::NetTransport>;
using SerialTransportCell = TransportCell<zelk::serial::SerialTransport>;

// --- module tasks -------------------------------------------------------------

// Runs the task on the bus, answers it and returns the update for the cache.
// The cache is only read, for the range read's choice of single reads.
boost::asio::awaitable<std::optional<CacheUpdate>> execute_module_task(zelk::net::NetTransport& transport,
                                                                       const CacheCell& cache, ModuleTask task);
boost::asio::awaitable<std::optional<CacheUpdate>> execute_module_task(zelk::serial::SerialTransport& transport,
                                                                       const CacheCell& cache, ModuleTask task);

// Whether the module's range reads of `mem` go one parameter per frame: yes
// for a module the cache knows nothing of.
bool single_reads_for(const CacheCell& cache, ZelkAddr addr, MemType mem);

// --- the central unit of a network bus ----------------------------------------

// The type text at the central unit's own address; a text that does not name
// the central unit's type makes the next operation look for the address anew.
boost::asio::awaitable<Reply<std::string>> central_type_enquiry(zelk::net::NetTransport& transport);

// One command per parameter: the central unit reads no chunks.
boost::asio::awaitable<Reply<std::vector<std::uint16_t>>> read_central_param_range(
    zelk::net::NetTransport& transport, MemType mem, ParamRange range, StopCondition stop_condition);

boost::asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_central_param_range(
    zelk::net::NetTransport& transport, MemType mem, ParamRange range, std::vector<std::uint16_t> data);

// Read, change the bit, write back; successful when the bit read back is the one asked for.
boost::asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_central_param_bit(zelk::net::NetTransport& transport,
                                                                                 MemType mem, std::uint16_t param,
                                                                                 std::uint8_t bit, bool data);

boost::asio::awaitable<Reply<BusStatus>> bus_status(zelk::net::NetTransport& transport);

// Whether `addr` is the central unit's own bus address.
boost::asio::awaitable<Reply<bool>> is_central_addr(zelk::net::NetTransport& transport, ZelkAddr addr);

// --- one execution --------------------------------------------------------------

// Locks the transport, then carries out the task; the locks go before it returns.
boost::asio::awaitable<std::optional<CacheUpdate>> execute_task(Task task, std::shared_ptr<NetTransportCell> transport,
                                                                SharedCache cache);
boost::asio::awaitable<std::optional<CacheUpdate>> execute_task(ModuleTask task,
                                                                std::shared_ptr<SerialTransportCell> transport,
                                                                SharedCache cache);

}  // namespace zelk_server::zelk_handler::handler
