#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <fmt/core.h>

namespace zelk::errors {

// The failure of a bus exchange, serial or through a network central unit.
// A plain value: `ZelkError e = ZelkError::Silent;`, `switch (e) { ... }` and
// `e == ZelkError::InvalidReply` all work on the kind directly.
class ZelkError {
public:
    // The order is fixed: the API's status table is indexed by it.
    enum Kind : std::uint8_t {
        Silent,
        NetworkError,
        DoubleAddressing,
        BusShorted,
        ZelkNetError,
        InvalidReply,
        FailedSending,
        CentralUnreachable,
        UnknownCentralZelkAddr,
    };
    static constexpr std::size_t kind_count = 9;

    constexpr ZelkError(Kind kind) : kind_(kind) {}  // NOLINT: a kind is an error
    constexpr operator Kind() const { return kind_; }  // NOLINT: for switch and ==
    constexpr Kind kind() const { return kind_; }
    constexpr std::size_t index() const { return kind_; }

    // One-line message: what logs print and what the API's error shows.
    std::string_view fmt() const;
    // The problem object of the API: type (a relative path), title, detail.
    std::string type_path() const;
    std::string title() const;
    std::string detail() const;
    // The kind's name ("InvalidReply").
    std::string_view name() const;

private:
    Kind kind_;
};

std::ostream& operator<<(std::ostream& out, ZelkError error);

// Classifies an I/O failure of a socket or of the serial port. Asio and
// Boost.System error codes convert to std::error_code. Never fails: an
// unexpected kind gives NetworkError and a warning under "zelk::errors".
ZelkError from_io_error(std::error_code error);
ZelkError from_io_error(std::errc error);

// A failure reported by the serial-port layer, in its four categories.
struct SerialError {
    enum class Category : std::uint8_t {
        NoDevice,      // the device is gone or was never there
        Io,            // an I/O error, carried in `io`
        InvalidInput,  // a setting the port refused
        Unknown,       // anything the layer could not classify
    };
    Category category = Category::Unknown;
    std::error_code io;
    std::string description;
};

// Classifies a serial-port failure; the description is dropped. A refused
// setting means the line to the central unit cannot be used as configured
// (CentralUnreachable); an unclassified failure is a NetworkError.
ZelkError from_serial_error(SerialError error);

}  // namespace zelk::errors

// Log lines show the message.
template <>
struct fmt::formatter<zelk::errors::ZelkError> : fmt::formatter<std::string_view> {
    auto format(const zelk::errors::ZelkError& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.fmt(), ctx);
    }
};
