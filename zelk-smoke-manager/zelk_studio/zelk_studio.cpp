#include "zelk_studio/zelk_studio.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "zelk_client/oneshot.hpp"
#include "zelk_studio/child_error_log.hpp"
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

// Children are never ended by the app and must outlive it: a destroyed
// QProcess would kill its child, and a closed pipe would end it by SIGPIPE.
// So every child's QProcess stays reachable here until the process ends.
std::vector<QProcess*>& children() {
  static auto* held = new std::vector<QProcess*>;
  return *held;
}

struct StartLine {
  std::optional<QString> line;
  QString failure;
};

struct Started {
  QString line;
  QProcess* process = nullptr;
  std::shared_ptr<std::optional<int>> exitCode;
};

// Why the child gave no start line, after the text the link has always
// given, so the dialog and the log name the program and the cause.
QString noStartLine(const QString& program, const QString& cause) {
  return QString::fromUtf8(noStartLineMessage) + QStringLiteral(": ") + program + u' ' + cause;
}

// A missing or unusable program, named before anything is started.
std::optional<QString> unusableProgram(const QString& program) {
  const QFileInfo info(program);
  if (!info.exists()) return noStartLine(program, QStringLiteral("was not found"));
  if (info.isDir() || !info.isExecutable()) return noStartLine(program, QStringLiteral("is not executable"));
  return std::nullopt;
}

// Starts the child and waits for its first output line.
QCoro::Task<Started> startChild(const ZelkStudioConnection::Context& context) {
  // A greeting the command server would refuse is refused before the child
  // is started, with the same message.
  auto greeting = zelk_studio_lib::cli_server::greeting_from(
      std::getenv(zelk_studio_lib::cli_server::greeting_variable));
  if (!greeting) throw StudioError(greeting.error());

  const QString program = context.settings.programPath();
  if (auto unusable = unusableProgram(program)) throw StudioError(unusable->toStdString());

  auto* process = new QProcess;
  children().push_back(process);
  process->setProgram(program);
  process->setArguments({QStringLiteral("server"), QStringLiteral("start")});
  // What this child writes to standard error begins here.
  QString errorFile;
  std::int64_t errorOffset = 0;
  if (!context.settings.logDirectory.isEmpty()) {
    QDir().mkpath(context.settings.logDirectory);
    errorFile = QDir(context.settings.logDirectory).filePath(QString::fromUtf8(childErrorFileName));
    boundChildErrorLog(errorFile);
    errorOffset = QFileInfo(errorFile).size();
    process->setStandardErrorFile(errorFile, QIODevice::Append);
  }

  struct Reader {
    QStringDecoder decoder{QStringDecoder::Utf8};
    QString pending;
    bool started = false;
  };
  auto reader = std::make_shared<Reader>();
  const std::shared_ptr<Logger> logger = context.logger;
  auto exitCode = std::make_shared<std::optional<int>>();
  auto firstLine = std::make_shared<Oneshot<StartLine>>(context.lifetime);
  const auto finish = [firstLine](StartLine result) {
    if (!firstLine->completed()) firstLine->complete(std::move(result));
  };

  QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, reader, finish, logger] {
    const QByteArray bytes = process->readAllStandardOutput();
    if (reader->started) {
      // Read on for as long as the app runs, so the child never blocks on a
      // full pipe; it is not expected to print anything more.
      logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio output: ") + QString::fromUtf8(bytes));
      return;
    }
    reader->pending += reader->decoder.decode(bytes);
    if (reader->decoder.hasError()) {
      reader->started = true;
      finish({std::nullopt, QStringLiteral("ZELK Studio start line is not valid UTF-8")});
      return;
    }
    const auto end = reader->pending.indexOf(QLatin1Char('\n'));
    if (end < 0) return;
    reader->started = true;
    const QString line = reader->pending.left(end);
    const QString rest = reader->pending.mid(end + 1);
    if (!rest.isEmpty()) logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio output: ") + rest);
    finish({line, {}});
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, program, finish](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      finish({std::nullopt, noStartLine(program, QStringLiteral("could not be started: ") + process->errorString())});
    }
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, program, errorFile, errorOffset, finish, exitCode, logger](int code,
                                                                                      QProcess::ExitStatus status) {
    logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio child ended with exit code %1").arg(code));
    *exitCode = status == QProcess::NormalExit ? code : -1;
    QString cause = status == QProcess::NormalExit ? QStringLiteral("exited with code %1").arg(code)
                                                   : QStringLiteral("crashed");
    if (const QString last = errorFile.isEmpty() ? QString() : lastLineSince(errorFile, errorOffset); !last.isEmpty()) {
      cause += QStringLiteral(": ") + last;
    }
    finish({std::nullopt, noStartLine(program, cause)});
    // An ended child holds nothing; its object may go now.
    std::erase(children(), process);
    process->deleteLater();
  });
  const auto limit = context.settings.startLineTimeout;
  auto timer = context.timers.singleShot(limit, [finish, program, limit] {
    finish({std::nullopt,
            noStartLine(program, QStringLiteral("printed no start line within %1 ms").arg(limit.count()))});
  });

  process->start(QIODevice::ReadOnly);
  StartLine result = co_await firstLine->wait();
  if (!result.line) throw StudioError(result.failure.toStdString());
  co_return Started{*result.line, process, exitCode};
}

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
  std::shared_ptr<std::optional<int>> childExitCode;
};

