/*
 * Speaks to one bus through a gateway's HTTP API. Opening asks for the central unit first; the
 * operations then build a path under the bus, send it and turn the JSON answer into a typed value.
 * Requests pass through `fetch`, which refuses them after closing and counts those in flight; the
 * closing DELETE bypasses it and goes out once that count is zero. Problems the API reports come
 * back as error values, while a lost exchange or an answer that is not JSON throws `GatewayLost`,
 * which opening turns into a value.
 */
#include "zelk_client/zelk.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <limits>

#include "zelk_client/with_timeout.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace zelk_client {

namespace {

// Log form of the request headers: `{Content-Type: application/json}`, or `null` when the request
// set none.
QString describeHeaders(const std::optional<Headers>& headers) {
  if (!headers) return QStringLiteral("null");
  QStringList parts;
  for (const auto& [name, value] : *headers) parts << name + QStringLiteral(": ") + value;
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The API sends application/json without a character set, which means UTF-8.
QString decodeBody(const HttpAnswer& answer) {
  static const QRegularExpression charset_pattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
  auto match = charset_pattern.match(QString::fromLatin1(answer.header("Content-Type")));
  if (match.hasMatch()) {
    // A character set that Qt does not know leaves the decoder invalid, and the body is then read
    // as UTF-8, like one without a charset.
    QStringDecoder decoder(match.captured(1).toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(answer.body);
  }
  return QString::fromUtf8(answer.body);
}

// Any JSON value at the top, which QJsonDocument alone does not read.
std::optional<QJsonValue> parseJsonValue(const QString& text) {
  QJsonParseError error;
  // The brackets turn the text into an array: `5` becomes `[5]` and gives 5. An empty text gives
  // no element and `1,2` gives two, so the size check refuses both.
  QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
  if (error.error != QJsonParseError::NoError || document.array().size() != 1) return std::nullopt;
  return document.array().at(0);
}

// The number is read as a double, so 3.0 passes as 3 while 2.5 is refused. The bounds, both
// included, are checked before the cast, because converting a double that does not fit the integer
// type is undefined behaviour.
std::expected<std::int64_t, QString> integerOf(const QJsonValue& value, std::int64_t low, std::int64_t high) {
  if (!value.isDouble()) return std::unexpected(QStringLiteral("not a number"));
  double number = value.toDouble();
  if (std::floor(number) != number || number < static_cast<double>(low) || number > static_cast<double>(high)) {
    return std::unexpected(QStringLiteral("not an integer in range"));
  }
  return static_cast<std::int64_t>(number);
}

// A key whose value is null counts as present and gives a null value; the error is kept for a
// missing key or an answer that is no object. Checking the type of the value is left to the
// caller.
std::expected<QJsonValue, QString> member(const QJsonValue& value, const char* key) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("the answer is not an object"));
  QJsonObject object = value.toObject();
  if (!object.contains(QLatin1String(key))) return std::unexpected(QStringLiteral("missing key ") + key);
  return object.value(QLatin1String(key));
}

// Both parts of the address form a single path segment and are encoded together: `/dev/ttyS0` at
// 4800 baud gives `serial/%2Fdev%2FttyS0%3A4800`. Unencoded, the slashes would split the segment.
QString busPathSegment(const ZelkConnectionConfig& config) {
  if (const auto* net = std::get_if<NetworkConnectionConfig>(&config)) {
    return QStringLiteral("net/") + QString::fromLatin1(encodeUriComponent(net->ipAddress + QLatin1Char(':') +
                                                                           QString::number(net->port)));
  }
  const auto& serial = std::get<SerialConnectionConfig>(config);
  return QStringLiteral("serial/") + QString::fromLatin1(encodeUriComponent(serial.serialPort + QLatin1Char(':') +
                                                                            QString::number(serial.baudrate)));
}

RequestOptions jsonPut(const QJsonObject& body) {
  return RequestOptions{QStringLiteral("PUT"), Headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                        QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))};
}

}  // namespace

Zelk::Zelk(ZelkConnectionConfig config, std::shared_ptr<Logger> logger, std::shared_ptr<ZelkServerConnection> server,
           TimerSource& timers)
    : config_(std::move(config)),
      logger_(std::move(logger)),
      server_(std::move(server)),
      timers_(timers),
      close_completion_(timers.lifetime()) {}

