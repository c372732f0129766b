#include "zelk_studio/zelk_studio.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>

#include <algorithm>
#include <cstdlib>

#include "zelk_client/oneshot.hpp"
#include "zelk_studio/child_error_log.hpp"
#include "zelk_studio/studio_child.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"

namespace smoke_manager::zelk_studio {

using namespace zelk_studio_messages;
using zelk_client::Lifetime;
using zelk_client::Oneshot;

namespace {

constexpr const char* programRelativePath = "zelk-studio/zelk-studio";

QString whereText(const std::source_location& where) {
  return QStringLiteral("%1:%2 (%3)")
      .arg(QString::fromUtf8(where.file_name()))
      .arg(where.line())
      .arg(QString::fromUtf8(where.function_name()));
}

void logTo(const std::shared_ptr<Logger>& logger, LogLevel level, const QString& text) {
  if (logger) logger->log(level, text);
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The start of a reply for the log, bytes outside printable ASCII as \xHH.
QString shownStart(const QByteArray& bytes) {
  QString shown;
  for (const char byte : bytes.left(malformedReplyShown)) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7f) {
      shown += QLatin1Char(byte);
    } else {
      shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
    }
  }
  if (bytes.size() > malformedReplyShown) shown += QStringLiteral("...");
  return shown;
}

bool isWindowList(const QString& reply) {
  const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
  if (!document.isArray()) return false;
  const QJsonArray array = document.array();
  return std::all_of(array.begin(), array.end(), [](const QJsonValue& value) { return value.isString(); });
}

// Aborts a socket that a stop no longer needs, on every way out.
struct SocketGuard {
  QTcpSocket* socket;
  ~SocketGuard() {
    if (socket == nullptr) return;
    socket->abort();
    socket->deleteLater();
  }
};

struct HostPort {
  QString host;
  quint16 port = 0;
};

quint16 parsePort(const QString& text) {
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
  bool ok = false;
  const uint port = text.toUInt(&ok, 10);
  if (!digits.match(text).hasMatch() || !ok || port > 65535) {
    throw StudioFormatError("Invalid port in ZELK Studio start line: " + text.toStdString());
  }
  return static_cast<quint16>(port);
}

ServerInfo parseServerInfo(const QJsonObject& object, HostPort& cliServer) {
  for (const char* key : {"cli_server", "zelk_server", "auth_token"}) {
    if (!object.value(QLatin1String(key)).isString()) {
      throw StudioFormatError(std::string{"ZELK Studio start line has no text "} + key);
    }
  }
  const QStringList parts = object.value(QLatin1String("cli_server")).toString().split(QLatin1Char(':'));
  if (parts.size() != 2) throw StudioStateError(patternMatchingMessage);
  cliServer.host = parts[0];
  cliServer.port = parsePort(parts[1]);
  const QString api = object.value(QLatin1String("zelk_server")).toString();
  const auto colon = api.lastIndexOf(QLatin1Char(':'));
  const QString apiHost = colon < 0 ? QString() : api.left(colon);
  // The API host receives the bearer token, the command server our lines:
  // both must be on this machine.
  if (!isLoopbackHost(cliServer.host) || colon < 0 || !isLoopbackHost(apiHost)) {
    throw StudioFormatError("ZELK Studio start line names a host that is not on this machine");
  }
  parsePort(api.mid(colon + 1));
  return ServerInfo{object.value(QLatin1String("auth_token")).toString(), api};
}

}  // namespace

