/*
 * Carries out one task on a bus transport and reports what the cache should remember. execute_task
 * locks the transport for the whole task, the variant is dispatched to a run or run_central
 * overload, and that overload makes the exchange, answers the requester and returns an update, or
 * nothing when there is nothing to store. Module operations run on net and serial transports
 * alike, central-unit ones only on net, where several are sequences of single parameter commands.
 * The cache is only read here, to choose how a range is fetched; storing the update is left to the
 * caller.
 */
#include "zelk_server/zelk_handler/executor.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <variant>

#include "zelk/bus_protocol.hpp"
#include "zelk/net_message.hpp"

namespace zelk_server::zelk_handler::handler {
namespace {

namespace asio = boost::asio;
namespace bp = zelk::bus_protocol;
using zelk::net::NetTransport;
using zelk::serial::SerialTransport;
using Update = std::optional<CacheUpdate>;

// A transport that no longer fits the concept fails here, with a clear message, and not deep
// inside the templates below.
static_assert(bp::BusTransport<NetTransport>);
static_assert(bp::BusTransport<SerialTransport>);

constexpr const char* bus_status_command = "32";
constexpr std::size_t bus_status_reply_fields = 2;
constexpr std::size_t bus_status_flags = 4;

// The requester may have stopped waiting; then the answer is simply dropped.
template <class T, class Result>
void answer(ReplySender<T>& tx, Result&& result) {
    std::move(tx).send(std::forward<Result>(result));
}

// A write that was echoed but did not succeed is not an error here: it passes through as a value
// with write_successful set to false.
template <class T>
Reply<WriteReply<T>> write_reply(bp::BusResult<bp::WriteEcho<T>> echo) {
    if (!echo) {
        return std::unexpected(echo.error());
    }
    return WriteReply<T>{std::move(echo->value), echo->write_successful};
}

// Makes a copy of the value for the cache. It has to be called before the reply is moved into
// answer, which would leave nothing reliable to copy.
template <class T>
Reply<T> value_of(const Reply<WriteReply<T>>& written) {
    if (!written) {
        return std::unexpected(written.error());
    }
    return written->value;
}

// --- module tasks, one function per variant --------------------------------

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, GeneralMessage op) {
    // The message is free-form bytes, tied to no parameter, so its reply is not stored.
    answer(op.tx, co_await bp::general_message(transport, std::move(op.message), op.expect_reply));
    co_return std::nullopt;
}

// The two transports close in different ways, hence one overload each. Disconnect has no sender,
// so nobody is answered.
asio::awaitable<Update> run(NetTransport& transport, const CacheCell&, Disconnect) {
    transport.disconnect();
    co_return std::nullopt;
}

asio::awaitable<Update> run(SerialTransport& transport, const CacheCell&, Disconnect) {
    transport.drop_port();
    co_return std::nullopt;
}

// The typical shape of a read: the requester gets a copy, then the original is moved into the
// update, so the order of these two steps matters. A failed enquiry is returned as an update too,
// and the cache then remembers the error.
template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, TypeEnquire op) {
    auto text = co_await bp::type_enquire(transport, op.zelk_addr);
    answer(op.tx, text);
    co_return TypeEnquiryResult{op.zelk_addr, std::move(text)};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, ExtendedEnquire op) {
    auto info = co_await bp::extended_enquire(transport, op.zelk_addr);
    answer(op.tx, info);
    co_return TypeInfoResult{op.zelk_addr, std::move(info)};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, ReadParam op) {
    auto value = co_await bp::read_param(transport, op.zelk_addr, op.mem_type, op.param);
    answer(op.tx, value);
    co_return ParamResult{op.zelk_addr, op.mem_type, op.param, value};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell& cache, ReadParamRange op) {
    // Whether the range is read one parameter at a time depends on what the cache knows of the
    // unit; an unknown unit gets single reads.
    const bp::RangeReadMode mode{.stop_at_null_byte = op.stop_condition == StopCondition::NullByte,
                                 .single_reads = single_reads_for(cache, op.zelk_addr, op.mem_type)};
    auto values = co_await bp::read_param_range(transport, op.zelk_addr, op.mem_type, op.param_range.start,
                                                op.param_range.end, mode);
    answer(op.tx, values);
    // The update names the requested range even if reading stopped early; store_range then stores
    // only as many values as arrived.
    co_return RangeResult{op.zelk_addr, op.mem_type, op.param_range, std::move(values)};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, WriteParam op) {
    auto written = write_reply(co_await bp::write_param(transport, op.zelk_addr, op.mem_type, op.param, op.data));
    // The cache gets the echoed value and not op.data, so it holds what the module reported even
    // when the write did not take.
    auto echo = value_of(written);
    answer(op.tx, std::move(written));
    co_return ParamResult{op.zelk_addr, op.mem_type, op.param, echo};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, WriteParamBit op) {
    auto written = write_reply(
        co_await bp::write_param_bit(transport, op.zelk_addr, op.mem_type, op.param, op.bit, op.data));
    // The reply carries the whole word, so a bit write refreshes the complete cached parameter.
    auto word = value_of(written);
    answer(op.tx, std::move(written));
    co_return ParamResult{op.zelk_addr, op.mem_type, op.param, word};
}

