#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_server::http {

// A raw bus frame sent through the API, with whether a reply is awaited.
struct GeneralMessageData {
    std::vector<std::uint8_t> message;
    bool expect_reply = false;

    bool operator==(const GeneralMessageData&) const = default;
};

// Readers of the API's request records from a JSON text. The record is an
// object (its needed keys once each, other keys skipped) or an array of its
// field values in field order. A failure is the reader's message naming the
// problem and the line and column where it was found.
std::expected<std::uint16_t, std::string> read_json_u16_value(std::string_view text);
std::expected<bool, std::string> read_json_bool_value(std::string_view text);
std::expected<std::vector<std::uint16_t>, std::string> read_json_u16_list_value(std::string_view text);
std::expected<std::string, std::string> read_json_string_value(std::string_view text);
std::expected<GeneralMessageData, std::string> read_json_general_message(std::string_view text);

}  // namespace zelk_server::http
