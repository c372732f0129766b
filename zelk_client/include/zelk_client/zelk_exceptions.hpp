#pragma once

// The error kinds of the protocol client, their text forms, and the two
// failures of opening a bus, which `Zelk::fromConnectionConfig` gives as
// values. `InternalError` is thrown only for a broken invariant.

#include <QString>

#include <source_location>
#include <stdexcept>
#include <string>
#include <variant>

namespace zelk_client {

class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& message, std::source_location where = std::source_location::current());
  // Where the invariant broke: file, line and function of the throw.
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// Failure of one API exchange as such.
enum class ZelkServerError { disconnected, zelkServerError };

// Every failure that a bus or central-unit operation reports to its caller.
enum class ZelkCommunicationError {
  silent,
  doubleAddressing,
  busShorted,
  zelkNetError,
  invalidReply,
  failedSending,
  networkError,
  centralUnreachable,
  unknownCentralZelkAddr,
  zelkServerError,
  disconnected,
  invalidValue,
};

QString toString(ZelkServerError error);
QString toString(ZelkCommunicationError error);

// The kind of a problem `type` ("/errors/silent"); an unknown text is
// `zelkServerError`. The comparison is exact and case-sensitive.
ZelkCommunicationError parseZelkCommunicationError(const QString& problem_type);

class InitZelkBusException {
 public:
  explicit InitZelkBusException(ZelkCommunicationError error) : error_(error) {}
  ZelkCommunicationError error() const { return error_; }
  QString text() const;
  friend bool operator==(const InitZelkBusException&, const InitZelkBusException&) = default;

 private:
  ZelkCommunicationError error_;
};

// The central unit belongs to the outside firm's smoke-control system.
class QuelmarDoskCentralUnitException {
 public:
  QString text() const;
  friend bool operator==(const QuelmarDoskCentralUnitException&, const QuelmarDoskCentralUnitException&) = default;
};

using ZelkOpenError = std::variant<InitZelkBusException, QuelmarDoskCentralUnitException>;

// The API did not answer as a working gateway does: the exchange failed or
// timed out, or its answer could not be read. Thrown, never a value: it
// says nothing about the bus, so no caller may take it for a bus answer; the
// operation that sent the request fails or starts again on a fresh API.
class GatewayLost : public std::runtime_error {
 public:
  explicit GatewayLost(const QString& cause) : std::runtime_error("The ZELK Server is gone: " + cause.toStdString()) {}
};
QString toString(const ZelkOpenError& error);

}  // namespace zelk_client
