#include "ipc/bridge.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zelk_studio_lib::ipc {

IpcBridge::IpcBridge(std::shared_ptr<const Api> api, std::string label, QObject* parent)
    : QObject(parent), api_(std::move(api)), label_(std::move(label)) {}

QString IpcBridge::procedures() const { return QString::fromUtf8(procedure_map.data(), procedure_map.size()); }

void IpcBridge::invoke(int id, const QString& command, const QString& args_json) {
    const auto args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
    QPointer<IpcBridge> self(this);
    // Answers may come from a pool thread; they go back to the GUI thread, and
    // are dropped there if the window has gone meanwhile.
    auto reply = [self, id](Answer answer) {
        nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
        if (answer) {
            envelope["ok"] = std::move(*answer);
        } else {
            envelope["error"] = answer.error();
        }
        // Texts from files may hold invalid UTF-8; they must not stop the answer.
        const auto text = QString::fromStdString(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, text]() {
                if (self) {
                    emit self->answered(id, text);
                }
            },
            Qt::QueuedConnection);
    };
    if (args.is_discarded()) {
        reply(std::unexpected(std::string("arguments are not JSON")));
        return;
    }
    api_->invoke(label_, command.toStdString(), args, std::move(reply));
}

}  // namespace zelk_studio_lib::ipc
