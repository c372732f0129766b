#pragma once

// The web-channel object through which one window's page calls the procedure
// set. Answers are asynchronous (a DFF file is read off the GUI thread) and
// come back the channel's one bounded way (channel_answers.hpp).
// A page prepared ahead of its window has no label yet: its calls wait until
// a window takes the page.

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "channel_answers.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/ipc/api.hpp"

namespace zelk_studio_lib::ipc {

class IpcBridge : public context::ChannelAnswers {
    Q_OBJECT
public:
    IpcBridge(std::shared_ptr<const Api> api, context::PageLabel& label, QObject* parent);

    // The procedure names with their argument names (a JSON text).
    Q_INVOKABLE QString procedures() const;

    // `args_json` is a JSON object with one member per named argument. The
    // answer to call `id` of `caller` is {"ok": value} or {"error": message}.
    Q_INVOKABLE void invoke(int caller, int id, const QString& command, const QString& args_json);

private:
    struct Call {
        int caller;
        int id;
        QString command;
        QString args_json;
    };
    void run(const Call& call);

    std::shared_ptr<const Api> api_;
    QPointer<context::PageLabel> label_;
    std::vector<Call> waiting_;
};

}  // namespace zelk_studio_lib::ipc
