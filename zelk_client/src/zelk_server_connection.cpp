/*
 * Runs the HTTP exchanges with the ZELK server, one at a time behind a mutex. Each reply is kept
 * in a set while it is awaited, so that disconnecting or the end of the lifetime can abort it and
 * wake the waiting coroutine. Connection failures come back as logged text, whereas an HTTP error
 * status is still an answer for the caller to judge. The object must be owned by a shared pointer,
 * because an exchange holds on to it until it is done.
 */
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include "zelk_client/zelk.hpp"

namespace zelk_client {

namespace {

// Absent headers print as null and an empty list as {}, so the log tells them apart.
QString describeHeaders(const std::optional<Headers>& headers) {
  if (!headers) return QStringLiteral("null");
  QStringList parts;
  for (const auto& [name, value] : *headers) parts << name + QStringLiteral(": ") + value;
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

// Returns the first match. An absent header and one with an empty value both give an empty array.
QByteArray HttpAnswer::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

std::shared_ptr<ZelkServerConnection> ZelkServerConnection::create(QString address, QString auth_token,
                                                                   std::shared_ptr<Logger> logger, Lifetime& lifetime,
                                                                   std::chrono::milliseconds transfer_timeout) {
  return std::shared_ptr<ZelkServerConnection>(
      new ZelkServerConnection(std::move(address), std::move(auth_token), std::move(logger), lifetime, transfer_timeout));
}

ZelkServerConnection::ZelkServerConnection(QString address, QString auth_token, std::shared_ptr<Logger> logger,
                                           Lifetime& lifetime, std::chrono::milliseconds transfer_timeout)
    : address_(std::move(address)),
      auth_token_(std::move(auth_token)),
      logger_(std::move(logger)),
      lifetime_(lifetime),
      transfer_timeout_(transfer_timeout),
      http_(std::make_unique<QNetworkAccessManager>()),
      mutex_(lifetime),
      hook_(lifetime, [this] { abortAll(); }) {
  // The token goes to the loopback API only, never through a proxy.
  http_->setProxy(QNetworkProxy::NoProxy);
}

ZelkServerConnection::~ZelkServerConnection() = default;

void ZelkServerConnection::abortAll() {
  // Aborting finishes each reply, which resumes the exchange waiting on it.
  auto replies = open_replies_;
  // The loop runs over a copy, since a resumed exchange erases its reply from open_replies_ and
  // would invalidate the iterator.
  for (QNetworkReply* reply : replies) reply->abort();
}

// The flag is set before aborting, so an exchange that gets the mutex next sees it and fails
// without sending anything.
void ZelkServerConnection::disconnect() {
  closed_ = true;
  abortAll();
}

QCoro::Task<std::expected<HttpAnswer, QString>> ZelkServerConnection::fetch(QString path, RequestOptions options) {
  // Keeps the connection alive across the suspensions below, even if the caller lets go of it.
  auto self = shared_from_this();
  // Held until the coroutine returns, so requests go out one after another.
  auto lock = co_await mutex_.lock();
  // Logs the request along with the failure. The Authorization header is added to the request
  // only, not to options.headers, so the token added below is not part of this text.
  auto fail = [&](const QString& failure) {
    logger_->error(QStringLiteral("Exception while communicating with ZELK Server: ") + failure +
                   QStringLiteral("\n Path: ") + path + QStringLiteral(", Method: ") + options.method +
                   QStringLiteral(", Headers: ") + describeHeaders(options.headers) + QStringLiteral(", Body: ") +
                   options.body.value_or(QStringLiteral("null")));
    return std::unexpected(failure);
  };
  // Checked after the lock, because disconnect may have been called while this exchange was
  // waiting for it.
  if (closed_) co_return fail(QStringLiteral("the HTTP client is closed"));

  // The path is already encoded; it is taken as it is.
  QUrl url = QUrl::fromEncoded(QByteArrayLiteral("http://") + address_.toUtf8() + '/' + path.toUtf8(), QUrl::StrictMode);
  if (!url.isValid()) co_return fail(QStringLiteral("invalid URL: ") + url.errorString());
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(transfer_timeout_.count()));
  request.setRawHeader("Authorization", "Bearer " + auth_token_.toUtf8());
  if (options.headers) {
    // These come after the Authorization header, and setRawHeader replaces, so a header of the
    // same name in the options wins.
    for (const auto& [name, value] : *options.headers) request.setRawHeader(name.toUtf8(), value.toUtf8());
  }
  QNetworkReply* reply = options.body ? http_->sendCustomRequest(request, options.method.toLatin1(), options.body->toUtf8())
                                      : http_->sendCustomRequest(request, options.method.toLatin1());
  // Registered before the wait, or abortAll could not find the reply.
  open_replies_.insert(reply);
  co_await reply;
  open_replies_.erase(reply);
  // Frees the reply on every way out from here, including the throw below. Deletion is left to the
  // event loop because the reply may still be emitting the signal that resumed this coroutine.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  lifetime_.throwIfEnded();

  // The status is invalid when no HTTP response arrived. A 404 has a status and Qt error 203, so
  // it is returned as an answer; an aborted reply has error 5 and fails even if its status had
  // already come in.
  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Errors below 200 are of the connection (refused, reset, timed out);
  // those above are HTTP statuses, whose answer is returned.
  if (!status.isValid() || (reply->error() != QNetworkReply::NoError && reply->error() < 200)) {
    co_return fail(reply->errorString());
  }
  HttpAnswer answer;
  answer.status = status.toInt();
  for (const auto& pair : reply->rawHeaderPairs()) answer.headers.append(pair);
  answer.body = reply->readAll();
  co_return answer;
}

// Every failure, from the connection to the JSON, becomes zelkServerError. One entry that is not a
// string rejects the whole list, while an empty array is a valid answer.
QCoro::Task<std::expected<QStringList, ZelkServerError>> ZelkServerConnection::getSerialPorts() {
  auto answer = co_await fetch(QStringLiteral("serial"));
  if (!answer) co_return std::unexpected(ZelkServerError::zelkServerError);
  QJsonParseError error;
  QJsonDocument document = QJsonDocument::fromJson(answer->body, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    co_return std::unexpected(ZelkServerError::zelkServerError);
  }
  QStringList ports;
  for (const QJsonValue& item : document.array()) {
    if (!item.isString()) co_return std::unexpected(ZelkServerError::zelkServerError);
    ports << item.toString();
  }
  co_return ports;
}

}  // namespace zelk_client