template <class Transport>
asio::awaitable<Update> run(Transport& transport, const CacheCell&, WriteParamRange op) {
    auto written = write_reply(co_await bp::write_param_range(transport, op.zelk_addr, op.mem_type,
                                                              op.param_range.start, op.param_range.end,
                                                              std::move(op.data)));
    auto echoes = value_of(written);
    answer(op.tx, std::move(written));
    co_return RangeResult{op.zelk_addr, op.mem_type, op.param_range, std::move(echoes)};
}

// Returns no update, so each request that gets this far asks the transport for the identity.
asio::awaitable<Update> run(NetTransport& transport, const CacheCell&, GetCentralUnit op) {
    auto identity = co_await transport.central_identity();
    if (!identity) {
        answer(op.tx, std::unexpected(identity.error()));
    } else {
        answer(op.tx, CentralUnitReply{std::move(identity->device_type), identity->version});
    }
    co_return std::nullopt;
}

asio::awaitable<Update> run(SerialTransport& transport, const CacheCell&, GetCentralUnit op) {
    auto unit = co_await transport.central_unit();
    if (!unit) {
        answer(op.tx, std::unexpected(unit.error()));
    } else {
        answer(op.tx, CentralUnitReply{std::move(unit->first), unit->second});
    }
    co_return std::nullopt;
}

// The overload is chosen by transport and operation together, so a new ModuleTask alternative does
// not compile until run accepts it for both transports. The transport and cache are only
// referenced and must outlive the returned coroutine.
template <class Transport>
asio::awaitable<Update> run_module_task(Transport& transport, const CacheCell& cache, ModuleTask task) {
    // Each branch hands its operation over by value, so nothing the returned
    // coroutine uses lives in this frame's temporaries.
    co_return co_await std::visit(
        [&transport, &cache](auto& op) { return run(transport, cache, std::move(op)); },
        static_cast<ModuleTask::variant&>(task));
}

// --- central-unit tasks ---------------------------------------------------------

bool same_type(const zelk::devices::DeviceType& a, const zelk::devices::DeviceType& b) { return a == b; }

asio::awaitable<Update> run_central(NetTransport& transport, TypeEnquireCentral op) {
    auto text = co_await central_type_enquiry(transport);
    answer(op.tx, text);
    co_return CentralTypeEnquiryResult{std::move(text)};
}

asio::awaitable<Update> run_central(NetTransport& transport, ReadCentralParam op) {
    auto value = co_await transport.read_param(op.mem_type, op.param);
    answer(op.tx, value);
    co_return CentralParamResult{op.mem_type, op.param, value};
}