QCoro::Task<std::expected<OpenedZelk, ZelkOpenError>> Zelk::fromConnectionConfig(
    ZelkConnectionConfig config, std::shared_ptr<Logger> logger, std::shared_ptr<ZelkServerConnection> server,
    TimerSource& timers) {
  // A shared pointer must own the object before `open` runs, because `open` calls
  // `shared_from_this`, which throws on an object without an owner.
  std::shared_ptr<Zelk> zelk(new Zelk(std::move(config), std::move(logger), std::move(server), timers));
  // A gone API opens no bus: the same failure as a bus that does not answer
  // the open, which the caller reports or tries again.
  std::optional<std::expected<OpenedZelk, ZelkOpenError>> opened;
  try {
    opened.emplace(co_await zelk->open());
  } catch (const GatewayLost& gone) {
    zelk->logger_->log(LogLevel::warn, QString::fromStdString(gone.what()));
  }
  // Filled whenever `open` returned, be it with a bus or with a failure; empty only after
  // `GatewayLost`. Other exceptions never get here but pass on to the caller.
  if (opened) co_return std::move(*opened);
  // Not awaited, as below: the DELETE fails on at once through a gone API.
  zelk->closeConnection();
  co_return std::unexpected(ZelkOpenError{InitZelkBusException{ZelkCommunicationError::zelkServerError}});
}

QCoro::Task<std::expected<OpenedZelk, ZelkOpenError>> Zelk::open() {
  // Keeps the object alive across the awaits, and is the pointer handed out in `OpenedZelk`.
  auto zelk = shared_from_this();
  if (std::holds_alternative<NetworkConnectionConfig>(zelk->config_)) {
    // Matches `VER 3.86B`, in either case and with or without the space, but not `VER 3.86`: the
    // letter after the two decimals tells the foreign unit apart.
    static const QRegularExpression foreign_version(QStringLiteral("[Vv][Ee][Rr] ?\\d\\.\\d\\d[Bb]"));
    // An enquiry that returns an error does not end the opening; the central-unit read below then
    // decides.
    auto text = co_await zelk->centralEnquiry();
    // The bus stays open on the server here: nothing releases it.
    if (text && text->startsWith(QStringLiteral("NQ8")) && foreign_version.match(*text).hasMatch()) {
      co_return std::unexpected(ZelkOpenError{QuelmarDoskCentralUnitException{}});
    }
  }
  auto central = co_await zelk->getCentralUnit();
  if (!central) {
    // Not awaited: the close runs on while the caller learns of the failure.
    zelk->closeConnection();
    co_return std::unexpected(ZelkOpenError{InitZelkBusException{central.error()}});
  }
  co_return OpenedZelk{zelk};
}

QString Zelk::_buildBusPath() const { return busPathSegment(config_); }

QCoro::Task<std::expected<HttpAnswer, ZelkServerError>> Zelk::fetch(QString path, RequestOptions options) {
  // Refused before anything is counted or sent, so after closing the count can only fall.
  if (!connected_) co_return std::unexpected(ZelkServerError::disconnected);
  auto self = shared_from_this();
  ++requests_in_flight_;
  auto answer = co_await withTimeout(timers_, server_->fetch(std::move(path), std::move(options)),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(call_timeout));
  --requests_in_flight_;
  // The last request to finish after closing sends the DELETE that `closeConnection` left to it.
  // With two in flight, the first to return lowers the count to 1 and goes on; the second lowers
  // it to 0 and releases the bus before giving its own answer.
  if (!connected_ && requests_in_flight_ == 0) co_await releaseBus();
  // The outer layer is empty after a time-out, the inner one after a failed exchange; callers see
  // the same error for both.
  if (!answer || !*answer) co_return std::unexpected(ZelkServerError::zelkServerError);
  co_return std::move(**answer);
}

QCoro::Task<void> Zelk::releaseBus() {
  // Sent past `fetch`, so it is neither refused nor counted; its answer,
  // failure or time-out changes nothing.
  co_await withTimeout(timers_, server_->fetch(_buildBusPath(), RequestOptions{QStringLiteral("DELETE")}),
                       close_timeout);
  // Wakes a `closeConnection` that waits for the requests in flight. It comes after a time-out as
  // well, so an unanswered DELETE does not keep that call waiting.
  close_completion_.complete();
}