StudioError::StudioError(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(whereText(where).toStdString()) {}

ZelkStudioSettings ZelkStudioSettings::forApp() {
  ZelkStudioSettings settings;
  settings.programFolder = QCoreApplication::applicationDirPath();
  settings.logDirectory = getLogDir().value_or(QString());
  return settings;
}

QString ZelkStudioSettings::programPath() const {
  return QDir(programFolder).filePath(QString::fromUtf8(programRelativePath));
}

QStringList getConnectionArgs(const zelk_client::ZelkConnectionConfig& connection) {
  if (const auto* net = std::get_if<zelk_client::NetworkConnectionConfig>(&connection)) {
    return {QStringLiteral("--net"), quoted(net->ipAddress + QLatin1Char(':') + QString::number(net->port))};
  }
  const auto& serial = std::get<zelk_client::SerialConnectionConfig>(connection);
  return {QStringLiteral("--serial"), quoted(serial.serialPort), QStringLiteral("--baud"),
          QString::number(serial.baudrate)};
}

bool isSafeCommandText(const QString& text) {
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  if (host == QLatin1String("[::1]")) return true;
  static const QRegularExpression ipv4(QRegularExpression::anchoredPattern(
      QStringLiteral("127\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})")));
  const auto match = ipv4.match(host);
  if (!match.hasMatch()) return false;
  for (int group = 1; group <= 3; ++group) {
    if (match.captured(group).toInt() > 255) return false;
  }
  return true;
}

namespace {

bool isSafeConnection(const zelk_client::ZelkConnectionConfig& connection) {
  if (const auto* net = std::get_if<zelk_client::NetworkConnectionConfig>(&connection)) {
    return isSafeCommandText(net->ipAddress);
  }
  return isSafeCommandText(std::get<zelk_client::SerialConnectionConfig>(connection).serialPort);
}

QString unitWords(const DffTarget& target) {
  if (const auto* module = std::get_if<zelk_client::ModuleIdentifier>(&target)) {
    return QStringLiteral("--zelk-addr %1:%2").arg(module->groupAddress).arg(module->stationAddress);
  }
  return QStringLiteral("--central");
}

QString unitWords(const CfgTarget& target) {
  if (const auto* module = std::get_if<GroupStation>(&target)) {
    return QStringLiteral("--zelk-addr %1:%2").arg(module->first).arg(module->second);
  }
  return QStringLiteral("--central");
}

}  // namespace

struct ZelkStudioConnection::Connected {
  QTcpSocket* socket = nullptr;
  ServerInfo info;
};

ZelkStudioConnection::ZelkStudioConnection(Context context)
    : context_(std::move(context)),
      _mutex(context_.lifetime),
      _gotResponse(context_.lifetime),
      childEnded_(context_.lifetime) {}

ZelkStudioConnection::~ZelkStudioConnection() {
  if (child_) child_->onEnded = nullptr;
  dropSocket();
}

QCoro::Task<std::unique_ptr<ZelkStudioConnection>> ZelkStudioConnection::connect(Context context) {
  auto link = std::make_unique<ZelkStudioConnection>(std::move(context));
  co_await link->ensureConnected();
  co_return link;
}

std::optional<int> ZelkStudioConnection::childExitCode() const {
  return child_ ? child_->exitCode : std::nullopt;
}

void ZelkStudioConnection::adopt(std::shared_ptr<ChildProcess> child) {
  if (child_) child_->onEnded = nullptr;
  child_ = std::move(child);
  child_->onEnded = [this] { childEnded_.fire(); };
}

QCoro::Task<ZelkStudioConnection::Connected> ZelkStudioConnection::_connect() {
  // A greeting the command server would refuse is refused before the child
  // is started, with the same message.
  auto greeting = zelk_studio_lib::cli_server::greeting_from(
      std::getenv(zelk_studio_lib::cli_server::greeting_variable));
  if (!greeting) throw StudioError(greeting.error());

  const QString program = context_.settings.programPath();
  if (auto unusable = unusableProgram(program)) throw StudioError(unusable->toStdString());

  // The size of the error file is checked from the first child on, also
  // one that fails.
  if (!errorLog_ && !context_.settings.logDirectory.isEmpty()) {
    errorLog_ = std::make_shared<ChildErrorLog>(
        QDir(context_.settings.logDirectory).filePath(QString::fromUtf8(childErrorFileName)));
  }

  auto firstLine = std::make_shared<Oneshot<StartLine>>(context_.lifetime);
  const auto finish = [firstLine](StartLine result) {
    if (!firstLine->completed()) firstLine->complete(std::move(result));
  };
  const std::shared_ptr<ChildProcess> child = makeChildProcess(program, errorLog_, context_.logger, finish);
  adopt(child);
  const auto limit = context_.settings.startLineTimeout;
  auto timer = context_.timers.singleShot(limit, [finish, program, limit] {
    finish({std::nullopt,
            noStartLine(program, QStringLiteral("printed no start line within %1 ms").arg(limit.count()))});
  });
  child->process->start(QIODevice::ReadOnly);
  if (child->pid == 0) child->pid = child->process->processId();

  std::exception_ptr failure;
  Connected connected;
  try {
    const StartLine result = co_await firstLine->wait();
    if (!result.line) throw StudioError(result.failure.toStdString());
    const QString& line = *result.line;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
      throw StudioFormatError("ZELK Studio start line is not a JSON object: " + line.toStdString());
    }
    HostPort cliServer;
    connected.info = parseServerInfo(document.object(), cliServer);
    connected.socket = co_await openSocket(child, cliServer.host, cliServer.port);
  } catch (const StudioError&) {
    failure = std::current_exception();
  }
  if (failure) {
    // A child that gave no usable start line may still run (and hold a
    // serial port): it goes before anything else is started.
    co_await stopChild(child, nullptr);
    // A start handed over to an instance that does not answer prints
    // nothing, or only its own complaint: the user is told who holds it.
    if (const auto holder = foreignHolder(*child)) {
      unanswering_ = holder;
      unansweringSince_ = context_.timers.clockNow();
      QString text;
      try {
        std::rethrow_exception(failure);
      } catch (const StudioError& error) {
        text = QString::fromUtf8(error.what());
      }
      QString named = foreignHolderText(*holder);
      named[0] = named[0].toUpper();
      throw StudioError(QStringLiteral("%1. %2 and took this start over: close that zelk-studio, then try again")
                            .arg(text, named)
                            .toStdString());
    }
    std::rethrow_exception(failure);
  }
  foreign_ = foreignHolder(*child);
  if (foreign_) {
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("ZELK Studio handed its start over: ") + foreignHolderText(*foreign_) +
              QStringLiteral("; it is used, and never stopped by this app"));
  }
  co_return connected;
}

