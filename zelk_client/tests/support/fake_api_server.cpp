/*
 * Serves HTTP on a loopback socket for tests and keeps one input buffer per connection. Bytes go
 * through serveBuffered, which cuts out whole requests, to handle, which works out the route and
 * records the request, and on to carryOut, which picks the answer and writes it. Once the token
 * matches, a queued answer for the route comes first, then its standing answer, and otherwise
 * defaultAnswer, which reads or changes the bus model. All of this runs on the event loop, so a
 * test must keep the loop running for its requests to be served.
 */
#include "support/fake_api_server.hpp"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace zelk_client::testing {

namespace {

// QJsonDocument holds only an object or an array at its top, so a bare value is put into an array
// and the two brackets are cut off again: true becomes [true] and then true.
QByteArray json(const QJsonValue& value) {
  if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 502: return "Bad Gateway";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

ScriptedAnswer jsonAnswer(const QJsonValue& value, int status = 200) { return ScriptedAnswer{status, json(value)}; }

}  // namespace

// Names match without regard to case, as in HTTP; a repeated header gives its first value, an
// absent one an empty array.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// The detail is the type without its first 8 characters, the length of the "/errors/" prefix:
// "/errors/silent" gives "silent".
QByteArray problemBody(const QString& type) {
  return json(QJsonObject{{"type", type}, {"title", "Bus failure"}, {"detail", type.mid(8)}});
}

int problemStatus(const QString& type) {
  static const std::map<QString, int> statuses{
      {"/errors/silent", 404},         {"/errors/network-error", 502},     {"/errors/double-addressing", 409},
      {"/errors/bus-shorted", 404},    {"/errors/zelk-net-error", 502},    {"/errors/invalid-reply", 502},
      {"/errors/failed-sending", 502}, {"/errors/central-unreachable", 504}, {"/errors/unknown-central-zelk-addr", 404}};
  auto found = statuses.find(type);
  return found == statuses.end() ? 500 : found->second;
}

FakeApiServer::FakeApiServer(QString token) : token_(std::move(token)), server_(std::make_unique<QTcpServer>()) {
  server_->listen(QHostAddress::LocalHost, 0);
  QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      buffers_[socket];
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serveBuffered(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        buffers_.erase(socket);
        socket->deleteLater();
      });
    }
  });
}

FakeApiServer::~FakeApiServer() {
  for (auto& [socket, buffer] : buffers_) {
    // abort() can emit disconnected, and that handler would erase from buffers_ while this loop
    // walks it, so the handlers are cut off first.
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
  }
  // The sockets are children of the server and go with it.
}

QString FakeApiServer::address() const { return QStringLiteral("127.0.0.1:%1").arg(server_->serverPort()); }

void FakeApiServer::script(FakeRoute route, ScriptedAnswer answer, int times) {
  for (int i = 0; i < times; ++i) scripted_[route].push_back(answer);
}

void FakeApiServer::scriptAlways(FakeRoute route, ScriptedAnswer answer) { always_[route] = std::move(answer); }

std::vector<RecordedRequest> FakeApiServer::requests(FakeRoute route) const {
  std::vector<RecordedRequest> found;
  for (const auto& r : requests_) {
    if (r.route == route) found.push_back(r);
  }
  return found;
}

// Counts the requests of all routes since the last clearRequests, those already there included, so
// a count that is already met returns without spinning the loop.
bool FakeApiServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) {
  return requests_.size() >= count ||
         QTest::qWaitFor([&] { return requests_.size() >= count; }, static_cast<int>(limit.count()));
}

// One read may bring half a request or several, so the bytes pile up per socket and the loop takes
// out whole requests until what is left is incomplete.
void FakeApiServer::serveBuffered(QTcpSocket* socket) {
  if (!buffers_.contains(socket)) return;
  buffers_[socket] += socket->readAll();
  for (;;) {
    QByteArray& buffer = buffers_[socket];
    const qsizetype header_end = buffer.indexOf("\r\n\r\n");
    if (header_end < 0) return;
    const QList<QByteArray> lines = buffer.left(header_end).split('\n');
    RecordedRequest request;
    request.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> words = request.requestLine.split(' ');
    request.method = words.value(0);
    request.target = words.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      QByteArray name = lines[i].left(colon).trimmed();
      QByteArray value = lines[i].mid(colon + 1).trimmed();
      if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
      request.headers.append({name, value});
    }
    // The 4 is the length of the blank line's two CR LF pairs: with header_end 100 and a length of
    // 20, the request is whole at 124 bytes. Until then nothing is removed, and the headers are
    // parsed again at the next read.
    if (buffer.size() < header_end + 4 + length) return;
    request.body = buffer.mid(header_end + 4, length);
    // Taken out before handling, because the socket may close meanwhile and its entry vanish,
    // which would leave this reference dangling.
    buffer.remove(0, header_end + 4 + length);
    handle(socket, std::move(request));
    // A closed connection took its buffer with it.
    if (!buffers_.contains(socket)) return;
  }
}

