/*
 * Translates between error values and text in both directions. A problem type string is looked up
 * in one table to give a communication error, and toString turns such an error back into a
 * readable name through a switch. The open errors carry their own text, which the variant overload
 * picks by visiting. The table and the switch are kept by hand, so a new error value needs an
 * entry in each place where it applies.
 */
#include "zelk_client/zelk_exceptions.hpp"

#include <array>
#include <utility>

namespace zelk_client {

namespace {

// Gives text of the form file:line (function), such as a.cpp:12 (int main()).
std::string describe(std::source_location where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line()) + " (" + where.function_name() + ")";
}

struct ProblemKind {
  const char* type;
  ZelkCommunicationError error;
};

// In the order in which a problem type is matched.
constexpr std::array problem_kinds{
    ProblemKind{"/errors/silent", ZelkCommunicationError::silent},
    ProblemKind{"/errors/double-addressing", ZelkCommunicationError::doubleAddressing},
    ProblemKind{"/errors/bus-shorted", ZelkCommunicationError::busShorted},
    ProblemKind{"/errors/zelk-net-error", ZelkCommunicationError::zelkNetError},
    ProblemKind{"/errors/invalid-reply", ZelkCommunicationError::invalidReply},
    ProblemKind{"/errors/failed-sending", ZelkCommunicationError::failedSending},
    ProblemKind{"/errors/network-error", ZelkCommunicationError::networkError},
    ProblemKind{"/errors/central-unreachable", ZelkCommunicationError::centralUnreachable},
    ProblemKind{"/errors/unknown-central-zelk-addr", ZelkCommunicationError::unknownCentralZelkAddr},
};

// The switch has no default, so compilers can warn about an enumerator without a case. The
// question mark is reached only by a value outside those listed.
const char* valueName(ZelkCommunicationError error) {
  switch (error) {
    case ZelkCommunicationError::silent: return "silent";
    case ZelkCommunicationError::doubleAddressing: return "doubleAddressing";
    case ZelkCommunicationError::busShorted: return "busShorted";
    case ZelkCommunicationError::zelkNetError: return "zelkNetError";
    case ZelkCommunicationError::invalidReply: return "invalidReply";
    case ZelkCommunicationError::failedSending: return "failedSending";
    case ZelkCommunicationError::networkError: return "networkError";
    case ZelkCommunicationError::centralUnreachable: return "centralUnreachable";
    case ZelkCommunicationError::unknownCentralZelkAddr: return "unknownCentralZelkAddr";
    case ZelkCommunicationError::zelkServerError: return "zelkServerError";
    case ZelkCommunicationError::disconnected: return "disconnected";
    case ZelkCommunicationError::invalidValue: return "invalidValue";
  }
  return "?";
}

}  // namespace

// The location is kept apart from the message, so what() returns the message alone.
InternalError::InternalError(const std::string& message, std::source_location where)
    : std::logic_error(message), where_(describe(where)) {}

QString toString(ZelkServerError error) {
  return error == ZelkServerError::disconnected ? QStringLiteral("ZelkServerError.disconnected")
                                                : QStringLiteral("ZelkServerError.zelkServerError");
}

QString toString(ZelkCommunicationError error) {
  return QStringLiteral("ZelkCommunicationError.") + QString::fromLatin1(valueName(error));
}

// The whole string must match, including case and the leading slash. Any other text, an empty one
// included, becomes zelkServerError; disconnected and invalidValue are never results of this
// lookup.
ZelkCommunicationError parseZelkCommunicationError(const QString& problem_type) {
  for (const auto& kind : problem_kinds) {
    if (problem_type == QLatin1String(kind.type)) return kind.error;
  }
  return ZelkCommunicationError::zelkServerError;
}

QString InitZelkBusException::text() const { return QStringLiteral("InitZelkBusException: ") + toString(error_); }

QString QuelmarDoskCentralUnitException::text() const {
  return QStringLiteral("QuelmarDoskCentralUnitException: QDSU not supported");
}

// Each alternative of the variant must have a text() method, or this does not compile.
QString toString(const ZelkOpenError& error) {
  return std::visit([](const auto& e) { return e.text(); }, error);
}

}  // namespace zelk_client