asio::awaitable<Update> run_central(NetTransport& transport, ReadCentralParamRange op) {
    auto values = co_await read_central_param_range(transport, op.mem_type, op.param_range, op.stop_condition);
    answer(op.tx, values);
    co_return CentralRangeResult{op.mem_type, op.param_range, std::move(values)};
}

asio::awaitable<Update> run_central(NetTransport& transport, WriteCentralParam op) {
    auto result = co_await transport.write_param(op.mem_type, op.param, op.data);
    // A Reply needs some starting state; this error is replaced in both branches below and does
    // not reach the requester.
    Reply<WriteReply<std::uint16_t>> written = std::unexpected(ZelkError::Silent);
    if (result) {
        written = WriteReply<std::uint16_t>{result->value, result->write_successful};
    } else {
        written = std::unexpected(result.error());
    }
    auto read_back = value_of(written);
    answer(op.tx, std::move(written));
    co_return CentralParamResult{op.mem_type, op.param, read_back};
}

asio::awaitable<Update> run_central(NetTransport& transport, WriteCentralParamBit op) {
    auto written = co_await write_central_param_bit(transport, op.mem_type, op.param, op.bit, op.data);
    auto read_back = value_of(written);
    answer(op.tx, std::move(written));
    co_return CentralParamResult{op.mem_type, op.param, read_back};
}

asio::awaitable<Update> run_central(NetTransport& transport, WriteCentralParamRange op) {
    // If one write in the range fails, the result is an error for all of it. Stored through
    // store_range, that error then covers each parameter of the range, including those already
    // written.
    auto written = co_await write_central_param_range(transport, op.mem_type, op.param_range, std::move(op.data));
    auto read_back = value_of(written);
    answer(op.tx, std::move(written));
    co_return CentralRangeResult{op.mem_type, op.param_range, std::move(read_back)};
}

asio::awaitable<Update> run_central(NetTransport& transport, ReadBusStatus op) {
    answer(op.tx, co_await bus_status(transport));
    co_return std::nullopt;
}

asio::awaitable<Update> run_central(NetTransport& transport, ScanCentralUnitZelkAddr op) {
    // No update is needed: a discovered address is remembered by the transport itself, inside
    // is_central_addr.
    answer(op.tx, co_await is_central_addr(transport, op.zelk_addr));
    co_return std::nullopt;
}

asio::awaitable<Update> run_net_task(NetTransport& transport, const CacheCell& cache, Task task) {
    if (auto* module_task = std::get_if<ModuleTask>(&task)) {
        // Passed on as it is: the central unit's own parameters are reached
        // only through the central-unit tasks.
        co_return co_await run_module_task(transport, cache, std::move(*module_task));
    }
    co_return co_await std::visit(
        [&transport](auto& op) -> asio::awaitable<Update> {
            // Module tasks have already been taken out above, but std::visit compiles this lambda
            // for each alternative, so the case still needs a body. The return type is written out
            // because a branch that only throws gives nothing to deduce it from.
            if constexpr (std::is_same_v<std::decay_t<decltype(op)>, ModuleTask>) {
                throw zelk::InternalError("module task reached the central-unit dispatch");
            } else {
                return run_central(transport, std::move(op));
            }
        },
        static_cast<Task::variant&>(task));
}

}  // namespace

bool single_reads_for(const CacheCell& cache, ZelkAddr addr, MemType mem) {
    // This is a plain function and not a coroutine, so the shared lock is gone again before any
    // bus traffic starts and is not held over a suspension.
    std::shared_lock lock(cache.lock);
    const auto entry = cache.cache.module_caches.find(addr);
    if (entry == cache.cache.module_caches.end()) {
        return true;
    }
    return needs_single_param_reads(entry->second, mem);
}

// Only passes the coroutine on. The transport and cache are kept by reference and must stay alive
// until the result has been awaited.
asio::awaitable<Update> execute_module_task(NetTransport& transport, const CacheCell& cache, ModuleTask task) {
    return run_module_task(transport, cache, std::move(task));
}