void FakeApiServer::handle(QTcpSocket* socket, RecordedRequest request) {
  QByteArray path = request.target.startsWith('/') ? request.target.mid(1) : request.target;
  // The split comes before any decoding, so an encoded character stays within its segment. For
  // "net/h/central/eeprom/param/5" segments 3 and 5 are the memory and the number, and the tail is
  // "central/eeprom/param/5".
  const QList<QByteArray> segments = path.split('/');
  const QByteArray& method = request.method;
  const QByteArray kind = segments.value(0);
  const bool bus = (kind == "net" || kind == "serial") && segments.size() >= 2;
  const QByteArray tail = segments.mid(2).join('/');
  FakeRoute route = FakeRoute::unknown;
  if (path == "serial" && method == "GET") {
    route = FakeRoute::serialPorts;
  } else if (bus && segments.size() == 2 && method == "DELETE") {
    route = FakeRoute::disconnect;
  } else if (bus && tail == "message" && method == "POST") {
    route = FakeRoute::message;
  } else if (bus && tail == "central" && method == "GET") {
    route = FakeRoute::central;
  } else if (bus && kind == "net" && tail == "central/type-enquiry" && method == "GET") {
    route = FakeRoute::centralTypeEnquiry;
  } else if (bus && kind == "net" && segments.size() == 6 && segments[2] == "central" && segments[4] == "param") {
    route = method == "PUT" ? FakeRoute::centralParamPut : FakeRoute::centralParamGet;
  } else if (bus && kind == "net" && segments.size() == 5 && segments[2] == "central" && segments[3] == "scan") {
    route = FakeRoute::centralScan;
  } else if (bus && kind == "net" && tail == "bus-status" && method == "GET") {
    route = FakeRoute::busStatus;
  }
  request.route = route;
  // Recorded before the hook and the pace, so a test can see a request that is still waiting for
  // its turn on the bus.
  requests_.push_back(request);
  if (on_request_) on_request_(request);
  const std::chrono::milliseconds pace = pace_ ? pace_(request) : std::chrono::milliseconds{0};
  if (pace.count() > 0) {
    // The socket is the timer's context: if it is deleted during the pause, the request is not
    // carried out. The lambda keeps copies, since carryOut takes both by reference.
    QTimer::singleShot(pace, socket, [this, socket, request, segments] { carryOut(socket, request, segments); });
    return;
  }
  carryOut(socket, request, segments);
}

void FakeApiServer::carryOut(QTcpSocket* socket, const RecordedRequest& request, const QList<QByteArray>& segments) {
  const FakeRoute route = request.route;
  ScriptedAnswer answer;
  // Checked first, so a request with a wrong token uses up no queued answer and leaves the model
  // alone.
  if (request.header("Authorization") != "Bearer " + token_.toUtf8()) {
    answer = ScriptedAnswer{401, {}, {}};
  } else if (auto queued = scripted_.find(route); queued != scripted_.end() && !queued->second.empty()) {
    answer = queued->second.front();
    queued->second.pop_front();
  } else if (auto always = always_.find(route); always != always_.end()) {
    answer = always->second;
  } else {
    // This has already run the model. Its answer carries none of the flags tested below, so the
    // model is not run a second time.
    answer = defaultAnswer(request, segments);
  }

  if (answer.refused && route == FakeRoute::message) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    Bytes frame;
    for (const QJsonValue& b : body.value("message").toArray()) frame.push_back(static_cast<std::uint8_t>(b.toInt()));
    const BusOutcome outcome = bus_.answerWithoutTaking(frame, body.value("expect_reply").toBool(true));
    QJsonArray data;
    for (auto b : outcome.reply) data.append(static_cast<int>(b));
    answer = outcome.problem ? ScriptedAnswer{problemStatus(*outcome.problem), problemBody(*outcome.problem)}
                             : jsonAnswer(QJsonObject{{"data", data}});
  } else if (answer.carriedOut) {
    // Run for its effect on the model alone; the result is dropped and the scripted answer still
    // decides what is sent. With close set, a write takes hold and the client sees only a lost
    // connection.
    defaultAnswer(request, segments);
  } else if (answer.fromModel) {
    const auto delay = answer.delay;
    const bool held = answer.held;
    // Replaces the whole scripted answer, so only delay and held survive; a hang or close set
    // beside fromModel has no effect.
    answer = defaultAnswer(request, segments);
    answer.delay = delay;
    answer.held = held;
  }
  if (on_answered_) on_answered_(request);
  // The connection stays open and silent, which leaves it to the client to give up.
  if (answer.hang) return;
  if (answer.close) {
    socket->disconnectFromHost();
    return;
  }
  QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
  if (!answer.contentType.isEmpty() && answer.status != 204) response += "Content-Type: " + answer.contentType + "\r\n";
  response += "Content-Length: " + QByteArray::number(answer.status == 204 ? 0 : answer.body.size()) + "\r\n\r\n";
  if (answer.status != 204) response += answer.body;
  // Held wins over a delay, which is not applied at release either.
  if (answer.held) {
    held_.emplace_back(socket, response);
  } else if (answer.delay.count() > 0) {
    QTimer::singleShot(answer.delay, socket, [socket, response] { socket->write(response); });
  } else {
    socket->write(response);
  }
}