ZelkStudioConnection::ZelkStudioConnection(Context context)
    : context_(std::move(context)), _mutex(context_.lifetime), _gotResponse(context_.lifetime) {}

ZelkStudioConnection::~ZelkStudioConnection() { dropSocket(); }

QCoro::Task<std::unique_ptr<ZelkStudioConnection>> ZelkStudioConnection::connect(Context context) {
  Connected connected = co_await _connect(context);
  std::unique_ptr<ZelkStudioConnection> link(new ZelkStudioConnection(std::move(context)));
  link->_create(connected);
  co_return link;
}

QCoro::Task<ZelkStudioConnection::Connected> ZelkStudioConnection::_connect(const Context& context) {
  const Started started = co_await startChild(context);
  const QString& line = started.line;
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    throw StudioFormatError("ZELK Studio start line is not a JSON object: " + line.toStdString());
  }
  HostPort cliServer;
  const ServerInfo info = parseServerInfo(document.object(), cliServer);

  auto* socket = new QTcpSocket;
  auto outcome = std::make_shared<Oneshot<bool>>(context.lifetime);
  const auto finish = [outcome](bool ok) {
    if (!outcome->completed()) outcome->complete(ok);
  };
  auto connectedLink = QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(true); });
  auto errorLink = QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                                    [finish](QAbstractSocket::SocketError) { finish(false); });
  auto timer = context.timers.singleShot(socketConnectTimeout, [finish] { finish(false); });
  const QHostAddress address = cliServer.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                   ? QHostAddress(QHostAddress::LocalHost)
                                   : QHostAddress(cliServer.host.remove(QLatin1Char('[')).remove(QLatin1Char(']')));
  socket->connectToHost(address, cliServer.port);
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
    const std::string reason = socket->errorString().toStdString();
    socket->deleteLater();
    throw StudioError("Failed to connect to the ZELK Studio CLI server: " + reason);
  }
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  const std::string greeting = zelk_studio_lib::cli_server::greeting_from(
                                   std::getenv(zelk_studio_lib::cli_server::greeting_variable))
                                   .value_or(std::string{zelk_studio_lib::cli_server::default_greeting});
  socket->write(QByteArray::fromStdString(greeting) + '\n');
  socket->flush();
  co_return Connected{socket, info, started.exitCode};
}

void ZelkStudioConnection::_create(Connected connected) {
  _socket = connected.socket;
  _serverInfo = connected.info;
  childExitCode_ = connected.childExitCode;
  socketClosed_ = false;
  subscribe();
}

