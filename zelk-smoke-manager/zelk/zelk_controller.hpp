// The one place where the screens meet the workers: it starts the desktop
// program link once and a loop worker for every connection, turns the
// user's actions into requests, and the workers' answers into changes of the
// state objects.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "os/clock.hpp"
#include "os/log.hpp"
#include "state_management/central_unit_zelk_addr_scan_order_state.hpp"
#include "state_management/connection_form_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_server_state.hpp"
#include "state_management/zelk_state.hpp"
#include "zelk/closing_write.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_studio/zelk_studio_messages.hpp"

namespace smoke_manager {

namespace zelk_studio {
struct ZelkStudioSettings;
}

// Where the controller shows errors: the screens' error dialog.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void showErrorDialog(const QString& title, const QString& error, const QString& stackTrace) = 0;
};

// A connect that gets no API connection within this long fails.
inline constexpr auto api_connection_limit = std::chrono::seconds{10};
// A start that only the serial-port poll needs is asked for again at most
// this often after one failed, so that a zelk-studio that cannot run is not
// started every second.
inline constexpr auto background_start_retry = std::chrono::seconds{10};
inline constexpr auto function_test_poll_interval = std::chrono::seconds{10};
// A test whose bit cannot be read is ended this long after its start.
inline constexpr auto function_test_limit = std::chrono::seconds{220};
// Readings from the first second of a test are not used.
inline constexpr auto function_test_settling = std::chrono::seconds{1};

class ZelkController : public QObject {
  Q_OBJECT

 public:
  // How the workers are started; tests put scripted workers in.
  struct Workers {
    // Starts the link worker with its side of the channel.
    std::function<void(zelk_studio_messages::ZelkStudioChannelEnd)> startStudio;
    // Starts a loop worker with its start argument.
    std::function<void(zelk_loop_messages::ZelkLoopConfig)> startLoop;
  };
  // The app's own: the link worker "ZELK Studio" with these settings, and a
  // loop worker "ZELK Loop" for each connection.
  static Workers standardWorkers(zelk_studio::ZelkStudioSettings settings);

  struct Context {
    ZelkState& state;
    SettingsState& settings;
    ConnectionFormState& form;
    std::shared_ptr<Logger> logger;
    ErrorReporter& dialogs;
    zelk_server_state::ZelkServerState& serverState;
    CentralUnitZelkAddrScanOrderState& scanOrder;
    // The GUI thread's lifetime, for the API connections made here.
    zelk_client::Lifetime& lifetime;
    Workers workers;
    std::function<std::expected<QString, QString>()> logDirectory = getLogDir;
    std::chrono::milliseconds apiConnectionLimit = api_connection_limit;
  };

  using ModifyAddressResult = std::optional<ZelkCommunicationError>;
  using ModuleExistsResult = std::variant<ZelkCommunicationError, bool>;

  explicit ZelkController(Context context, QObject* parent = nullptr);
  ~ZelkController() override;

  // --- connection
  void netConnect(const QString& ipAddress, int port);
  void serialConnect(const QString& serialPort, int baudrate);
  void disconnect();
  // Ends the workers: the bus worker first, which finishes a write to a
  // unit before it lets go of the bus, then the link, which stops
  // zelk-studio once the bus worker has ended. Gives the write the close
  // waits for, which the window shows and may end sooner; none when no
  // write is under way.
  std::unique_ptr<ClosingWrite> dispose();
  void readCentralUnitInfo();
  void refreshCentralUnitFields();
  void refreshSearchResultData(const SearchResultId& id);
  // False while it is held off: a device window is open.
  bool onIdle();

  // --- search and sequential addressing
  void startSearch(int startGroup, int startStation, int endGroup, int endStation);
  void stopSearch();
  void startSeqAddr(GroupStation first);
  void setSeqAddrAddress(GroupStation address);
  void stopSeqAddr();

  // --- module commands
  void identify(const SearchResultId& id);
  void stopIdentifying();
  void stopReversedIdentifying(const SearchResultId& id);
  void runFunctionTest(const SearchResultId& id);
  void resetSmokeDetector(const SearchResultId& id);
  void resetAllDetectors();
  void setAllWatchdogs(int seconds);
  void clearSetWatchdogState();
  void startGlobalFunctionTest();