std::optional<InstanceHolder> ZelkStudioConnection::foreignHolder(const ChildProcess& child) const {
  auto holder = findInstanceHolder();
  if (!holder || holder->pid == child.pid) return std::nullopt;
  return holder;
}

std::optional<QString> ZelkStudioConnection::holderRefusal() {
  if (!unanswering_) return std::nullopt;
  // Tried again once the failure has settled: it may answer by then.
  if (context_.timers.clockNow() - unansweringSince_ >= context_.settings.settledTime || findInstanceHolder() != unanswering_) {
    unanswering_.reset();
    return std::nullopt;
  }
  return QStringLiteral("ZELK Studio was not started: %1 and did not answer; close that zelk-studio, then try again "
                        "(tried again %2 s after it failed)")
      .arg(foreignHolderText(*unanswering_))
      .arg(std::chrono::duration_cast<std::chrono::seconds>(context_.settings.settledTime).count());
}

QCoro::Task<QTcpSocket*> ZelkStudioConnection::openSocket(const std::shared_ptr<ChildProcess>& child, QString host,
                                                          quint16 port) {
  auto* socket = new QTcpSocket;
  auto outcome = std::make_shared<Oneshot<bool>>(context_.lifetime);
  const auto finish = [outcome](bool ok) {
    if (!outcome->completed()) outcome->complete(ok);
  };
  bool timedOut = false;
  auto connectedLink = QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(true); });
  auto errorLink = QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                                    [finish](QAbstractSocket::SocketError) { finish(false); });
  auto timer = context_.timers.singleShot(socketConnectTimeout, [finish, &timedOut] {
    timedOut = true;
    finish(false);
  });
  const QString address = host + QLatin1Char(':') + QString::number(port);
  const QHostAddress hostAddress = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                       ? QHostAddress(QHostAddress::LocalHost)
                                       : QHostAddress(host.remove(QLatin1Char('[')).remove(QLatin1Char(']')));
  socket->connectToHost(hostAddress, port);
  bool ok = false;
  try {
    ok = co_await outcome->wait();
  } catch (...) {
    socket->deleteLater();
    throw;
  }
  QObject::disconnect(connectedLink);
  QObject::disconnect(errorLink);
  if (!ok) {
    const QString cause = timedOut ? QStringLiteral("no connection within %1 ms")
                                         .arg(std::chrono::milliseconds(socketConnectTimeout).count())
                                   : socket->errorString();
    socket->abort();
    socket->deleteLater();
    // Named as a start failure is: the program, where it said it listens,
    // and why that did not work.
    throw StudioError(QStringLiteral("%1: %2 at %3: %4")
                          .arg(QString::fromUtf8(noConnectionMessage), child->program, address, cause)
                          .toStdString());
  }
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  const std::string greeting = zelk_studio_lib::cli_server::greeting_from(
                                   std::getenv(zelk_studio_lib::cli_server::greeting_variable))
                                   .value_or(std::string{zelk_studio_lib::cli_server::default_greeting});
  socket->write(QByteArray::fromStdString(greeting) + '\n');
  socket->flush();
  co_return socket;
}

