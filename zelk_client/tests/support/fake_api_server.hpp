#pragma once

// An in-process HTTP/1.1 server on 127.0.0.1 that speaks the API routes the
// client uses, records every request as it arrived (request line, headers,
// body) and answers from a bus model unless a route is scripted.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/bus_model.hpp"

class QTcpServer;
class QTcpSocket;

namespace zelk_client::testing {

enum class FakeRoute {
  serialPorts,         // GET serial
  message,             // POST <bus>/message
  disconnect,          // DELETE <bus>
  central,             // GET <bus>/central
  centralTypeEnquiry,  // GET net/<h>/central/type-enquiry
  centralParamGet,     // GET net/<h>/central/<memory>/param/<n>
  centralParamPut,     // PUT net/<h>/central/<memory>/param/<n>
  centralScan,         // GET net/<h>/central/scan/<g>:<s>
  busStatus,           // GET net/<h>/bus-status
  unknown,
};

struct RecordedRequest {
  QByteArray requestLine;  // as it arrived: "GET /serial HTTP/1.1"
  QByteArray method;
  QByteArray target;  // raw, still percent-encoded
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body = {};
  FakeRoute route = FakeRoute::unknown;
  QByteArray header(const QByteArray& name) const;
};

// One scripted answer of a route.
struct ScriptedAnswer {
  int status = 200;
  QByteArray body = {};
  QByteArray contentType = "application/json";
  std::chrono::milliseconds delay{0};
  bool hang = false;   // never answer
  bool close = false;  // close the connection instead of answering
  bool fromModel = false;  // the answer the route gives unscripted, after `delay`
  bool held = false;       // carried out now, answered at releaseHeld
  // The bus frame is carried out on the model before this answer goes: a
  // link that drops once the frame has reached the bus.
  bool carriedOut = false;
  // From the model, as a module that answers the write without taking it.
  bool refused = false;
};

class FakeApiServer {
 public:
  explicit FakeApiServer(QString token = QStringLiteral("test-token"));
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  // "127.0.0.1:<port>"
  QString address() const;
  const QString& token() const { return token_; }
  BusModel& bus() { return bus_; }
  void setSerialPorts(QStringList ports) { serial_ports_ = std::move(ports); }

  // The next `times` requests of the route get this answer.
  void script(FakeRoute route, ScriptedAnswer answer, int times = 1);
  // Every request of the route gets this answer, after the queued ones.
  void scriptAlways(FakeRoute route, ScriptedAnswer answer);

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::vector<RecordedRequest> requests(FakeRoute route) const;
  void clearRequests() { requests_.clear(); }
  // Called with each request as it arrives, before it is answered.
  void onRequest(std::function<void(const RecordedRequest&)> hook) { on_request_ = std::move(hook); }
  // Called with each request once it has been carried out, before its
  // answer is sent.
  void onAnswered(std::function<void(const RecordedRequest&)> hook) { on_answered_ = std::move(hook); }
  // Sends the held answers, in the order they were held.
  void releaseHeld();
  // How long the bus takes with a request before it is carried out and
  // answered: a slow network, a unit that writes slowly. None: at once. A
  // client sends its next request only after the answer, so the requests of
  // a connection still go to the bus one after the other.
  using Pace = std::function<std::chrono::milliseconds(const RecordedRequest&)>;
  void setPace(Pace pace) { pace_ = std::move(pace); }
  // Spins the event loop until `count` requests have arrived.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds{5});

 private:
  void serveBuffered(QTcpSocket* socket);
  void handle(QTcpSocket* socket, RecordedRequest request);
  void carryOut(QTcpSocket* socket, const RecordedRequest& request, const QList<QByteArray>& segments);
  ScriptedAnswer defaultAnswer(const RecordedRequest& request, const QList<QByteArray>& segments);

  QString token_;
  std::unique_ptr<QTcpServer> server_;
  std::map<QTcpSocket*, QByteArray> buffers_;
  BusModel bus_;
  QStringList serial_ports_{QStringLiteral("COM3"), QStringLiteral("COM5")};
  std::map<FakeRoute, std::deque<ScriptedAnswer>> scripted_;
  std::map<FakeRoute, ScriptedAnswer> always_;
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> on_request_;
  std::function<void(const RecordedRequest&)> on_answered_;
  std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
  Pace pace_;
};

// JSON problem body of a bus failure: type, title, detail.
QByteArray problemBody(const QString& type);
// The status the gateway gives a problem type.
int problemStatus(const QString& type);

}  // namespace zelk_client::testing