asio::awaitable<Update> execute_module_task(SerialTransport& transport, const CacheCell& cache, ModuleTask task) {
    return run_module_task(transport, cache, std::move(task));
}

// --- central-unit sequences ---------------------------------------------------------

asio::awaitable<Reply<std::string>> central_type_enquiry(NetTransport& transport) {
    const auto addr = co_await transport.central_addr();
    if (!addr) {
        co_return std::unexpected(addr.error());
    }
    // The central unit is asked at its bus address, like a module. That address may be out of
    // date, which is why the answer is compared with the unit's own identity next.
    auto text = co_await transport.addr_enquiry(*addr);
    const auto central = co_await transport.central_identity();
    // Without an identity there is nothing to compare with, so the text is returned and the
    // remembered address is left alone.
    if (!central) {
        co_return text;
    }
    std::optional<zelk::devices::ModuleIdentity> identity;
    if (text) {
        identity = zelk::devices::parse_identity(*text);
    }
    // The identity is also empty when the enquiry failed or its text could not be parsed, so those
    // cases clear the address too. The caller still receives the text or error of this exchange;
    // the address is looked up afresh only on a later call.
    if (!identity || !same_type(identity->device_type, central->device_type)) {
        // Whoever answers there is not the central unit: its address has changed.
        transport.clear_central_addr_cache();
    }
    co_return text;
}

// Reads the parameters one command at a time. The first error ends the read and discards the
// values gathered so far. The word that ends a text is included in the result.
asio::awaitable<Reply<std::vector<std::uint16_t>>> read_central_param_range(NetTransport& transport, MemType mem,
                                                                            ParamRange range,
                                                                            StopCondition stop_condition) {
    std::vector<std::uint16_t> values;
    for (std::uint32_t param = range.start; param < range.end; ++param) {
        const auto value = co_await transport.read_param(mem, static_cast<std::uint16_t>(param));
        if (!value) {
            co_return std::unexpected(value.error());
        }
        values.push_back(*value);
        if (stop_condition == StopCondition::NullByte && bp::ends_text(*value)) {
            break;
        }
    }
    co_return values;
}

asio::awaitable<Reply<WriteReply<std::vector<std::uint16_t>>>> write_central_param_range(
    NetTransport& transport, MemType mem, ParamRange range, std::vector<std::uint16_t> data) {
    bp::check_param_range(range.start, range.end);
    // The shorter of the two wins: a range of 10 to 14 with three values writes 10, 11 and 12 and
    // leaves 13 alone.
    const std::size_t count = std::min<std::size_t>(range.size(), data.size());
    // Starts as successful so that the flags can be combined with a logical and; with nothing to
    // write, the result is an empty list that counts as success.
    WriteReply<std::vector<std::uint16_t>> written{{}, true};
    written.value.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto result =
            co_await transport.write_param(mem, static_cast<std::uint16_t>(range.start + i), data[i]);
        // Stops at the first failed exchange. Earlier writes are not undone.
        if (!result) {
            co_return std::unexpected(result.error());
        }
        written.value.push_back(result->value);
        // One unsuccessful write makes the whole range unsuccessful, but the remaining values are
        // still sent.
        written.write_successful = written.write_successful && result->write_successful;
    }
    co_return written;
}

asio::awaitable<Reply<WriteReply<std::uint16_t>>> write_central_param_bit(NetTransport& transport, MemType mem,
                                                                          std::uint16_t param, std::uint8_t bit,
                                                                          bool data) {
    // Parameters are written as whole words, so the current one is read first to keep the other
    // bits. If that read fails, nothing is written.
    const auto current = co_await transport.read_param(mem, param);
    if (!current) {
        co_return std::unexpected(current.error());
    }
    const auto mask = static_cast<std::uint16_t>(1U << (bit & 0x0F));
    // With 0x0012 stored, setting bit 3 uses the mask 0x0008 and writes 0x001A; clearing it
    // afterwards gives 0x0012 again.
    const auto wanted = static_cast<std::uint16_t>(data ? (*current | mask) : (*current & ~mask));
    const auto result = co_await transport.write_param(mem, param, wanted);
    if (!result) {
        co_return std::unexpected(result.error());
    }
    // Success is judged by the requested bit alone. If 0x001A was written and 0x001B came back,
    // bit 3 is still set and the write counts as successful.
    co_return WriteReply<std::uint16_t>{result->value, ((result->value & mask) != 0) == data};
}

