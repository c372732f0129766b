// Feeds the CFG reader and the path segment readers arbitrary text and checks
// what their results promise. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk_server/api_error.hpp"
#include "zelk_server/cfg.hpp"
#include "zelk_server/types.hpp"

namespace {

using namespace zelk_server;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Throws (and so crashes the fuzzer) on text that is not UTF-8.
void require_utf8(const std::string& text) { (void)nlohmann::json(text).dump(); }

void check_cfg(std::string_view text) {
    const auto writes = cfg::parse_cfg(text);
    if (!writes) {
        require_utf8(api_error::BusOperationError{writes.error()}.error_response().body);
        return;
    }
    require(!writes->empty());
    for (const auto& write : *writes) require(write.param <= types::MAX_PARAMETER);
}

void check_segments(std::string_view raw) {
    const std::string segment = types::decode_segment(raw);
    require_utf8(segment);
    if (const auto param = types::visit_param(segment)) require(*param <= types::MAX_PARAMETER);
    if (const auto bit = types::visit_bit(segment)) require(*bit <= 15);
    if (const auto range = types::visit_param_range(segment)) {
        require(range->start < range->end && range->end <= types::MAX_PARAMETER + 1);
    }
    if (const auto addr = types::visit_socket_addr(segment)) {
        // The written form reads back as the same address.
        const auto again = types::parse_socket_addr(addr->to_string());
        require(again && *again == *addr && again->port == addr->port);
    }
    for (const auto type : {types::ConnectionType::Net, types::ConnectionType::Serial}) {
        const auto connection = types::parse_connection(type, segment);
        if (!connection) {
            require_utf8(api_error::BusOperationError{connection.error()}.error_response().body);
            continue;
        }
        if (const auto* serial = std::get_if<types::SerialPortKey>(&*connection)) {
            require(!serial->port_name.empty());
            for (const char c : serial->port_name) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }
    const std::vector<std::string> values{segment, segment, segment};
    (void)types::deserialize_path<types::seg::connection_type, types::seg::handle_str, types::seg::zelk_addr>(values);
    (void)types::deserialize_path<types::seg::socket_addr, types::seg::mem_type, types::seg::param_range>(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text{reinterpret_cast<const char*>(data) + 1, size - 1};
    if (data[0] & 1) {
        check_cfg(text);
    } else {
        check_segments(text);
    }
    return 0;
}
