#pragma once

// The API client (`ZelkServerConnection`) and one bus seen through the API
// (`Zelk`): central-unit requests, bus frames, memory and bit access and
// type enquiries.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "zelk_client/async_mutex.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_client/logger.hpp"
#include "zelk_client/oneshot.hpp"
#include "zelk_client/timer_source.hpp"
#include "zelk_client/zelk_exceptions.hpp"
#include "zelk_client/zelk_message.hpp"
#include "zelk_client/zelk_message_types.hpp"
#include "zelk_client/zelk_types.hpp"

class QNetworkReply;

namespace zelk_client {

// Given request headers, in the order given.
using Headers = QList<std::pair<QString, QString>>;

struct HttpAnswer {
  int status = 0;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
};

struct RequestOptions {
  QString method = QStringLiteral("GET");
  std::optional<Headers> headers = std::nullopt;
  std::optional<QString> body = std::nullopt;
};

// A plain HTTP client of the API server that adds the bearer token and lets
// one exchange through at a time, in the order in which they asked.
class ZelkServerConnection : public std::enable_shared_from_this<ZelkServerConnection> {
 public:
  // Every exchange ends after this long, so a hung one frees the lock.
  static constexpr auto default_transfer_timeout = std::chrono::seconds{30};

  static std::shared_ptr<ZelkServerConnection> create(
      QString address, QString auth_token, std::shared_ptr<Logger> logger, Lifetime& lifetime,
      std::chrono::milliseconds transfer_timeout = default_transfer_timeout);
  ~ZelkServerConnection();

  // The answer whatever its status, or the failure of the exchange.
  QCoro::Task<std::expected<HttpAnswer, QString>> fetch(QString path, RequestOptions options = {});
  QCoro::Task<std::expected<QStringList, ZelkServerError>> getSerialPorts();
  // Closes the client at once, also with exchanges still open.
  void disconnect();

  const QString& address() const { return address_; }

 private:
  ZelkServerConnection(QString address, QString auth_token, std::shared_ptr<Logger> logger, Lifetime& lifetime,
                       std::chrono::milliseconds transfer_timeout);
  void abortAll();

  QString address_;
  QString auth_token_;
  std::shared_ptr<Logger> logger_;
  Lifetime& lifetime_;
  std::chrono::milliseconds transfer_timeout_;
  std::unique_ptr<QNetworkAccessManager> http_;
  AsyncMutex mutex_;
  std::set<QNetworkReply*> open_replies_;
  Lifetime::Hook hook_;
  bool closed_ = false;
};

template <typename T>
using ZelkResult = std::expected<T, ZelkCommunicationError>;

class Zelk;

// The bus that `fromConnectionConfig` opened. A struct rather than the bare
// pointer: a coroutine result of std::expected around a pointer does not
// compile with libstdc++ 12, whose operator== then recurses.
struct OpenedZelk {
  std::shared_ptr<Zelk> zelk;
};

// Every key's own value or error.
template <typename Key, typename T>
using KeyedResults = std::map<Key, ZelkResult<T>>;

// One open bus connection through the API. Used from one worker only.
class Zelk : public std::enable_shared_from_this<Zelk> {
 public:
  // Limit of one call including the wait for the connection's lock.
  static constexpr auto call_timeout = std::chrono::seconds{5};
  // Limit of the request that releases the bus on the server.
  static constexpr auto close_timeout = std::chrono::milliseconds{200};

  static QCoro::Task<std::expected<OpenedZelk, ZelkOpenError>> fromConnectionConfig(
      ZelkConnectionConfig config, std::shared_ptr<Logger> logger, std::shared_ptr<ZelkServerConnection> server,
      TimerSource& timers);

  bool connected() const { return connected_; }
  const ZelkConnectionConfig& config() const { return config_; }
  MessageParity nextParity() const { return parity_; }
  int requestsInFlight() const { return requests_in_flight_; }
  TimerSource& timers() const { return timers_; }

  QCoro::Task<std::expected<HttpAnswer, ZelkServerError>> fetch(QString path, RequestOptions options = {});

  // Parser: the JSON answer to the value, or a text saying what is wrong.
  template <typename T>
  using Parser = std::function<std::expected<T, QString>(const QJsonValue&)>;
  template <typename T>
  QCoro::Task<ZelkResult<T>> fetchAndParse(QString path, Parser<T> parser, RequestOptions options = {});

  QString _buildBusPath() const;
  // Completes when the bus was released on the server.
  QCoro::Task<void> closeConnection();

  // Central unit.
  QCoro::Task<ZelkResult<std::pair<ZelkDeviceType, std::optional<Version>>>> getCentralUnit();
  QCoro::Task<ZelkResult<QString>> centralEnquiry();
  QCoro::Task<ZelkResult<std::uint16_t>> centralEepromRead(int parameter);
  // False: the unit answered but did not keep the value (write_successful).
  QCoro::Task<ZelkResult<bool>> centralEepromWrite(int parameter, std::uint16_t value);
  QCoro::Task<ZelkResult<void>> centralRamWrite();
  QCoro::Task<ZelkResult<bool>> scanCentralUnitZelkAddr(int group, int station);
  QCoro::Task<ZelkResult<BusStatus>> readBusStatus();

  // Frames.
  Bytes _buildStringMessage(const Bytes& payload, const ModuleIdentifier& identifier);
  QCoro::Task<ZelkResult<Bytes>> _genMsg(Bytes frame, bool getReply = true);
  bool _genMsgResponseIsValid(const Bytes& reply) const;