void ZelkStudioConnection::subscribe() {
  QTcpSocket* socket = _socket;
  auto pending = std::make_shared<QByteArray>();
  _responseSubscription.push_back(QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
    *pending += socket->readAll();
    std::vector<ReplyLine> lines;
    for (auto end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
      ReplyLine line{pending->left(end), std::nullopt};
      pending->remove(0, end + 1);
      // Each line on its own: one malformed byte spoils only its line.
      QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
      const QString text = decoder.decode(line.bytes);
      if (!decoder.hasError()) line.text = text;
      lines.push_back(std::move(line));
    }
    for (auto& line : lines) onReplyLine(socket, std::move(line));
  }));
  _responseSubscription.push_back(QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
    if (socket != _socket) return;
    giveUp(QStringLiteral("closed its command connection"));
  }));
}

void ZelkStudioConnection::cancelSubscription() {
  for (const auto& connection : _responseSubscription) QObject::disconnect(connection);
  _responseSubscription.clear();
}

void ZelkStudioConnection::dropSocket() {
  cancelSubscription();
  if (_socket != nullptr) {
    _socket->abort();
    _socket->deleteLater();
    _socket = nullptr;
  }
}

void ZelkStudioConnection::onReplyLine(QTcpSocket* socket, ReplyLine line) {
  if (socket != _socket) return;
  if (awaitingReply_ && !_lastResponse) {
    _lastResponse = std::move(line);
    _gotResponse.fire();
    return;
  }
  logTo(context_.logger, LogLevel::warning,
        QStringLiteral("Dropped a ZELK Studio reply that no command waited for: ") + shownStart(line.bytes));
}

bool ZelkStudioConnection::writeLine(const QByteArray& line) {
  if (_socket == nullptr || _socket->state() != QAbstractSocket::ConnectedState) return false;
  if (_socket->write(line) != line.size()) return false;
  _socket->flush();
  // A flush may find the connection closed and give the child up.
  return _socket != nullptr;
}

ForgottenWindows ZelkStudioConnection::forgetWindows() {
  ForgottenWindows forgotten;
  for (const auto& [dffId, windowId] : _dffWindows) forgotten.dffs.push_back(dffId);
  std::sort(forgotten.dffs.begin(), forgotten.dffs.end());
  forgotten.cfg = _cfgWindowId.has_value();
  forgotten.modbusHelper = _modbusHelperWindowId.has_value();
  forgotten.smokeConfigurator = _smokeConfiguratorWindowId.has_value();
  _dffWindows.clear();
  _cfgWindowId.reset();
  _modbusHelperWindowId.reset();
  _smokeConfiguratorWindowId.reset();
  return forgotten;
}

void ZelkStudioConnection::countFailure(const QString& cause) {
  const auto now = context_.timers.clockNow();
  // A child that ran until it settled ends the series before it.
  if (lastStartedAt_ && now - *lastStartedAt_ >= context_.settings.settledTime) failuresInARow_ = 0;
  lastStartedAt_.reset();
  ++failuresInARow_;
  lastFailureAt_ = now;
  lastFailureCause_ = cause;
}