asio::awaitable<Reply<BusStatus>> bus_status(NetTransport& transport) {
    const auto reply = co_await transport.simple_command(bus_status_command, bus_status_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    const auto flags = zelk::net::decode_text_reply(*reply);
    // The length has to be exact because the flags are picked by index below. An unreadable text
    // and a wrong length give the same error.
    if (!flags || flags->size() != bus_status_flags) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    for (const char flag : *flags) {
        if (flag != '0' && flag != '1') {
            co_return std::unexpected(ZelkError::ZelkNetError);
        }
    }
    // Only '0' and '1' are left at this point, so a text of 1010 becomes true, false, true, false.
    co_return BusStatus{(*flags)[0] == '1', (*flags)[1] == '1', (*flags)[2] == '1', (*flags)[3] == '1'};
}

asio::awaitable<Reply<bool>> is_central_addr(NetTransport& transport, ZelkAddr addr) {
    // The cache has three states: nothing known yet, a known address, and an entry without an
    // address. Only the second can answer at once; the third skips asking for the address and goes
    // straight to comparing device types.
    const auto& known = transport.central_addr_cache();
    if (known && known->addr) {
        // Whatever its age: the scan asks this for every address of the bus.
        co_return *known->addr == addr;
    }
    if (!known) {
        const auto central_addr = co_await transport.central_addr();
        // A failure to get the address is not reported: the comparison of device types below can
        // still settle the question.
        if (central_addr) {
            co_return *central_addr == addr;
        }
    }
    // From here on the address is judged by who answers at it: a unit of the same device type as
    // the central unit is taken to be the central unit.
    const auto central = co_await transport.central_identity();
    if (!central) {
        co_return std::unexpected(central.error());
    }
    const auto text = co_await transport.addr_enquiry(addr);
    if (!text) {
        // These three errors count as a plain no for this address, so a scan can move on to the
        // next one. Other errors leave the question open and are passed to the caller.
        switch (text.error()) {
        case ZelkError::Silent:
        case ZelkError::DoubleAddressing:
        case ZelkError::InvalidReply:
            co_return false;
        default:
            co_return std::unexpected(text.error());
        }
    }
    const auto identity = zelk::devices::parse_identity(*text);
    if (!identity) {
        co_return std::unexpected(ZelkError::InvalidReply);
    }
    if (!same_type(identity->device_type, central->device_type)) {
        co_return false;
    }
    // Remembered so that the following addresses of a scan can be settled by the comparison at the
    // top, without another enquiry.
    transport.store_central_addr(addr);
    co_return true;
}

// --- one execution ---------------------------------------------------------------

asio::awaitable<Update> execute_task(Task task, std::shared_ptr<NetTransportCell> transport, SharedCache cache) {
    // The guard lives until the coroutine ends, across its suspensions, so a task of several
    // steps, such as a central bit write, keeps the transport between its read and its write. The
    // shared pointers are taken by value and keep the transport and cache alive for as long.
    const auto guard = transport->lock();
    co_return co_await run_net_task(guard.transport(), *cache, std::move(task));
}

// A serial bus accepts module tasks only, so this goes straight to run_module_task under the same
// kind of guard.
asio::awaitable<Update> execute_task(ModuleTask task, std::shared_ptr<SerialTransportCell> transport,
                                     SharedCache cache) {
    const auto guard = transport->lock();
    co_return co_await run_module_task(guard.transport(), *cache, std::move(task));
}

}  // namespace zelk_server::zelk_handler::handler
