#include "ipc/bridge.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zelk_studio_lib::ipc {

namespace {

// The channel carries some megabytes a second on the GUI thread: a part
// takes a small fraction of a second.
constexpr qsizetype answer_part_length = 256 * 1024;

}  // namespace

IpcBridge::IpcBridge(std::shared_ptr<const Api> api, context::PageLabel& label, QObject* parent)
    : QObject(parent), api_(std::move(api)), label_(&label) {
    // Queued: the label is assigned while the window-state map is locked, and
    // the waiting calls read that map.
    connect(&label, &context::PageLabel::assigned, this, [this] {
        auto calls = std::move(waiting_);
        waiting_.clear();
        for (const auto& call : calls) run(call);
    }, Qt::QueuedConnection);
}

QString IpcBridge::procedures() const { return QString::fromUtf8(procedure_map.data(), procedure_map.size()); }

void IpcBridge::invoke(int id, const QString& command, const QString& args_json) {
    if (!label_ || !label_->value()) {
        waiting_.push_back({id, command, args_json});
        if (label_) label_->note_waiting();
        return;
    }
    run({id, command, args_json});
}

void IpcBridge::send_answer(int id, const QString& text, qsizetype from) {
    if (text.size() - from <= answer_part_length) {
        emit answered(id, from == 0 ? text : text.mid(from));
        return;
    }
    qsizetype end = from + answer_part_length;
    // A character of two code units stays in one part.
    if (text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    emit answered_part(id, text.mid(from, end - from));
    QMetaObject::invokeMethod(
        this, [this, id, text, end] { send_answer(id, text, end); }, Qt::QueuedConnection);
}

void IpcBridge::run(const Call& call) {
    const int id = call.id;
    const QString& command = call.command;
    const QString& args_json = call.args_json;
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
                    self->send_answer(id, text, 0);
                }
            },
            Qt::QueuedConnection);
    };
    if (args.is_discarded()) {
        reply(std::unexpected(std::string("arguments are not JSON")));
        return;
    }
    api_->invoke(*label_->value(), command.toStdString(), args, std::move(reply));
}

}  // namespace zelk_studio_lib::ipc
