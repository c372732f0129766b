/*
 * Turns operating-system and serial-port failures into ZelkError values and supplies the wording
 * for each kind. The converters fold many causes into few kinds; an I/O code without a mapping of
 * its own becomes NetworkError, with a warning that names it. The wording sits in one constant
 * table indexed by the error itself, and the accessors are plain lookups into it. Apart from
 * logging, a call here leaves nothing changed for the next one.
 */
#include "zelk/errors.hpp"

#include <array>
#include <ostream>

#include "zelk/log.hpp"

namespace zelk::errors {
namespace {

// One row of wording for an error kind. The views point at string literals, so they stay valid for
// the whole run and can be handed out without a copy.
struct KindTexts {
    std::string_view name;
    std::string_view message;
    std::string_view type_path;
    std::string_view title;
    std::string_view detail;
};

// Rows must stand in the order of ZelkError::index(): swapping two rows swaps their texts and
// still compiles. A row too many is a compile error, but a row too few leaves the last entry with
// empty texts, so a new kind needs its row added at the matching position.
constexpr std::array<KindTexts, ZelkError::kind_count> kind_texts{{
    {"Silent", "Silent error, module did not respond", "/errors/silent", "Silent error",
     "Module did not respond to the request"},
    {"NetworkError", "Error communicating with central unit over the network", "/errors/network-error",
     "Network Communication Error", "Communication with the ZELK central unit via the network failed"},
    {"DoubleAddressing", "Double addressing error, 2 or more modules seem to share the same address",
     "/errors/double-addressing", "Double addressing error",
     "Two or more ZELK modules share the same address, causing them to interfere when responding"},
    {"BusShorted", "ZELK bus short circuit", "/errors/bus-shorted", "Bus shorted", "Bus shorted"},
    {"ZelkNetError", "Error in protocol communicating on zelk net", "/errors/zelk-net-error", "Network error",
     "ZELK central unit responded with invalid ZELK Net message"},
    {"InvalidReply", "ZELK module replied with invalid message", "/errors/invalid-reply", "Invalid ZELK reply",
     "Invalid ZELK reply"},
    {"FailedSending", "Message was not sent successfully", "/errors/failed-sending", "ZELK sending failure",
     "ZELK sending failure"},
    {"CentralUnreachable", "Central unit unreachable", "/errors/central-unreachable",
     "ZELK central unit unreachable", "The ZELK central unit could not be reached via the network"},
    {"UnknownCentralZelkAddr", "Unknown central unit zelk address", "/errors/unknown-central-zelk-addr",
     "Unknown ZELK central unit zelk address",
     "The ZELK address for the ZELK central unit could not be determined. This can be resolved by changing "
     "ZELK address of the central unit back to the original ZELK address"},
}};

// The subscript has no range check, so index() must stay below kind_count.
const KindTexts& texts(ZelkError error) { return kind_texts[error.index()]; }

// The portable I/O kind of an operating-system error code, by the usual
// errno-to-kind table; only the kinds the bus cares about are told apart by
// the classifier below, the rest carry their name for the warning.
std::string_view io_kind_name(const std::error_condition& condition) {
    // A condition value has meaning only within its category, so a number from another category
    // must not be compared with errc values.
    if (condition.category() != std::generic_category()) {
        return {};
    }
    switch (static_cast<std::errc>(condition.value())) {
        case std::errc::no_such_file_or_directory: return "NotFound";
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted: return "PermissionDenied";
        case std::errc::connection_refused: return "ConnectionRefused";
        case std::errc::connection_reset: return "ConnectionReset";
        case std::errc::host_unreachable: return "HostUnreachable";
        case std::errc::network_unreachable: return "NetworkUnreachable";
        case std::errc::connection_aborted: return "ConnectionAborted";
        case std::errc::not_connected: return "NotConnected";
        case std::errc::address_in_use: return "AddrInUse";
        case std::errc::address_not_available: return "AddrNotAvailable";
        case std::errc::network_down: return "NetworkDown";
        case std::errc::broken_pipe: return "BrokenPipe";
        case std::errc::file_exists: return "AlreadyExists";
        case std::errc::operation_would_block: return "WouldBlock";
        case std::errc::not_a_directory: return "NotADirectory";
        case std::errc::is_a_directory: return "IsADirectory";
        case std::errc::directory_not_empty: return "DirectoryNotEmpty";
        case std::errc::read_only_file_system: return "ReadOnlyFilesystem";
        case std::errc::invalid_argument: return "InvalidInput";
        case std::errc::timed_out: return "TimedOut";
        case std::errc::no_space_on_device: return "StorageFull";
        case std::errc::invalid_seek: return "NotSeekable";
        case std::errc::file_too_large: return "FileTooLarge";
        case std::errc::device_or_resource_busy: return "ResourceBusy";
        case std::errc::text_file_busy: return "ExecutableFileBusy";
        case std::errc::resource_deadlock_would_occur: return "Deadlock";
        case std::errc::too_many_links: return "TooManyLinks";
        case std::errc::filename_too_long: return "InvalidFilename";
        case std::errc::argument_list_too_long: return "ArgumentListTooLong";
        case std::errc::interrupted: return "Interrupted";
        case std::errc::function_not_supported:
        // On Linux errc::not_supported has the same value as this one, so adding it as a further
        // case would be a duplicate label and would not compile.
        case std::errc::operation_not_supported: return "Unsupported";
        case std::errc::not_enough_memory: return "OutOfMemory";
        case std::errc::cross_device_link: return "CrossesDevices";
        // The empty view tells from_io_error to fall back on the code's own category and message.
        default: return {};
    }
}

}  // namespace

// Returns a view into the constant table, which outlives the error object; the three accessors
// below build new strings instead.
std::string_view ZelkError::fmt() const { return texts(*this).message; }
std::string ZelkError::type_path() const { return std::string{texts(*this).type_path}; }
std::string ZelkError::title() const { return std::string{texts(*this).title}; }
std::string ZelkError::detail() const { return std::string{texts(*this).detail}; }
std::string_view ZelkError::name() const { return texts(*this).name; }

// Streams the short identifier, such as BusShorted, not the sentence that fmt() gives.
std::ostream& operator<<(std::ostream& out, ZelkError error) { return out << error.name(); }

// Sorts an I/O failure into CentralUnreachable or NetworkError. It has no result for success: a
// code of value 0 would also end in the warning and NetworkError, so call it only after a failure.
ZelkError from_io_error(std::error_code error) {
    // Maps a platform code to its portable condition first, so a system-category ECONNREFUSED
    // matches errc::connection_refused below.
    const auto condition = error.default_error_condition();
    // Without this check Asio's end-of-file code, value 2 in a category of its own, would be taken
    // for ENOENT, also 2, and reported as CentralUnreachable. As it is, it takes the warning path
    // and gives NetworkError.
    if (condition.category() == std::generic_category()) {
        switch (static_cast<std::errc>(condition.value())) {
            case std::errc::no_such_file_or_directory:
            case std::errc::connection_refused:
            case std::errc::connection_reset:
            case std::errc::host_unreachable:
            case std::errc::connection_aborted:
            case std::errc::not_connected:
            case std::errc::broken_pipe:
            case std::errc::timed_out: return ZelkError::CentralUnreachable;
            case std::errc::permission_denied:
            case std::errc::operation_not_permitted:
            // Same result as the fallback at the end, but listed here so that these codes return
            // without the warning.
            case std::errc::network_unreachable: return ZelkError::NetworkError;
            default: break;
        }
    }
    auto kind = io_kind_name(condition);
    if (kind.empty()) {
        // Not one of the portable kinds: name it by its own message.
        zelk::log::target("zelk::errors")
            ->warn("Unknown error kind when using ZELK: Other ({}: {})", error.category().name(), error.message());
    } else {
        zelk::log::target("zelk::errors")->warn("Unknown error kind when using ZELK: {}", kind);
    }
    return ZelkError::NetworkError;
}

// make_error_code puts the value in the generic category, so it passes the category check above
// unchanged.
ZelkError from_io_error(std::errc error) { return from_io_error(std::make_error_code(error)); }

// Only the Io category looks at the carried I/O error and may log a warning; the others map
// directly.
ZelkError from_serial_error(SerialError error) {
    switch (error.category) {
        case SerialError::Category::NoDevice: return ZelkError::CentralUnreachable;
        case SerialError::Category::Io: return from_io_error(error.io);
        case SerialError::Category::InvalidInput: return ZelkError::CentralUnreachable;
        case SerialError::Category::Unknown: return ZelkError::NetworkError;
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, so
    // compilers can warn when a new category is left out.
    return ZelkError::NetworkError;
}

}  // namespace zelk::errors
