/*
 * Asks a page over the web engine's debugging protocol whether a boolean expression holds, again
 * and again until one says yes. Each round fetches the target list over HTTP, then opens a fresh
 * WebSocket to each page and waits for the reply that carries its request's id. All waiting runs
 * nested event loops, so the calls look blocking while Qt keeps delivering network events on the
 * same thread.
 */
#include "support/devtools.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

namespace zelk_studio_test {
namespace {

constexpr int step_limit_ms = 10000;

// Runs the event loop until `done` is emitted or the step's time is up.
template <typename Sender, typename Signal>
void wait_for(Sender* sender, Signal done) {
    QEventLoop loop;
    QObject::connect(sender, done, &loop, &QEventLoop::quit);
    QTimer::singleShot(step_limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int DevTools::free_port() {
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes on return, which frees the port for the
    // caller. 0 means failure.
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

std::optional<bool> DevTools::evaluate(const QString& socket_url, const QString& expression) {
    QWebSocket socket;
    socket.open(QUrl(socket_url));
    wait_for(&socket, &QWebSocket::connected);
    if (socket.state() != QAbstractSocket::ConnectedState) return std::nullopt;
    const int id = next_id_++;
    const QJsonObject request{
        {"id", id},
        {"method", "Runtime.evaluate"},
        {"params", QJsonObject{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
    std::optional<bool> value;
    bool answered = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Protocol events carry no id and read as 0, which matches no request since ids start at
        // 1.
        if (message.value("id").toInt() != id) return;
        answered = true;
        const QJsonValue result = message.value("result").toObject().value("result").toObject().value("value");
        // An error or a non-boolean result still counts as answered, but leaves the value empty.
        if (result.isBool()) value = result.toBool();
    });
    socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    QElapsedTimer timer;
    timer.start();
    // Any message ends the inner loop, so an unrelated event only leads to another pass.
    while (!answered && timer.elapsed() < step_limit_ms && socket.state() == QAbstractSocket::ConnectedState) {
        QEventLoop loop;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(step_limit_ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    socket.close();
    return value;
}

bool DevTools::until_true(const QString& expression, std::chrono::milliseconds limit) {
    QNetworkAccessManager network;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit.count()) {
        QNetworkReply* reply =
            network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/json/list").arg(port_))));
        wait_for(reply, &QNetworkReply::finished);
        // A refused connection, as while the run is still starting, gives an empty array and so
        // just another round.
        const QJsonArray targets = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        for (const auto& entry : targets) {
            const QJsonObject target = entry.toObject();
            if (target.value("type").toString() != "page") continue;
            // An empty optional does not equal true, so a failed evaluation is retried just like a
            // false one.
            if (evaluate(target.value("webSocketDebuggerUrl").toString(), expression) == true) return true;
        }
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return false;
}

}  // namespace zelk_studio_test
