// Commands to the central unit itself: its parameters, address enquiries,
// its identification and its own bus address.

#include <algorithm>

#include "zelk/net.hpp"

namespace zelk::net {
namespace asio = boost::asio;
using errors::ZelkError;
using selectors::ZelkAddr;

namespace {

// The addresses that search_candidates offers for central units that are not asked directly.
const ZelkAddr addr_00_60 = ZelkAddr::module(0, 60);
const ZelkAddr addr_00_63 = ZelkAddr::module(0, 63);

// Central units from these firmware versions on answer "35" with their own
// address; older ones are found by asking candidate addresses.
struct AskFrom {
    std::uint16_t major;
    std::uint16_t minor;
};
constexpr AskFrom nw7_asks_from{1, 33};
constexpr AskFrom nq8_asks_from{2, 2};

// Compares major first and minor only on a tie: against {1, 33}, version 1.32 fails while 1.33 and
// 2.0 pass. An unknown version counts as too old, which leads to a search instead of command "35".
bool at_least(const std::optional<devices::FirmwareVersion>& version, AskFrom from) {
    if (!version) {
        return false;
    }
    return version->major > from.major || (version->major == from.major && version->minor >= from.minor);
}

// Candidates to search, or no value when the central unit is to be asked.
std::optional<std::vector<ZelkAddr>> search_candidates(const CentralIdentity& central) {
    const auto& type = central.device_type;
    if (type == devices::DeviceType::NW6) {
        return std::vector{addr_00_63};
    }
    if (type == devices::DeviceType::NW7) {
        if (at_least(central.version, nw7_asks_from)) {
            return std::nullopt;
        }
        return std::vector{addr_00_63};
    }
    if (type == devices::DeviceType::NQ8) {
        if (at_least(central.version, nq8_asks_from)) {
            return std::nullopt;
        }
        return std::vector{addr_00_60};
    }
    // For any other device type both addresses are tried, 0/60 first.
    return std::vector{addr_00_60, addr_00_63};
}

}  // namespace

// The expected_fields count includes the counter field that opens a reply, because collect_reply
// counts it as the first one.
asio::awaitable<NetResult<Bytes>> NetTransport::simple_command(std::string code, std::size_t expected_fields) {
    co_return co_await request(SimpleRequest{std::move(code)}, expected_fields);
}

// Needs the central unit's bus address first, so with no fresh cached address one read can cost
// several exchanges. central_addr must therefore never depend on this method, or the two would
// call each other without end.
asio::awaitable<NetResult<std::uint16_t>> NetTransport::read_param(codec::MemType mem_type, std::uint16_t param) {
    auto addr = co_await central_addr();
    if (!addr) {
        co_return std::unexpected(addr.error());
    }
    std::string code = mem_type == codec::MemType::Eeprom ? "23" : "21";
    auto reply = co_await request(ReadParamRequest{std::move(code), *addr, param}, read_param_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto decoded = decode_value_reply(*reply);
    if (!decoded) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    // A well-formed reply with its flag set carries no usable value and is reported as Silent,
    // whereas a reply that cannot be decoded gives ZelkNetError.
    if (decoded->flag) {
        co_return std::unexpected(ZelkError::Silent);
    }
    co_return decoded->value;
}

// Writes, then reads the parameter back. A differing value is not an error: writing 300 and
// reading back 255 returns 255 with a false match flag. If the read-back fails, its error is
// returned although the write was already acknowledged.
asio::awaitable<NetResult<ParamWriteResult>> NetTransport::write_param(codec::MemType mem_type, std::uint16_t param,
                                                                       std::uint16_t value) {
    auto addr = co_await central_addr();
    if (!addr) {
        co_return std::unexpected(addr.error());
    }
    std::string code = mem_type == codec::MemType::Eeprom ? "24" : "22";
    auto reply = co_await request(WriteParamRequest{std::move(code), *addr, param, value}, write_param_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto flag = decode_flag_reply(*reply);
    if (!flag) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    if (*flag) {
        co_return std::unexpected(ZelkError::Silent);
    }
    // Parameter 1 holds the central unit's bus address: after writing it the
    // remembered address is no longer worth anything.
    if (param == 1) {
        central_addr_cache_.reset();
    }
    // With the cache cleared for parameter 1, this read determines the address anew instead of
    // using the one from before the write.
    auto read_back = co_await read_param(mem_type, param);
    if (!read_back) {
        co_return std::unexpected(read_back.error());
    }
    co_return ParamWriteResult{*read_back, *read_back == value};
}

// Silent here means that the reply's flag was set; search_central_addr relies on that to tell an
// unanswered address from a failed exchange.
asio::awaitable<NetResult<std::string>> NetTransport::addr_enquiry(ZelkAddr addr) {
    auto reply = co_await request(AddrEnquiryRequest{addr}, addr_enquiry_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto decoded = decode_text_flag_reply(*reply);
    if (!decoded) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    if (decoded->flag) {
        co_return std::unexpected(ZelkError::Silent);
    }
    co_return std::move(decoded->text);
}

// Only a fully parsed identity is cached, so after a failure the next call asks again. This must
// work without the bus address, since determine_central_addr calls it to find that address.
asio::awaitable<NetResult<CentralIdentity>> NetTransport::central_identity() {
    if (central_identity_cache_ && fresh(central_identity_cache_->stored_at)) {
        co_return central_identity_cache_->identity;
    }
    auto reply = co_await simple_command("28", ident_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto decoded = decode_ident_reply(*reply);
    if (!decoded) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    auto identity = devices::parse_identity(decoded->first);
    if (!identity) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    CentralIdentity central{identity->device_type, identity->version};
    central_identity_cache_ = IdentityEntry{central, Clock::now()};
    co_return central;
}

asio::awaitable<NetResult<ZelkAddr>> NetTransport::central_addr() {
    // An entry may exist without an address, left by a failed attempt; it does not count as a hit,
    // whatever its age.
    if (central_addr_cache_ && central_addr_cache_->addr && fresh(central_addr_cache_->stored_at)) {
        co_return *central_addr_cache_->addr;
    }
    // The expired entry is left in place during this call because search_central_addr still uses
    // its address as the first candidate. It is overwritten only afterwards.
    auto found = co_await determine_central_addr();
    central_addr_cache_ = CentralAddrEntry{found ? std::optional{*found} : std::nullopt, Clock::now()};
    co_return found;
}

// The identity decides the way: recent NW7 and NQ8 units are asked for their address, the rest are
// searched for.
asio::awaitable<NetResult<ZelkAddr>> NetTransport::determine_central_addr() {
    auto central = co_await central_identity();
    if (!central) {
        co_return std::unexpected(central.error());
    }
    auto candidates = search_candidates(*central);
    if (!candidates) {
        co_return co_await ask_central_addr();
    }
    co_return co_await search_central_addr(*central, std::move(*candidates));
}

asio::awaitable<NetResult<ZelkAddr>> NetTransport::ask_central_addr() {
    auto reply = co_await simple_command("35", central_addr_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto decoded = decode_addr_reply(*reply);
    if (!decoded) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    co_return ZelkAddr::module(decoded->group, decoded->station);
}

// Asks each candidate to identify itself and accepts the first whose device type and version both
// equal those of the central unit, so another module answering at that address is passed over. If
// central.version is empty nothing can match, and the result is UnknownCentralZelkAddr.
asio::awaitable<NetResult<ZelkAddr>> NetTransport::search_central_addr(const CentralIdentity& central,
                                                                      std::vector<ZelkAddr> candidates) {
    // An address remembered from before (of any age), such as one the
    // gateway's address scan confirmed, is asked first.
    if (central_addr_cache_ && central_addr_cache_->addr &&
        std::find(candidates.begin(), candidates.end(), *central_addr_cache_->addr) == candidates.end()) {
        // With 1/20 remembered and 0/63 as the only candidate, the order becomes 1/20, 0/63. An
        // address already in the list is not added twice and keeps its place.
        candidates.insert(candidates.begin(), *central_addr_cache_->addr);
    }
    for (const auto& candidate : candidates) {
        auto text = co_await addr_enquiry(candidate);
        if (!text) {
            // Silence only rules out this candidate; any other error ends the whole search.
            if (text.error() == ZelkError::Silent) {
                continue;
            }
            co_return std::unexpected(text.error());
        }
        auto identity = devices::parse_identity(*text);
        if (!identity) {
            continue;
        }
        if (identity->device_type == central.device_type && central.version && identity->version == *central.version) {
            co_return candidate;
        }
    }
    co_return std::unexpected(ZelkError::UnknownCentralZelkAddr);
}

}  // namespace zelk::net