QCoro::Task<void> Zelk::closeConnection() {
  auto self = shared_from_this();
  // Cleared before the count is read, so no new request can slip in between. This call sends the
  // DELETE when nothing is in flight; otherwise the last request does.
  connected_ = false;
  if (requests_in_flight_ > 0) {
    co_await close_completion_.wait();
  } else {
    co_await releaseBus();
  }
}

QCoro::Task<ZelkResult<Zelk::JsonAnswer>> Zelk::fetchJson(QString path, RequestOptions options) {
  // Path and options are copied into the call, because the failure messages below still need them.
  auto answer = co_await fetch(path, options);
  if (!answer) {
    if (answer.error() == ZelkServerError::disconnected) co_return std::unexpected(ZelkCommunicationError::disconnected);
    throw GatewayLost(QStringLiteral("no answer to ") + options.method + QLatin1Char(' ') + path);
  }
  QString text = decodeBody(*answer);
  auto value = parseJsonValue(text);
  if (!value) {
    logParseFailure(QStringLiteral("the answer is not JSON"), path, options, text);
    throw GatewayLost(QStringLiteral("an answer that is not JSON to ") + options.method + QLatin1Char(' ') + path);
  }
  // A problem is known by its contents, whatever the status.
  if (value->isObject()) {
    QJsonValue type = value->toObject().value(QStringLiteral("type"));
    // `/errors/silent` gives `silent`, and an unknown kind under `/errors/` gives
    // `zelkServerError`. An object whose `type` is missing or starts otherwise goes on as an
    // ordinary answer.
    if (type.isString() && type.toString().startsWith(QStringLiteral("/errors/"))) {
      co_return std::unexpected(parseZelkCommunicationError(type.toString()));
    }
  }
  co_return JsonAnswer{*value, text};
}

// Puts the whole exchange, request and answer, into one error entry, so that it can be understood
// without other log lines. A body the request lacked appears as `null`.
void Zelk::logParseFailure(const QString& failure, const QString& path, const RequestOptions& options,
                           const QString& answer_body) const {
  logger_->error(QStringLiteral("Exception parsing response from ZELK Server: ") + failure +
                 QStringLiteral("\n Path: ") + path + QStringLiteral(", Method: ") + options.method +
                 QStringLiteral(", Headers: ") + describeHeaders(options.headers) + QStringLiteral(", Body: ") +
                 options.body.value_or(QStringLiteral("null")) + QStringLiteral(", Response: ") + answer_body);
}

QCoro::Task<ZelkResult<std::pair<ZelkDeviceType, std::optional<Version>>>> Zelk::getCentralUnit() {
  using Central = std::pair<ZelkDeviceType, std::optional<Version>>;
  co_return co_await fetchAndParse<Central>(
      _buildBusPath() + QStringLiteral("/central"), [](const QJsonValue& value) -> std::expected<Central, QString> {
        auto type = member(value, "device_type");
        if (!type) return std::unexpected(type.error());
        if (!type->isString()) return std::unexpected(QStringLiteral("device_type is not a text"));
        auto version = member(value, "version");
        if (!version) return std::unexpected(version.error());
        if (!version->isNull() && !version->isString()) return std::unexpected(QStringLiteral("version is not a text"));
        // Stays empty for a null version and also for a text that `tryFromString` does not read,
        // such as `3.86B`. Neither fails the read, whereas a missing `version` key does.
        std::optional<Version> parsed;
        if (version->isString()) parsed = Version::tryFromString(version->toString());
        return Central{ZelkDeviceType::fromArticleID(type->toString()), parsed};
      });
}

// Gives the unit's text unparsed; `open` searches it for the foreign unit's version form.
QCoro::Task<ZelkResult<QString>> Zelk::centralEnquiry() {
  co_return co_await fetchAndParse<QString>(
      _buildBusPath() + QStringLiteral("/central/type-enquiry"),
      [](const QJsonValue& value) -> std::expected<QString, QString> {
        auto data = member(value, "data");
        if (!data) return std::unexpected(data.error());
        if (!data->isString()) return std::unexpected(QStringLiteral("data is not a text"));
        return data->toString();
      });
}