std::optional<QString> ZelkStudioConnection::startRefusal() const {
  if (failuresInARow_ < childFailureLimit || !lastFailureAt_) return std::nullopt;
  if (context_.timers.clockNow() - *lastFailureAt_ >= context_.settings.settledTime) return std::nullopt;
  return QStringLiteral("ZELK Studio failed %1 times in a row; it is tried again %2 s after the last failure: %3")
      .arg(failuresInARow_)
      .arg(std::chrono::duration_cast<std::chrono::seconds>(context_.settings.settledTime).count())
      .arg(lastFailureCause_);
}

ZelkStudioConnection::Released ZelkStudioConnection::release(const QString& cause) {
  QTcpSocket* socket = _socket;
  cancelSubscription();
  _socket = nullptr;
  QString full = QStringLiteral("ZELK Studio ") + cause;
  if (foreign_) {
    full += QStringLiteral("; it is ") + foreignInstanceText(*foreign_) + QStringLiteral(", which this app never stops");
  } else if (child_ && child_->ended) {
    full += QStringLiteral(" (it %1)").arg(child_->endText());
  }
  foreign_.reset();
  logTo(context_.logger, LogLevel::warning, QStringLiteral("Gave up the ZELK Studio child: ") + full);
  _lastResponse.reset();
  malformedInARow_ = 0;
  countFailure(full);
  // A command that waits for its reply fails now.
  _gotResponse.fire();
  return {socket, full, forgetWindows()};
}

void ZelkStudioConnection::notifyLost(const Released& released) {
  for (const auto& listener : lostListeners_) listener(released.cause, released.forgotten);
}

void ZelkStudioConnection::giveUp(const QString& cause) {
  if (_socket == nullptr) return;
  const Released released = release(cause);
  { const SocketGuard guard{released.socket}; }
  notifyLost(released);
}

QCoro::Task<void> ZelkStudioConnection::giveUpAndStop(const QString& cause) {
  if (_socket == nullptr) co_return;
  const std::shared_ptr<ChildProcess> child = child_;
  // An instance the app did not start is not the app's to stop, and a
  // restart would only be handed over to it again.
  const std::optional<InstanceHolder> foreign = foreign_;
  if (foreign) {
    unanswering_ = foreign;
    unansweringSince_ = context_.timers.clockNow();
  }
  const Released released = release(cause);
  // Told once it has gone, so that nothing started on the news meets it.
  if (foreign) {
    const SocketGuard guard{released.socket};
  } else {
    co_await stopChild(child, released.socket);
  }
  notifyLost(released);
}

QCoro::Task<bool> ZelkStudioConnection::waitForEnd(const std::shared_ptr<ChildProcess>& child,
                                                   std::chrono::milliseconds limit) {
  bool timedOut = false;
  auto timer = context_.timers.singleShot(limit, [this, &timedOut] {
    timedOut = true;
    childEnded_.fire();
  });
  while (!child->ended && !timedOut) co_await childEnded_.wait();
  co_return child->ended;
}

QCoro::Task<void> ZelkStudioConnection::stopChild(std::shared_ptr<ChildProcess> child, QTcpSocket* socket) {
  const SocketGuard guard{socket};
  bool ended = !child || child->ended;
  if (socket != nullptr && socket->state() == QAbstractSocket::ConnectedState) {
    socket->write("server stop\n");
    socket->flush();
    if (!ended) ended = co_await waitForEnd(child, context_.settings.stopStepWait);
  }
  if (!ended && child->process) {
    logTo(context_.logger, LogLevel::warning, QStringLiteral("Terminating the ZELK Studio child"));
    child->process->terminate();
    ended = co_await waitForEnd(child, context_.settings.stopStepWait);
  }
  if (!ended && child->process) {
    logTo(context_.logger, LogLevel::warning, QStringLiteral("Killing the ZELK Studio child"));
    child->process->kill();
    ended = co_await waitForEnd(child, context_.settings.stopStepWait);
  }
  if (!ended) logTo(context_.logger, LogLevel::error, QStringLiteral("The ZELK Studio child could not be stopped"));
}