// The list is emptied before the first write, so an answer held meanwhile waits for the next
// release. A socket deleted since it was held reads as null, and its answer is dropped.
void FakeApiServer::releaseHeld() {
  for (auto& [socket, response] : std::exchange(held_, {})) {
    if (socket) socket->write(response);
  }
}

ScriptedAnswer FakeApiServer::defaultAnswer(const RecordedRequest& request, const QList<QByteArray>& segments) {
  const ModelCentral central = bus_.central();
  switch (request.route) {
    case FakeRoute::serialPorts:
      return jsonAnswer(QJsonArray::fromStringList(serial_ports_));
    case FakeRoute::disconnect:
      return ScriptedAnswer{204, {}, {}};
    case FakeRoute::central:
      return jsonAnswer(QJsonObject{{"device_type", central.articleId},
                                    {"version", central.version ? QJsonValue(*central.version) : QJsonValue()}});
    case FakeRoute::centralTypeEnquiry:
      return jsonAnswer(QJsonObject{{"data", central.typeText}});
    case FakeRoute::centralParamGet:
    case FakeRoute::centralParamPut: {
      // A memory name other than eeprom, in whatever case, means RAM; the sets of misbehaving
      // parameters below apply to EEPROM only.
      const bool eeprom = segments[3].toLower() == "eeprom";
      const int parameter = segments[5].toInt();
      if (request.route == FakeRoute::centralParamPut) {
        const int value = QJsonDocument::fromJson(request.body).object().value("data").toInt();
        if (eeprom && central.unwritableEeprom.contains(parameter)) {
          return ScriptedAnswer{404, problemBody("/errors/silent")};
        }
        // Reports success while storing nothing, so only a later read shows the old value.
        if (eeprom && central.forgottenEepromWrites.contains(parameter)) {
          return jsonAnswer(QJsonObject{{"data", value}, {"write_successful", true}});
        }
        if (eeprom && central.ignoredEepromWrites.contains(parameter)) {
          // The gateway compares the unit's echo, the value it kept.
          const auto found = central.eeprom.find(parameter);
          const int kept = found == central.eeprom.end() ? 0 : found->second;
          // Writing 7 over a kept 3 answers data 3 and write_successful false; writing 3 answers
          // true, as the echo matches.
          return jsonAnswer(QJsonObject{{"data", kept}, {"write_successful", kept == value}});
        }
        bus_.setCentralParam(eeprom, parameter, static_cast<std::uint16_t>(value));
        return jsonAnswer(QJsonObject{{"data", value}, {"write_successful", true}});
      }
      if (eeprom && central.unreadableEeprom.contains(parameter)) {
        return ScriptedAnswer{404, problemBody("/errors/silent")};
      }
      const auto& memory = eeprom ? central.eeprom : central.ram;
      auto found = memory.find(parameter);
      return jsonAnswer(QJsonObject{{"data", found == memory.end() ? 0 : found->second}});
    }
    case FakeRoute::centralScan: {
      // Decoded before the split, as the colon may arrive encoded: "2%3A15" becomes group 2 and
      // station 15.
      const QList<QByteArray> address = QUrl::fromPercentEncoding(segments[4]).toLatin1().split(':');
      const bool own = address.value(0).toInt() == central.group && address.value(1).toInt() == central.station;
      return jsonAnswer(QJsonObject{{"data", own}});
    }
    case FakeRoute::busStatus:
      return jsonAnswer(QJsonObject{{"double_addressing", central.status.doubleAddressing},
                                    {"shorted_to_ground", central.status.shortedToGround},
                                    {"shorted_to_ac", central.status.shortedToAC},
                                    {"shorted_to_dc", central.status.shortedToDC}});
    case FakeRoute::message: {
      const QJsonObject body = QJsonDocument::fromJson(request.body).object();
      Bytes frame;
      for (const QJsonValue& b : body.value("message").toArray()) frame.push_back(static_cast<std::uint8_t>(b.toInt()));
      BusOutcome outcome = bus_.answer(frame, body.value("expect_reply").toBool(true));
      if (outcome.problem) return ScriptedAnswer{problemStatus(*outcome.problem), problemBody(*outcome.problem)};
      QJsonArray data;
      for (auto b : outcome.reply) data.append(static_cast<int>(b));
      return jsonAnswer(QJsonObject{{"data", data}});
    }
    case FakeRoute::unknown:
      break;
  }
  return jsonAnswer(QJsonValue(QStringLiteral("unknown route")), 404);
}

}  // namespace zelk_client::testing
