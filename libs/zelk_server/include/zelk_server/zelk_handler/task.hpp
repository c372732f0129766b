#pragma once

// What a bus is asked to do: one operation with its arguments and the
// sending half of the one-shot channel its single result comes back on.
// A serial bus's queue carries ModuleTask values; a network bus's queue
// carries Task values, which wrap a ModuleTask or name an operation of the
// central unit itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/bytes.hpp"
#include "zelk/codec.hpp"
#include "zelk/devices.hpp"
#include "zelk/errors.hpp"
#include "zelk/selectors.hpp"
#include "zelk_server/oneshot.hpp"
#include "zelk_server/types.hpp"

namespace zelk_server::zelk_handler::handler {

using zelk::codec::MemType;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;
using zelk_server::types::ParamRange;

// Where a range read stops.
enum class StopCondition : std::uint8_t {
    None,      // one value for every parameter of the range
    NullByte,  // after the first value with a zero high or low byte (included): a stored text ends there
};

// Flags of a network bus's line, as the central unit reports them.
struct BusStatus {
    bool double_addressing = false;
    bool shorted_to_ground = false;
    bool shorted_to_ac = false;
    bool shorted_to_dc = false;

    bool operator==(const BusStatus&) const = default;
};

// Every reply is the operation's value or the bus error that stopped it.
template <class T>
using Reply = std::expected<T, ZelkError>;
template <class T>
using ReplySender = oneshot::Sender<Reply<T>>;
template <class T>
using ReplyReceiver = oneshot::Receiver<Reply<T>>;

// A write answers what the unit answered (or what was read back) and whether
// it equals what was written; a differing answer is no error.
template <class T>
struct WriteReply {
    T value;
    bool write_successful = false;

    bool operator==(const WriteReply&) const = default;
};

struct CentralUnitReply {
    zelk::devices::DeviceType device_type;
    std::optional<zelk::devices::FirmwareVersion> firmware_version;

    bool operator==(const CentralUnitReply&) const = default;
};

// --- Operations every bus offers --------------------------------------------

struct GeneralMessage {
    zelk::Bytes message;  // one whole bus frame as the client gave it
    bool expect_reply = false;
    ReplySender<zelk::Bytes> tx;  // the raw reply frame, or empty when none was expected
};

// Closes the bus connection; nobody waits for it, so it has no reply channel.
struct Disconnect {};

struct TypeEnquire {
    ZelkAddr zelk_addr;
    ReplySender<std::string> tx;
};

struct ExtendedEnquire {
    ZelkAddr zelk_addr;
    ReplySender<zelk::devices::ModuleTypeInfo> tx;
};

struct ReadParam {
    ZelkAddr zelk_addr;
    MemType mem_type;
    std::uint16_t param;
    ReplySender<std::uint16_t> tx;
};

struct ReadParamRange {
    ZelkAddr zelk_addr;
    MemType mem_type;
    ParamRange param_range;
    StopCondition stop_condition;
    ReplySender<std::vector<std::uint16_t>> tx;
};

struct WriteParam {
    ZelkAddr zelk_addr;
    MemType mem_type;
    std::uint16_t param;
    std::uint16_t data;
    ReplySender<WriteReply<std::uint16_t>> tx;
};

// Answers the whole word the unit returned, not only the bit.
struct WriteParamBit {
    ZelkAddr zelk_addr;
    MemType mem_type;
    std::uint16_t param;
    std::uint8_t bit;  // 0 (least significant) to 15
    bool data;
    ReplySender<WriteReply<std::uint16_t>> tx;
};

// The write covers the shorter of the range and the data.
struct WriteParamRange {
    ZelkAddr zelk_addr;
    MemType mem_type;
    ParamRange param_range;
    std::vector<std::uint16_t> data;
    ReplySender<WriteReply<std::vector<std::uint16_t>>> tx;
};

struct GetCentralUnit {
    ReplySender<CentralUnitReply> tx;
};

struct ModuleTask
    : std::variant<GeneralMessage, Disconnect, TypeEnquire, ExtendedEnquire, ReadParam, ReadParamRange, WriteParam,
                   WriteParamBit, WriteParamRange, GetCentralUnit> {
    // Move-only, as its reply senders are: a task moves from the client to
    // the queue to the executor and is never copied.
    using variant::variant;
};

// --- Operations of a network central unit -----------------------------------

struct TypeEnquireCentral {
    ReplySender<std::string> tx;
};

struct ReadCentralParam {
    MemType mem_type;
    std::uint16_t param;
    ReplySender<std::uint16_t> tx;
};

struct ReadCentralParamRange {
    MemType mem_type;
    ParamRange param_range;
    StopCondition stop_condition;
    ReplySender<std::vector<std::uint16_t>> tx;
};

// The central-unit writes answer the value read back after the write.
struct WriteCentralParam {
    MemType mem_type;
    std::uint16_t param;
    std::uint16_t data;
    ReplySender<WriteReply<std::uint16_t>> tx;
};

struct WriteCentralParamBit {
    MemType mem_type;
    std::uint16_t param;
    std::uint8_t bit;
    bool data;
    ReplySender<WriteReply<std::uint16_t>> tx;
};

struct WriteCentralParamRange {
    MemType mem_type;
    ParamRange param_range;
    std::vector<std::uint16_t> data;
    ReplySender<WriteReply<std::vector<std::uint16_t>>> tx;
};

struct ReadBusStatus {
    ReplySender<BusStatus> tx;
};

// Answers whether zelk_addr is the central unit's own bus address.
struct ScanCentralUnitZelkAddr {
    ZelkAddr zelk_addr;
    ReplySender<bool> tx;
};

struct Task : std::variant<ModuleTask, TypeEnquireCentral, ReadCentralParam, ReadCentralParamRange, WriteCentralParam,
                           WriteCentralParamBit, WriteCentralParamRange, ReadBusStatus, ScanCentralUnitZelkAddr> {
    using variant::variant;
};

// The variant's name, as log lines and tests name tasks ("ReadParam").
std::string_view variant_name(const ModuleTask& task);
std::string_view variant_name(const Task& task);

// The structural debug form of the handler's log lines:
// ReadParam { zelk_addr: Module(01:02), mem_type: Ram, param: 5, tx: Sender { .. } },
// ModuleTask(Disconnect), and for what the queue hands out, None or Some(...).
std::string debug_string(const ModuleTask& task);
std::string debug_string(const Task& task);
std::string debug_string(const std::optional<ModuleTask>& task);
std::string debug_string(const std::optional<Task>& task);
std::string_view debug_name(StopCondition condition);

// The reply channel of an operation, as a client builds its task:
//   auto [tx, rx] = reply_channel<ReadParam>();
//   ModuleTask task = ReadParam{addr, MemType::Ram, 5, std::move(tx)};
// then sends the task into the bus's queue and waits on rx.
template <class Op>
auto reply_channel() {
    return oneshot::channel<typename decltype(Op::tx)::value_type>();
}

}  // namespace zelk_server::zelk_handler::handler
