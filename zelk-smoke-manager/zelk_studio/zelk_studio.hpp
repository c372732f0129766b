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
#include "zelk_studio/zelk_studio_messages.hpp"


class QTcpSocket;

namespace smoke_manager::zelk_studio {

inline constexpr auto startLineTimeout = std::chrono::seconds{5};
// A child that stops after a command was written must not hold the link.
inline constexpr auto replyTimeout = std::chrono::seconds{15};
inline constexpr auto pollInterval = std::chrono::milliseconds{250};
inline constexpr auto socketConnectTimeout = std::chrono::seconds{5};

inline constexpr const char* noStartLineMessage = "Failed to get ZELK Studio CLI server socket address";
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

// A command got no reply: the socket closed or the time limit ran out. The
// socket is dropped, so the next command starts zelk-studio again.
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

// zelk-studio could not be started again after its link was lost; the
// windows it held are gone. The next command tries again.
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

class ZelkStudioConnection {
 public:
  // Called after every restart that started a child, with the windows that
  // a different server record made forget (none when it is the same).
  using Listener = std::function<void(const ServerInfo&, const ForgottenWindows&)>;
  // An error on the reply stream (a malformed byte) is the worker's.
  using StreamErrorHandler = std::function<void(const QString&)>;

  struct Context {
    ZelkStudioSettings settings;
    zelk_client::Lifetime& lifetime;
    zelk_client::TimerSource& timers;
    StreamErrorHandler onStreamError;
    std::shared_ptr<Logger> logger;
  };

  static QCoro::Task<std::unique_ptr<ZelkStudioConnection>> connect(Context context);
  ~ZelkStudioConnection();
  ZelkStudioConnection(const ZelkStudioConnection&) = delete;
  ZelkStudioConnection& operator=(const ZelkStudioConnection&) = delete;

  void addListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  const ServerInfo& serverInfo() const { return _serverInfo; }
  // The exit code of the last started child once it has ended (-1: it
  // crashed); none while it runs.
  std::optional<int> childExitCode() const { return childExitCode_ ? *childExitCode_ : std::nullopt; }

  // Whether a command socket is held; without one the next command starts
  // zelk-studio again.
  bool connected() const { return _socket != nullptr; }
  // Starts zelk-studio again when no socket is held; raises
  // StudioStartFailed when it cannot.
  QCoro::Task<void> ensureConnected();
  // Drops every window held (their child is gone) and names them.
  ForgottenWindows forgetWindows();

  QCoro::Task<QString> _sendCommand(QString command, bool allowUnreleased = false, bool response = true);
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
  // closed first.
  QCoro::Task<bool> openSmokeConfigurator(bool allowUnreleased,
                                          std::optional<zelk_client::NetworkConnectionConfig> connection);
  // Closes the configurator window when it was opened with `connection`;
  // whether it did.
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

 private:
  explicit ZelkStudioConnection(Context context);

  static QCoro::Task<Connected> _connect(const Context& context);
  void _create(Connected connected);
  void subscribe();
  void cancelSubscription();
  void dropSocket();
  bool writeLine(const QByteArray& line);
  QCoro::Task<void> restart();
  QCoro::Task<QString> awaitReply(const QString& command);
  void onReplyLine(QTcpSocket* socket, const QString& line);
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
  std::optional<QString> _lastResponse;
  zelk_client::WakeSignal _gotResponse;
  bool awaitingReply_ = false;
  bool socketClosed_ = false;
  ServerInfo _serverInfo;
  std::shared_ptr<std::optional<int>> childExitCode_;
  std::vector<Listener> listeners_;
};

// The worker's entry: the controller's side of the channel is `controller`.
QCoro::Task<void> runZelkStudio(ZelkStudioSettings settings, zelk_studio_messages::ZelkStudioChannelEnd controller);

// Starts the worker "ZELK Studio"; `controller` is the link's side of the
// channel to the controller.
WorkerHandle startZelkStudio(ZelkStudioSettings settings,
                                     zelk_studio_messages::ZelkStudioChannelEnd controller);

}  // namespace smoke_manager::zelk_studio
