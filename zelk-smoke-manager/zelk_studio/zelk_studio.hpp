#pragma once

// The desktop program link: starts `zelk-studio server start` as a child,
// learns the command server's and the API's addresses from its start line,
// keeps one command socket and turns requests into command lines. It runs on
// a worker of its own ("ZELK Studio"), started once by the controller.

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/dff_types.hpp"
#include "os/log.hpp"
#include "zelk/types.hpp"
#include "zelk/worker.hpp"
#include "zelk_client/async_mutex.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_client/timer_source.hpp"
#include "zelk_client/wake_signal.hpp"
#include "zelk_client/zelk_types.hpp"
#include "zelk_studio/instance_holder.hpp"
#include "zelk_studio/zelk_studio_messages.hpp"


class QTcpSocket;

namespace smoke_manager::zelk_studio {

inline constexpr auto startLineTimeout = std::chrono::seconds{5};
// A child that stops after a command was written must not hold the link.
inline constexpr auto replyTimeout = std::chrono::seconds{15};
inline constexpr auto pollInterval = std::chrono::milliseconds{250};
// How often an exit looks whether the bus worker has ended: a write to a
// unit it is making ends, or is written back, through a running child.
inline constexpr auto exitCheckInterval = std::chrono::milliseconds{20};
inline constexpr auto socketConnectTimeout = std::chrono::seconds{5};
// Each step of stopping a child (`server stop`, terminate, kill) waits this
// long for it to end.
inline constexpr auto childStopStepWait = std::chrono::seconds{2};
// A child that has run this long has settled: the failures before it no
// longer count as in a row.
inline constexpr auto childSettledTime = std::chrono::seconds{30};
// After this many failed children in a row (a start that failed, or a child
// given up before it settled) no child is started until the settled time has
// passed since the last failure, so a child that can never run does not
// loop.
inline constexpr int childFailureLimit = 3;
// A child that sends this many malformed replies in a row is given up.
inline constexpr int malformedReplyLimit = 3;
// How much of a malformed reply the log shows.
inline constexpr qsizetype malformedReplyShown = 120;

inline constexpr const char* noStartLineMessage = "Failed to get ZELK Studio CLI server socket address";
inline constexpr const char* noConnectionMessage = "Failed to connect to the ZELK Studio CLI server";
inline constexpr const char* patternMatchingMessage = "Pattern matching error";

// Every failure of the link carries where it was raised, for the stack text
// of `ZelkStudioError`.
class StudioError : public std::runtime_error {
 public:
  explicit StudioError(const std::string& message, std::source_location where = std::source_location::current());
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// A text or number that does not parse: a malformed start line.
class StudioFormatError : public StudioError {
  using StudioError::StudioError;
};

// `cli_server` does not split into host and port.
class StudioStateError : public StudioError {
  using StudioError::StudioError;
};

// A command got no usable reply: the socket closed, the time limit ran out
// or the reply was malformed. That command has failed; a child given up on
// the way is replaced at the next need.
class StudioCommandFailed : public StudioError {
  using StudioError::StudioError;
};

// Windows of a child that a restart replaced with a new one, or that ended
// with no child to follow it: they are gone.
struct ForgottenWindows {
  std::vector<DffId> dffs;
  bool cfg = false;
  bool modbusHelper = false;
  bool smokeConfigurator = false;
};

// zelk-studio could not be started; the windows it held are gone. The next
// need tries again.
class StudioStartFailed : public StudioError {
 public:
  StudioStartFailed(const std::string& message, ForgottenWindows forgotten,
                    std::source_location where = std::source_location::current())
      : StudioError(message, where), forgotten_(std::move(forgotten)) {}
  const ForgottenWindows& forgotten() const { return forgotten_; }

 private:
  ForgottenWindows forgotten_;
};

struct ZelkStudioSettings {
  // The folder that holds zelk-studio/zelk-studio; never the working
  // directory or PATH.
  QString programFolder;
  // The child's standard error goes to a file here.
  QString logDirectory;
  // Read at each window-opening line; none: the registry's BetaAllowed.
  std::function<bool()> betaAllowed;
  std::chrono::milliseconds replyTimeout = zelk_studio::replyTimeout;
  std::chrono::milliseconds startLineTimeout = zelk_studio::startLineTimeout;
  std::chrono::milliseconds stopStepWait = childStopStepWait;
  std::chrono::milliseconds settledTime = childSettledTime;