QCoro::Task<void> ZelkStudioConnection::restart() {
  if (auto refusal = holderRefusal()) {
    logTo(context_.logger, LogLevel::error, *refusal);
    throw StudioStartFailed(refusal->toStdString(), forgetWindows());
  }
  if (auto refusal = startRefusal()) {
    logTo(context_.logger, LogLevel::error, *refusal);
    throw StudioStartFailed(refusal->toStdString(), forgetWindows());
  }
  // A socket that can no longer be written to: its child is given up first.
  if (_socket != nullptr) giveUp(QStringLiteral("closed its command connection"));
  // At most one child runs: the one given up goes before the next starts.
  if (child_ && !child_->ended) co_await stopChild(child_, nullptr);
  logTo(context_.logger, LogLevel::info, QStringLiteral("Starting ZELK Studio"));
  _lastResponse.reset();
  Connected connected;
  std::optional<QString> failure;
  try {
    connected = co_await _connect();
  } catch (const StudioError& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (failure) {
    countFailure(*failure);
    // No child follows the lost one: its windows went with it.
    throw StudioStartFailed(failure->toStdString(), forgetWindows());
  }
  _socket = connected.socket;
  malformedInARow_ = 0;
  lastStartedAt_ = context_.timers.clockNow();
  subscribe();
  // A new child counts its labels from "1" again: the old windows are gone
  // and their labels must never meet the new ones.
  ForgottenWindows forgotten;
  if (connected.info != _serverInfo) {
    _serverInfo = connected.info;
    forgotten = forgetWindows();
  }
  for (const auto& listener : listeners_) listener(_serverInfo, forgotten);
}

QCoro::Task<void> ZelkStudioConnection::ensureConnected() {
  auto lock = co_await _mutex.lock();
  if (_socket == nullptr) co_await restart();
}

QCoro::Task<QString> ZelkStudioConnection::_sendCommand(QString command, bool allowUnreleased, bool response) {
  co_return co_await sendLine(std::move(command), allowUnreleased, response, WhenLost::start);
}

QCoro::Task<QString> ZelkStudioConnection::sendLine(QString command, bool allowUnreleased, bool response,
                                                    WhenLost whenLost, ReplyCheck check) {
  auto lock = co_await _mutex.lock();
  QString text = command;
  if (allowUnreleased) text += QStringLiteral(" --allow-unreleased");
  const QByteArray line = text.toUtf8() + '\n';
  _lastResponse.reset();
  if (!writeLine(line)) {
    if (whenLost == WhenLost::fail) {
      giveUp(QStringLiteral("closed its command connection"));
      throw StudioCommandFailed("No ZELK Studio runs to take: " + command.toStdString());
    }
    co_await restart();
    if (!writeLine(line)) throw StudioCommandFailed("Failed to send to ZELK Studio: " + command.toStdString());
  }
  if (!response) co_return QString();
  co_return co_await awaitReply(command, check);
}

QCoro::Task<QString> ZelkStudioConnection::awaitReply(const QString& command, const ReplyCheck& check) {
  QTcpSocket* socket = _socket;
  awaitingReply_ = true;
  bool timedOut = false;
  auto timer = context_.timers.singleShot(context_.settings.replyTimeout, [this, &timedOut] {
    timedOut = true;
    _gotResponse.fire();
  });
  try {
    while (!_lastResponse && !timedOut && _socket == socket) co_await _gotResponse.wait();
  } catch (...) {
    awaitingReply_ = false;
    throw;
  }
  awaitingReply_ = false;
  if (_lastResponse) {
    ReplyLine reply = *std::exchange(_lastResponse, std::nullopt);
    if (!reply.text || (check && !check(*reply.text))) {
      co_await malformedReply(command, reply.bytes);
    }
    malformedInARow_ = 0;
    co_return *reply.text;
  }
  if (_socket != socket) {
    throw StudioCommandFailed("ZELK Studio closed the connection before answering: " + command.toStdString());
  }
  co_await giveUpAndStop(QStringLiteral("did not answer %1 within %2 ms")
                             .arg(command)
                             .arg(context_.settings.replyTimeout.count()));
  throw StudioCommandFailed("ZELK Studio did not answer in time: " + command.toStdString());
}

QCoro::Task<void> ZelkStudioConnection::malformedReply(const QString& command, const QByteArray& bytes) {
  ++malformedInARow_;
  logTo(context_.logger, LogLevel::warning,
        QStringLiteral("ZELK Studio sent a malformed reply to %1: %2").arg(command, shownStart(bytes)));
  if (malformedInARow_ >= malformedReplyLimit) {
    co_await giveUpAndStop(QStringLiteral("sent %1 malformed replies in a row").arg(malformedInARow_));
  }
  throw StudioCommandFailed("ZELK Studio sent a malformed reply to " + command.toStdString());
}

std::optional<QString> ZelkStudioConnection::labelFrom(const QString& command, const QString& reply) const {
  static const QRegularExpression number(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
  if (number.match(reply).hasMatch()) return reply;
  logTo(context_.logger, LogLevel::warning, QStringLiteral("ZELK Studio refused %1 with: %2").arg(command, reply));
  return std::nullopt;
}

QCoro::Task<std::set<QString>> ZelkStudioConnection::listWindows() {
  // Nothing is started to list windows: a child that is gone has none.
  const QString reply = co_await sendLine(QStringLiteral("window list"), false, true, WhenLost::fail, isWindowList);
  std::set<QString> windows;
  for (const auto& value : QJsonDocument::fromJson(reply.toUtf8()).array()) windows.insert(value.toString());
  co_return windows;
}

QCoro::Task<std::optional<DffError>> ZelkStudioConnection::openDff(
    bool allowUnreleased, zelk_client::ZelkConnectionConfig connection, QString path, DffId dffId,
    DffTarget target) {
  if (!isSafeCommandText(path) || !isSafeConnection(connection)) {
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("Refused to open a DFF window for a path or connection with a quote or control character: ") +
              path);
    co_return DffError::failedToOpen;
  }
  const QString command = QStringLiteral("dff ") + quoted(path) + QLatin1Char(' ') + unitWords(target) +
                          QLatin1Char(' ') + getConnectionArgs(connection).join(QLatin1Char(' '));
  QString reply;
  try {
    reply = co_await _sendCommand(command, allowUnreleased);
  } catch (const StudioCommandFailed& error) {
    logTo(context_.logger, LogLevel::warning, QStringLiteral("Opening a DFF window failed: ") + QString::fromUtf8(error.what()));
    co_return DffError::failedToOpen;
  }
  const auto label = labelFrom(QStringLiteral("dff"), reply);
  if (!label) co_return DffError::failedToOpen;
  std::erase_if(_dffWindows, [&](const auto& entry) { return entry.second == *label; });
  _dffWindows[dffId] = *label;
  co_return std::nullopt;
}
QCoro::Task<bool> ZelkStudioConnection::uploadCfg(bool allowUnreleased, QString path,
                                                  zelk_client::ZelkConnectionConfig connection, CfgTarget target) {
  if (!isSafeCommandText(path) || !isSafeConnection(connection)) {
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("Refused a CFG upload for a path or connection with a quote or control character: ") + path);
    co_return false;
  }
  const QString command = QStringLiteral("cfg ") + quoted(path) + QLatin1Char(' ') + unitWords(target) +
                          QLatin1Char(' ') + getConnectionArgs(connection).join(QLatin1Char(' '));
  QString reply;
  try {
    reply = co_await _sendCommand(command, allowUnreleased);
  } catch (const StudioCommandFailed&) {
    co_return false;
  }
  const auto label = labelFrom(QStringLiteral("cfg"), reply);
  if (!label) co_return false;
  _cfgWindowId = *label;
  co_return true;
}

