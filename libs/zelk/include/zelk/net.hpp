#pragma once

// NetTransport: the TCP client of one network central unit. It owns the
// connection, checks the greeting, logs in lazily for the bus handle, numbers
// requests with an 8-bit counter and collects the reply of the same counter.
// On top of that link it offers the bus frame tunnel ("27") and the central
// unit's own commands. One transport is used by one task at a time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zelk/codec.hpp"
#include "zelk/devices.hpp"
#include "zelk/errors.hpp"
#include "zelk/net_message.hpp"
#include "zelk/selectors.hpp"

namespace zelk::net {

// What a central unit sends first on every connection: "ZELK".
inline constexpr std::array<std::uint8_t, 4> greeting = {0x5A, 0x45, 0x4C, 0x4B};

using Clock = std::chrono::steady_clock;

// Time limits of the link and lifetime of the central unit caches. The
// defaults are the fixed values; tests shorten them.
struct NetLimits {
    static constexpr std::chrono::milliseconds default_connect_timeout{2000};
    static constexpr std::chrono::milliseconds default_greeting_timeout{2000};
    static constexpr std::chrono::milliseconds default_write_timeout{2000};
    static constexpr std::chrono::milliseconds default_reply_timeout{2000};
    static constexpr std::chrono::milliseconds default_central_cache_lifetime{20000};

    // Opening the TCP connection.
    Clock::duration connect_timeout = default_connect_timeout;
    // Reading the greeting, counted afresh once the connection is open.
    Clock::duration greeting_timeout = default_greeting_timeout;
    // Writing one request.
    Clock::duration write_timeout = default_write_timeout;
    // Collecting one whole reply, from the end of the write.
    Clock::duration reply_timeout = default_reply_timeout;
    // How long the central identity and address stay fresh.
    Clock::duration central_cache_lifetime = default_central_cache_lifetime;
};

template <typename T>
using NetResult = std::expected<T, errors::ZelkError>;

// Device type and firmware version of the central unit itself.
struct CentralIdentity {
    devices::DeviceType device_type;
    std::optional<devices::FirmwareVersion> version;
};

// The last determination of the central unit's bus address: an address, or
// no value after a failed determination (the failure mark).
struct CentralAddrEntry {
    std::optional<selectors::ZelkAddr> addr;
    Clock::time_point stored_at;
};

struct ParamWriteResult {
    std::uint16_t value = 0;  // read back after the write
    bool write_successful = false;
};

class NetTransport {
public:
    // Not connected: no stream, counter 0, no bus handle, empty caches. No I/O.
    NetTransport(boost::asio::any_io_executor executor, boost::asio::ip::tcp::endpoint address,
                 NetLimits limits = {});
    ~NetTransport();

    NetTransport(const NetTransport&) = delete;
    NetTransport& operator=(const NetTransport&) = delete;

    // --- the link ---------------------------------------------------------

    // Opens a new connection and checks its greeting; only a checked
    // connection replaces the stored one. Always forgets the bus handle.
    boost::asio::awaitable<NetResult<void>> connect();

    // Writes the whole message on the stored stream within the write limit.
    boost::asio::awaitable<NetResult<void>> send(ByteView message);

    // One byte of the stored stream, read before `deadline`.
    boost::asio::awaitable<NetResult<std::uint8_t>> receive(Clock::time_point deadline);

    // Sends "01" and stores the bus handle of the reply.
    boost::asio::awaitable<NetResult<void>> login();

    // The whole exchange: connect and log in when needed, send (rebuilding the
    // link once if the send fails), collect the reply that carries this
    // request's counter. Gives the complete reply bytes, undecoded;
    // `expected_fields` is the number of 0x01 bytes the reply holds.
    boost::asio::awaitable<NetResult<Bytes>> request(NetRequest request, std::size_t expected_fields);

    // Forgets the bus handle and closes the stream; counter and caches stay.
    void disconnect();

    // --- one bus frame through the central unit ("27") --------------------

    // Sends one complete bus frame and gives the module's raw reply (payload,
    // end byte, checksum; unchecked), an empty list when `no_reply` is set, or
    // the bus error the central unit reported. The serial transport offers
    // the same call, so bus operations can be written once for both.
    boost::asio::awaitable<NetResult<Bytes>> send_bus_frame(Bytes frame, bool no_reply);

    // --- the central unit's own commands ----------------------------------

    // A command without fields ("28", "32", "35"): the undecoded reply.
    boost::asio::awaitable<NetResult<Bytes>> simple_command(std::string code, std::size_t expected_fields);

    // One parameter of the central unit, at its own bus address.
    boost::asio::awaitable<NetResult<std::uint16_t>> read_param(codec::MemType mem_type, std::uint16_t param);

    // Writes one parameter of the central unit and reads it back.
    boost::asio::awaitable<NetResult<ParamWriteResult>> write_param(codec::MemType mem_type, std::uint16_t param,
                                                                    std::uint16_t value);

    // The identification text of the unit at `addr` ("26").
    boost::asio::awaitable<NetResult<std::string>> addr_enquiry(selectors::ZelkAddr addr);

    // Device type and firmware of the central unit ("28"), cached.
    boost::asio::awaitable<NetResult<CentralIdentity>> central_identity();

    // The central unit's own bus address, cached; found by "35" or by a
    // search of candidate addresses, depending on type and firmware.
    boost::asio::awaitable<NetResult<selectors::ZelkAddr>> central_addr();

    // --- state ------------------------------------------------------------

    const boost::asio::ip::tcp::endpoint& address() const { return address_; }
    const NetLimits& limits() const { return limits_; }
    bool connected() const { return stream_.has_value(); }
    std::uint8_t counter() const { return counter_; }
    std::optional<std::uint8_t> bus_handle() const { return bus_handle_; }

    // The central address cache, for the central-unit tasks of the gateway
    // (address scan, type enquiry of the central unit).
    const std::optional<CentralAddrEntry>& central_addr_cache() const { return central_addr_cache_; }
    void clear_central_addr_cache() { central_addr_cache_.reset(); }
    void store_central_addr(selectors::ZelkAddr addr) { central_addr_cache_ = CentralAddrEntry{addr, Clock::now()}; }

private:
    struct IdentityEntry {
        CentralIdentity identity;
        Clock::time_point stored_at;
    };

    boost::asio::awaitable<NetResult<Bytes>> prepare_msg(const NetRequest& request);
    boost::asio::awaitable<NetResult<Bytes>> collect_reply(std::size_t expected_fields, Clock::time_point deadline);
    boost::asio::awaitable<NetResult<selectors::ZelkAddr>> determine_central_addr();
    boost::asio::awaitable<NetResult<selectors::ZelkAddr>> ask_central_addr();
    boost::asio::awaitable<NetResult<selectors::ZelkAddr>> search_central_addr(
        const CentralIdentity& central, std::vector<selectors::ZelkAddr> candidates);
    void drop_stream();
    bool fresh(Clock::time_point stored_at) const;

    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::endpoint address_;
    NetLimits limits_;
    std::optional<boost::asio::ip::tcp::socket> stream_;
    // Bytes read from the stream beyond what a reply needed; kept for the
    // next request.
    Bytes read_buffer_;
    std::size_t read_pos_ = 0;
    std::uint8_t counter_ = 0;
    std::optional<std::uint8_t> bus_handle_;
    std::optional<IdentityEntry> central_identity_cache_;
    std::optional<CentralAddrEntry> central_addr_cache_;
};

}  // namespace zelk::net
