#pragma once

// The web-channel object through which one window's page calls the procedure
// set. Answers are asynchronous (a DFF file is read off the GUI thread), so a
// call carries an id and its answer comes back as the signal `answered`. A
// long answer (a form's JSON may be megabytes) comes in parts: `answered_part`
// for all but the last, one per turn of the GUI thread's event loop, so that
// no window waits while the channel carries it.
// A page prepared ahead of its window has no label yet: its calls wait until
// a window takes the page.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/ipc/api.hpp"

namespace zelk_studio_lib::ipc {

class IpcBridge : public QObject {
    Q_OBJECT
public:
    IpcBridge(std::shared_ptr<const Api> api, context::PageLabel& label, QObject* parent);

    // The procedure names with their argument names (a JSON text).
    Q_INVOKABLE QString procedures() const;

    // `args_json` is a JSON object with one member per named argument. The
    // answer is {"ok": value} or {"error": message}.
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);

signals:
    void answered_part(int id, const QString& part);
    void answered(int id, const QString& reply_json);

private:
    struct Call {
        int id;
        QString command;
        QString args_json;
    };
    void run(const Call& call);
    // Sends the answer from `from` on: one part, and the rest later.
    void send_answer(int id, const QString& text, qsizetype from);

    std::shared_ptr<const Api> api_;
    QPointer<context::PageLabel> label_;
    std::vector<Call> waiting_;
};

}  // namespace zelk_studio_lib::ipc