  // --- central unit, addresses, CFG
  void changeIpAddress(const QString& newIpAddress);
  // `done` runs with the answer (none: the address was changed) unless
  // `context` has gone by then.
  void modifyResultAddress(const SearchResultId& id, std::optional<int> newGroup, std::optional<int> newStation,
                           QObject* context, std::function<void(ModifyAddressResult)> done);
  void moduleExists(const ModuleIdentifier& module, QObject* context, std::function<void(ModuleExistsResult)> done);
  void uploadCfg(const QString& path, const zelk_loop_messages::CfgTarget& target);

  // --- desktop-program windows
  void openSmokeConfigurator();
  void openModbusHelper();
  void openSearchResultDff(const SearchResultId& id);
  void openCentralUnitDff();
  void closeSearchResultDff(const SearchResultId& id);
  void closeCentralUnitDff();
  void closeDffs();
  std::function<void()> closeDffsCallback() {
    return [this] { closeDffs(); };
  }
  std::function<void()> stopIdentifyingCallback() {
    return [this] { stopIdentifying(); };
  }

  // --- columns and status bits
  void setParameterField(ParameterField field, bool shown);
  void setStatusBitMode(StatusBitMode mode);

  // For tests and the start-up: whether a loop worker takes requests.
  bool hasLoopWorker() const { return _loopSendPort.has_value(); }

 private:
  struct Pending {
    QPointer<QObject> context;
    bool guarded = false;
    std::variant<std::function<void(ModifyAddressResult)>, std::function<void(ModuleExistsResult)>> done;
  };

  void _connect(const zelk_client::ZelkConnectionConfig& config);
  QCoro::Task<void> _startZelkLoop(zelk_client::ZelkConnectionConfig config, std::uint64_t attempt);
  // Who needs a zelk-studio that does not run: a user's action or the
  // bus, whose failure is shown in a dialog, or only the serial-port poll.
  enum class StartNeed { shown, background };
  // Asks the link for a fresh zelk-studio unless one runs or is starting;
  // whether one may come.
  bool needStudio(StartNeed need);
  // A connect waiting for the API ends in the error status.
  void failWaitingConnect();
  void _handleZelkLoopMessage(const zelk_loop_messages::ZelkLoopReply& message);
  void _handleZelkStudioMessage(const zelk_studio_messages::ZelkStudioMessage& message);
  void _handleClosedDff(const DffId& id);
  void followNewIpAddress(const QString& address);
  // The address the configurator is given now: the connection's, for the
  // smoke-control central unit over the network.
  std::optional<zelk_client::NetworkConnectionConfig> configuratorNetwork() const;
  void reportInternalError(const zelk_client::InternalError& error);
  void sendToLoop(zelk_loop_messages::ZelkLoopRequest request, const char* operation);
  void sendToStudio(zelk_studio_messages::ZelkStudioRequest request);
  void completePendingWithDisconnected();
  // The operation writing to a unit now, as the closing window names it.
  std::optional<ClosingWrite::Kind> writeInProgress() const;
  // The central unit as a closing write's report names it.
  QString centralUnitName() const;
  // What a write sequence's last word left unfinished goes to the state, in
  // the words the closing window would say.
  void noteSequenceEnd(const zelk_loop_messages::ZelkLoopResponse& response);
  void _clearSearchState();
  void _openDff(const DffTarget& target);
  void _functionTestTimeout();

