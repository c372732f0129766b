/*
 * Checks the texts attached to each error kind and the mapping of I/O, Boost and serial port
 * failures onto those kinds. The mapping tests feed in error codes and compare the resulting kind;
 * for I/O errors they also compare the log, because a code with no mapping of its own falls back
 * to NetworkError and leaves a warning. ErrorsLog captures that output by hooking into the shared
 * log sinks for as long as it lives, so it has to exist before the call under test.
 */
#include "zelk/errors.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <boost/system/error_code.hpp>
#include <cerrno>
#include <sstream>

#include "zelk/log.hpp"

namespace {

using zelk::errors::SerialError;
using zelk::errors::ZelkError;

// Collects what the "zelk::errors" target writes while it lives.
class ErrorsLog {
public:
    // The sink keeps a reference to out_, not a copy, so the stream has to be constructed first.
    ErrorsLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        // Logger name, level and message only: a time stamp would make an exact comparison
        // impossible.
        sink_->set_pattern("%n|%l|%v");
        zelk::log::sinks().add_sink(sink_);
    }
    // The shared sinks outlive this object. Without the removal they would keep the sink alive and
    // later messages would be written to a destroyed stream.
    ~ErrorsLog() { zelk::log::sinks().remove_sink(sink_); }
    // Takes what has arrived so far, so a warning must be written by the time the tested call
    // returns.
    std::string text() const { return out_.str(); }

private:
    // Declared before sink_ because members are built in this order and destroyed in reverse,
    // which keeps the stream alive as long as the sink member that refers to it.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(ZelkError, TextsOfEveryKind) {
    struct Case {
        // Rows must stand in the order of the kinds' index values, since the loop counts along
        // with them.
        ZelkError kind;
        std::string_view message, type, title, detail;
    } cases[] = {
        {ZelkError::Silent, "Silent error, module did not respond", "/errors/silent", "Silent error",
         "Module did not respond to the request"},
        {ZelkError::NetworkError, "Error communicating with central unit over the network", "/errors/network-error",
         "Network Communication Error", "Communication with the ZELK central unit via the network failed"},
        {ZelkError::DoubleAddressing, "Double addressing error, 2 or more modules seem to share the same address",
         "/errors/double-addressing", "Double addressing error",
         "Two or more ZELK modules share the same address, causing them to interfere when responding"},
        {ZelkError::BusShorted, "ZELK bus short circuit", "/errors/bus-shorted", "Bus shorted", "Bus shorted"},
        {ZelkError::ZelkNetError, "Error in protocol communicating on zelk net", "/errors/zelk-net-error",
         "Network error", "ZELK central unit responded with invalid ZELK Net message"},
        {ZelkError::InvalidReply, "ZELK module replied with invalid message", "/errors/invalid-reply",
         "Invalid ZELK reply", "Invalid ZELK reply"},
        {ZelkError::FailedSending, "Message was not sent successfully", "/errors/failed-sending",
         "ZELK sending failure", "ZELK sending failure"},
        {ZelkError::CentralUnreachable, "Central unit unreachable", "/errors/central-unreachable",
         "ZELK central unit unreachable", "The ZELK central unit could not be reached via the network"},
        {ZelkError::UnknownCentralZelkAddr, "Unknown central unit zelk address", "/errors/unknown-central-zelk-addr",
         "Unknown ZELK central unit zelk address",
         "The ZELK address for the ZELK central unit could not be determined. This can be resolved by changing ZELK "
         "address of the central unit back to the original ZELK address"},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name());
        // The macro evaluates its arguments once, so the counter moves on by one for each row,
        // starting from 0 for Silent.
        EXPECT_EQ(c.kind.index(), index++);
        EXPECT_EQ(c.kind.fmt(), c.message);
        EXPECT_EQ(c.kind.type_path(), c.type);
        EXPECT_EQ(c.kind.title(), c.title);
        EXPECT_EQ(c.kind.detail(), c.detail);
    }
    // The counter now equals the number of rows, so a kind added without a row here makes the test
    // fail.
    EXPECT_EQ(index, ZelkError::kind_count);
}