QCoro::Task<bool> ZelkStudioConnection::openSmokeConfigurator(
    bool allowUnreleased, std::optional<zelk_client::NetworkConnectionConfig> connection) {
  if (_smokeConfiguratorWindowId) {
    if (_smokeConfiguratorConnection == connection) co_return true;
    // Its writes would go to whatever now answers at the old address; its
    // page may keep it open (unsaved changes), and until the poll no longer
    // lists it, it is the one window, not a second beside it.
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("The configurator window of another address is still open; asked to close it first"));
    co_await closeHeldSmokeConfigurator();
    co_return true;
  }
  QString command = QStringLiteral("smoke-configurator");
  if (connection) {
    if (!isSafeCommandText(connection->ipAddress)) {
      logTo(context_.logger, LogLevel::warning,
            QStringLiteral("Refused a configurator address with a quote or control character: ") +
                connection->ipAddress);
      co_return false;
    }
    command += QStringLiteral(" --net ") + quoted(connection->ipAddress + QLatin1Char(':') +
                                                  QString::number(connection->port));
  }
  QString reply;
  try {
    reply = co_await _sendCommand(command, allowUnreleased);
  } catch (const StudioCommandFailed&) {
    co_return false;
  }
  _smokeConfiguratorWindowId = labelFrom(QStringLiteral("smoke-configurator"), reply);
  _smokeConfiguratorConnection = connection;
  co_return _smokeConfiguratorWindowId.has_value();
}