  // Routing of the loop worker's answers, one overload per response.
  void handle(const zelk_loop_messages::ZelkLoopError& response);
  void handle(const zelk_loop_messages::DisconnectedResponse& response);
  void handle(const zelk_loop_messages::FinishedSearchingResponse& response);
  void handle(const zelk_loop_messages::SearchResultFoundResponse& response);
  void handle(const zelk_loop_messages::SearchResultNotFoundResponse& response);
  void handle(const zelk_loop_messages::EnquiryResponse& response);
  void handle(const zelk_loop_messages::ReadParameterFieldResponse& response);
  void handle(const zelk_loop_messages::StatusBitUpdateResponse& response);
  void handle(const zelk_loop_messages::SeqAddrSearchResponse& response);
  void handle(const zelk_loop_messages::ModuleAddressedResponse& response);
  void handle(const zelk_loop_messages::SeqAddrFinishedResponse& response);
  void handle(const zelk_loop_messages::SeqAddrWaitingResponse& response);
  void handle(const zelk_loop_messages::ModifyAddressResponse& response);
  void handle(const zelk_loop_messages::ModuleExistsResponse& response);
  void handle(const zelk_loop_messages::StoppedIdentifyingResponse& response);
  void handle(const zelk_loop_messages::FailedFunctionTestResponse& response);
  void handle(const zelk_loop_messages::FunctionTestStatusFinishedResponse& response);
  void handle(const zelk_loop_messages::FinishedStartingGlobalFunctionTestResponse& response);
  void handle(const zelk_loop_messages::ResetDetectorsProgressResponse& response);
  void handle(const zelk_loop_messages::FinishedResettingDetectorsResponse& response);
  void handle(const zelk_loop_messages::WatchdogSetResponse& response);
  void handle(const zelk_loop_messages::SetWatchdogProgressResponse& response);
  void handle(const zelk_loop_messages::SetWatchdogFailedResponse& response);
  void handle(const zelk_loop_messages::SetWatchdogFinishedResponse& response);
  void handle(const zelk_loop_messages::CentralUnitInfoResponse& response);
  void handle(const zelk_loop_messages::CentralUnitStatusResponse& response);
  void handle(const zelk_loop_messages::Nq8ConfigUpdateResponse& response);
  void handle(const zelk_loop_messages::ChangeIpAddressFinishedResponse& response);
  void handle(const zelk_loop_messages::ChangeIpAddressFailedResponse& response);
  void handle(const zelk_loop_messages::UploadCfgFinishedResponse& response);
  void handle(const zelk_loop_messages::DffErrorResponse& response);
  void handle(const zelk_loop_messages::DffClosedResponse& response);
  void handle(const zelk_loop_messages::CloseAllDffsFinishedResponse& response);

  // Routines of the routing.
  void _sendStatusBitUpdatingRequest(bool update = false);
  void _handleStatusChange(const std::map<StatusBit, StatusBitValue>& bits);
  void _handleFunctionTest(const SearchResultId& id, const std::map<PrimaryStatusBit, StatusBitValue>& bits);

  ZelkState& state_;
  SettingsState& settings_;
  ConnectionFormState& form_;
  zelk_server_state::ZelkServerState& serverState_;
  std::optional<zelk_client::ZelkConnectionConfig> _connectionConfig;
  CentralUnitZelkAddrScanOrderState& scanOrder_;
  zelk_loop_messages::ZelkLoopReplyPort _loopReceivePort;
  std::optional<zelk_loop_messages::ZelkLoopRequestPort> _loopSendPort;
  zelk_studio_messages::ZelkStudioChannelEnd _zelkStudioChannel;
  std::unordered_map<std::int64_t, Pending> _pendingRequests;
  ClockTimer* _functionTestTimer = nullptr;
  std::shared_ptr<Logger> _logger;
  ErrorReporter& _dialogContext;
  zelk_client::Lifetime& lifetime_;
  Workers workers_;
  std::function<std::expected<QString, QString>()> logDirectory_;
  std::chrono::milliseconds apiConnectionLimit_;

  // The address of a failed change that reported one: the unit answers
  // there now, although the bus could not be opened again, so the
  // configurator gets it once the connection has gone. A connect drops it.
  std::optional<zelk_client::NetworkConnectionConfig> changedNetwork_;
  // The address the configurator window was asked for with, while it is
  // open; whether its answer is still due; and whether it is to be closed
  // once it has opened (it was asked for with an address changed since).
  std::optional<zelk_client::NetworkConnectionConfig> configuratorOpenedWith_;
  bool configuratorOpening_ = false;
  bool closeConfiguratorWhenOpened_ = false;
  // The API token of the connection held by the server state.
  QString authToken_;
  // Each connect is one attempt; a later one, or the time limit, abandons
  // the earlier.
  std::uint64_t connectAttempt_ = 0;
  bool waitingForApi_ = false;
  // No zelk-studio runs (the link's last start failed, or its child was
  // lost) and no start was asked for since. While a start runs (the first
  // one, at launch), a connect waits for its outcome instead of asking for
  // one more.
  bool studioDown_ = false;
  // The start asked for last was needed by the serial-port poll alone.
  bool backgroundStartOnly_ = false;
  // When the last start failed, while no start has succeeded since.
  std::optional<TimePoint> lastStartFailure_;
  MessagePort<zelk_loop_messages::ZelkLoopReply>::Subscription loopSubscription_;
  zelk_studio_messages::ZelkStudioPort::Subscription studioSubscription_;
};

}  // namespace smoke_manager
