#include "ipc/bridge.hpp"

namespace zelk_studio_lib::ipc {

IpcBridge::IpcBridge(std::shared_ptr<const Api> api, context::PageLabel& label, QObject* parent)
    : ChannelAnswers(parent), api_(std::move(api)), label_(&label) {
    // Queued: the label is assigned while the window-state map is locked, and
    // the waiting calls read that map.
    connect(&label, &context::PageLabel::assigned, this, [this] {
        auto calls = std::move(waiting_);
        waiting_.clear();
        for (const auto& call : calls) run(call);
    }, Qt::QueuedConnection);
}

QString IpcBridge::procedures() const { return QString::fromUtf8(procedure_map.data(), procedure_map.size()); }

void IpcBridge::invoke(int caller, int id, const QString& command, const QString& args_json) {
    if (!label_ || !label_->value()) {
        waiting_.push_back({caller, id, command, args_json});
        if (label_) label_->note_waiting();
        return;
    }
    run({caller, id, command, args_json});
}

void IpcBridge::run(const Call& call) {
    const int id = call.id;
    const QString& command = call.command;
    const QString& args_json = call.args_json;
    const auto args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
    // Answers may come from a pool thread, where their text is made too.
    auto reply = [send = reply_to(call.caller, id)](Answer answer) {
        nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
        if (answer) {
            envelope["ok"] = std::move(*answer);
        } else {
            envelope["error"] = answer.error();
        }
        // Texts from files may hold invalid UTF-8; they must not stop the answer.
        send(QString::fromStdString(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    };
    if (args.is_discarded()) {
        reply(std::unexpected(std::string("arguments are not JSON")));
        return;
    }
    api_->invoke(*label_->value(), command.toStdString(), args, std::move(reply));
}

}  // namespace zelk_studio_lib::ipc