  // Module memory and bits.
  QCoro::Task<ZelkResult<std::vector<std::uint32_t>>> readMemory(ModuleIdentifier identifier, MemoryReadConfig config,
                                                                 MemoryType memory, MemoryReadFormat format);
  QCoro::Task<ZelkResult<bool>> writeParameter(std::uint16_t value, ModuleIdentifier identifier, int parameter,
                                               MemoryType memoryType = MemoryType::eeprom);
  QCoro::Task<ZelkResult<bool>> writePartialParameter(std::uint32_t value, ModuleIdentifier identifier,
                                                      PartialParameterWriteConfig config);
  template <typename Key>
  QCoro::Task<KeyedResults<Key, bool>> readBits(ModuleIdentifier identifier, std::vector<BitReadConfig<Key>> configs,
                                                MemoryType memoryType = MemoryType::ram);
  QCoro::Task<ZelkResult<bool>> writeBit(bool set, MemoryType memory, ModuleIdentifier identifier,
                                         BitWriteConfig config);
  template <typename Key>
  QCoro::Task<KeyedResults<Key, std::uint32_t>> readPartialParameters(
      ModuleIdentifier identifier, std::vector<PartialParameterReadConfig<Key>> configs);
  QCoro::Task<bool> sendSeqAddrMessage(int group, int station);
  // One form of that offer: to 0:0 (the group byte left out for group 0),
  // or to 64:0. True when a module took the address (a checked reply
  // without data), false for a reply with data, else the exchange's error.
  enum class SeqAddrForm { first, second };
  QCoro::Task<ZelkResult<bool>> sendSeqAddrForm(int group, int station, SeqAddrForm form);

  // Type enquiries.
  QCoro::Task<ZelkResult<QString>> enquiry(ModuleIdentifier identifier);
  QCoro::Task<ZelkResult<std::variant<ExtendedTypeEnquiryParts, TypeEnquiryParts>>> rawExtendedTypeEnquiry(
      ModuleIdentifier identifier);
  QCoro::Task<ZelkResult<ExtendedTypeEnquiryParts>> extendedTypeEnquiry(ModuleIdentifier identifier);

 private:
  struct JsonAnswer {
    QJsonValue value;
    QString body_text;
  };

  Zelk(ZelkConnectionConfig config, std::shared_ptr<Logger> logger, std::shared_ptr<ZelkServerConnection> server,
       TimerSource& timers);
  QCoro::Task<ZelkResult<JsonAnswer>> fetchJson(QString path, RequestOptions options);
  QCoro::Task<std::expected<OpenedZelk, ZelkOpenError>> open();
  void logParseFailure(const QString& failure, const QString& path, const RequestOptions& options,
                       const QString& answer_body) const;
  QCoro::Task<void> releaseBus();
  QCoro::Task<std::map<int, ZelkResult<std::uint32_t>>> readParameterRuns(const ModuleIdentifier& identifier,
                                                                          std::vector<int> parameters,
                                                                          MemoryType memory);
  QCoro::Task<std::map<int, ZelkResult<std::uint32_t>>> readEachParameter(const ModuleIdentifier& identifier,
                                                                          std::vector<int> parameters);

  bool connected_ = true;
  ZelkConnectionConfig config_;
  std::shared_ptr<Logger> logger_;
  MessageParity parity_ = MessageParity::even;
  std::shared_ptr<ZelkServerConnection> server_;
  TimerSource& timers_;
  int requests_in_flight_ = 0;
  Oneshot<> close_completion_;
};

template <typename T>
QCoro::Task<ZelkResult<T>> Zelk::fetchAndParse(QString path, Parser<T> parser, RequestOptions options) {
  auto answer = co_await fetchJson(path, options);
  if (!answer) co_return std::unexpected(answer.error());
  auto parsed = parser(answer->value);
  if (!parsed) {
    logParseFailure(parsed.error(), path, options, answer->body_text);
    throw GatewayLost(QStringLiteral("an answer that cannot be read to ") + options.method + QLatin1Char(' ') + path);
  }
  co_return std::move(*parsed);
}

template <typename Key>
QCoro::Task<KeyedResults<Key, bool>> Zelk::readBits(ModuleIdentifier identifier,
                                                    std::vector<BitReadConfig<Key>> configs, MemoryType memoryType) {
  std::vector<int> parameters;
  for (const auto& config : configs) parameters.push_back(config.parameter);
  auto values = co_await readParameterRuns(identifier, std::move(parameters), memoryType);
  KeyedResults<Key, bool> results;
  for (const auto& config : configs) {
    const auto& value = values.at(config.parameter);
    results.insert_or_assign(config.key, value ? ZelkResult<bool>(((*value >> config.bitIndex) & 1u) != 0)
                                               : ZelkResult<bool>(std::unexpected(value.error())));
  }
  co_return results;
}

template <typename Key>
QCoro::Task<KeyedResults<Key, std::uint32_t>> Zelk::readPartialParameters(
    ModuleIdentifier identifier, std::vector<PartialParameterReadConfig<Key>> configs) {
  std::vector<int> parameters;
  for (const auto& config : configs) parameters.push_back(config.parameter);
  auto values = co_await readEachParameter(identifier, std::move(parameters));
  KeyedResults<Key, std::uint32_t> results;
  for (const auto& config : configs) {
    const auto& value = values.at(config.parameter);
    if (!value) {
      results.insert_or_assign(config.key, std::unexpected(value.error()));
      continue;
    }
    const int width = config.highBit - config.lowBit + 1;
    const std::uint32_t mask = ((1u << width) - 1u) << config.lowBit;
    results.insert_or_assign(config.key, (*value & mask) >> config.lowBit);
  }
  co_return results;
}

}  // namespace zelk_client