QCoro::Task<bool> ZelkStudioConnection::closeSmokeConfigurator(zelk_client::NetworkConnectionConfig connection) {
  if (!_smokeConfiguratorWindowId || _smokeConfiguratorConnection != connection) co_return false;
  co_await closeHeldSmokeConfigurator();
  co_return true;
}

QCoro::Task<void> ZelkStudioConnection::closeHeldSmokeConfigurator() {
  // Held on: the page may refuse the close, and the window is gone only once
  // the poll no longer lists it. A failed close gives the child up, and its
  // windows with it.
  const QString held = *_smokeConfiguratorWindowId;
  try {
    co_await closeWindow(held);
  } catch (const StudioCommandFailed& error) {
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("Closing the configurator window failed: ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<bool> ZelkStudioConnection::openModbusHelper(bool allowUnreleased) {
  if (_modbusHelperWindowId) co_return true;
  QString reply;
  try {
    reply = co_await _sendCommand(QStringLiteral("modbus-helper"), allowUnreleased);
  } catch (const StudioCommandFailed&) {
    co_return false;
  }
  _modbusHelperWindowId = labelFrom(QStringLiteral("modbus-helper"), reply);
  co_return _modbusHelperWindowId.has_value();
}

QCoro::Task<void> ZelkStudioConnection::closeDff(DffId dffId) {
  const auto it = _dffWindows.find(dffId);
  if (it == _dffWindows.end()) co_return;
  const QString windowId = it->second;
  _dffWindows.erase(it);
  co_await closeWindow(windowId);
}

QCoro::Task<void> ZelkStudioConnection::closeWindow(QString windowId) {
  // A window of a child that is gone went with it: nothing is started.
  co_await sendLine(QStringLiteral("window close ") + windowId, false, false, WhenLost::fail);
}

QCoro::Task<void> ZelkStudioConnection::closeModbusHelper() {
  if (!_modbusHelperWindowId) co_return;
  co_await closeWindow(*_modbusHelperWindowId);
  _modbusHelperWindowId.reset();
}

QCoro::Task<void> ZelkStudioConnection::close() {
  // Without a child there is nothing to close or stop, and none is started
  // for it; one lost on the way takes its windows with it.
  if (_socket == nullptr) co_return;
  try {
    co_await closeAll();
  } catch (const StudioCommandFailed&) {
  }
}

QCoro::Task<void> ZelkStudioConnection::closeAll() {
  co_await closeModbusHelper();
  if (_cfgWindowId) co_await closeWindow(*_cfgWindowId);
  // Closed in the order of their DFF ids, so the lines are the same each run.
  std::set<DffId> dffIds;
  for (const auto& [dffId, windowId] : _dffWindows) dffIds.insert(dffId);
  for (const auto& dffId : dffIds) co_await closeWindow(_dffWindows.at(dffId));
  // An instance the app did not start keeps running; only its command
  // connection goes.
  if (!foreign_) co_await sendLine(QStringLiteral("server stop"), false, false, WhenLost::fail);
  if (_socket != nullptr) {
    _socket->flush();
    cancelSubscription();
    _socket->disconnectFromHost();
    _socket->deleteLater();
    _socket = nullptr;
  }
}

std::set<DffId> ZelkStudioConnection::getOpenDffs(const std::set<QString>& listed) {
  std::erase_if(_dffWindows, [&](const auto& entry) { return !listed.contains(entry.second); });
  std::set<DffId> open;
  for (const auto& [dffId, windowId] : _dffWindows) open.insert(dffId);
  return open;
}

}  // namespace smoke_manager::zelk_studio