QCoro::Task<ZelkResult<std::uint16_t>> Zelk::centralEepromRead(int parameter) {
  co_return co_await fetchAndParse<std::uint16_t>(
      _buildBusPath() + QStringLiteral("/central/eeprom/param/") + QString::number(parameter),
      [](const QJsonValue& value) -> std::expected<std::uint16_t, QString> {
        auto data = member(value, "data");
        if (!data) return std::unexpected(data.error());
        // The range is that of `std::uint16_t`, so the cast below loses nothing: 65535 passes,
        // 65536 fails the read.
        auto number = integerOf(*data, 0, 65535);
        if (!number) return std::unexpected(number.error());
        return static_cast<std::uint16_t>(*number);
      });
}

namespace {
// Success as soon as the answer is not a problem.
std::expected<bool, QString> anyAnswer(const QJsonValue&) { return true; }

// The gateway says whether the unit echoed the value written; an answer
// without the member confirms nothing against it.
std::expected<bool, QString> writeConfirmed(const QJsonValue& value) {
  // `toObject` gives an empty object for a value of another type, so such an answer counts as
  // confirmed too.
  const QJsonValue confirmed = value.toObject().value(QStringLiteral("write_successful"));
  if (confirmed.isUndefined()) return true;
  if (!confirmed.isBool()) return std::unexpected(QStringLiteral("write_successful is not a boolean"));
  return confirmed.toBool();
}
}  // namespace

// The result has two levels: an error when the request failed, and false when the gateway answered
// but reported `write_successful` as false. A caller has to check both.
QCoro::Task<ZelkResult<bool>> Zelk::centralEepromWrite(int parameter, std::uint16_t value) {
  // Built outside the await: g++ 12 fails on initializer lists inside one.
  RequestOptions options = jsonPut(QJsonObject{{QStringLiteral("data"), value}});
  co_return co_await fetchAndParse<bool>(
      _buildBusPath() + QStringLiteral("/central/eeprom/param/") + QString::number(parameter), writeConfirmed,
      options);
}

// The target and value are fixed: 65535 goes to RAM parameter 0. The parsed bool is dropped
// because `anyAnswer` gives nothing but true, so success here does not say that the unit confirmed
// the write.
QCoro::Task<ZelkResult<void>> Zelk::centralRamWrite() {
  RequestOptions options = jsonPut(QJsonObject{{QStringLiteral("data"), 65535}});
  auto result = co_await fetchAndParse<bool>(_buildBusPath() + QStringLiteral("/central/ram/param/0"), anyAnswer,
                                             options);
  if (!result) co_return std::unexpected(result.error());
  co_return ZelkResult<void>{};
}

QCoro::Task<ZelkResult<bool>> Zelk::scanCentralUnitZelkAddr(int group, int station) {
  // Group 2 and station 15 give `/central/scan/2:15`. The numbers go into the path as given,
  // without a range check.
  co_return co_await fetchAndParse<bool>(
      _buildBusPath() + QStringLiteral("/central/scan/") + QString::number(group) + QLatin1Char(':') +
          QString::number(station),
      [](const QJsonValue& value) -> std::expected<bool, QString> {
        auto data = member(value, "data");
        if (!data) return std::unexpected(data.error());
        if (!data->isBool()) return std::unexpected(QStringLiteral("data is not a boolean"));
        return data->toBool();
      });
}

QCoro::Task<ZelkResult<BusStatus>> Zelk::readBusStatus() {
  co_return co_await fetchAndParse<BusStatus>(
      _buildBusPath() + QStringLiteral("/bus-status"), [](const QJsonValue& value) -> std::expected<BusStatus, QString> {
        BusStatus status;
        // Ties each key to the field it fills. The loop needs all four as booleans; one that is
        // missing or of another type fails the whole read, so a flag left at its default false is
        // never passed off as an answer.
        std::pair<const char*, bool*> fields[] = {{"double_addressing", &status.doubleAddressing},
                                                  {"shorted_to_ground", &status.shortedToGround},
                                                  {"shorted_to_ac", &status.shortedToAC},
                                                  {"shorted_to_dc", &status.shortedToDC}};
        for (auto [key, target] : fields) {
          auto flag = member(value, key);
          if (!flag) return std::unexpected(flag.error());
          if (!flag->isBool()) return std::unexpected(QString::fromLatin1(key) + QStringLiteral(" is not a boolean"));
          *target = flag->toBool();
        }
        return status;
      });
}

}  // namespace zelk_client