  QString programPath() const;
  // The app's own: zelk-studio beside the program, the app's log folder.
  static ZelkStudioSettings forApp();
};

struct ServerInfo {
  QString authToken;
  QString socketAddr;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// The command-line words of a connection.
QStringList getConnectionArgs(const zelk_client::ZelkConnectionConfig& connection);

// True for a text that may stand inside a quoted word of a command line: no
// double quote, which the server's splitting cannot escape, and no control
// character, which would end the line or hide in it.
bool isSafeCommandText(const QString& text);

// The host of a start-line address is on this machine: 127.0.0.0/8,
// localhost or [::1].
bool isLoopbackHost(const QString& host);

class ChildErrorLog;
struct ChildProcess;

class ZelkStudioConnection {
 public:
  // Called after every start that brought a child, with the windows that
  // a different server record made forget (none when it is the same).
  using Listener = std::function<void(const ServerInfo&, const ForgottenWindows&)>;
  // Called when the link gives up its child, with the cause and the windows
  // that went with it.
  using LostListener = std::function<void(const QString& cause, const ForgottenWindows&)>;

  struct Context {
    ZelkStudioSettings settings;
    zelk_client::Lifetime& lifetime;
    zelk_client::TimerSource& timers;
    std::shared_ptr<Logger> logger;
  };

  // A link without a child yet: the first need starts one.
  explicit ZelkStudioConnection(Context context);
  // A link whose child has started; raises StudioStartFailed when it cannot.
  static QCoro::Task<std::unique_ptr<ZelkStudioConnection>> connect(Context context);
  ~ZelkStudioConnection();
  ZelkStudioConnection(const ZelkStudioConnection&) = delete;
  ZelkStudioConnection& operator=(const ZelkStudioConnection&) = delete;

  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  void addLostListener(LostListener listener) { lostListeners_.push_back(std::move(listener)); }
  const ServerInfo& serverInfo() const { return _serverInfo; }
  // The exit code of the last started child once it has ended (-1: it
  // crashed); none while it runs.
  std::optional<int> childExitCode() const;

  // Whether a command socket is held; without one the next need starts
  // zelk-studio again.
  bool connected() const { return _socket != nullptr; }
  // Starts zelk-studio when no socket is held; raises StudioStartFailed
  // when it cannot.
  QCoro::Task<void> ensureConnected();
  // Drops every window held (their child is gone) and names them.
  ForgottenWindows forgetWindows();

  // A line that needs a child: without one (or with one that can no longer
  // be written to) a fresh one is started first.
  QCoro::Task<QString> _sendCommand(QString command, bool allowUnreleased = false, bool response = true);
  // Starts nothing: without a child it fails at once.
  QCoro::Task<std::set<QString>> listWindows();
  // None when the window opened.
  QCoro::Task<std::optional<DffError>> openDff(bool allowUnreleased,
                                                          zelk_client::ZelkConnectionConfig connection, QString path,
                                                          DffId dffId,
                                                          zelk_studio_messages::DffTarget target);
  // These three give whether a window is held afterwards.
  QCoro::Task<bool> uploadCfg(bool allowUnreleased, QString path, zelk_client::ZelkConnectionConfig connection,
                              zelk_studio_messages::CfgTarget target);
  // A window held is kept only for the same address; one of another is
  // asked to close, and no second opens beside it.
  QCoro::Task<bool> openSmokeConfigurator(bool allowUnreleased,
                                          std::optional<zelk_client::NetworkConnectionConfig> connection);
  // Asks the configurator window to close when it was opened with
  // `connection`; whether it asked. The window stays held until the poll no
  // longer lists it: its page may refuse.
  QCoro::Task<bool> closeSmokeConfigurator(zelk_client::NetworkConnectionConfig connection);
  QCoro::Task<bool> openModbusHelper(bool allowUnreleased);
  QCoro::Task<void> closeDff(DffId dffId);
  QCoro::Task<void> closeWindow(QString windowId);
  QCoro::Task<void> closeModbusHelper();
  QCoro::Task<void> close();

  // The poll's bookkeeping (the worker reads it).
  const std::unordered_map<DffId, QString>& dffWindows() const { return _dffWindows; }
  // Removes the entries whose window id is not listed; gives the DFF ids left.
  std::set<DffId> getOpenDffs(const std::set<QString>& listed);
  const std::optional<QString>& smokeConfiguratorWindowId() const { return _smokeConfiguratorWindowId; }
  const std::optional<QString>& modbusHelperWindowId() const { return _modbusHelperWindowId; }
  const std::optional<QString>& cfgWindowId() const { return _cfgWindowId; }
  void clearSmokeConfiguratorWindowId() { _smokeConfiguratorWindowId.reset(); }
  void clearModbusHelperWindowId() { _modbusHelperWindowId.reset(); }
  void clearCfgWindowId() { _cfgWindowId.reset(); }

  struct Connected;
  // One reply line as it came: its text when it is valid UTF-8.
  struct ReplyLine {
    QByteArray bytes;
    std::optional<QString> text;
  };
  // Whether a reply has the form its command expects.
  using ReplyCheck = std::function<bool(const QString&)>;