TEST(FromIoError, KindsAndWarning) {
    struct Case {
        // Codes come from both the generic and the system category. ECONNREFUSED from the system
        // category must give the same kind as std::errc::connection_refused, so comparing raw
        // values and categories alone would not be enough.
        std::error_code error;
        ZelkError expected;
        // Permission denied and network unreachable give NetworkError silently, because they are
        // expected failures. Address in use and EIO give the same kind through the fallback, which
        // logs the error's name, or Other with the system's own text.
        std::string_view warning;  // empty: nothing logged
    } cases[] = {
        {std::make_error_code(std::errc::connection_refused), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::timed_out), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::no_such_file_or_directory), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::connection_reset), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::host_unreachable), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::connection_aborted), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::not_connected), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::broken_pipe), ZelkError::CentralUnreachable, ""},
        {std::make_error_code(std::errc::permission_denied), ZelkError::NetworkError, ""},
        {std::make_error_code(std::errc::network_unreachable), ZelkError::NetworkError, ""},
        // Operating-system codes as sockets and ports report them.
        {std::error_code(ECONNREFUSED, std::system_category()), ZelkError::CentralUnreachable, ""},
        {std::error_code(EACCES, std::system_category()), ZelkError::NetworkError, ""},
        {std::error_code(EADDRINUSE, std::system_category()), ZelkError::NetworkError,
         "zelk::errors|warning|Unknown error kind when using ZELK: AddrInUse\n"},
        {std::error_code(EIO, std::system_category()), ZelkError::NetworkError,
         "zelk::errors|warning|Unknown error kind when using ZELK: Other (system: Input/output error)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message());
        // A new collector for each case starts with an empty stream, so a warning from one row
        // cannot show up in the next.
        ErrorsLog log;
        EXPECT_EQ(zelk::errors::from_io_error(c.error), c.expected);
        // An exact match, so a second line or an unexpected warning fails as well as a missing
        // one.
        EXPECT_EQ(log.text(), c.warning);
    }
}

TEST(FromIoError, TakesBoostErrorCodes) {
    // Asio reports socket failures as Boost error codes of the system category.
    const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
    // The Boost code is passed as it is, so callers need no conversion of their own, and the
    // result must agree with the standard code of the same number.
    EXPECT_EQ(zelk::errors::from_io_error(refused), ZelkError::CentralUnreachable);
    const boost::system::error_code timed_out(ETIMEDOUT, boost::system::system_category());
    EXPECT_EQ(zelk::errors::from_io_error(timed_out), ZelkError::CentralUnreachable);
}

TEST(FromSerialError, Categories) {
    struct Case {
        // Only the Io category depends on the wrapped code: a timeout gives CentralUnreachable and
        // a refused permission NetworkError, as in from_io_error. The other rows leave the code
        // empty and are decided by category alone.
        SerialError error;
        ZelkError expected;
    } cases[] = {
        {{SerialError::Category::NoDevice, {}, "gone"}, ZelkError::CentralUnreachable},
        {{SerialError::Category::Io, std::make_error_code(std::errc::timed_out), ""}, ZelkError::CentralUnreachable},
        {{SerialError::Category::Io, std::make_error_code(std::errc::permission_denied), ""}, ZelkError::NetworkError},
        {{SerialError::Category::InvalidInput, {}, "bad baud rate"}, ZelkError::CentralUnreachable},
        {{SerialError::Category::Unknown, {}, "?"}, ZelkError::NetworkError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description);
        // A missing device and invalid input both count as an unreachable central unit, while
        // Unknown falls back to NetworkError, like an unmapped I/O error.
        EXPECT_EQ(zelk::errors::from_serial_error(c.error), c.expected);
    }
}

}  // namespace
