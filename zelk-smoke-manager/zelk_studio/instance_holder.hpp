// The zelk-studio that holds this user's single-instance socket. A
// `server start` started while one holds it hands its command line over to
// that instance and ends, so the command server that then answers is that
// instance's, not the child's; and a holder that does not answer keeps the
// start from ever printing its line.
#pragma once

#include <QString>

#include <optional>

namespace smoke_manager::zelk_studio {

struct InstanceHolder {
  QString socketPath;
  qint64 pid = 0;
  friend bool operator==(const InstanceHolder&, const InstanceHolder&) = default;
};

// Where zelk-studio keeps the socket, by its own rule: the runtime folder
// when it is a private folder of this user's, else a folder in the user's
// cache folder. Empty when neither can be named.
QString singleInstanceSocketPath();

// The process that listens on the socket now, or none. It only connects and
// reads the listener's credentials; the holder sees a connection that closed
// without a request, which it drops without a word.
std::optional<InstanceHolder> findInstanceHolder();

// The user's words for a holder that this app did not start: "another
// zelk-studio ... holds the single-instance socket ...", and the instance
// alone: "another zelk-studio ... (process N, socket P)".
QString foreignHolderText(const InstanceHolder& holder);
QString foreignInstanceText(const InstanceHolder& holder);

}  // namespace smoke_manager::zelk_studio