 private:
  // What a command does when no child answers it: a window that is asked
  // for starts one; a poll or a close does not.
  enum class WhenLost { start, fail };

  QCoro::Task<QString> sendLine(QString command, bool allowUnreleased, bool response, WhenLost whenLost,
                                ReplyCheck check = {});
  QCoro::Task<Connected> _connect();
  QCoro::Task<QTcpSocket*> openSocket(const std::shared_ptr<ChildProcess>& child, QString host, quint16 port);
  void subscribe();
  void cancelSubscription();
  void dropSocket();
  bool writeLine(const QByteArray& line);
  QCoro::Task<void> restart();
  QCoro::Task<QString> awaitReply(const QString& command, const ReplyCheck& check);
  QCoro::Task<void> malformedReply(const QString& command, const QByteArray& bytes);
  void onReplyLine(QTcpSocket* socket, ReplyLine line);
  // What giving up a child leaves: its socket, why, and its windows.
  struct Released {
    QTcpSocket* socket = nullptr;
    QString cause;
    ForgottenWindows forgotten;
  };
  // Gives up the child of the socket held: its windows are forgotten and
  // the socket is handed back to the caller, who tells the listeners.
  Released release(const QString& cause);
  void notifyLost(const Released& released);
  // Gives it up; it is stopped later, before the next start.
  void giveUp(const QString& cause);
  // Gives it up and stops it now, `server stop` first.
  QCoro::Task<void> giveUpAndStop(const QString& cause);
  // `server stop` on `socket` (when given), then terminate, then kill, each
  // followed by a short wait for the child's end.
  QCoro::Task<void> stopChild(std::shared_ptr<ChildProcess> child, QTcpSocket* socket);
  QCoro::Task<bool> waitForEnd(const std::shared_ptr<ChildProcess>& child, std::chrono::milliseconds limit);
  void countFailure(const QString& cause);
  // The holder of the single-instance socket when it is not `child`: the
  // start was handed over to an instance that this app did not start.
  std::optional<InstanceHolder> foreignHolder(const ChildProcess& child) const;
  // Why no child is started while a holder that did not answer still holds
  // the socket, or none.
  std::optional<QString> holderRefusal();
  // Why no child may be started now, or none.
  std::optional<QString> startRefusal() const;
  void adopt(std::shared_ptr<ChildProcess> child);
  QCoro::Task<void> closeAll();
  // Asks the configurator window held to close, whatever its address.
  QCoro::Task<void> closeHeldSmokeConfigurator();
  // A label is a decimal number; anything else is an error text.
  std::optional<QString> labelFrom(const QString& command, const QString& reply) const;

  Context context_;
  zelk_client::AsyncMutex _mutex;
  QTcpSocket* _socket = nullptr;
  std::vector<QMetaObject::Connection> _responseSubscription;
  std::optional<QString> _modbusHelperWindowId;
  std::optional<QString> _smokeConfiguratorWindowId;
  // The address that the held configurator window was opened with.
  std::optional<zelk_client::NetworkConnectionConfig> _smokeConfiguratorConnection;
  std::optional<QString> _cfgWindowId;
  std::unordered_map<DffId, QString> _dffWindows;
  std::optional<ReplyLine> _lastResponse;
  zelk_client::WakeSignal _gotResponse;
  zelk_client::WakeSignal childEnded_;
  bool awaitingReply_ = false;
  ServerInfo _serverInfo;
  // The last child started, while the link needs to know it: to stop it
  // before the next one starts.
  std::shared_ptr<ChildProcess> child_;
  std::shared_ptr<ChildErrorLog> errorLog_;
  int malformedInARow_ = 0;
  int failuresInARow_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastFailureAt_;
  // When the last child that started did so, until a failure counts it.
  std::optional<std::chrono::steady_clock::time_point> lastStartedAt_;
  QString lastFailureCause_;
  // The command server held is that of an instance the app did not start:
  // it is used, never stopped.
  std::optional<InstanceHolder> foreign_;
  // An instance the app did not start that took a start over without a
  // usable answer, or stopped answering, and since when.
  std::optional<InstanceHolder> unanswering_;
  std::chrono::steady_clock::time_point unansweringSince_;
  std::vector<Listener> listeners_;
  std::vector<LostListener> lostListeners_;
};

// The worker's entry: the controller's side of the channel is `controller`.
QCoro::Task<void> runZelkStudio(ZelkStudioSettings settings, zelk_studio_messages::ZelkStudioChannelEnd controller);

// Starts the worker "ZELK Studio"; `controller` is the link's side of the
// channel to the controller.
WorkerHandle startZelkStudio(ZelkStudioSettings settings,
                                     zelk_studio_messages::ZelkStudioChannelEnd controller);

}  // namespace smoke_manager::zelk_studio