void ZelkStudioConnection::subscribe() {
  QTcpSocket* socket = _socket;
  struct Stream {
    QStringDecoder decoder{QStringDecoder::Utf8};
    QString pending;
    bool failed = false;
  };
  auto stream = std::make_shared<Stream>();
  _responseSubscription.push_back(QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, stream] {
    if (stream->failed) return;
    stream->pending += stream->decoder.decode(socket->readAll());
    if (stream->decoder.hasError()) {
      stream->failed = true;
      context_.onStreamError(QStringLiteral("ZELK Studio CLI reply is not valid UTF-8"));
      return;
    }
    QStringList lines;
    for (auto end = stream->pending.indexOf(QLatin1Char('\n')); end >= 0;
         end = stream->pending.indexOf(QLatin1Char('\n'))) {
      lines.push_back(stream->pending.left(end));
      stream->pending.remove(0, end + 1);
    }
    for (const QString& line : lines) onReplyLine(socket, line);
  }));
  _responseSubscription.push_back(QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
    if (socket != _socket) return;
    socketClosed_ = true;
    _gotResponse.fire();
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

void ZelkStudioConnection::onReplyLine(QTcpSocket* socket, const QString& line) {
  if (socket != _socket) return;
  if (awaitingReply_ && !_lastResponse) {
    _lastResponse = line;
    _gotResponse.fire();
    return;
  }
  logTo(context_.logger, LogLevel::warning, QStringLiteral("Dropped a ZELK Studio reply that no command waited for: ") + line);
}

bool ZelkStudioConnection::writeLine(const QByteArray& line) {
  if (_socket == nullptr || socketClosed_ || _socket->state() != QAbstractSocket::ConnectedState) return false;
  if (_socket->write(line) != line.size()) return false;
  _socket->flush();
  return true;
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

QCoro::Task<void> ZelkStudioConnection::restart() {
  logTo(context_.logger, LogLevel::info, QStringLiteral("Restarting ZELK Studio"));
  dropSocket();
  _lastResponse.reset();
  Connected connected;
  try {
    connected = co_await _connect(context_);
  } catch (const StudioError& error) {
    // No child follows the lost one: its windows went with it.
    throw StudioStartFailed(error.what(), forgetWindows());
  }
  _socket = connected.socket;
  childExitCode_ = connected.childExitCode;
  socketClosed_ = false;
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
  auto lock = co_await _mutex.lock();
  QString text = command;
  if (allowUnreleased) text += QStringLiteral(" --allow-unreleased");
  const QByteArray line = text.toUtf8() + '\n';
  _lastResponse.reset();
  if (!writeLine(line)) {
    co_await restart();
    if (!writeLine(line)) throw StudioCommandFailed("Failed to send to ZELK Studio: " + command.toStdString());
  }
  if (!response) co_return QString();
  co_return co_await awaitReply(command);
}

QCoro::Task<QString> ZelkStudioConnection::awaitReply(const QString& command) {
  awaitingReply_ = true;
  bool timedOut = false;
  auto timer = context_.timers.singleShot(context_.settings.replyTimeout, [this, &timedOut] {
    timedOut = true;
    _gotResponse.fire();
  });
  try {
    while (!_lastResponse && !timedOut && !socketClosed_) co_await _gotResponse.wait();
  } catch (...) {
    awaitingReply_ = false;
    throw;
  }
  awaitingReply_ = false;
  if (_lastResponse) {
    QString reply = *std::exchange(_lastResponse, std::nullopt);
    co_return reply;
  }
  dropSocket();
  const std::string reason = timedOut ? "ZELK Studio did not answer in time: " : "ZELK Studio closed the connection before answering: ";
  logTo(context_.logger, LogLevel::warning, QString::fromStdString(reason) + command);
  throw StudioCommandFailed(reason + command.toStdString());
}

std::optional<QString> ZelkStudioConnection::labelFrom(const QString& command, const QString& reply) const {
  static const QRegularExpression number(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
  if (number.match(reply).hasMatch()) return reply;
  logTo(context_.logger, LogLevel::warning, QStringLiteral("ZELK Studio refused %1 with: %2").arg(command, reply));
  return std::nullopt;
}

QCoro::Task<std::set<QString>> ZelkStudioConnection::listWindows() {
  const QString reply = co_await _sendCommand(QStringLiteral("window list"));
  const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
  if (!document.isArray()) throw StudioError("ZELK Studio window list is not a JSON array: " + reply.toStdString());
  std::set<QString> windows;
  for (const auto& value : document.array()) {
    if (!value.isString()) throw StudioError("ZELK Studio window list holds a non-text: " + reply.toStdString());
    windows.insert(value.toString());
  }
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
  } catch (const StudioFormatError& error) {
    logTo(context_.logger, LogLevel::warning, QStringLiteral("Opening a DFF window failed: ") + QString::fromUtf8(error.what()));
    co_return DffError::failedToOpen;
  } catch (const StudioCommandFailed& error) {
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
    // Its writes would go to whatever now answers at the old address.
    const QString held = *std::exchange(_smokeConfiguratorWindowId, std::nullopt);
    try {
      co_await closeWindow(held);
    } catch (const StudioCommandFailed& error) {
      logTo(context_.logger, LogLevel::warning,
            QStringLiteral("Closing the configurator window failed: ") + QString::fromUtf8(error.what()));
    }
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
  const QString held = *std::exchange(_smokeConfiguratorWindowId, std::nullopt);
  try {
    co_await closeWindow(held);
  } catch (const StudioCommandFailed& error) {
    logTo(context_.logger, LogLevel::warning,
          QStringLiteral("Closing the configurator window failed: ") + QString::fromUtf8(error.what()));
  }
  co_return true;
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
  co_await _sendCommand(QStringLiteral("window close ") + windowId, false, false);
}

QCoro::Task<void> ZelkStudioConnection::closeModbusHelper() {
  if (!_modbusHelperWindowId) co_return;
  co_await closeWindow(*_modbusHelperWindowId);
  _modbusHelperWindowId.reset();
}

QCoro::Task<void> ZelkStudioConnection::close() {
  // Without a child there is nothing to close or stop, and none is started
  // for it.
  if (_socket == nullptr) co_return;
  co_await closeModbusHelper();
  if (_cfgWindowId) co_await closeWindow(*_cfgWindowId);
  // Closed in the order of their DFF ids, so the lines are the same each run.
  std::set<DffId> dffIds;
  for (const auto& [dffId, windowId] : _dffWindows) dffIds.insert(dffId);
  for (const auto& dffId : dffIds) co_await closeWindow(_dffWindows.at(dffId));
  co_await _sendCommand(QStringLiteral("server stop"), false, false);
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
